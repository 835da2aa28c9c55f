/*
 * Checks that isRefusedCommandLine refuses a command line only when it ends in exactly
 * "prefetch:8", in that letter case and with nothing after it.
 */
#include "commandlineprobe.h"

#include <QTest>

class TestCommandLineProbe : public QObject
{
    Q_OBJECT

private slots:
    void refusal_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<bool>("refused");
        // The ending may follow a path or stand alone; a trailing blank, another argument, other
        // case or a shorter text is not refused.
        QTest::newRow("last argument /prefetch:8") << "\"C:\\Exam\\Rurirovove.exe\" /prefetch:8" << true;
        QTest::newRow("exactly the ending") << "prefetch:8" << true;
        QTest::newRow("followed by a blank") << "Rurirovove.exe /prefetch:8 " << false;
        QTest::newRow("followed by an argument") << "Rurirovove.exe /prefetch:8 x" << false;
        QTest::newRow("other letter case") << "Rurirovove.exe /Prefetch:8" << false;
        QTest::newRow("shorter than the ending") << "etch:8" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("ordinary start") << "\"C:\\My Exam\\Rurirovove.exe\"" << false;
    }

    void refusal()
    {
        QFETCH(QString, commandLine);
        QFETCH(bool, refused);
        QCOMPARE(isRefusedCommandLine(commandLine), refused);
    }
};

QTEST_GUILESS_MAIN(TestCommandLineProbe)
#include "tst_commandlineprobe.moc"
