/*
 * Wraps the browser view so that a left press inside the page's reported draggable area moves the
 * main window, and hands download callbacks to the DownloadManager singleton. The constructor
 * connects the view's region and native-window signals to this object's slots. deliverEvent is the
 * bridge's way into the page: each event carries the JSON text as its only argument.
 */
#include "cefviewwidget.h"

#include "downloadmanager.h"
#include "windowdrag.h"

#include <QCefEvent.h>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

CefViewWidget::CefViewWidget(const QString& url, const QCefSetting* setting, QWidget* parent)
    : QCefView(url, setting, parent)
{
    setStyleSheet("background: white;");
    connect(this, &QCefView::draggableRegionChanged, this, &CefViewWidget::onDraggableRegionChanged);
    connect(this, &QCefView::nativeBrowserCreated, this, &CefViewWidget::onNativeBrowserWindowCreated);
}

CefViewWidget::~CefViewWidget() = default;

void CefViewWidget::deliverEvent(const QString& name, const QString& json)
{
    QCefEvent event(name);
    // The JSON stays a string; the page side has to parse it.
    event.arguments().append(json);
    broadcastEvent(event);
}

void CefViewWidget::onScreenChanged(QScreen* screen)
{
    Q_UNUSED(screen)
}

void CefViewWidget::onNativeBrowserWindowCreated(QWindow* window)
{
    nativeBrowserWindow = window;
    if (window)
        connect(this->window()->windowHandle(), SIGNAL(screenChanged(QScreen*)), this,
                SLOT(onScreenChanged(QScreen*)));
}

void CefViewWidget::onDraggableRegionChanged(const QRegion& draggableRegion, const QRegion& nonDraggableRegion)
{
    // Each signal replaces both regions as a whole, so a press is always checked against the
    // latest layout the page reported.
    this->draggableRegion = draggableRegion;
    this->nonDraggableRegion = nonDraggableRegion;
}

void CefViewWidget::mousePressEvent(QMouseEvent* event)
{
    // The base class handles the press first, so the page still receives it; a drag starts only
    // afterwards, and only while the left button is down and the point lies inside the draggable
    // region.
    QCefView::mousePressEvent(event);
    if (event->buttons().testFlag(Qt::LeftButton) && draggableRegion.contains(event->pos()))
        platform::startWindowDrag(this);
}

void CefViewWidget::resizeEvent(QResizeEvent* event)
{
    QCefView::resizeEvent(event);
}

bool CefViewWidget::onNewPopup(qint64, const QString&, QString&, QCefView::CefWindowOpenDisposition, QRect&,
                               QCefSetting&, bool&)
{
    return false;
}

void CefViewWidget::onNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item, const QString& suggestedName)
{
    // The manager starts the item itself, so the name the page suggests is never passed on.
    Q_UNUSED(suggestedName)
    DownloadManager::instance().AddNewDownloadItem(item);
}

void CefViewWidget::onUpdateDownloadItem(const QSharedPointer<QCefDownloadItem>& item)
{
    // The manager drops the item from its map once it is cancelled or complete.
    DownloadManager::instance().UpdateDownloadItem(item);
}
