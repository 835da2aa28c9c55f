#pragma once

#include "exportpage.h"
#include "programdirs.h"
#include "runlog.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>

class CefViewWidget;
class ExportOperation;
class ExportProgressStrip;
class QLabel;
class PageBridge;
class QCloseEvent;
class StartupSequence;

// The client's one window: the browser view over its whole client area. It composes the
// behaviours (page bridge, export, start-up sequence, close guard) and shows what they decide;
// none of them knows the window.
class MainWindow : public QMainWindow, private ExportPage
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    explicit MainWindow(const ProgramDirs& dirs, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Page-callable methods; they run on tasks started by the page bridge.
    int exportData();
    int isLogin();
    int isLogout();

    // One readiness attempt against the local exam server; logs its own failures.
    bool NormalGetRequest(const QString& url);

    const ProgramDirs dirs;
    const RunLog runLog;
    CefViewWidget* cefView = nullptr;
    std::unique_ptr<PageBridge> pageBridge;
    std::unique_ptr<ExportOperation> exportOperation;
    std::unique_ptr<StartupSequence> startupSequence;

signals:
    void networkCheckComplete(bool, const QString&);

protected slots:
    void onInvokeMethod(int browserId, int64_t frameId, const QString& method, const QVariantList& arguments);
    void onBridgeRefused(int browserId, qint64 frameId, const QString& origin, const QString& method);
    void onBridgeCallDropped(int browserId, qint64 frameId, const QString& method, qint64 methodLength,
                             const QString& reason);
    void onJavascriptResult(int browserId, int64_t frameId, const QString& context, const QVariant& result);
    void onLoadStart(int browserId, qint64 frameId, bool isMainFrame, int transitionType);
    void onLoadEnd(int browserId, qint64 frameId, bool isMainFrame, int httpStatusCode);
    void onLoadError(int browserId, qint64 frameId, bool isMainFrame, int errorCode, const QString& errorMsg,
                     const QString& failedUrl);
    void onTimeout();
    void onNetworkCheckComplete(bool checkResult, const QString& url);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // The export's way to the page and the strip, from its own thread.
    void sendEvent(const QString& name, const QString& json) override;
    void showStrip(const ExportStrip& strip) override;
    void openFolder(const QString& dir) override;

private:
    void setupUi();
    // A close asked for while an export runs waits for its result.
    void closeWhenTheExportEnds();
    void postToWindow(std::function<void()> work);
    // While the start finishes off an export cut short (restart.bat may take a while), a note over
    // the bottom edge says so; a recovery with nothing to do ends before it shows.
    void showRecoveryNote();
    void placeRecoveryNote();

    QPointer<ExportProgressStrip> exportStrip;
    bool closeAfterExport = false;
    QPointer<QWidget> closeAfterExportNotice;
    QTimer recoveryNoteDelay;
    QPointer<QLabel> recoveryNote;
};
