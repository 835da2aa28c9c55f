/*
 * Draws a progress strip as a child of the browser view. An event filter on that view keeps the
 * strip on the view's bottom edge and above any child added later. setState takes a new state,
 * shows, places or hides the strip, and repaints it. The paint step fills the track, covers the
 * part given by the percent with the bar, and writes the state's text on top.
 */
#include "exportprogressstrip.h"

#include <QEvent>
#include <QPainter>

namespace {

constexpr int kHeight = 26;
const QColor kTrack(38, 50, 56, 230);
const QColor kBar(46, 125, 50, 240);

} // namespace

ExportProgressStrip::ExportProgressStrip(QWidget* view) : QWidget(view)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    view->installEventFilter(this);
    hide();
}

void ExportProgressStrip::setState(const ExportStrip& newState)
{
    // Worked out before the state is replaced: only a change from hidden to visible places and
    // raises the strip; updates while it is visible just repaint it.
    const bool appearing = newState.visible && !isVisible();
    state = newState;
    if (appearing) {
        placeOnParent();
        show();
        // Above the browser's own render widget, which the view creates later.
        raise();
    } else if (!state.visible) {
        hide();
    }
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
    // For a 1024×700 view this gives a strip at y 674, 1024 wide and 26 high.
    setGeometry(0, view->height() - kHeight, view->width(), kHeight);
}

void ExportProgressStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kTrack);
    // Multiplying before dividing keeps small percents from rounding to zero: 800 px wide at 37
    // gives 800*37/100 = 296 px of bar.
    painter.fillRect(QRect(0, 0, width() * state.percent / 100, height()), kBar);
    painter.setPen(Qt::white);
    painter.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, state.text());
}
