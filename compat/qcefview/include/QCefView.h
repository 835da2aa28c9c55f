#pragma once

#include <QCefDownloadItem.h>
#include <QCefEvent.h>
#include <QCefSetting.h>

#include <QRect>
#include <QRegion>
#include <QScopedPointer>
#include <QSharedPointer>
#include <QVariant>
#include <QVariantList>
#include <QWidget>

class QWindow;
class QCefViewPrivate;

// A browser view: Chromium in a Qt widget, with the page bridge object named in QCefConfig.
class QCefView : public QWidget
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(QCefView)
    Q_DISABLE_COPY(QCefView)

public:
    static const qint64 MainFrameID = 0;
    // How much of a dropped call's method name bridgeCallDropped carries.
    static const int DroppedCallNameLength = 256;

    enum CefWindowOpenDisposition {
        CefWindowOpenDispositionUnknown,
        CefWindowOpenDispositionCurrentTab,
        CefWindowOpenDispositionSingletonTab,
        CefWindowOpenDispositionNewForeGroundTab,
        CefWindowOpenDispositionNewBackgroundTab,
        CefWindowOpenDispositionNewPopup,
        CefWindowOpenDispositionNewWindow,
        CefWindowOpenDispositionSaveToDisk,
        CefWindowOpenDispositionOffTheRecord,
        CefWindowOpenDispositionIgnoreAction,
    };
    Q_ENUM(CefWindowOpenDisposition)

    QCefView(const QString& url, const QCefSetting* setting, QWidget* parent = nullptr,
             Qt::WindowFlags f = Qt::WindowFlags());
    explicit QCefView(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~QCefView() override;

    int browserId();

    // A text without a scheme ("127.0.0.1:3127/#/login") opens as http, fragment kept.
    void navigateToUrl(const QString& url);
    void navigateToString(const QString& content);

    // Sends the event to every listener of its name in the page. Callable from any thread;
    // events reach the page in the order they were sent.
    bool broadcastEvent(const QCefEvent& event);

    // Runs code in the main frame; the result arrives through reportJavascriptResult.
    bool executeJavascriptWithResult(qint64 frameId, const QString& code, const QString& url,
                                     const QString& context);

signals:
    void loadingStateChanged(int browserId, bool isLoading, bool canGoBack, bool canGoForward);
    void loadStart(int browserId, qint64 frameId, bool isMainFrame, int transitionType);
    void loadEnd(int browserId, qint64 frameId, bool isMainFrame, int httpStatusCode);
    void loadError(int browserId, qint64 frameId, bool isMainFrame, int errorCode, const QString& errorMsg,
                   const QString& failedUrl);
    void draggableRegionChanged(const QRegion& draggableRegion, const QRegion& nonDraggableRegion);
    // A page called a native method; frameId is MainFrameID for the main frame, and a number
    // of its own for each subframe that has the bridge.
    void invokeMethod(int browserId, qint64 frameId, const QString& method, const QVariantList& arguments);
    // A document outside QCefConfig::bridgeOrigins: once when it has loaded in the main frame
    // (method empty), and for each call of it that reached the native side anyway (such a call
    // is dropped and never reaches invokeMethod). origin names the document's origin.
    void bridgeRefused(int browserId, qint64 frameId, const QString& origin, const QString& method);
    // A call of an allowed document that the channel cannot carry: arguments nested deeper than
    // 1000 levels, or a call text over 16M characters. It is dropped and never reaches invokeMethod.
    // method is the name cut to DroppedCallNameLength characters, unescaped; methodLength the full
    // name's length; reason says which limit, in Chinese.
    void bridgeCallDropped(int browserId, qint64 frameId, const QString& method, qint64 methodLength,
                           const QString& reason);
    void reportJavascriptResult(int browserId, qint64 frameId, const QString& context, const QVariant& result);
    void nativeBrowserCreated(QWindow* window);

protected:
    // Reports a browser created for a popup that onNewPopup allowed.
    virtual void onNewBrowser(qint64 sourceFrameId, const QString& url, const QString& name,
                              QCefView::CefWindowOpenDisposition targetDisposition, QRect& rect,
                              QCefSetting& settings);

    // Asked before the page opens a new window (window.open, target=_blank).
    // Returns true to let the window open; false opens nothing.
    virtual bool onNewPopup(qint64 sourceFrameId, const QString& targetUrl, QString& targetFrameName,
                            QCefView::CefWindowOpenDisposition targetDisposition, QRect& rect,
                            QCefSetting& settings, bool& disableJavascriptAccess);

    // A download the page started. Keep the item and call start() to allow it; ignore it to refuse.
    virtual void onNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item, const QString& suggestedName);

    // Progress, completion or cancellation of a started download.
    virtual void onUpdateDownloadItem(const QSharedPointer<QCefDownloadItem>& item);

    // The page asked to close its window (window.close); true lets the view go.
    virtual bool onRequestCloseFromWeb();

    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QScopedPointer<QCefViewPrivate> d_ptr;
    friend class QCefViewPage;
    friend class QCefViewPrivate;
};
