#pragma once

#include <QWidget>

// A slim strip over the bottom edge of the browser view while an export runs: the percent, the bytes
// packed of the total and, once restart.bat has ended, that the exam server is back. It follows its
// parent's size, never takes the focus and lets every click through to the page below.
class ExportProgressStrip : public QWidget
{
    Q_OBJECT

public:
    explicit ExportProgressStrip(QWidget* view);

    // Shows the strip for a new export.
    void start();
    void setProgress(int percent, quint64 done, quint64 total);
    void setServerBack();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeOnParent();
    QString text() const;

    int percent = 0;
    quint64 done = 0;
    quint64 total = 0;
    bool serverBack = false;
};
