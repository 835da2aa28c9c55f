#include "mainwindow.h"

#include "appdirs.h"
#include "cefviewwidget.h"
#include "runlog.h"
#include "signalstack.h"

#include <QCefSetting.h>
#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPalette>
#include <QTimer>

#include <algorithm>
#include <system_error>

namespace {

const int startupDelayMs = 2000;
const int callReapIntervalMs = 100;
const int longestLoggedName = 256;

// A text from the page as one run-log line can hold it: control characters (and the backslash
// that would make them ambiguous) escaped, and cut after its first 256 characters.
QString pageTextForRunLog(const QString& text)
{
    int kept = std::min<int>(text.size(), longestLoggedName);
    if (kept < text.size() && text.at(kept - 1).isHighSurrogate())
        --kept;
    QString escaped;
    for (const QChar c : text.left(kept)) {
        const ushort u = c.unicode();
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\r')
            escaped += "\\r";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\t')
            escaped += "\\t";
        else if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029)
            escaped += QString("\\u%1").arg(u, 4, 16, QChar('0'));
        else
            escaped += c;
    }
    if (kept < text.size())
        escaped += QString("... (%1 characters)").arg(text.size());
    return escaped;
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    runLogPath = prepareRunLog(appdirs::dataDirectory());
    setupUi();

    methodHandlers.emplace("exportData", &MainWindow::exportData);
    methodHandlers.emplace("isLogin", &MainWindow::isLogin);
    methodHandlers.emplace("isLogout", &MainWindow::isLogout);

    callReaper = std::make_unique<QTimer>();
    callReaper->setInterval(callReapIntervalMs);
    connect(callReaper.get(), &QTimer::timeout, this, &MainWindow::releaseFinishedCalls);

    auto* startupTimer = new QTimer(this);
    connect(startupTimer, &QTimer::timeout, this, &MainWindow::onTimeout);
    startupTimer->setSingleShot(true);
    startupTimer->start(startupDelayMs);
}

// Handlers use runLogPath and cefView, so both stay intact until every handler task has returned:
// destroying the future of an asynchronous launch waits for its task.
MainWindow::~MainWindow()
{
    pendingCalls.clear();
    detachStartupCheck(startupLink);
}

void MainWindow::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("CMainWindow");
    setWindowState(Qt::WindowMaximized);
    setMinimumSize(1024, 700);

    QPalette whitePalette = palette();
    whitePalette.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::white, Qt::SolidPattern));
    setPalette(whitePalette);

    setWindowTitle(QString::fromUtf8("Vemo监考"));

    if (cefView) {
        cefView->deleteLater();
        cefView = nullptr;
    }

    const QString url = QString("file:///%1/loading.html").arg(QCoreApplication::applicationDirPath());
    QCefSetting setting;
    cefView = new CefViewWidget(url, &setting, this);

    connect(cefView, &QCefView::invokeMethod, this, &MainWindow::onInvokeMethod);
    connect(cefView, &QCefView::bridgeRefused, this, &MainWindow::onBridgeRefused);
    connect(cefView, &QCefView::reportJavascriptResult, this, &MainWindow::onJavascriptResult);
    connect(cefView, &QCefView::loadStart, this, &MainWindow::onLoadStart);
    connect(cefView, &QCefView::loadEnd, this, &MainWindow::onLoadEnd);
    connect(cefView, &QCefView::loadError, this, &MainWindow::onLoadError);

    setCentralWidget(cefView);
}

int MainWindow::isLogin()
{
    return 1;
}

int MainWindow::isLogout()
{
    return 1;
}

void MainWindow::onInvokeMethod(int browserId, int64_t frameId, const QString& method, const QVariantList& arguments)
{
    Q_UNUSED(browserId)
    Q_UNUSED(frameId)
    Q_UNUSED(arguments)
    const auto handler = methodHandlers.find(method);
    if (handler == methodHandlers.end()) {
        writeRunLog(runLogPath, pageTextForRunLog(method) + " InvokeMethod Error\r\n", QIODevice::Append);
        return;
    }
    releaseFinishedCalls();
    try {
        pendingCalls.push_back(std::async(std::launch::async, [this, run = handler->second] {
            const diag::AlternateSignalStack signalStack;
            return (this->*run)();
        }));
    } catch (const std::system_error& error) {
        // No thread to be had: the call is lost, the program goes on.
        writeRunLog(runLogPath, method + " InvokeMethod Error: " + QString::fromLocal8Bit(error.what()) + "\r\n",
                    QIODevice::Append);
        return;
    }
    callReaper->start();
}

// The future of a finished std::async task still holds its thread's stack; released here,
// a page may call as often as it likes. Running tasks stay, for the destructor to wait for.
void MainWindow::releaseFinishedCalls()
{
    const auto finished = [](std::future<int>& call) {
        return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    pendingCalls.erase(std::remove_if(pendingCalls.begin(), pendingCalls.end(), finished), pendingCalls.end());
    if (pendingCalls.empty())
        callReaper->stop();
}

// A document outside the bridge's origins: it has no bridge object, and whatever call of it
// still reached the native side is dropped here.
void MainWindow::onBridgeRefused(int browserId, qint64 frameId, const QString& origin, const QString& method)
{
    Q_UNUSED(browserId)
    Q_UNUSED(frameId)
    const QString text = method.isEmpty()
        ? "Page bridge withheld from " + pageTextForRunLog(origin) + "\r\n"
        : pageTextForRunLog(method) + " InvokeMethod refused from " + pageTextForRunLog(origin) + "\r\n";
    writeRunLog(runLogPath, text, QIODevice::Append);
}

void MainWindow::onJavascriptResult(int browserId, int64_t frameId, const QString& context, const QVariant& result)
{
    Q_UNUSED(browserId)
    Q_UNUSED(frameId)
    const QString json = QString::fromUtf8(QJsonDocument::fromVariant(result).toJson());
    const QString text = QString("Context: %1\r\nResult in JSON format:\r\n%2").arg(context).arg(json);
    QMessageBox::information(this, "Javascript result notification", text, QMessageBox::Ok, QMessageBox::NoButton);
}

void MainWindow::onLoadStart(int browserId, qint64 frameId, bool isMainFrame, int transitionType)
{
    qDebug() << "onLoadStart, browserId:" << browserId << ", frameId:" << frameId << ", isMainFrame:" << isMainFrame
             << ", transitionType:" << transitionType;
}

void MainWindow::onLoadEnd(int browserId, qint64 frameId, bool isMainFrame, int httpStatusCode)
{
    qDebug() << "onLoadEnd, browserId:" << browserId << ", frameId:" << frameId << ", isMainFrame:" << isMainFrame
             << ", httpStatusCode:" << httpStatusCode;
}

void MainWindow::onLoadError(int browserId, qint64 frameId, bool isMainFrame, int errorCode, const QString& errorMsg,
                             const QString& failedUrl)
{
    Q_UNUSED(errorMsg)
    Q_UNUSED(failedUrl)
    qDebug() << "onLoadError, browserId:" << browserId << ", frameId:" << frameId << ", isMainFrame:" << isMainFrame
             << ", errorCode:" << errorCode;
}
