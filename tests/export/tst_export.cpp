// The export operation driven by a page in the real browser, from a program directory that
// holds exam data, 7-Zip's library and stand-in stop.bat / restart.bat scripts.

#include "archivetool.h"
#include "browsertest.h"
#include "cefviewwidget.h"
#include "mainwindow.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <chrono>

namespace {

const QString kPassword = QStringLiteral("lumo");
const QByteArray kStopOk = "echo stop >> calls.txt\n";
const QByteArray kRestartOk = "echo restart-begin >> calls.txt\nsleep 0.5\necho restart-end >> calls.txt\n";

QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

QString inAppDir(const QString& name)
{
    return appDir() + QLatin1Char('/') + name;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The batch files of the stand-in server; an empty script means no file.
void installScript(const QString& name, const QByteArray& script)
{
    QFile::remove(inAppDir(name));
    if (!script.isEmpty())
        writeFile(inAppDir(name), script);
}

QStringList calls()
{
    return QString::fromUtf8(readFile(inAppDir("calls.txt"))).split('\n', Qt::SkipEmptyParts);
}

QStringList archives()
{
    return QDir(appDir()).entryList({"backup.*"}, QDir::Files);
}

// The exam data an export packs; it must never change.
QMap<QString, QByteArray> examData()
{
    QMap<QString, QByteArray> data;
    for (const QString& folder : {QStringLiteral("uploads"), QStringLiteral("logs")}) {
        const QMap<QString, QByteArray> tree = treeContents(inAppDir(folder));
        for (auto it = tree.begin(); it != tree.end(); ++it)
            data.insert(folder + '/' + it.key(), it.value());
    }
    for (const QString& name : QDir(appDir()).entryList({"*.db", "*.DB"}, QDir::Files))
        data.insert(name, readFile(inAppDir(name)));
    return data;
}

struct PageResult {
    QString kind;
    int errcode = -1;
    QString msg;
    QString payload;
    QStringList callsOnArrival;
};

// A main window without its start-up sequence, whose page can report the events it received.
class ExportWindow : public MainWindow
{
public:
    ExportWindow()
    {
        findChild<QTimer*>()->stop();
        methodHandlers.emplace("exportResult", static_cast<int (MainWindow::*)()>(&ExportWindow::noop));
        connect(cefView, &QCefView::invokeMethod, this,
                [this](int, qint64, const QString& method, const QVariantList& arguments) {
                    if (method == "exportResult")
                        results.push_back({arguments.value(0).toString(), arguments.value(1).toInt(),
                                           arguments.value(2).toString(), arguments.value(3).toString(), calls()});
                });
    }

    void open(const QString& scenario)
    {
        show();
        cefView->navigateToUrl(openAsLoadingPage("export.html") + "?" + scenario);
    }

    // Waits until every handler task started so far has ended.
    bool tasksFinished()
    {
        for (auto& call : pendingCalls)
            if (call.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
                return false;
        return true;
    }

    std::vector<PageResult> results;

private:
    int noop() { return 0; }
};

} // namespace

class ExportTest : public QObject
{
    Q_OBJECT

public slots:
    void recordOpenedUrl(const QUrl& url) { openedUrls << url; }

private slots:
    void initTestCase();
    void init();
    void exports_data();
    void exports();
    void secondCallDuringExportHasNoEffect();
    void closingWindowWaitsForExportAndRestart();
    void messageWithQuoteAndBackslashStaysValidJson();

private:
    QList<QUrl> openedUrls;
};

void ExportTest::initTestCase()
{
    QVERIFY(QFile::exists(inAppDir("7z.so")));
    writeFile(inAppDir("uploads/考生/answer.txt"), "答案 A\n");
    writeFile(inAppDir("uploads/photos/p1.jpg"), QByteArray(200000, '\x5A'));
    QVERIFY(QDir().mkpath(inAppDir("uploads/empty")));
    writeFile(inAppDir("logs/server.log"), "started\n");
    writeFile(inAppDir("exam.db"), "sqlite exam");
    writeFile(inAppDir("cache.db.bak"), "not exported");
    QDesktopServices::setUrlHandler("file", this, "recordOpenedUrl");
}

void ExportTest::init()
{
    openedUrls.clear();
    QFile::remove(inAppDir("calls.txt"));
    for (const QString& name : archives())
        QFile::remove(inAppDir(name));
}

void ExportTest::exports_data()
{
    QTest::addColumn<QByteArray>("stopScript");
    QTest::addColumn<QByteArray>("restartScript");
    QTest::addColumn<QString>("missing"); // a file or folder of the program directory taken away
    QTest::addColumn<int>("errcode");
    QTest::addColumn<QString>("msgPattern"); // a regular expression for the whole msg
    QTest::addColumn<QStringList>("expectedCalls");

    const QStringList restarted{"stop", "restart-begin", "restart-end"};
    QTest::newRow("success") << kStopOk << kRestartOk << "" << 0 << "打包完成" << restarted;
    QTest::newRow("restart.bat missing after packing") << kStopOk << QByteArray() << "" << 0 << "打包完成"
                                                       << QStringList{"stop"};
    QTest::newRow("stop.bat missing") << QByteArray() << kRestartOk << "" << 1
                                      << "打包失败:BAT 文件不存在: " + QRegularExpression::escape(inAppDir("stop.bat"))
                                      << QStringList();
    QTest::newRow("stop.bat exits 1") << QByteArray("echo stop >> calls.txt\nexit 1\n") << kRestartOk << "" << 1
                                      << "打包失败:" << QStringList{"stop"};
    QTest::newRow("library missing") << kStopOk << kRestartOk << "7z.so" << 1
                                     << "打包失败:无法加载 7-Zip 库 " + QRegularExpression::escape(inAppDir("7z.so"))
                                            + ": .+"
                                     << restarted;
    QTest::newRow("uploads missing") << kStopOk << kRestartOk << "uploads" << 1
                                     << "打包失败:压缩失败: 找不到目录: "
                                            + QRegularExpression::escape(inAppDir("uploads")) + " /uploads"
                                     << restarted;
}

void ExportTest::exports()
{
    QFETCH(QByteArray, stopScript);
    QFETCH(QByteArray, restartScript);
    QFETCH(QString, missing);
    QFETCH(int, errcode);
    QFETCH(QString, msgPattern);
    QFETCH(QStringList, expectedCalls);

    installScript("stop.bat", stopScript);
    installScript("restart.bat", restartScript);
    const QMap<QString, QByteArray> dataBefore = examData();
    if (!missing.isEmpty())
        QVERIFY(QDir(appDir()).rename(missing, missing + ".away"));
    const auto putBack = [missing] {
        if (!missing.isEmpty())
            QDir(appDir()).rename(missing + ".away", missing);
    };
    auto restore = qScopeGuard(putBack);

    ExportWindow window;
    const QByteArray logBefore = readFile(window.runLogPath);
    window.open("export");
    QTRY_COMPARE_WITH_TIMEOUT(window.results.size(), size_t(1), 120000);
    QVERIFY(window.tasksFinished());
    QTest::qWait(300); // a second event or a folder opening would arrive meanwhile

    QCOMPARE(window.results.size(), size_t(1));
    const PageResult& result = window.results.front();
    QCOMPARE(result.kind, QString("json"));
    QCOMPARE(result.errcode, errcode);
    QVERIFY2(QRegularExpression("^" + msgPattern + "$").match(result.msg).hasMatch(), qPrintable(result.msg));
    QCOMPARE(result.payload, QString("{\"errcode\": %1, \"msg\":\"%2\"}").arg(errcode).arg(result.msg));
    QCOMPARE(calls(), expectedCalls);

    const QByteArray newLog = readFile(window.runLogPath).mid(logBefore.size());
    if (errcode == 0) {
        // The page hears of success only after restart.bat has ended.
        QCOMPARE(result.callsOnArrival, expectedCalls);
        QCOMPARE(openedUrls, QList<QUrl>{QUrl::fromLocalFile(appDir())});
        QCOMPARE(newLog, QByteArray());
        QCOMPARE(archives().size(), 1);
        const QString archive = inAppDir(archives().front());
        QVERIFY2(QRegularExpression("^backup\\.\\d{4}(-\\d\\d){5}-\\d{3}$").match(archives().front()).hasMatch(),
                 qPrintable(archive));
        const ToolResult test = run7z({"t", "-p" + kPassword, archive});
        QVERIFY2(test.exitCode == 0, qPrintable(test.output));
        QCOMPARE(archiveEntries(archive).filter(QRegularExpression("\\.(db|DB|bak)$")), QStringList{"exam.db"});
    } else {
        QCOMPARE(openedUrls, QList<QUrl>());
        QCOMPARE(archives(), QStringList());
        QCOMPARE(newLog.count("\r\n"), 1);
        QVERIFY2(newLog.endsWith(" " + result.msg.toUtf8() + "\r\n"), newLog.constData());
    }
    restore.dismiss();
    putBack();
    QVERIFY(examData() == dataBefore);
}

void ExportTest::secondCallDuringExportHasNoEffect()
{
    installScript("stop.bat", "echo stop >> calls.txt\nsleep 1\n");
    installScript("restart.bat", kRestartOk);
    ExportWindow window;
    window.open("twice");
    QTRY_COMPARE_WITH_TIMEOUT(window.results.size(), size_t(1), 120000);
    QVERIFY(window.tasksFinished());
    QTest::qWait(500);
    QCOMPARE(window.results.size(), size_t(1));
    QCOMPARE(window.results.front().errcode, 0);
    QCOMPARE(calls(), (QStringList{"stop", "restart-begin", "restart-end"}));
    QCOMPARE(archives().size(), 1);

    // The flag was released: a later request runs again.
    window.open("export");
    QTRY_COMPARE_WITH_TIMEOUT(window.results.size(), size_t(2), 120000);
    QVERIFY(window.tasksFinished());
}

void ExportTest::closingWindowWaitsForExportAndRestart()
{
    installScript("stop.bat", "echo stop >> calls.txt\nsleep 1\n");
    installScript("restart.bat", kRestartOk);
    auto* window = new ExportWindow;
    window->open("export");
    QTRY_VERIFY_WITH_TIMEOUT(calls().contains("stop"), 60000);
    // What follows an accepted close: the event loop ends and the window is destroyed.
    window->hide();
    delete window;
    QCOMPARE(calls(), (QStringList{"stop", "restart-begin", "restart-end"}));
    QCOMPARE(archives().size(), 1);
}

void ExportTest::messageWithQuoteAndBackslashStaysValidJson()
{
    const QString message = QStringLiteral("打包失败:C:\\考试 \"数据\"\\stop.bat\n\t\x01 end");
    ExportWindow window;
    // The page's "listening" arrives once its listener is connected to the bridge; an event sent
    // before (while the page still loads) would reach no listener.
    QSignalSpy calls(window.cefView, &QCefView::invokeMethod);
    window.open("listen");
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(calls.begin(), calls.end(),
                                         [](const QList<QVariant>& call) { return call.at(2) == "listening"; }),
                             60000);
    window.sendExportResult(1, message);
    QTRY_COMPARE_WITH_TIMEOUT(window.results.size(), size_t(1), 60000);
    QCOMPARE(window.results.front().kind, QString("json"));
    QCOMPARE(window.results.front().errcode, 1);
    QCOMPARE(window.results.front().msg, message);
}

BROWSER_TEST_MAIN(ExportTest)
#include "tst_export.moc"
