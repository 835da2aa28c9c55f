#pragma once

#include "runlog.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <thread>

struct StartupSequenceLink;

// The start-up connection sequence: once the start-up delay has passed, an export cut short is
// finished off on a worker of its own (it may run restart.bat for seconds; the window keeps
// painting), then a detached worker starts the service host and polls the local exam server;
// `finished` brings its answer back to the sequence's thread.
// The owner connects `timeout` to what should run the sequence (usually `run` itself).
class StartupSequence : public QObject
{
    Q_OBJECT

public:
    struct Steps {
        // Finishes an export cut short; it may have left the exam server stopped.
        std::function<void()> recover;
        std::function<void()> startServiceHost;
    };

    static constexpr int startupDelayMs = 2000;
    static constexpr int maxAttempts = 10;
    static constexpr int pauseMs = 200;

    StartupSequence(RunLog runLog, Steps steps, QObject* parent = nullptr);
    // Waits for the recovery, if it runs, and for an attempt in progress (at most one request's
    // time limit), then cuts the worker off: it makes no further attempt and reports to nobody.
    ~StartupSequence() override;

    // Starts the single-shot start-up delay; `timeout` follows.
    void start();
    // The start-up delay will not end: nothing runs.
    void cancel();
    // Starts the recovery and returns; the rest follows when it has ended.
    void run();

signals:
    void timeout();
    // Around the recovery step, on the sequence's thread; the server is looked for right after
    // recoveryFinished.
    void recoveryStarted();
    void recoveryFinished();
    void finished(bool ready, const QString& address);

private slots:
    void endRecovery();
    // Starts the readiness worker: it starts the service host, and its first attempt waits one pause.
    void lookForTheServer();
    void report(bool ready);

private:
    RunLog runLog;
    Steps steps;
    QTimer delay;
    std::thread recovery;
    std::shared_ptr<StartupSequenceLink> link;
};

// One readiness attempt against `url`: true when the server answers with "ret" 0; a failure writes
// its run-log line. A port that another account listens on (platform::foreignListener) is not asked.
bool readinessAttempt(const QString& url, const RunLog& runLog);

// What the user is told when the server did not answer at `address`; `portHolder`, when not empty,
// is the account of another program listening there (platform::foreignListener).
QString startupFailureText(const QString& address, const QString& portHolder = {});
