/*
 * The widget hands all its work to a QCefViewPrivate, which each constructor creates. The private
 * side calls the virtual hooks below, whose bodies here accept nothing, as page events arrive; a
 * subclass overrides them to act.
 */
#include "qcefviewprivate.h"

#include <QWebEngineView>

QCefView::QCefView(const QString& url, const QCefSetting* setting, QWidget* parent, Qt::WindowFlags f)
    : QWidget(parent, f), d_ptr(new QCefViewPrivate(this))
{
    Q_UNUSED(setting)
    navigateToUrl(url);
}

QCefView::QCefView(QWidget* parent, Qt::WindowFlags f) : QWidget(parent, f), d_ptr(new QCefViewPrivate(this)) {}

QCefView::~QCefView() = default;

int QCefView::browserId()
{
    Q_D(QCefView);
    return d->browserId;
}

void QCefView::navigateToUrl(const QString& url)
{
    Q_D(QCefView);
    d->load(QCefViewPrivate::urlFromText(url));
}

void QCefView::navigateToString(const QString& content)
{
    Q_D(QCefView);
    d->webView->setHtml(content);
}

bool QCefView::broadcastEvent(const QCefEvent& event)
{
    Q_D(QCefView);
    // The event may be queued for the GUI thread, so true means only that it was taken, not that
    // it was delivered.
    d->broadcast(event);
    return true;
}

bool QCefView::executeJavascriptWithResult(qint64 frameId, const QString& code, const QString& url,
                                           const QString& context)
{
    Q_UNUSED(url)
    Q_D(QCefView);
    const int id = d->browserId;
    // The result arrives later; the browser id and the caller's context are captured so
    // reportJavascriptResult can be matched to this call.
    d->page->runJavaScript(code, [this, id, frameId, context](const QVariant& result) {
        emit reportJavascriptResult(id, frameId, context, result);
    });
    return true;
}

void QCefView::onNewBrowser(qint64, const QString&, const QString&, QCefView::CefWindowOpenDisposition, QRect&,
                            QCefSetting&)
{
}

bool QCefView::onNewPopup(qint64, const QString&, QString&, QCefView::CefWindowOpenDisposition, QRect&,
                          QCefSetting&, bool&)
{
    // Returning false declines the popup: createPopup then returns null and no window opens.
    return false;
}

void QCefView::onNewDownloadItem(const QSharedPointer<QCefDownloadItem>&, const QString&) {}

void QCefView::onUpdateDownloadItem(const QSharedPointer<QCefDownloadItem>&) {}

bool QCefView::onRequestCloseFromWeb()
{
    // Returning false keeps the view open; true makes the private side delete the view later.
    return false;
}

void QCefView::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
}

void QCefView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}
