// The start after an export cut short by kill -9 while it took its snapshot, with a restart.bat that
// takes 10 s: the window keeps painting and answering meanwhile and says what it is doing, the exam
// server is started once, and it is looked for only after the recovery.

#include "archivetool.h"
#include "browsertest.h"
#include "corvidprocess.h"
#include "mainwindow.h"
#include "programdir.h"
#include "startupsequence.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QtTest>

#include <algorithm>

namespace {

// A 10 ms timer ticks about a thousand times while restart.bat sleeps 10 s, unless the recovery
// holds the GUI thread; then it ticks a handful of times. The count does not depend on how busy
// the machine is the way a longest gap does.
constexpr int kTickMs = 10;
constexpr int kFewestTicksWhileRecovering = 100;

QStringList leftovers()
{
    return QDir(inAppDir("")).entryList({"backup.*", "export.*"}, QDir::AllEntries | QDir::Hidden);
}

} // namespace

class MainWindowRecoveryTest : public QObject
{
    Q_OBJECT

private slots:
    void startAfterAnExportCutShortDuringTheSnapshot();
};

void MainWindowRecoveryTest::startAfterAnExportCutShortDuringTheSnapshot()
{
    // Exam data enough for the snapshot's removal to take a while; the exporting process is killed
    // with SIGKILL by stop.bat (its child), the snapshot copied and the server stopped.
    writeFile(inAppDir("uploads/recordings/r1.mp4"), QByteArray(64 * 1024 * 1024, 'r'));
    for (int i = 0; i < 3000; ++i)
        writeFile(inAppDir(QString("uploads/answers/%1/%2.json").arg(i / 100).arg(i)), QByteArray::number(i));
    writeFile(inAppDir("stop.bat"), "echo stop >> calls.txt\nkill -9 $PPID\n");
    writeFile(inAppDir("restart.bat"), "echo restart >> calls.txt\n");
    QProcess exporter;
    exporter.start(EXPORT_CHILD, {QCoreApplication::applicationDirPath()});
    QVERIFY(exporter.waitForStarted());
    QVERIFY(exporter.waitForFinished(60000));
    QCOMPARE(exporter.exitStatus(), QProcess::CrashExit);
    QCOMPARE(calls(), QStringList{"stop"});
    QVERIFY2(leftovers().contains("export.unfinished") && !leftovers().filter(".staging").isEmpty(),
             qPrintable(leftovers().join(", ")));

    writeFile(inAppDir("restart.bat"), "echo restart >> calls.txt\nsleep 10\necho restarted >> calls.txt\n");
    CorvidProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorText()));

    const QString dir = QCoreApplication::applicationDirPath();
    MainWindow window(ProgramDirs{dir, dir});
    QElapsedTimer sinceTick;
    QElapsedTimer recoveryClock;
    qint64 longestStall = 0;
    qint64 longestStallWhileStarting = 0;
    int ticksWhileRecovering = 0;
    bool recovering = false;
    bool ready = false;
    bool checked = false;
    QString noteSeen;
    int connectsAtRecoveryEnd = -1;
    QStringList callsAtRecoveryEnd;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.restart();
        longestStallWhileStarting = std::max(longestStallWhileStarting, gap);
        if (recovering || recoveryClock.isValid())
            longestStall = std::max(longestStall, gap);
        if (recovering)
            ++ticksWhileRecovering;
        if (auto* note = window.findChild<QLabel*>("recoveryNote"); note && note->isVisible())
            noteSeen = note->text();
    });
    connect(window.startupSequence.get(), &StartupSequence::recoveryStarted, [&] {
        recovering = true;
        recoveryClock.start();
    });
    // Connected after the window's own slot: the note is gone, the server not yet looked for.
    connect(window.startupSequence.get(), &StartupSequence::recoveryFinished, [&] {
        recovering = false;
        connectsAtRecoveryEnd = server.requestCount("/proxy/connect");
        callsAtRecoveryEnd = calls();
        QVERIFY(!window.findChild<QLabel*>("recoveryNote"));
    });
    connect(&window, &MainWindow::networkCheckComplete, [&](bool answered) {
        checked = true;
        ready = answered;
    });
    window.show();
    sinceTick.start();
    tick.start(kTickMs);

    QTRY_VERIFY_WITH_TIMEOUT(checked, 120000);
    tick.stop();
    const qint64 recoveryMs = recoveryClock.elapsed();
    qInfo("longest GUI-thread stall from the recovery's start to the server's answer (%lld ms): %lld ms; "
          "from the window's creation: %lld ms",
          recoveryMs, longestStall, longestStallWhileStarting);

    QVERIFY2(ticksWhileRecovering >= kFewestTicksWhileRecovering,
             qPrintable(QString("%1 ticks while recovering").arg(ticksWhileRecovering)));
    QCOMPARE(noteSeen, QStringLiteral("正在恢复上次未完成的导出，请稍候…"));
    QCOMPARE(callsAtRecoveryEnd, (QStringList{"stop", "restart", "restarted"}));
    QCOMPARE(connectsAtRecoveryEnd, 0);
    QVERIFY(ready);
    QCOMPARE(calls(), (QStringList{"stop", "restart", "restarted"}));
    QCOMPARE(leftovers(), QStringList());
    QVERIFY(readFile(inAppDir("runlog/runlog.txt")).contains("上次导出被中断：已清理临时文件并重启考试服务"));
}

BROWSER_TEST_MAIN(MainWindowRecoveryTest)
#include "tst_mainwindowrecovery.moc"
