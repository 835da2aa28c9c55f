#pragma once

#include "pagebridge.h"

#include <QCefView.h>

#include <QRegion>

class QScreen;
class QWindow;

// The one browser view of the program: drags the main window from the page's draggable areas,
// refuses popups, hands downloads to the download tracker and the bridge's events to the page.
class CefViewWidget : public QCefView, public PageView
{
    Q_OBJECT

public:
    CefViewWidget(const QString& url, const QCefSetting* setting, QWidget* parent = nullptr);
    ~CefViewWidget() override;

    void deliverEvent(const QString& name, const QString& json) override;

protected slots:
    void onScreenChanged(QScreen* screen);
    void onNativeBrowserWindowCreated(QWindow* window);
    void onDraggableRegionChanged(const QRegion& draggableRegion, const QRegion& nonDraggableRegion);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    bool onNewPopup(qint64 sourceFrameId, const QString& targetUrl, QString& targetFrameName,
                    QCefView::CefWindowOpenDisposition targetDisposition, QRect& rect, QCefSetting& settings,
                    bool& disableJavascriptAccess) override;
    void onNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item, const QString& suggestedName) override;
    void onUpdateDownloadItem(const QSharedPointer<QCefDownloadItem>& item) override;

private:
    QWindow* nativeBrowserWindow = nullptr;
    QRegion draggableRegion;
    QRegion nonDraggableRegion;
};
