#include "mainwindow.h"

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

namespace {

const int startupDelayMs = 2000;

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    runLogPath = prepareRunLog(QCoreApplication::applicationDirPath());
    setupUi();

    methodHandlers.emplace("exportData", &MainWindow::exportData);
    methodHandlers.emplace("isLogin", &MainWindow::isLogin);
    methodHandlers.emplace("isLogout", &MainWindow::isLogout);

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
        writeRunLog(runLogPath, method + " InvokeMethod Error\r\n", QIODevice::Append);
        return;
    }
    pendingCalls.push_back(std::async(std::launch::async, [this, run = handler->second] {
        const diag::AlternateSignalStack signalStack;
        return (this->*run)();
    }));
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
