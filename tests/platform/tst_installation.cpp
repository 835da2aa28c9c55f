/*
 * Checks the installation helpers against files and directories built for each case. It covers
 * reading the DATA_DIR setting out of a conffile's text, and working out a program directory's
 * layout from whether that directory holds the conffile. It also covers where private per-user
 * directories go, and what problem text a data directory of the wrong shape gets. A temporary
 * program directory and a temporary HOME with chosen XDG variables keep the machine's own files
 * out of the results.
 */
#include "installation.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class TestInstallation : public QObject {
    Q_OBJECT

private slots:
    void dataDirSetting_data();
    void dataDirSetting();
    void layout_data();
    void layout();
    void privateDirectories();
    void dataDirectoryProblems_data();
    void dataDirectoryProblems();
};

void TestInstallation::dataDirSetting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "DATA_DIR=/srv/exam\n" << "/srv/exam";
    // Lines starting with # are skipped, and spaces around the value are trimmed along with the \r
    // of a CRLF ending.
    QTest::newRow("comments and blanks") << "# DATA_DIR=/no\n  DATA_DIR=  /srv/exam  \r\n" << "/srv/exam";
    // A repeated key does not stop the scan: the last assignment wins.
    QTest::newRow("the last one counts") << "DATA_DIR=/a\nDATA_DIR=/b\n" << "/b";
    QTest::newRow("trailing slashes dropped") << "DATA_DIR=/srv/exam//\n" << "/srv/exam";
    // No DATA_DIR line, or no text at all, gives an empty string.
    QTest::newRow("none") << "OTHER=/x\n" << "";
    QTest::newRow("empty file") << "" << "";
}

void TestInstallation::dataDirSetting()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(installation::dataDirSetting(text.toStdString())), expected);
}

void TestInstallation::layout_data()
{
    QTest::addColumn<bool>("withConffile");
    QTest::addColumn<QString>("conffile");
    QTest::addColumn<bool>("packaged");
    QTest::addColumn<QString>("dataDir");
    // Whatever /etc holds on this machine: only the program directory decides.
    QTest::newRow("a copy without conffile is its own data directory") << false << "" << false << "<program>";
    // A conffile beside the program marks the copy as packaged; its data directory must then be an
    // absolute path other than the root, or kDefaultDataDir is used instead.
    QTest::newRow("installed, data directory named") << true << "DATA_DIR=/srv/exam\n" << true << "/srv/exam";
    QTest::newRow("installed, none named") << true << "# nothing\n" << true << installation::kDefaultDataDir;
    QTest::newRow("installed, relative path refused") << true << "DATA_DIR=data\n" << true << installation::kDefaultDataDir;
    QTest::newRow("installed, root refused") << true << "DATA_DIR=/\n" << true << installation::kDefaultDataDir;
}

void TestInstallation::layout()
{
    QFETCH(bool, withConffile);
    QFETCH(QString, conffile);
    QFETCH(bool, packaged);
    QFETCH(QString, dataDir);
    QTemporaryDir programDir;
    QVERIFY(programDir.isValid());
    if (withConffile) {
        QFile file(programDir.filePath(installation::kConfigName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(conffile.toUtf8());
    }
    const installation::Layout layout = installation::layoutOf(programDir.path().toStdString());
    QCOMPARE(layout.packaged, packaged);
    // The placeholder row stands for the temporary program directory itself, whose path is only
    // known at run time.
    QCOMPARE(QString::fromStdString(layout.dataDir), dataDir == "<program>" ? programDir.path() : dataDir);
}

void TestInstallation::privateDirectories()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // HOME points at a temporary directory; with XDG_DATA_HOME and XDG_STATE_HOME unset their
    // defaults under HOME apply, while XDG_CACHE_HOME is set so the cache follows it.
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_DATA_HOME");
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toLocal8Bit());
    qunsetenv("XDG_STATE_HOME");

    // An unpackaged layout keeps everything under its own directory: profile and cache in uCache
    // subdirectories, crash dumps at the top.
    const installation::Layout stage{"/prog", "/prog", false};
    QCOMPARE(installation::privateDirectory(stage, installation::PrivateKind::BrowserProfile), std::string("/prog/uCache/path1"));
    QCOMPARE(installation::privateDirectory(stage, installation::PrivateKind::BrowserCache), std::string("/prog/uCache/path2"));
    QCOMPARE(installation::privateDirectory(stage, installation::PrivateKind::CrashDump), std::string("/prog"));

    // A packaged layout ignores its own directories and uses per-user locations, each under a
    // rurirovove subdirectory.
    const installation::Layout installed{"/opt/x", "/var/lib/x", true};
    const QString profile = QString::fromStdString(installation::privateDirectory(installed, installation::PrivateKind::BrowserProfile));
    const QString cache = QString::fromStdString(installation::privateDirectory(installed, installation::PrivateKind::BrowserCache));
    const QString dump = QString::fromStdString(installation::privateDirectory(installed, installation::PrivateKind::CrashDump));
    QCOMPARE(profile, home.path() + "/.local/share/rurirovove/uCache/path1");
    QCOMPARE(cache, home.path() + "/cache/rurirovove/uCache/path2");
    QCOMPARE(dump, home.path() + "/.local/state/rurirovove");
    // Each directory must have been created, and masking with 07777 also catches setuid, setgid or
    // sticky bits, so the mode must be exactly 0700.
    for (const QString& made : {home.path() + "/.local/share/rurirovove", cache, dump}) {
        struct stat info;
        QVERIFY2(stat(made.toLocal8Bit().constData(), &info) == 0, qPrintable(made));
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
    }
}

void TestInstallation::dataDirectoryProblems_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("missing") << "missing" << "不存在";
    QTest::newRow("a file") << "file" << "不是目录";
    QTest::newRow("a link to a directory") << "link" << "不是目录";
    QTest::newRow("open to everyone") << "0777" << "属主或权限不对";
}

// The right owner and group need accounts this machine may lack; wrong shapes are wrong whoever owns them.
void TestInstallation::dataDirectoryProblems()
{
    QFETCH(QString, shape);
    QFETCH(QString, mentions);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString path = base.path() + "/data";
    if (shape == "file")
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));
    else if (shape == "link")
        QVERIFY(QFile::link(base.path(), path));
    else if (shape == "0777") {
        // mkdir's mode is cut down by the umask, so chmod afterwards sets 0777 exactly.
        QVERIFY(mkdir(path.toLocal8Bit().constData(), 0700) == 0);
        QVERIFY(chmod(path.toLocal8Bit().constData(), 0777) == 0);
    }
    const QString problem = QString::fromStdString(installation::dataDirectoryProblem(path.toStdString()));
    QVERIFY2(problem.contains(mentions), qPrintable(problem));
    QVERIFY(problem.contains(path));
    QVERIFY(!problem.contains('\n'));
    // The check only reports: the directory's mode is still 0777 afterwards.
    if (shape == "0777") {
        struct stat info;
        QVERIFY(stat(path.toLocal8Bit().constData(), &info) == 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0777));
    }
}

QTEST_APPLESS_MAIN(TestInstallation)
#include "tst_installation.moc"
