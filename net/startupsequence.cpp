#include "startupsequence.h"

#include "httpgetsync.h"
#include "localserver.h"
#include "platform.h"
#include "signalstack.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

// What the detached readiness worker shares with the sequence. The worker reaches the sequence
// only through `sequence` and only while holding `mutex`; the sequence's destructor clears the
// pointer under the same lock, so after it the worker never touches the sequence again.
struct StartupSequenceLink {
    explicit StartupSequenceLink(StartupSequence* sequence) : sequence(sequence) {}

    std::mutex mutex;
    StartupSequence* sequence;
};

namespace {

// One attempt while the sequence lives; false, without an attempt, once it is gone.
bool attemptWhileAlive(StartupSequenceLink& link, const QString& url, const RunLog& runLog, bool& gone)
{
    std::lock_guard<std::mutex> lock(link.mutex);
    gone = link.sequence == nullptr;
    return !gone && readinessAttempt(url, runLog);
}

// The answer is emitted on the sequence's own thread; a sequence destroyed before then drops it.
void reportWhileAlive(StartupSequenceLink& link, bool ready)
{
    std::lock_guard<std::mutex> lock(link.mutex);
    if (link.sequence)
        QMetaObject::invokeMethod(link.sequence, "report", Qt::QueuedConnection, Q_ARG(bool, ready));
}

// The worker owns its copies of the link, the URL, the run log and the service host's start. It
// starts the service host itself: an installed copy's service is asked to run the exam server and
// answers when it listens, up to seconds later, which the GUI thread must not wait for. The first
// attempt waits one pause for the host just started; every failed attempt is followed by a pause.
void checkReadiness(std::shared_ptr<StartupSequenceLink> link, QString url, RunLog runLog,
                    std::function<void()> startServiceHost)
{
    const diag::AlternateSignalStack signalStack;
    if (startServiceHost)
        startServiceHost();
    std::this_thread::sleep_for(std::chrono::milliseconds(StartupSequence::pauseMs));
    bool ready = false;
    bool gone = false;
    for (int attempt = 0; attempt < StartupSequence::maxAttempts && !ready && !gone; ++attempt) {
        ready = attemptWhileAlive(*link, url, runLog, gone);
        if (!ready && !gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(StartupSequence::pauseMs));
    }
    reportWhileAlive(*link, ready);
}

} // namespace

StartupSequence::StartupSequence(RunLog runLog, Steps steps, QObject* parent)
    : QObject(parent), runLog(std::move(runLog)), steps(std::move(steps)), delay(this)
{
    delay.setSingleShot(true);
    connect(&delay, &QTimer::timeout, this, &StartupSequence::timeout);
}

StartupSequence::~StartupSequence()
{
    if (recovery.joinable())
        recovery.join();
    if (!link)
        return;
    std::lock_guard<std::mutex> lock(link->mutex);
    link->sequence = nullptr;
}

void StartupSequence::start()
{
    delay.start(startupDelayMs);
}

void StartupSequence::cancel()
{
    delay.stop();
}

void StartupSequence::run()
{
    if (!steps.recover) {
        lookForTheServer();
        return;
    }
    emit recoveryStarted();
    // The worker reaches the sequence only by a posted call, which the destructor (joining the
    // worker first) discards when the sequence goes before it runs.
    try {
        recovery = std::thread([this, recover = steps.recover] {
            {
                const diag::AlternateSignalStack signalStack;
                recover();
            }
            QMetaObject::invokeMethod(this, "endRecovery", Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // Without a worker the recovery runs here, as it must run before the server is looked for.
        steps.recover();
        endRecovery();
    }
}

void StartupSequence::endRecovery()
{
    emit recoveryFinished();
    lookForTheServer();
}

void StartupSequence::lookForTheServer()
{
    link = std::make_shared<StartupSequenceLink>(this);
    try {
        std::thread(checkReadiness, link, localserver::readinessUrl(), runLog, steps.startServiceHost).detach();
    } catch (const std::system_error&) {
        // Without a worker the server cannot be checked: that is a failed check, told as one.
        QMetaObject::invokeMethod(this, "report", Qt::QueuedConnection, Q_ARG(bool, false));
    }
}

void StartupSequence::report(bool ready)
{
    emit finished(ready, localserver::address);
}

bool readinessAttempt(const QString& url, const RunLog& runLog)
{
    // Whatever answers there for another account is not the exam server: nothing is sent to it.
    const std::wstring stranger = platform::foreignListener(localserver::port);
    if (!stranger.empty()) {
        runLog.append(QStringLiteral("端口%1被用户%2占用，不是考试服务器，未连接\r\n")
                          .arg(localserver::port)
                          .arg(QString::fromStdWString(stranger)));
        return false;
    }
    std::string body;
    const int code = httpGetSync(url, body);
    if (code != 0) {
        runLog.append(QStringLiteral("NormalGetRequest Error. code = %1\r\n").arg(code));
        return false;
    }
    const std::string ret = jsonStringValue(body, "ret");
    if (ret == "0")
        return true;
    runLog.append(QStringLiteral("NormalGetRequest ret Error:") + QString::fromStdString(ret) + "\r\n");
    return false;
}

QString startupFailureText(const QString& address, const QString& portHolder)
{
    if (!portHolder.isEmpty())
        return QStringLiteral("%1 被用户 %2 的程序占用，它不是考试服务器。请联系管理员结束该程序，然后再次启动程序")
            .arg(address, portHolder);
    return QStringLiteral("连接 %1 失败，请先检查网络配置，然后再次启动程序").arg(address);
}
