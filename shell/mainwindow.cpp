/*
 * Builds the main window around one browser view. PageBridge routes the page's method calls to
 * exportData, isLogin and isLogout. ExportOperation reports progress, events and folder requests
 * back through this window's ExportPage methods. StartupSequence recovers a cut-short export,
 * starts the service host and then signals finished; that signal leads, queued, to either opening
 * the exam application or an error box and quitting. Work that may arrive off the GUI thread is
 * queued onto it with postToWindow. A close asked for during an export is held back until the
 * export ends.
 */
#include "mainwindow.h"

#include "appdirs.h"
#include "cefviewwidget.h"
#include "closeguard.h"
#include "exportoperation.h"
#include "exportprogressstrip.h"
#include "exportrecovery.h"
#include "localserver.h"
#include "pagebridge.h"
#include "platform.h"
#include "startupsequence.h"

#include <QAbstractButton>
#include <QCefSetting.h>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QUrl>

namespace {

// A recovery that ends sooner has had nothing to wait for; the note would only flicker.
constexpr int recoveryNoteDelayMs = 300;

// True when the user chose to close anyway.
bool userConfirmsClose(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"), text, QMessageBox::Yes | QMessageBox::Cancel);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("确定"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    // Any answer other than Cancel counts as consent to close.
    return box.exec() != QMessageBox::Cancel;
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : MainWindow(ProgramDirs::ofThisProgram(), parent) {}

MainWindow::MainWindow(const ProgramDirs& dirs, QWidget* parent)
    : QMainWindow(parent), dirs(dirs), runLog(RunLog::start(dirs.data))
{
    setupUi();

    pageBridge = std::make_unique<PageBridge>(runLog, *cefView);
    // Each handler returns an int, which goes back to the page as the call's result.
    pageBridge->methodHandlers.emplace("exportData", [this] { return exportData(); });
    pageBridge->methodHandlers.emplace("isLogin", [this] { return isLogin(); });
    pageBridge->methodHandlers.emplace("isLogout", [this] { return isLogout(); });
    // After restart.bat the export asks the exam server once whether it answers.
    exportOperation = std::make_unique<ExportOperation>(
        dirs, runLog, static_cast<ExportPage&>(*this),
        [runLog = runLog] { return readinessAttempt(localserver::readinessUrl(), runLog); });

    StartupSequence::Steps steps;
    // Captures by value, so the step keeps its own copies and never reaches into the window.
    steps.recover = [dirs, runLog = runLog] { recoverCutShortExport(dirs, runLog); };
    steps.startServiceHost = [runLog = runLog] {
        const std::wstring failure = platform::startServiceHost();
        if (!failure.empty())
            runLog.append(QString::fromStdWString(failure) + QStringLiteral("\r\n"));
    };
    startupSequence = std::make_unique<StartupSequence>(runLog, steps);
    connect(startupSequence.get(), &StartupSequence::timeout, this, &MainWindow::onTimeout);
    recoveryNoteDelay.setSingleShot(true);
    recoveryNoteDelay.setInterval(recoveryNoteDelayMs);
    connect(&recoveryNoteDelay, &QTimer::timeout, this, &MainWindow::showRecoveryNote);
    // The cast picks QTimer's start() without arguments, so the 300 ms interval set above is the
    // one used.
    connect(startupSequence.get(), &StartupSequence::recoveryStarted, &recoveryNoteDelay,
            static_cast<void (QTimer::*)()>(&QTimer::start));
    // Stopping the timer keeps a recovery that ends within 300 ms from ever showing the note;
    // deleting when no note exists does nothing.
    connect(startupSequence.get(), &StartupSequence::recoveryFinished, this, [this] {
        recoveryNoteDelay.stop();
        delete recoveryNote;
    });
    connect(startupSequence.get(), &StartupSequence::finished, this, &MainWindow::networkCheckComplete);
    // Queued, so onNetworkCheckComplete runs from the event loop after the emitting code has
    // returned.
    connect(this, &MainWindow::networkCheckComplete, this, &MainWindow::onNetworkCheckComplete, Qt::QueuedConnection);
    // Started last, after every connection is made, so none of its signals is missed.
    startupSequence->start();
}

// Handlers use the view and the export, so both stay intact until every handler task has returned;
// then the readiness worker is cut off from the window.
MainWindow::~MainWindow()
{
    pageBridge->waitForCalls();
    startupSequence.reset();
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

    // Only a repeated setupUi finds an old view, which is then deleted later rather than at once.
    if (cefView) {
        cefView->deleteLater();
        cefView = nullptr;
    }

    const QString url = QString("file:///%1/loading.html").arg(dirs.program);
    QCefSetting setting;
    cefView = new CefViewWidget(url, &setting, this);

    connect(cefView, &QCefView::invokeMethod, this, &MainWindow::onInvokeMethod);
    connect(cefView, &QCefView::bridgeRefused, this, &MainWindow::onBridgeRefused);
    connect(cefView, &QCefView::bridgeCallDropped, this, &MainWindow::onBridgeCallDropped);
    connect(cefView, &QCefView::reportJavascriptResult, this, &MainWindow::onJavascriptResult);
    connect(cefView, &QCefView::loadStart, this, &MainWindow::onLoadStart);
    connect(cefView, &QCefView::loadEnd, this, &MainWindow::onLoadEnd);
    connect(cefView, &QCefView::loadError, this, &MainWindow::onLoadError);

    setCentralWidget(cefView);
}

int MainWindow::exportData()
{
    const int result = exportOperation->exportData();
    // Queued, so a close the user asked for while the export ran is carried out on the GUI thread
    // once the result is in.
    postToWindow([this] { closeWhenTheExportEnds(); });
    return result;
}

int MainWindow::isLogin()
{
    // Always 1; the same holds for isLogout.
    return 1;
}

int MainWindow::isLogout()
{
    return 1;
}

bool MainWindow::NormalGetRequest(const QString& url)
{
    return readinessAttempt(url, runLog);
}

void MainWindow::onInvokeMethod(int browserId, int64_t frameId, const QString& method, const QVariantList& arguments)
{
    Q_UNUSED(browserId)
    Q_UNUSED(frameId)
    Q_UNUSED(arguments)
    pageBridge->invoke(method);
}

void MainWindow::onBridgeRefused(int browserId, qint64 frameId, const QString& origin, const QString& method)
{
    Q_UNUSED(browserId)
    Q_UNUSED(frameId)
    pageBridge->refused(origin, method);
}

void MainWindow::onBridgeCallDropped(int browserId, qint64 frameId, const QString& method, qint64 methodLength,
                                     const QString& reason)
{
    Q_UNUSED(browserId)
    Q_UNUSED(frameId)
    pageBridge->dropped(method, methodLength, reason);
}

void MainWindow::onJavascriptResult(int browserId, int64_t frameId, const QString& context, const QVariant& result)
{
    Q_UNUSED(browserId)
    Q_UNUSED(frameId)
    const QString json = QString::fromUtf8(QJsonDocument::fromVariant(result).toJson());
    const QString text = QString("Context: %1\r\nResult in JSON format:\r\n%2").arg(context).arg(json);
    // Opens a box for every JavaScript result the view reports.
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

void MainWindow::onTimeout()
{
    // Each timeout lets the sequence run its next attempt.
    startupSequence->run();
}

void MainWindow::onNetworkCheckComplete(bool checkResult, const QString& url)
{
    // On success the url argument is not used; it only goes into the failure text.
    if (checkResult) {
        if (cefView)
            cefView->navigateToUrl(localserver::examApplication);
        return;
    }
    // The loading page's animation would keep the browser drawing behind the box; a hidden view
    // draws nothing.
    if (cefView)
        cefView->hide();
    // Whatever else listens on the exam server's port is looked up, so the failure text can name
    // it.
    const QString holder = QString::fromStdWString(platform::foreignListener(localserver::port));
    platform::showErrorBox(startupFailureText(url, holder).toStdWString(), QCoreApplication::applicationName().toStdWString());
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // An export stops the exam server and must bring it back: the window stays until the result
    // is in, says so, and then closes as asked (the close guard still runs then).
    if (exportOperation->running()) {
        closeAfterExport = true;
        // A second close during the same export keeps the notice that is already open instead of
        // stacking another.
        if (!closeAfterExportNotice) {
            auto* notice = new QMessageBox(QMessageBox::Information, QStringLiteral("提示"),
                                           QStringLiteral("正在导出数据，导出完成后窗口将自动关闭。"), QMessageBox::Ok,
                                           this);
            notice->setAttribute(Qt::WA_DeleteOnClose);
            notice->setWindowModality(Qt::NonModal);
            notice->show();
            closeAfterExportNotice = notice;
        }
        event->ignore();
        return;
    }
    // An empty question means the window closes without asking; any log line is written first,
    // whatever the answer.
    const CloseGuardDecision decision = askServerBeforeClose();
    if (!decision.logLine.isEmpty())
        runLog.append(decision.logLine);
    if (decision.question.isEmpty() || userConfirmsClose(decision.question))
        QMainWindow::closeEvent(event);
    else
        event->ignore();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Keeps the recovery note on the bottom edge after each resize.
    placeRecoveryNote();
}

void MainWindow::showRecoveryNote()
{
    if (recoveryNote)
        return;
    // A child of the window, not of the view: it stays above the browser's own render widget.
    recoveryNote = new QLabel(QStringLiteral("正在恢复上次未完成的导出，请稍候…"), this);
    recoveryNote->setObjectName("recoveryNote");
    recoveryNote->setAttribute(Qt::WA_TransparentForMouseEvents);
    recoveryNote->setFocusPolicy(Qt::NoFocus);
    recoveryNote->setStyleSheet("QLabel { background: rgba(38, 50, 56, 230); color: white; padding: 4px 12px; }");
    placeRecoveryNote();
    recoveryNote->show();
    recoveryNote->raise();
}

void MainWindow::placeRecoveryNote()
{
    if (!recoveryNote)
        return;
    // QRect's bottom is top + height − 1: for an area 800 high from y 0 and a note 24 high, the
    // note goes to 799 + 1 − 24 = 776.
    const QRect area = centralWidget() ? centralWidget()->geometry() : rect();
    const int height = recoveryNote->sizeHint().height();
    recoveryNote->setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
}

void MainWindow::closeWhenTheExportEnds()
{
    if (!closeAfterExport || exportOperation->running())
        return;
    // Cleared before close(), so the close goes on to the close guard; if the user cancels there,
    // the flag stays cleared and a later export does not close the window again.
    closeAfterExport = false;
    if (closeAfterExportNotice)
        closeAfterExportNotice->close();
    close();
}

void MainWindow::postToWindow(std::function<void()> work)
{
    // Queued, so the work runs later on the thread that owns this window, which is the GUI thread.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void MainWindow::sendEvent(const QString& name, const QString& json)
{
    pageBridge->sendEvent(name, json);
}

void MainWindow::showStrip(const ExportStrip& strip)
{
    postToWindow([this, strip] {
        // A hide request creates no strip; the strip is made on the view only when the first
        // visible state arrives.
        if (!cefView || (!exportStrip && !strip.visible))
            return;
        if (!exportStrip)
            exportStrip = new ExportProgressStrip(cefView);
        exportStrip->setState(strip);
    });
}

// Opening the folder may start a program; the GUI thread does it when it gets to it. Only a failure
// (no file manager on this desktop) is told, in the run log.
void MainWindow::openFolder(const QString& dir)
{
    // Only copies are captured, so the queued work does not touch the window.
    postToWindow([dir, runLog = runLog] {
        const QString failure = appdirs::openFolder(dir);
        if (!failure.isEmpty())
            runLog.append(failure + QStringLiteral("\r\n"));
    });
}
