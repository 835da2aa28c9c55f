// The start-up connection sequence: start the service host, poll the local exam server from a
// detached worker, then open the exam application or tell the user and quit.

#include "startupcheck.h"

#include "cefviewwidget.h"
#include "exportmarker.h"
#include "httpgetsync.h"
#include "localserver.h"
#include "mainwindow.h"
#include "platform.h"
#include "runlog.h"
#include "signalstack.h"

#include <QCoreApplication>

#include <chrono>
#include <system_error>
#include <thread>

namespace {

constexpr int maxAttempts = 10;
constexpr std::chrono::milliseconds pause(200);

// One attempt through the window; false, without an attempt, once the window is gone.
bool attemptIfWindowAlive(StartupCheckLink& link, const QString& url, bool& windowGone)
{
    std::lock_guard<std::mutex> lock(link.mutex);
    windowGone = link.window == nullptr;
    return !windowGone && link.window->NormalGetRequest(url);
}

void reportIfWindowAlive(StartupCheckLink& link, bool ready)
{
    std::lock_guard<std::mutex> lock(link.mutex);
    if (link.window)
        emit link.window->networkCheckComplete(ready, localserver::address);
}

// The worker owns its copy of the link and of the URL; every failed attempt is followed by a pause.
void checkReadiness(std::shared_ptr<StartupCheckLink> link, QString url)
{
    const diag::AlternateSignalStack signalStack;
    bool ready = false;
    bool windowGone = false;
    for (int attempt = 0; attempt < maxAttempts && !ready && !windowGone; ++attempt) {
        ready = attemptIfWindowAlive(*link, url, windowGone);
        if (!ready && !windowGone)
            std::this_thread::sleep_for(pause);
    }
    reportIfWindowAlive(*link, ready);
}

} // namespace

void detachStartupCheck(const std::shared_ptr<StartupCheckLink>& link)
{
    if (!link)
        return;
    std::lock_guard<std::mutex> lock(link->mutex);
    link->window = nullptr;
}

bool MainWindow::NormalGetRequest(const QString& url)
{
    std::string body;
    const int code = httpGetSync(url, body);
    if (code != 0) {
        writeRunLog(runLogPath, QStringLiteral("NormalGetRequest Error. code = %1\r\n").arg(code), QIODevice::Append);
        return false;
    }
    const std::string ret = jsonStringValue(body, "ret");
    if (ret == "0")
        return true;
    writeRunLog(runLogPath, QStringLiteral("NormalGetRequest ret Error:") + QString::fromStdString(ret) + "\r\n",
                QIODevice::Append);
    return false;
}

void MainWindow::onTimeout()
{
    // An export cut short may have left the exam server stopped: started again before it is looked for.
    recoverCutShortExport(QCoreApplication::applicationDirPath(), runLogPath);
    if (const std::wstring failure = platform::startServiceHost(); !failure.empty())
        writeRunLog(runLogPath, QString::fromStdWString(failure) + QStringLiteral("\r\n"), QIODevice::Append);
    connect(this, &MainWindow::networkCheckComplete, this, &MainWindow::onNetworkCheckComplete,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));

    startupLink = std::make_shared<StartupCheckLink>(this);
    try {
        std::thread(checkReadiness, startupLink, localserver::readinessUrl()).detach();
    } catch (const std::system_error&) {
        // Without a worker the server cannot be checked: that is a failed check, told as one.
        emit networkCheckComplete(false, localserver::address);
    }
    std::this_thread::sleep_for(pause);
}

void MainWindow::onNetworkCheckComplete(bool checkResult, const QString& url)
{
    if (checkResult) {
        if (cefView)
            cefView->navigateToUrl(localserver::examApplication);
        return;
    }
    const QString text = QStringLiteral("连接 %1 失败，请先检查网络配置，然后再次启动程序").arg(url);
    platform::showErrorBox(text.toStdWString(), QCoreApplication::applicationName().toStdWString());
    QCoreApplication::quit();
}
