/*
 * Runs one export at a time for the page and keeps the page and its progress strip told of it.
 * exportData claims the busy flag, shows a fresh strip, and builds an ExportJob listener whose
 * progress, server and result callbacks each end in sendProgress, sendResult or updateStrip; it
 * opens the data folder only when the job reports that its archive was written. updateStrip
 * changes the one shared strip under a mutex and shows each resulting state, so reports from the
 * job's threads reach the page in the order they were made.
 */
#include "exportoperation.h"

#include "exportjob.h"
#include "signalstack.h"

#include <QScopeGuard>

#include <exception>

namespace {

// The content of a JSON string: quote, backslash and control characters escaped, the rest as is.
QString jsonStringContent(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    // Walks UTF-16 code units, so surrogate halves, being above 0x1F, pass through unchanged.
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

QString megabytes(quint64 bytes)
{
    // Binary megabytes with one decimal: 1572864 bytes gives "1.5 MB".
    return QString::number(double(bytes) / (1024 * 1024), 'f', 1) + QStringLiteral(" MB");
}

} // namespace

QString ExportStrip::text() const
{
    QString line = QStringLiteral("正在导出数据 %1%").arg(percent);
    // A total of 0 means the size is not known yet, so no byte counts are shown.
    if (total > 0)
        line += QStringLiteral("    %1 / %2").arg(megabytes(done), megabytes(total));
    // serverBack wins if both flags are set.
    if (serverBack)
        line += QStringLiteral("    服务器已恢复");
    else if (serverNotBack)
        line += QStringLiteral("    服务器未恢复，请检查考试服务");
    return line;
}

QString exportResultJson(unsigned errcode, const QString& msg)
{
    return QStringLiteral("{\"errcode\": %1, \"msg\":\"%2\"}").arg(QString::number(errcode), jsonStringContent(msg));
}

QString exportProgressJson(int percent)
{
    return QStringLiteral("{\"percent\": %1}").arg(percent);
}

ExportOperation::ExportOperation(ProgramDirs dirs, RunLog runLog, ExportPage& page,
                                 std::function<bool()> serverAnswers)
    : dirs(std::move(dirs)), runLog(std::move(runLog)), page(page), serverAnswers(std::move(serverAnswers))
{
}

int ExportOperation::exportData()
{
    const diag::AlternateSignalStack signalStack;
    // exchange sets the flag and returns its old value in one step, so a second request arriving
    // during an export returns 0 at once, sending no result and leaving the strip alone.
    if (busy.exchange(true))
        return 0;
    // Whatever happens below, the next request must find the export free again.
    const auto releaseBusy = qScopeGuard([this] { busy = false; });

    // ExportStrip{true} sets only visible; percent, bytes and both server flags go back to their
    // defaults from any earlier export.
    updateStrip([](ExportStrip& shown) { shown = ExportStrip{true}; });
    ExportJob::Listener listener;
    listener.progress = [this](int percent, std::uint64_t done, std::uint64_t total) {
        sendProgress(percent, done, total);
    };
    listener.serverAnswers = serverAnswers;
    listener.serverBack = [this] { updateStrip([](ExportStrip& shown) { shown.serverBack = true; }); };
    // The archive's result stays as it is; the strip says the server is not back, in place of
    // saying it is.
    listener.serverNotBack = [this](const QString&) {
        updateStrip([](ExportStrip& shown) { shown.serverNotBack = true; });
    };
    listener.finished = [this](unsigned errcode, const QString& msg) { sendResult(errcode, msg); };

    bool exported = false;
    try {
        // An exception leaves exported false, so the folder is not opened; the message goes to the
        // page and the run log.
        exported = ExportJob(dirs, runLog, listener).run();
    } catch (const std::exception& exception) {
        const QString message = QStringLiteral("打包失败:") + QString::fromLocal8Bit(exception.what());
        sendResult(1, message);
        runLog.append(message + QStringLiteral("\r\n"));
    }
    if (exported)
        page.openFolder(dirs.data);
    return 0;
}

void ExportOperation::sendResult(unsigned errcode, const QString& msg)
{
    page.sendEvent(QStringLiteral("exportDataCallBack"), exportResultJson(errcode, msg));
    // Hides the strip but keeps its last percent and flags.
    updateStrip([](ExportStrip& shown) { shown.visible = false; });
}

void ExportOperation::sendProgress(int percent, quint64 done, quint64 total)
{
    page.sendEvent(QStringLiteral("exportDataProgress"), exportProgressJson(percent));
    updateStrip([percent, done, total](ExportStrip& shown) {
        shown.percent = percent;
        shown.done = done;
        shown.total = total;
    });
}

// The export job reports from its own threads; the page hears each state of the strip in order.
void ExportOperation::updateStrip(const std::function<void(ExportStrip&)>& change)
{
    // The lock stays held while the page is told, so two threads cannot show their states out of
    // order; ExportPage promises showStrip never waits.
    std::lock_guard<std::mutex> lock(stripMutex);
    change(strip);
    page.showStrip(strip);
}
