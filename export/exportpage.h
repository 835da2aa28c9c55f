#pragma once

#include <QString>

// What the progress strip over the browser view shows while an export runs.
struct ExportStrip {
    bool visible = false;
    int percent = 0;
    quint64 done = 0;  // bytes packed so far
    quint64 total = 0; // bytes to pack; 0 while not known
    bool serverBack = false;    // restart.bat ended well and the server answered
    bool serverNotBack = false; // restart.bat failed, or the server did not answer after it

    // The strip's line: the percent, the megabytes packed of the total, and "服务器已恢复" once
    // the server is back after restart.bat, or that it is not.
    QString text() const;
};

// The page and the window as the export sees them. Every call comes from the export's own thread;
// an implementation hands the work to the GUI thread in the order of the calls and never waits.
class ExportPage
{
public:
    virtual ~ExportPage() = default;

    // An event for the page with one JSON text as its argument.
    virtual void sendEvent(const QString& name, const QString& json) = 0;
    virtual void showStrip(const ExportStrip& strip) = 0;
    // Opens the program directory in the file manager after an export that wrote its archive.
    virtual void openFolder(const QString& dir) = 0;
};
