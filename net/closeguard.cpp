// The close guard: before the main window closes, ask the local exam server how many results
// are still not uploaded and let the user confirm.

#include "httpgetsync.h"
#include "localserver.h"
#include "mainwindow.h"
#include "runlog.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QJsonObject>
#include <QMessageBox>

namespace {

// The two counts as the server gave them; -1 marks a count that was not obtained.
struct UnsentResults {
    int failCount = -1;
    int unCorrectCount = -1;
    QString logLine;  // why the counts are incomplete; empty when both were read

    bool complete() const { return logLine.isEmpty() && !(failCount == -1 && unCorrectCount == -1); }
    // In 64 bits: two large counts must not wrap around to a small or zero sum.
    qint64 sum() const { return qint64(failCount) + unCorrectCount; }
};

UnsentResults queryUnsentResults()
{
    UnsentResults result;
    std::string body;
    const int code = httpGetSync(localserver::unsentResultsUrl(), body);
    if (code != 0) {
        result.logLine = QStringLiteral("failed to get json ec = %1\r\n").arg(code);
        return result;
    }
    const QJsonObject reply = jsonTopLevelObject(body);
    if (!reply.contains(QStringLiteral("failCount"))) {
        result.logLine = QStringLiteral("failed to get fail count\r\n");
        return result;
    }
    result.failCount = reply.value(QStringLiteral("failCount")).toInt(0);
    if (!reply.contains(QStringLiteral("unCorrectCount"))) {
        result.logLine = QStringLiteral("failed to get correct count\r\n");
        return result;
    }
    result.unCorrectCount = reply.value(QStringLiteral("unCorrectCount")).toInt(0);
    return result;
}

// True when the user chose to close anyway.
bool userConfirmsClose(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"), text, QMessageBox::Yes | QMessageBox::Cancel);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("确定"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    return box.exec() != QMessageBox::Cancel;
}

} // namespace

void MainWindow::closeEvent(QCloseEvent* event)
{
    const UnsentResults unsent = queryUnsentResults();
    if (!unsent.logLine.isEmpty())
        writeRunLog(runLogPath, unsent.logLine, QIODevice::Append);

    // With one count missing the sum would mean nothing: the user is told the counts are unknown.
    QString question;
    if (!unsent.complete())
        question = QStringLiteral("获取评分数据出错了，请手动确认评分情况!");
    else if (unsent.sum() != 0)
        question = QStringLiteral("我-设置 里还有%1条没上传完的数据，确定关闭吗？").arg(unsent.sum());

    if (question.isEmpty() || userConfirmsClose(question))
        QMainWindow::closeEvent(event);
    else
        event->ignore();
}
