#include "qcefviewprivate.h"

#include <QCefContext.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMouseEvent>
#include <QThread>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineDownloadItem>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <atomic>

namespace {

// Chromium's transition types, as the runtime reports them in loadStart.
enum TransitionType {
    TT_LINK = 0,
    TT_EXPLICIT = 1,
    TT_FORM_SUBMIT = 7,
    TT_RELOAD = 8,
    TT_FORWARD_BACK_FLAG = 0x01000000,
    TT_SERVER_REDIRECT_FLAG = 0x80000000,
};

// Chromium's net error codes for what can be told apart without the network stack's own code.
const int ERR_FAILED = -2;
const int ERR_FILE_NOT_FOUND = -6;

const char bridgeObjectId[] = "__qcefview_bridge";

std::atomic<int> nextBrowserId{1};

QString readResource(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

const QCefConfig& contextConfig()
{
    static const QCefConfig defaults;
    const QCefContext* context = QCefContext::instance();
    return context ? *context->cefConfig() : defaults;
}

QWebEngineProfile* contextProfile()
{
    const QCefContext* context = QCefContext::instance();
    return context && context->profile() ? context->profile() : QWebEngineProfile::defaultProfile();
}

QCefView::CefWindowOpenDisposition dispositionOf(QWebEnginePage::WebWindowType type)
{
    switch (type) {
    case QWebEnginePage::WebBrowserWindow:
        return QCefView::CefWindowOpenDispositionNewWindow;
    case QWebEnginePage::WebBrowserTab:
        return QCefView::CefWindowOpenDispositionNewForeGroundTab;
    case QWebEnginePage::WebDialog:
        return QCefView::CefWindowOpenDispositionNewPopup;
    case QWebEnginePage::WebBrowserBackgroundTab:
        return QCefView::CefWindowOpenDispositionNewBackgroundTab;
    }
    return QCefView::CefWindowOpenDispositionUnknown;
}

QRegion regionFromRects(const QVariantList& rects, qreal scale)
{
    QRegion region;
    for (const QVariant& value : rects) {
        const QVariantList r = value.toList();
        if (r.size() != 4)
            continue;
        region += QRectF(r[0].toReal() * scale, r[1].toReal() * scale, r[2].toReal() * scale,
                         r[3].toReal() * scale)
                      .toAlignedRect();
    }
    return region;
}

} // namespace

QCefViewPage::QCefViewPage(QWebEngineProfile* profile, QCefView* view) : QWebEnginePage(profile, view), view_(view)
{
}

bool QCefViewPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (isMainFrame) {
        switch (type) {
        case NavigationTypeLinkClicked:
            transitionType_ = TT_LINK;
            break;
        case NavigationTypeTyped:
            transitionType_ = TT_EXPLICIT;
            break;
        case NavigationTypeFormSubmitted:
            transitionType_ = TT_FORM_SUBMIT;
            break;
        case NavigationTypeBackForward:
            transitionType_ = TT_EXPLICIT | TT_FORWARD_BACK_FLAG;
            break;
        case NavigationTypeReload:
            transitionType_ = TT_RELOAD;
            break;
        case NavigationTypeRedirect:
            transitionType_ |= static_cast<int>(TT_SERVER_REDIRECT_FLAG);
            break;
        case NavigationTypeOther:
            transitionType_ = TT_LINK;
            break;
        }
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

QWebEnginePage* QCefViewPage::createWindow(WebWindowType type)
{
    return view_->d_func()->createPopup(dispositionOf(type));
}

QCefViewPrivate::QCefViewPrivate(QCefView* view)
    : q(view), browserId(nextBrowserId++), bridgePolicy(contextConfig().bridgeOrigins())
{
    webView = new QWebEngineView(q);
    page = new QCefViewPage(contextProfile(), q);
    webView->setPage(page);

    auto* layout = new QVBoxLayout(q);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webView);

    bridge = new QCefBridge(this);
    channel = new QWebChannel(this);
    channel->registerObject(bridgeObjectId, bridge);
    page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    installBridgeScripts();
    connectPageSignals();

    qApp->installEventFilter(this);
}

QCefViewPrivate::~QCefViewPrivate()
{
    // The page must go before the profile it uses, and before the view that shows it.
    webView->setPage(nullptr);
    delete page;
}

// The bridge object exists before the page's own scripts run: both scripts are injected at
// document creation into every frame, the page's object into the main world and the layer's
// channel end into an isolated world. They are the profile's scripts, not the page's: Qt WebEngine
// 5.15 keeps a renderer process's script texts in one table by script id, and when a navigation
// to another site replaces the main frame's render frame within the same process (one renderer
// process here), the clean-up of the old frame deletes the texts the new frame uses too. The
// page's scripts then run in the new frame's first document only; the profile's are not tied to
// any frame.
void QCefViewPrivate::installBridgeScripts()
{
    QWebEngineScriptCollection& scripts = *page->profile()->scripts();
    if (!scripts.findScript("qcefview-bridge-channel").isNull())
        return;
    const QString policy = readResource(":/qcefview/bridgepolicy.js");
    auto makeScript = [&](const QString& name, const QString& source, quint32 world) {
        QString code = "(function () {\n" + source + "\n})();";
        code.replace("%BRIDGE_POLICY%", bridgePolicy.toJson())
            .replace("%BRIDGE_NAME%", contextConfig().bridgeObjectName())
            .replace("%BRIDGE_OBJECT%", bridgeObjectId);
        QWebEngineScript script;
        script.setName(name);
        script.setSourceCode(code);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(world);
        script.setRunsOnSubFrames(true);
        scripts.insert(script);
    };
    makeScript("qcefview-bridge-channel",
               readResource(":/qtwebchannel/qwebchannel.js") + "\n" + policy + "\n"
                   + readResource(":/qcefview/bridgechannel.js"),
               QWebEngineScript::ApplicationWorld);
    makeScript("qcefview-bridge-object", policy + "\n" + readResource(":/qcefview/bridgeobject.js"),
               QWebEngineScript::MainWorld);
}

// The isolated world only builds the bridge for allowed documents; the native side checks again
// with what it knows itself, the main frame's committed URL, since a call may still be on its way
// when the frame has moved on.
bool QCefViewPrivate::acceptsCallFrom(qint64 frameId, const QString& origin, const QString& method)
{
    if (!mainFrameHasBridge) {
        emit q->bridgeRefused(browserId, frameId, QCefBridgePolicy::originOf(page->url()), method);
        return false;
    }
    if (frameId != QCefView::MainFrameID && !bridgePolicy.allowsSubframeOrigin(origin)) {
        emit q->bridgeRefused(browserId, frameId, origin, method);
        return false;
    }
    return true;
}

void QCefViewPrivate::onMethodInvoked(qint64 frameId, const QString& origin, const QString& method,
                                      const QVariantList& arguments)
{
    if (acceptsCallFrom(frameId, origin, method))
        emit q->invokeMethod(browserId, frameId, method, arguments);
}

void QCefViewPrivate::onCallDropped(qint64 frameId, const QString& origin, const QString& method,
                                    qint64 methodLength, const QString& reason)
{
    const QString shortName = method.left(QCefView::DroppedCallNameLength);
    if (acceptsCallFrom(frameId, origin, shortName))
        emit q->bridgeCallDropped(browserId, frameId, shortName, methodLength, reason);
}

void QCefViewPrivate::connectPageSignals()
{
    mainFrameHasBridge = bridgePolicy.allowsMainFrame(page->url());
    connect(page, &QWebEnginePage::urlChanged, this,
            [this](const QUrl& url) { mainFrameHasBridge = bridgePolicy.allowsMainFrame(url); });
    connect(page, &QWebEnginePage::loadStarted, this, [this] {
        reportLoadingState(true);
        emit q->loadStart(browserId, QCefView::MainFrameID, true, page->pendingTransitionType());
    });
    connect(page, &QWebEnginePage::loadFinished, this, &QCefViewPrivate::onLoadFinished);
    connect(page, &QWebEnginePage::windowCloseRequested, this, [this] {
        if (q->onRequestCloseFromWeb())
            q->deleteLater();
    });
    connect(bridge, &QCefBridge::methodInvoked, this, &QCefViewPrivate::onMethodInvoked);
    connect(bridge, &QCefBridge::callDropped, this, &QCefViewPrivate::onCallDropped);
    connect(bridge, &QCefBridge::draggableRegionsReported, this, &QCefViewPrivate::onDraggableRegions);
    connect(page->profile(), &QWebEngineProfile::downloadRequested, this, &QCefViewPrivate::onDownloadRequested);
}

// Qt WebEngine tells only whether a load succeeded: the HTTP status and Chromium's error code are
// not exposed. A success reports status 0 ("not known"); a failure reports ERR_FILE_NOT_FOUND for
// a missing local file and ERR_FAILED for everything else.
void QCefViewPrivate::onLoadFinished(bool ok)
{
    const QUrl url = page->requestedUrl();
    if (ok) {
        emit q->loadEnd(browserId, QCefView::MainFrameID, true, 0);
        if (!bridgePolicy.allowsMainFrame(page->url()))
            emit q->bridgeRefused(browserId, QCefView::MainFrameID, QCefBridgePolicy::originOf(page->url()), QString());
    } else {
        const bool missingFile = url.isLocalFile() && !QFileInfo::exists(url.toLocalFile());
        const int code = missingFile ? ERR_FILE_NOT_FOUND : ERR_FAILED;
        const QString text = missingFile ? "net::ERR_FILE_NOT_FOUND" : "net::ERR_FAILED";
        emit q->loadError(browserId, QCefView::MainFrameID, true, code, text, url.toString());
    }
    reportLoadingState(false);
}

void QCefViewPrivate::reportLoadingState(bool isLoading)
{
    emit q->loadingStateChanged(browserId, isLoading, webView->history()->canGoBack(),
                                webView->history()->canGoForward());
}

// The page measures its regions in CSS pixels; the view shows them scaled by the zoom factor.
// A no-drag element inside a drag area (a button in a draggable header) does not drag.
void QCefViewPrivate::onDraggableRegions(const QVariantList& draggable, const QVariantList& nonDraggable)
{
    const qreal zoom = page->zoomFactor();
    const QRegion excluded = regionFromRects(nonDraggable, zoom);
    emit q->draggableRegionChanged(regionFromRects(draggable, zoom) - excluded, excluded);
}

void QCefViewPrivate::onDownloadRequested(QWebEngineDownloadItem* item)
{
    if (item->page() != page)
        return;
    // The connections hold the item for as long as the browser's download exists.
    auto download = QSharedPointer<QCefDownloadItem>::create(item);
    auto update = [this, download] { q->onUpdateDownloadItem(download); };
    connect(item, &QWebEngineDownloadItem::downloadProgress, this, update);
    connect(item, &QWebEngineDownloadItem::finished, this, update);
    q->onNewDownloadItem(download, item->suggestedFileName());
    // A request the hook neither started nor cancelled is refused, and reported as such.
    if (item->state() == QWebEngineDownloadItem::DownloadRequested)
        item->cancel();
    if (download->isCanceled())
        update();
}

QWebEnginePage* QCefViewPrivate::createPopup(QCefView::CefWindowOpenDisposition disposition)
{
    QString targetFrameName;
    QRect rect;
    QCefSetting settings;
    bool disableJavascriptAccess = false;
    if (!q->onNewPopup(QCefView::MainFrameID, QString(), targetFrameName, disposition, rect, settings,
                       disableJavascriptAccess))
        return nullptr;

    auto* popup = new QWebEngineView;
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setPage(new QWebEnginePage(page->profile(), popup));
    if (rect.isValid())
        popup->setGeometry(rect);
    popup->show();
    q->onNewBrowser(QCefView::MainFrameID, QString(), targetFrameName, disposition, rect, settings);
    return popup->page();
}

// An event sent on the GUI thread while none is on its way from elsewhere goes out at once; every
// other one is queued behind those sent before it, so events from every thread keep one order.
void QCefViewPrivate::broadcast(const QCefEvent& event)
{
    if (QThread::currentThread() == thread() && queuedEvents.load() == 0) {
        sendToPage(event);
        return;
    }
    ++queuedEvents;
    QMetaObject::invokeMethod(
        this,
        [this, event] {
            --queuedEvents;
            sendToPage(event);
        },
        Qt::QueuedConnection);
}

// A document outside the policy has no listener for events; it is not even sent any.
void QCefViewPrivate::sendToPage(const QCefEvent& event)
{
    if (mainFrameHasBridge)
        emit bridge->eventBroadcast(event.eventName(), event.arguments());
}

QUrl QCefViewPrivate::urlFromText(const QString& text)
{
    static const QStringList schemeless = {"about:", "data:", "javascript:", "file:", "qrc:"};
    const bool hasScheme = text.contains("://")
        || std::any_of(schemeless.begin(), schemeless.end(),
                       [&](const QString& s) { return text.startsWith(s, Qt::CaseInsensitive); });
    QUrl url(hasScheme ? text : "http://" + text, QUrl::TolerantMode);
    // "file:///" + an absolute POSIX path gives four slashes; Chromium would read a host there.
    if (url.isLocalFile() || url.scheme() == "file") {
        QString path = url.path();
        while (path.startsWith("//"))
            path.remove(0, 1);
        url.setPath(path);
        url.setHost(QString());
    }
    return url;
}

void QCefViewPrivate::load(const QUrl& url)
{
    webView->setUrl(url);
}

bool QCefViewPrivate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched == webView->focusProxy() && !nativeBrowserReported_) {
        nativeBrowserReported_ = true;
        emit q->nativeBrowserCreated(q->window()->windowHandle());
    }
    // The page's own widgets take the presses; the view hears them too, and the page still gets them.
    if (event->type() == QEvent::MouseButtonPress && event->spontaneous()) {
        auto* receiver = qobject_cast<QWidget*>(watched);
        auto* press = static_cast<QMouseEvent*>(event);
        if (receiver && webView->isAncestorOf(receiver) && press->timestamp() != lastForwardedPress_) {
            lastForwardedPress_ = press->timestamp();
            QMouseEvent forwarded(press->type(), receiver->mapTo(q, press->localPos().toPoint()),
                                  press->windowPos(), press->screenPos(), press->button(), press->buttons(),
                                  press->modifiers(), press->source());
            q->mousePressEvent(&forwarded);
        }
    }
    return QObject::eventFilter(watched, event);
}
