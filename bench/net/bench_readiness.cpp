// Prints the median time of one readiness attempt (httpGetSync + jsonStringValue) on loopback
// against the real stand-in server, and, when the client is staged, the time from its process
// start until the exam application's script is fetched, beside the floor the start-up design sets.

#include "corvidprocess.h"
#include "httpgetsync.h"
#include "localserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int attempts = 200;
constexpr double startupFloorMs = 2000 + 200;

double medianAttemptMs()
{
    std::vector<double> times;
    for (int i = 0; i < attempts; ++i) {
        QElapsedTimer clock;
        clock.start();
        std::string body;
        const bool ready = httpGetSync(localserver::readinessUrl(), body) == 0 && jsonStringValue(body, "ret") == "0";
        times.push_back(clock.nsecsElapsed() / 1e6);
        if (!ready)
            return -1;
    }
    std::nth_element(times.begin(), times.begin() + attempts / 2, times.end());
    return times[attempts / 2];
}

// Until the page's script reaches the server: the exam application is then loading in the view.
double startToExamApplicationMs(const CorvidProcess& server, const QString& client)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(client, QStringList());
    const QDeadlineTimer deadline(60000);
    while (server.requestCount("/app.js") == 0 && !deadline.hasExpired())
        QThread::msleep(5);
    const double elapsed = clock.nsecsElapsed() / 1e6;
    process.kill();
    process.waitForFinished(10000);
    return deadline.hasExpired() ? -1 : elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CorvidProcess server;
    if (!server.start({"--fail-count", "0", "--uncorrect-count", "0"})) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorText()));
        return 1;
    }
    std::printf("readiness attempt on loopback, median of %d: %.3f ms\n", attempts, medianAttemptMs());

    const QString client = QStringLiteral(STAGE_DIR "/Rurirovove");
    if (!QFileInfo(client).isExecutable()) {
        std::printf("start to exam application: Rurirovove not staged, skipped\n");
        return 0;
    }
    const double startMs = startToExamApplicationMs(server, client);
    std::printf("start to exam application: %.0f ms; floor %.0f ms (timer 2000 + pause 200); ratio %.2f\n",
                startMs, startupFloorMs, startMs / startupFloorMs);
    return 0;
}
