#pragma once

#include "exportpage.h"

#include <QWidget>

// A slim strip over the bottom edge of the browser view while an export runs: the percent, the bytes
// packed of the total and, once restart.bat has ended, whether the exam server is back. It follows its
// parent's size, never takes the focus and lets every click through to the page below.
class ExportProgressStrip : public QWidget
{
    Q_OBJECT

public:
    explicit ExportProgressStrip(QWidget* view);

    // Shows, moves or hides the strip.
    void setState(const ExportStrip& state);
    const ExportStrip& shown() const { return state; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeOnParent();

    ExportStrip state;
};
