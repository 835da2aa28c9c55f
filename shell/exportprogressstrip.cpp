#include "exportprogressstrip.h"

#include <QEvent>
#include <QPainter>

namespace {

constexpr int kHeight = 26;
const QColor kTrack(38, 50, 56, 230);
const QColor kBar(46, 125, 50, 240);

QString megabytes(quint64 bytes)
{
    return QString::number(double(bytes) / (1024 * 1024), 'f', 1) + QStringLiteral(" MB");
}

} // namespace

ExportProgressStrip::ExportProgressStrip(QWidget* view) : QWidget(view)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    view->installEventFilter(this);
    hide();
}

void ExportProgressStrip::start()
{
    percent = 0;
    done = 0;
    total = 0;
    serverBack = false;
    placeOnParent();
    show();
    // Above the browser's own render widget, which the view creates later.
    raise();
    update();
}

void ExportProgressStrip::setProgress(int newPercent, quint64 newDone, quint64 newTotal)
{
    percent = newPercent;
    done = newDone;
    total = newTotal;
    update();
}

void ExportProgressStrip::setServerBack()
{
    serverBack = true;
    update();
}

bool ExportProgressStrip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        placeOnParent();
    else if (watched == parent() && event->type() == QEvent::ChildAdded && isVisible())
        raise();
    return QWidget::eventFilter(watched, event);
}

void ExportProgressStrip::placeOnParent()
{
    const QWidget* view = parentWidget();
    setGeometry(0, view->height() - kHeight, view->width(), kHeight);
}

QString ExportProgressStrip::text() const
{
    QString line = QStringLiteral("正在导出数据 %1%").arg(percent);
    if (total > 0)
        line += QStringLiteral("    %1 / %2").arg(megabytes(done), megabytes(total));
    if (serverBack)
        line += QStringLiteral("    服务器已恢复");
    return line;
}

void ExportProgressStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kTrack);
    painter.fillRect(QRect(0, 0, width() * percent / 100, height()), kBar);
    painter.setPen(Qt::white);
    painter.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}
