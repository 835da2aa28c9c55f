// Where the export finds 7-Zip's library: copies of the real library and of libraries that are not
// 7-Zip's, placed in a scratch tree, searched in order; the configured path and its errors.

#include "archivetool.h"
#include "sevenzipsearch.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Path of the real 7-Zip library. It is copied for "7zip" candidates and loaded directly in
// versionIsThe7zCommands.
const QString kLibrary = QStringLiteral(SEVEN_ZIP_LIBRARY);

} // namespace

class SevenZipSearchTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void firstThatLoadsWins_data();
    void firstThatLoadsWins();
    void noneFoundNamesEveryPath();
    void configuredPathIsTheOnlyOneTried_data();
    void configuredPathIsTheOnlyOneTried();
    void programDirectoryConfiguration_data();
    void programDirectoryConfiguration();
    void versionIsThe7zCommands();

private:
    // A scratch file under the tree: "7zip" a copy of 7-Zip's library, "qt" of a library that is not
    // 7-Zip's (Qt's core), "text" a text file named like a library, "none" nothing at all.
    QString place(const QString& kind, const QString& name);

    std::unique_ptr<QTemporaryDir> tree;
};

void SevenZipSearchTest::init()
{
    tree = std::make_unique<QTemporaryDir>();
    QVERIFY(tree->isValid());
    // Clears the configuration variable so that a value from the shell or an earlier test cannot
    // take over the search.
    qunsetenv(SevenZipSearch::kEnvironmentVariable);
}

// Creates the parent folders first. For "none", and for any other unknown kind, nothing is
// written, so the returned path does not exist.
QString SevenZipSearchTest::place(const QString& kind, const QString& name)
{
    const QString path = tree->filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (kind == "7zip")
        QFile::copy(kLibrary, path);
    else if (kind == "qt")
        QFile::copy(QLibraryInfo::location(QLibraryInfo::LibrariesPath) + "/libQt5Core.so.5", path);
    else if (kind == "text")
        writeFile(path, "not a library\n");
    return path;
}

void SevenZipSearchTest::firstThatLoadsWins_data()
{
    // winner is the index of the candidate expected to load, the first usable one in search order.
    QTest::addColumn<QStringList>("kinds"); // of the candidates, in search order
    QTest::addColumn<int>("winner");
    QTest::newRow("the first of two") << QStringList{"7zip", "7zip", "7zip"} << 0;
    QTest::newRow("a missing one passed over") << QStringList{"none", "7zip", "7zip"} << 1;
    QTest::newRow("a library that is not 7-Zip passed over") << QStringList{"qt", "7zip", "7zip"} << 1;
    QTest::newRow("a text file passed over") << QStringList{"text", "none", "7zip"} << 2;
}

void SevenZipSearchTest::firstThatLoadsWins()
{
    QFETCH(QStringList, kinds);
    QFETCH(int, winner);
    // The last candidate sits under a path with a space and non-ASCII characters.
    const QStringList candidates{place(kinds[0], "usr/lib/7zip/7z.so"), place(kinds[1], "usr/lib/p7zip/7z.so"),
                                 place(kinds[2], "opt/考试 程序/7z.so")};
    // An empty configured path means only the candidate list is searched, in its given order.
    const SevenZipSearch::Found found = SevenZipSearch(QString(), candidates).load();
    QVERIFY2(found.library, qPrintable(found.error));
    QCOMPARE(found.path, candidates[winner]);
    QVERIFY(found.error.isEmpty());
}

void SevenZipSearchTest::noneFoundNamesEveryPath()
{
    const QStringList candidates{place("none", "usr/lib/7zip/7z.so"), place("qt", "usr/lib/p7zip/7z.so"),
                                 place("text", "opt/rurirovove/7z.so")};
    // All three candidates fail. The error then lists each path with its own reason: missing,
    // lacking CreateObject, or not loadable.
    const SevenZipSearch::Found found = SevenZipSearch(QString(), candidates).load();
    QVERIFY(!found.library);
    QVERIFY(found.path.isEmpty());
    QVERIFY2(found.error.startsWith("找不到可用的 7-Zip 库，已查找: "), qPrintable(found.error));
    QVERIFY2(found.error.contains(candidates[0] + "（不存在）"), qPrintable(found.error));
    // Qt's core library loads but does not export CreateObject, so it is rejected after loading.
    QVERIFY2(found.error.contains(candidates[1] + "（不是 7-Zip 库(缺少 CreateObject)"), qPrintable(found.error));
    // The text file cannot be loaded at all, and the message repeats its path.
    QVERIFY2(found.error.contains(candidates[2] + "（无法加载 7-Zip 库 " + candidates[2]), qPrintable(found.error));
}

void SevenZipSearchTest::configuredPathIsTheOnlyOneTried_data()
{
    QTest::addColumn<QString>("kind");     // of the configured path
    QTest::addColumn<QString>("problem");  // empty: it is used
    QTest::newRow("7-Zip's library") << "7zip" << "";
    QTest::newRow("missing") << "none" << "不存在";
    QTest::newRow("not 7-Zip") << "qt" << "不是 7-Zip 库(缺少 CreateObject)";
    QTest::newRow("relative") << "relative" << "不是绝对路径";
}

