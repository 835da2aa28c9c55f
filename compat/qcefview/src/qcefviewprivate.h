#pragma once

#include "qcefbridgepolicy.h"

#include <QCefView.h>

#include <QObject>
#include <QSharedPointer>
#include <QWebEnginePage>

#include <atomic>

class QWebChannel;
class QWebEngineDownloadItem;
class QWebEngineView;

// The object the layer's script in the main frame's isolated world talks to over the web channel.
// It names the calling frame: MainFrameID with the main document's own origin, or the id the
// main frame gave a subframe with the origin the browser reported for that subframe's message.
class QCefBridge : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // Page listeners receive an event's arguments; the script dispatches by name.
    void eventBroadcast(const QString& name, const QVariantList& arguments);
    void methodInvoked(qint64 frameId, const QString& origin, const QString& method, const QVariantList& arguments);
    void draggableRegionsReported(const QVariantList& draggable, const QVariantList& nonDraggable);
    void callDropped(qint64 frameId, const QString& origin, const QString& method, qint64 methodLength,
                     const QString& reason);

public slots:
    void invoke(qint64 frameId, const QString& origin, const QString& method, const QVariantList& arguments)
    {
        emit methodInvoked(frameId, origin, method, arguments);
    }
    // A call the channel could not carry, told by the layer's script in place of the call.
    void reportDroppedCall(qint64 frameId, const QString& origin, const QString& method, qint64 methodLength,
                           const QString& reason)
    {
        emit callDropped(frameId, origin, method, methodLength, reason);
    }
    void reportDraggableRegions(const QVariantList& draggable, const QVariantList& nonDraggable)
    {
        emit draggableRegionsReported(draggable, nonDraggable);
    }
};

class QCefViewPage : public QWebEnginePage
{
    Q_OBJECT
public:
    QCefViewPage(QWebEngineProfile* profile, QCefView* view);

    // The CEF transition type of the navigation that is about to load.
    int pendingTransitionType() const { return transitionType_; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    QCefView* view_;
    int transitionType_ = 1;
};

class QCefViewPrivate : public QObject
{
    Q_OBJECT
public:
    explicit QCefViewPrivate(QCefView* view);
    ~QCefViewPrivate() override;

    void load(const QUrl& url);
    QWebEnginePage* createPopup(QCefView::CefWindowOpenDisposition disposition);
    void broadcast(const QCefEvent& event);

    static QUrl urlFromText(const QString& text);

    QCefView* q;
    int browserId;
    QWebEngineView* webView = nullptr;
    QCefViewPage* page = nullptr;
    QWebChannel* channel = nullptr;
    QCefBridge* bridge = nullptr;
    const QCefBridgePolicy bridgePolicy;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void installBridgeScripts();
    void onMethodInvoked(qint64 frameId, const QString& origin, const QString& method, const QVariantList& arguments);
    void onCallDropped(qint64 frameId, const QString& origin, const QString& method, qint64 methodLength,
                       const QString& reason);
    // Whether a call from this frame may reach the native side; reports bridgeRefused when not.
    bool acceptsCallFrom(qint64 frameId, const QString& origin, const QString& method);
    void connectPageSignals();
    void onLoadFinished(bool ok);
    void onDraggableRegions(const QVariantList& draggable, const QVariantList& nonDraggable);
    void onDownloadRequested(QWebEngineDownloadItem* item);
    void reportLoadingState(bool isLoading);
    void sendToPage(const QCefEvent& event);

    // Whether the main frame's committed URL is one the bridge serves; follows the page's URL.
    bool mainFrameHasBridge = false;
    // Events handed to the GUI thread and not yet sent.
    std::atomic<int> queuedEvents{0};
    bool nativeBrowserReported_ = false;
    ulong lastForwardedPress_ = 0;
};
