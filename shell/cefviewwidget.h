#pragma once

#include <QCefView.h>

#include <QRegion>

class QScreen;
class QWindow;

// The one browser view of the program: drags the main window from the page's draggable areas,
// refuses popups and hands downloads to the download tracker.
class CefViewWidget : public QCefView
{
    Q_OBJECT

public:
    CefViewWidget(const QString& url, const QCefSetting* setting, QWidget* parent = nullptr);
    ~CefViewWidget() override;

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