// A configured library that fails is an error naming it, though a good one waits further down.
void SevenZipSearchTest::configuredPathIsTheOnlyOneTried()
{
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    // The relative row is never placed. It is passed as a bare "7z.so" and must be rejected before
    // any load.
    const QString configured = kind == "relative" ? QStringLiteral("7z.so") : place(kind, "chosen/7z.so");
    // A good fallback exists, yet a configured path that fails must neither fall back to it nor
    // mention it.
    const QString fallback = place("7zip", "usr/lib/p7zip/7z.so");
    const SevenZipSearch::Found found = SevenZipSearch(configured, {fallback}).load();
    if (problem.isEmpty()) {
        QVERIFY2(found.library, qPrintable(found.error));
        QCOMPARE(found.path, configured);
        return;
    }
    QVERIFY(!found.library);
    QVERIFY2(found.error.startsWith(QStringLiteral("RURIROVOVE_SEVENZIP_LIBRARY 指定的 7-Zip 库 %1 不可用: %2")
                                        .arg(configured, problem)),
             qPrintable(found.error));
    QVERIFY2(!found.error.contains(fallback), qPrintable(found.error));
}

void SevenZipSearchTest::programDirectoryConfiguration_data()
{
    QTest::addColumn<QString>("environment"); // kind of the library the variable names; empty: unset
    QTest::addColumn<QString>("conffile");    // kind of the library rurirovove.conf names; empty: no conffile
    QTest::addColumn<QString>("chosen");      // "environment", "conffile", or the error's start
    QTest::newRow("conffile") << "" << "7zip" << "conffile";
    QTest::newRow("environment over conffile") << "7zip" << "7zip" << "environment";
    QTest::newRow("environment over a bad conffile") << "7zip" << "none" << "environment";
    QTest::newRow("bad environment, good conffile") << "none" << "7zip" << "RURIROVOVE_SEVENZIP_LIBRARY 指定的";
    QTest::newRow("bad conffile") << "" << "qt" << "%1/rurirovove.conf SEVENZIP_LIBRARY 指定的";
}

void SevenZipSearchTest::programDirectoryConfiguration()
{
    QFETCH(QString, environment);
    QFETCH(QString, conffile);
    QFETCH(QString, chosen);
    const QString programDir = tree->filePath("opt/考试 程序");
    QVERIFY(QDir().mkpath(programDir));
    const QString byEnvironment = place(environment, "env/7z.so");
    const QString byConffile = place(conffile, "conf/7z.so");
    // The variable is set only when the row names a library. The guard below clears it however the
    // test ends.
    if (!environment.isEmpty())
        qputenv(SevenZipSearch::kEnvironmentVariable, byEnvironment.toUtf8());
    const auto unset = qScopeGuard([] { qunsetenv(SevenZipSearch::kEnvironmentVariable); });
    // The conf file mixes a comment, an unrelated key and spaces after '=', so SEVENZIP_LIBRARY
    // must be picked out among the lines and its value trimmed.
    writeFile(programDir + "/rurirovove.conf", "# the library\nDATA_DIR=/var/lib/x\nSEVENZIP_LIBRARY=  " +
                                                   byConffile.toUtf8() + "\n");

    // With only the program directory given, the environment variable comes first. A bad
    // environment path is an error even when the conf file is good, but a bad conf file is ignored
    // when the environment path works.
    const SevenZipSearch::Found found = SevenZipSearch(programDir).load();
    if (chosen == "environment" || chosen == "conffile") {
        QVERIFY2(found.library, qPrintable(found.error));
        QCOMPARE(found.path, chosen == "environment" ? byEnvironment : byConffile);
    } else {
        QVERIFY(!found.library);
        // %1 becomes the program directory, so the expected error names the conf file's full path.
        QVERIFY2(found.error.startsWith(chosen.arg(programDir)), qPrintable(found.error));
    }
}

// The version the library reports is the one its own package's 7z command prints.
void SevenZipSearchTest::versionIsThe7zCommands()
{
    const SevenZipSearch::Found found = SevenZipSearch(QString(), {kLibrary}).load();
    QVERIFY2(found.library, qPrintable(found.error));
    const ToolResult banner = run7z({"i"});
    // Matches "7-Zip", then any number of bracketed or parenthesised tags, then a version with
    // exactly two digits after the dot. Group 1 captures that version.
    const QRegularExpressionMatch match = QRegularExpression("7-Zip (?:\\[\\d+\\] |\\(\\w\\) )*(\\d+\\.\\d\\d)").match(banner.output);
    QVERIFY2(match.hasMatch(), qPrintable(banner.output));
    // A library without a version report skips the comparison rather than failing it.
    if (found.version.isEmpty())
        QSKIP("this 7-Zip library does not report its version (no GetModuleProp)");
    QCOMPARE(found.version, match.captured(1));
}

QTEST_GUILESS_MAIN(SevenZipSearchTest)
#include "tst_sevenzipsearch.moc"
