// The export operation that the page starts with "exportData": stop the local exam server,
// pack the exam data, start the server again and tell the page. It runs on a handler task.

#include "mainwindow.h"

#include "archivepacker.h"
#include "batchrunner.h"
#include "cefviewwidget.h"
#include "runlog.h"
#include "signalstack.h"

#include <bit7z/bitexception.hpp>

#include <QCefEvent.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QPointer>
#include <QScopeGuard>
#include <QUrl>

#include <atomic>
#include <exception>
#include <new>

namespace {

// True while an export runs; a request that finds it set is dropped.
std::atomic<bool> exportBusy{false};

const QString kPassword = QStringLiteral("lumo");
const QString kTimestampFormat = QStringLiteral("yyyy-MM-dd-HH-mm-ss-zzz");
constexpr int kNoTimeLimit = -1;

bool runBatch(const QString& path, QString* errorMessage = nullptr)
{
    BatchRunner runner;
    const bool ok = runner.runBat(path, QStringList(), kNoTimeLimit);
    if (!ok && errorMessage)
        *errorMessage = runner.errorMessage();
    return ok;
}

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

// Stops the server, packs and starts the server again. On failure returns false with the reason;
// serverStopped tells whether the server has to be started again.
bool stopPackAndRestart(const QString& appDir, bool& serverStopped, QString& error)
{
    if (!runBatch(appDir + QStringLiteral("/stop.bat"), &error))
        return false;
    serverStopped = true;

    ArchivePacker packer;
    const QString timestamp = QDateTime::currentDateTime().toString(kTimestampFormat);
    if (!packer.pack(appDir + QStringLiteral("/backup.") + timestamp, kPassword)) {
        error = packer.lastError();
        return false;
    }
    runBatch(appDir + QStringLiteral("/restart.bat"));
    return true;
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
    bool serverStopped = false;
    bool exported = false;
    QString error;
    try {
        exported = stopPackAndRestart(appDir, serverStopped, error);
    } catch (const bit7z::BitException& exception) {
        error = QString::fromStdString(exception.what());
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("内存不足");
    } catch (const std::exception& exception) {
        error = QString::fromLocal8Bit(exception.what());
    }

    if (exported) {
        sendExportResult(0, QStringLiteral("打包完成"));
        // Opening the folder may start a program; the GUI thread does it when it gets to it.
        QMetaObject::invokeMethod(
            this, [appDir] { QDesktopServices::openUrl(QUrl::fromLocalFile(appDir)); }, Qt::QueuedConnection);
        return 0;
    }

    const QString message = QStringLiteral("打包失败:") + error;
    sendExportResult(1, message);
    writeRunLog(runLogPath, message + QStringLiteral("\r\n"), QIODevice::Append);
    QString restartError;
    if (serverStopped && !runBatch(appDir + QStringLiteral("/restart.bat"), &restartError))
        writeRunLog(runLogPath, QStringLiteral("(重启服务失败:)") + restartError + QStringLiteral("\r\n"),
                    QIODevice::Append);
    return 0;
}

void MainWindow::sendExportResult(unsigned errcode, const QString& msg)
{
    if (!cefView)
        return;
    QCefEvent event(QStringLiteral("exportDataCallBack"));
    event.arguments().append(QStringLiteral("{\"errcode\": %1, \"msg\":\"%2\"}")
                                 .arg(QString::number(errcode), jsonStringContent(msg)));
    // Posted, never waited for: the window's destructor waits for this task on the GUI thread.
    // Posted events keep their order, and the post happens where the export stands.
    QPointer<CefViewWidget> view = cefView;
    QMetaObject::invokeMethod(
        this,
        [view, event] {
            if (view)
                view->broadcastEvent(event);
        },
        Qt::QueuedConnection);
}
