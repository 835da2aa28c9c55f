// The export operation that the page starts with "exportData": the export job on this handler task,
// its progress and result handed to the GUI thread for the page and the progress strip.

#include "appdirs.h"
#include "mainwindow.h"

#include "cefviewwidget.h"
#include "exportjob.h"
#include "exportprogressstrip.h"
#include "runlog.h"
#include "signalstack.h"

#include <QCefEvent.h>
#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>

#include <atomic>
#include <exception>

namespace {

// True while an export runs; a request that finds it set is dropped.
std::atomic<bool> exportBusy{false};

// The content of a JSON string: quote, backslash and control characters escaped, the rest as is.
QString jsonStringContent(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': escaped += QLatin1String("\\\""); break;
        case '\\': escaped += QLatin1String("\\\\"); break;
        case '\b': escaped += QLatin1String("\\b"); break;
        case '\f': escaped += QLatin1String("\\f"); break;
        case '\n': escaped += QLatin1String("\\n"); break;
        case '\r': escaped += QLatin1String("\\r"); break;
        case '\t': escaped += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20)
                escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                escaped += c;
        }
    }
    return escaped;
}

} // namespace

int MainWindow::exportData()
{
    const diag::AlternateSignalStack signalStack;
    if (exportBusy.exchange(true))
        return 0;
    // Whatever happens below, the next request must find the export free again.
    const auto releaseBusy = qScopeGuard([] { exportBusy.exchange(false); });

    const QString appDir = QCoreApplication::applicationDirPath();
    postToWindow([this] { showExportStrip(); });
    ExportJob::Listener listener;
    listener.progress = [this](int percent, std::uint64_t done, std::uint64_t total) {
        sendExportProgress(percent, done, total);
    };
    listener.serverBack = [this] {
        postToWindow([this] {
            if (exportStrip)
                exportStrip->setServerBack();
        });
    };
    listener.finished = [this](unsigned errcode, const QString& msg) { sendExportResult(errcode, msg); };

    bool exported = false;
    try {
        exported = ExportJob(appDir, runLogPath, listener).run();
    } catch (const std::exception& exception) {
        const QString message = QStringLiteral("打包失败:") + QString::fromLocal8Bit(exception.what());
        sendExportResult(1, message);
        writeRunLog(runLogPath, message + QStringLiteral("\r\n"), QIODevice::Append);
    }
    // Opening the folder may start a program; the GUI thread does it when it gets to it.
    if (exported)
        postToWindow([dataDir = appdirs::dataDirectoryOf(appDir), log = runLogPath] {
            const QString error = appdirs::openFolder(dataDir);
            if (!error.isEmpty())
                writeRunLog(log, error + QStringLiteral("\r\n"), QIODevice::Append);
        });
    return 0;
}

void MainWindow::sendExportResult(unsigned errcode, const QString& msg)
{
    const QString payload = QStringLiteral("{\"errcode\": %1, \"msg\":\"%2\"}");
    broadcastToPage(QStringLiteral("exportDataCallBack"), payload.arg(QString::number(errcode), jsonStringContent(msg)));
    postToWindow([this] {
        if (exportStrip)
            exportStrip->hide();
    });
}

void MainWindow::sendExportProgress(int percent, quint64 done, quint64 total)
{
    broadcastToPage(QStringLiteral("exportDataProgress"), QStringLiteral("{\"percent\": %1}").arg(percent));
    postToWindow([this, percent, done, total] {
        if (exportStrip)
            exportStrip->setProgress(percent, done, total);
    });
}

void MainWindow::showExportStrip()
{
    if (!cefView)
        return;
    if (!exportStrip)
        exportStrip = new ExportProgressStrip(cefView);
    exportStrip->start();
}

void MainWindow::broadcastToPage(const QString& name, const QString& json)
{
    if (!cefView)
        return;
    QCefEvent event(name);
    event.arguments().append(json);
    // Posted, never waited for: the window's destructor waits for the export task on the GUI thread.
    // Posted events keep their order, and the post happens where the export stands.
    QPointer<CefViewWidget> view = cefView;
    postToWindow([view, event] {
        if (view)
            view->broadcastEvent(event);
    });
}

void MainWindow::postToWindow(std::function<void()> work)
{
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}
