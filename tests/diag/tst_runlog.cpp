/*
 * Tests the run-log functions and RunLog against real files in temporary directories.
 * prepareRunLog picks runlog/runlog.txt under the program directory, or the directory itself when
 * that folder cannot be made, and puts one start line at the file's head. writeRunLog adds
 * time-stamped lines, pageTextForRunLog escapes and cuts a page's text, and RunLog appends to the
 * file its start call prepared. Each written line begins with a 23-character time stamp, then a
 * space and the text as UTF-8. So the tests compare bytes from offset 23, or from 57, the length
 * of the whole start line.
 */
#include "runlog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class TestRunLog : public QObject
{
    Q_OBJECT

private:
    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Matches a start line: a yyyy-MM-ddTHH:mm:ss.zzz stamp of 23 characters, then the fixed text
    // and CRLF; anchored at ^, and together with a size of 57 it shows the start line is all the
    // file holds.
    static const QRegularExpression& startLinePattern()
    {
        static const QRegularExpression pattern(
            "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3} log: VemoRurirovove 1, 1, 0, 3 \r\n");
        return pattern;
    }

private slots:
    void firstRunCreatesDirectoryAndOneStartLine()
    {
        QTemporaryDir appDir;
        const QString path = prepareRunLog(appDir.path());

        QCOMPARE(path, appDir.path() + "/runlog/runlog.txt");
        const QByteArray content = readAll(path);
        // 57 bytes is exactly one start line, so nothing else was written on a first run.
        QCOMPARE(content.size(), 57);
        QVERIFY(startLinePattern().match(QString::fromUtf8(content)).hasMatch());
    }

    void secondRunReplacesStartLineAndKeepsMessages()
    {
        QTemporaryDir appDir;
        const QString path = prepareRunLog(appDir.path());
        writeRunLog(path, "first message\r\n", QIODevice::Append);
        writeRunLog(path, QString::fromUtf8("打包失败:原因\r\n"), QIODevice::Append);
        const QByteArray before = readAll(path);

        QTest::qWait(5); // a later time stamp for the second start line
        prepareRunLog(appDir.path());
        const QByteArray after = readAll(path);

        // The sizes match because the new start line is as long as the old one and the messages
        // after it are kept.
        QCOMPARE(after.size(), before.size());
        QVERIFY(startLinePattern().match(QString::fromUtf8(after)).hasMatch());
        // The first 23 bytes are the time stamp; a difference shows the start line was rewritten,
        // not left in place.
        QVERIFY(after.left(23) != before.left(23));
        // Everything after the 57-byte start line, both messages, must be byte for byte unchanged.
        QCOMPARE(after.mid(57), before.mid(57));
        QVERIFY(after.endsWith(QString::fromUtf8(" 打包失败:原因\r\n").toUtf8()));
    }

    void lineFormat_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expectedTail");
        QTest::newRow("unknown method") << "foo InvokeMethod Error\r\n" << QByteArray(" foo InvokeMethod Error\r\n");
        // The expected tail is the separating space plus the text's UTF-8 bytes, as the row's name
        // says.
        QTest::newRow("chinese as utf-8") << QString::fromUtf8("无法创建日志目录\r\n")
                                          << QByteArray(" \xe6\x97\xa0\xe6\xb3\x95\xe5\x88\x9b\xe5\xbb\xba\xe6\x97"
                                                        "\xa5\xe5\xbf\x97\xe7\x9b\xae\xe5\xbd\x95\r\n");
        // The text is written as given: no CRLF is appended when it lacks one.
        QTest::newRow("no line end is added") << "open" << QByteArray(" open");
    }

    void lineFormat()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, expectedTail);
        QTemporaryDir dir;
        const QString path = dir.filePath("log.txt");

        QVERIFY(writeRunLog(path, text, QIODevice::Append));

        const QByteArray content = readAll(path);
        // 23 time-stamp bytes, then the expected tail, which already begins with the separating
        // space.
        QCOMPARE(content.size(), 23 + expectedTail.size());
        QCOMPARE(content.mid(23), expectedTail);
    }

    // Root writes read-only files, so the check runs as an ordinary user in a child process then.
    void readOnlyLogIsLeftAlone()
    {
        QTemporaryDir appDir;
        QDir(appDir.path()).mkpath("runlog");
        const QString path = appDir.path() + "/runlog/runlog.txt";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept\r\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        // Other users may enter and read the program directory but not create files in it, so an
        // unprivileged writer cannot put a new log in place of the read-only one.
        QFile::setPermissions(appDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                 | QFile::ReadOther | QFile::ExeOther);

        const auto check = [&] {
            // Holds only when prepareRunLog still names the read-only file and appending to it
            // fails.
            return prepareRunLog(appDir.path()) == path && !writeRunLog(path, "lost\r\n", QIODevice::Append);
        };
        if (geteuid() == 0) {
            const pid_t child = fork();
            if (child == 0) {
                // The group is changed first, because after setuid the process could no longer
                // change it; both must succeed for the check to count.
                const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
                // _exit ends the forked copy without running exit handlers or static destructors
                // of the test process; exit code 0 means the check held.
                _exit(dropped && check() ? 0 : 1);
            }
            int status = -1;
            waitpid(child, &status, 0);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            QVERIFY(check());
        }
        // Whichever branch ran, the file must still hold exactly the bytes written before.
        QCOMPARE(readAll(path), QByteArray("kept\r\n"));
    }

    void uncreatableDirectoryFallsBackToProgramDirectory()
    {
        QTemporaryDir appDir;
        // A plain file named runlog stands where the directory would have to be created.
        QFile blocker(appDir.path() + "/runlog");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        const QString path = prepareRunLog(appDir.path());

        // With runlog taken by a plain file, the log lies directly in the program directory.
        QCOMPARE(path, appDir.path() + "/runlog.txt");
        // The 50-byte notice is overwritten whole by the 57-byte start line in a fresh file.
        const QByteArray content = readAll(path);
        QCOMPARE(content.size(), 57);
        QVERIFY(startLinePattern().match(QString::fromUtf8(content)).hasMatch());

        // A second run, on the existing file, leaves the notice about the folder that could not be
        // made at the file's end.
        prepareRunLog(appDir.path());
        QVERIFY(readAll(path).endsWith(QString::fromUtf8(" 无法创建日志目录\r\n").toUtf8()));
    }

    // A page's text in the run log: one line whatever the page puts into it.
    void pageTextIsEscaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain name") << "foo" << "foo";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("forged line") << "x\r\n1999-01-01T00:00:00.000 forged line"
                                     << "x\\r\\n1999-01-01T00:00:00.000 forged line";
        QTest::newRow("control characters") << QString("a\tb") + QChar(1) + "c" + QChar(0x2028) + "d"
                                            << "a\\tb\\u0001c\\u2028d";
        QTest::newRow("C1 control and DEL") << QString("a") + QChar(0x7f) + QChar(0x85) + "b"
                                            << "a\\u007f\\u0085b";
        QTest::newRow("backslash") << "a\\nb" << "a\\\\nb";
        // Cut to 256 UTF-16 units, then the original length, 300, is named.
        QTest::newRow("over-long") << QString(300, 'n') << QString(256, 'n') + "... (300 characters)";
        // 256 is the limit itself, so nothing is cut or added.
        QTest::newRow("exactly 256") << QString(256, 'n') << QString(256, 'n');
        // A cut between the two halves of a character would leave half a character in the file.
        QTest::newRow("surrogate pair at the cut")
            << QString(255, 'n') + QString::fromUtf8("😀") + "tail" << QString(255, 'n') + "... (261 characters)";
        QTest::newRow("Chinese") << QString::fromUtf8("导出") << QString::fromUtf8("导出");
    }

    void pageTextIsEscaped()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(pageTextForRunLog(text), logged);
    }

    void runLogAppendsToTheFileOfThisRun()
    {
        QTemporaryDir appDir;
        const RunLog runLog = RunLog::start(appDir.path());
        QCOMPARE(runLog.path(), appDir.path() + "/runlog/runlog.txt");
        QVERIFY(runLog.append("first\r\n"));
        const RunLog copy = runLog; // each behaviour holds its own copy
        QVERIFY(copy.append("second\r\n"));
        const QList<QByteArray> lines = readAll(runLog.path()).split('\n');
        // Start line, two messages and the empty piece after the last line end make 4.
        QCOMPARE(lines.size(), 4);
        // split on '\n' keeps the '\r' of each CRLF, hence the trailing \r.
        QVERIFY(lines[1].endsWith(" first\r"));
        QVERIFY(lines[2].endsWith(" second\r"));
    }

    void concurrentWritersNeverMixLines()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("log.txt");
        const int threads = 8;
        const int linesPerThread = 300;

        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            // Each thread writes 300 lines of 200 copies of its own letter, so a mixed line shows
            // foreign letters or breaks the pattern.
            writers.emplace_back([&, t] {
                const QString text = QString("writer %1 %2\r\n").arg(t).arg(QString(200, QChar('a' + t)));
                for (int i = 0; i < linesPerThread; ++i)
                    writeRunLog(path, text, QIODevice::Append);
            });
        }
        for (std::thread& writer : writers)
            writer.join();

        const QList<QByteArray> lines = readAll(path).split('\n');
        // 8 × 300 = 2400 lines plus the empty piece after the final line end.
        QCOMPARE(lines.size(), threads * linesPerThread + 1);
        const QRegularExpression whole("^\\S{23} writer (\\d) ([a-h]{200})\r$");
        for (int i = 0; i < lines.size() - 1; ++i) {
            const QRegularExpressionMatch match = whole.match(QString::fromUtf8(lines[i]));
            QVERIFY2(match.hasMatch(), lines[i].constData());
            // The 200 letters must all be the writer's own: writer 2 writes only 'c'.
            QCOMPARE(match.captured(2), QString(200, QChar('a' + match.captured(1).toInt())));
        }
    }
};

QTEST_GUILESS_MAIN(TestRunLog)
#include "tst_runlog.moc"
