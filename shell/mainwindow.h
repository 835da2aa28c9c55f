#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <vector>

class CefViewWidget;
class ExportProgressStrip;
class QCloseEvent;
class QTimer;
struct StartupCheckLink;
void detachStartupCheck(const std::shared_ptr<StartupCheckLink>& link);

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Page-callable handlers; they run on worker threads started by the page bridge.
    int exportData();
    int isLogin();
    int isLogout();

    // Broadcasts the "exportDataCallBack" event with {"errcode": .., "msg":".."}.
    void sendExportResult(unsigned errcode, const QString& msg);
    // Broadcasts "exportDataProgress" with {"percent": N} and moves the progress strip.
    void sendExportProgress(int percent, quint64 done, quint64 total);

    // One readiness attempt against the local exam server; logs its own failures.
    bool NormalGetRequest(const QString& url);

    std::map<QString, int (MainWindow::*)()> methodHandlers;
    // The futures of the handler tasks still running, and of finished ones not yet released.
    std::vector<std::future<int>> pendingCalls;
    QString runLogPath;
    CefViewWidget* cefView = nullptr;

signals:
    void networkCheckComplete(bool, const QString&);

protected slots:
    void onInvokeMethod(int browserId, int64_t frameId, const QString& method, const QVariantList& arguments);
    void onBridgeRefused(int browserId, qint64 frameId, const QString& origin, const QString& method);
    void onJavascriptResult(int browserId, int64_t frameId, const QString& context, const QVariant& result);
    void onLoadStart(int browserId, qint64 frameId, bool isMainFrame, int transitionType);
    void onLoadEnd(int browserId, qint64 frameId, bool isMainFrame, int httpStatusCode);
    void onLoadError(int browserId, qint64 frameId, bool isMainFrame, int errorCode, const QString& errorMsg,
                     const QString& failedUrl);
    void onTimeout();
    void onNetworkCheckComplete(bool checkResult, const QString& url);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUi();
    // The export's way to the GUI thread (mainwindow_export.cpp).
    void showExportStrip();
    void broadcastToPage(const QString& name, const QString& json);
    void postToWindow(std::function<void()> work);

    QPointer<ExportProgressStrip> exportStrip;
    void releaseFinishedCalls();

    // Not a child of the window: the start-up timer stays its only timer child.
    std::unique_ptr<QTimer> callReaper;

    // Shared with the detached readiness worker, which must never reach a destroyed window.
    std::shared_ptr<StartupCheckLink> startupLink;
};
