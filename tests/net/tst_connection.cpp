// The main window against the real stand-in server and the real browser: the start-up
// connection sequence and the close guard.

#include "browsertest.h"
#include "cefviewwidget.h"
#include "corvidprocess.h"
#include "mainwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEngineView>
#include <QtTest>

#include <memory>

namespace {

QByteArray runLogText(const MainWindow& window)
{
    QFile file(window.runLogPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The run-log messages written after `before`, without their time stamps.
QStringList newLogMessages(const MainWindow& window, const QByteArray& before)
{
    QStringList messages;
    for (const QByteArray& line : runLogText(window).mid(before.size()).split('\n'))
        if (!line.isEmpty())
            messages << QString::fromUtf8(line.mid(24)) + "\n";
    return messages;
}

// Answers the next modal message box with `key` (Return for 确定/OK, Escape, or the 取消 button)
// and remembers its text; gives up after 60 s.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(QString answer) : answer(std::move(answer))
    {
        connect(&poll, &QTimer::timeout, this, &BoxAnswerer::look);
        poll.start(50);
    }

    QString text;
    QString title;
    int seen = 0;

private:
    void look()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        ++seen;
        text = box->text();
        title = box->windowTitle();
        if (answer == "取消")
            box->button(QMessageBox::Cancel)->click();
        else if (answer == "Esc")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            QTest::keyClick(box, Qt::Key_Return);
    }

    QString answer;
    QTimer poll;
};

std::unique_ptr<MainWindow> windowWithoutStartupCheck()
{
    auto window = std::make_unique<MainWindow>();
    window->findChild<QTimer*>()->stop();
    window->show();
    return window;
}

} // namespace

class ConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    void readyServerOpensTheExamApplication_data();
    void readyServerOpensTheExamApplication();
    void unreachableServerEndsTheProgram_data();
    void unreachableServerEndsTheProgram();
    void closingTheWindowDuringTheCheckIsSafe();
    void closeGuardFollowsTheServerCounts_data();
    void closeGuardFollowsTheServerCounts();
    void secondCloseAsksTheServerAgain();
};

void ConnectionTest::readyServerOpensTheExamApplication_data()
{
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<int>("expectedRequests");
    QTest::addColumn<QStringList>("expectedLog");

    QTest::newRow("ready at once") << QStringList() << 1 << QStringList();
    QTest::newRow("ready at the third attempt")
        << QStringList{"--ready-after", "2"} << 3
        << QStringList{"NormalGetRequest ret Error:1\r\n", "NormalGetRequest ret Error:1\r\n"};
    QTest::newRow("ret as the string 0") << QStringList{"--ret", R"("0")"} << 1 << QStringList();
    QTest::newRow("ret as 0.0") << QStringList{"--ret", "0.0"} << 1 << QStringList();
    QTest::newRow("text before a nul byte") << QStringList{"--connect-reply", "nul"} << 1 << QStringList();
}

void ConnectionTest::readyServerOpensTheExamApplication()
{
    QFETCH(QStringList, serverArguments);
    QFETCH(int, expectedRequests);
    QFETCH(QStringList, expectedLog);

    CorvidProcess server;
    QVERIFY2(server.start(serverArguments), qPrintable(server.errorText()));
    MainWindow window;
    const QByteArray logBefore = runLogText(window);
    QSignalSpy loads(window.cefView, &QCefView::loadEnd);
    window.show();

    // The page's script is fetched only once the browser has opened the exam application.
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount("/app.js") == 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!loads.isEmpty() && server.requestCount("/proxy/connect") == expectedRequests, 30000);
    // The address the browser shows (its page's own script would answer in a box of the window).
    const auto* browser = window.cefView->findChild<QWebEngineView*>();
    QVERIFY(browser);
    QCOMPARE(browser->url().toString(), QStringLiteral("http://127.0.0.1:3127/#/login"));
    QCOMPARE(server.requestCount("/proxy/connect"), expectedRequests);
    QCOMPARE(newLogMessages(window, logBefore), expectedLog);
}

void ConnectionTest::unreachableServerEndsTheProgram_data()
{
    QTest::addColumn<bool>("serverRuns");
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<QString>("expectedLine");

    QTest::newRow("nothing listening") << false << QStringList() << "NormalGetRequest Error. code = 1\r\n";
    QTest::newRow("http 404") << true << QStringList{"--connect-status", "404"}
                              << "NormalGetRequest Error. code = 203\r\n";
    QTest::newRow("ret never 0") << true << QStringList{"--ret", "1"} << "NormalGetRequest ret Error:1\r\n";
    QTest::newRow("ret true") << true << QStringList{"--ret", "true"} << "NormalGetRequest ret Error:\r\n";
    QTest::newRow("not json") << true << QStringList{"--connect-reply", "malformed"} << "NormalGetRequest ret Error:\r\n";
    QTest::newRow("top-level array") << true << QStringList{"--connect-reply", "array"}
                                     << "NormalGetRequest ret Error:\r\n";
    QTest::newRow("never answers") << true << QStringList{"--connect-reply", "hang"}
                                   << "NormalGetRequest Error. code = 5\r\n";
}

void ConnectionTest::unreachableServerEndsTheProgram()
{
    QFETCH(bool, serverRuns);
    QFETCH(QStringList, serverArguments);
    QFETCH(QString, expectedLine);

    CorvidProcess server;
    if (serverRuns)
        QVERIFY2(server.start(serverArguments), qPrintable(server.errorText()));
    MainWindow window;
    const QByteArray logBefore = runLogText(window);
    window.show();

    BoxAnswerer answerer("确定");
    // quit() ends every event loop of the GUI thread with 0; the deadline ends this one with 1.
    QEventLoop loop;
    QTimer::singleShot(90000, &loop, [&loop] { loop.exit(1); });
    const int loopResult = loop.exec();
    // quit() leaves the GUI thread refusing new event loops until the application loop runs again.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    QCOMPARE(loopResult, 0);

    QCOMPARE(answerer.seen, 1);
    QCOMPARE(answerer.text, QStringLiteral("连接 127.0.0.1:3127 失败，请先检查网络配置，然后再次启动程序"));
    QCOMPARE(answerer.title, QCoreApplication::applicationName());
    QCOMPARE(newLogMessages(window, logBefore), QStringList(QVector<QString>(10, expectedLine).toList()));
    if (serverRuns)
        QCOMPARE(server.requestCount("/proxy/connect"), 10);
}

// The window goes away while the worker is still polling: the worker must stop touching it.
void ConnectionTest::closingTheWindowDuringTheCheckIsSafe()
{
    CorvidProcess server;
    QVERIFY2(server.start({"--ret", "1", "--fail-count", "0", "--uncorrect-count", "0"}), qPrintable(server.errorText()));
    auto window = std::make_unique<MainWindow>();
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount("/proxy/connect") >= 2, 30000);
    window.reset();

    const int requestsAtClose = server.requestCount("/proxy/connect");
    QTest::qWait(1500);
    QVERIFY(server.requestCount("/proxy/connect") <= requestsAtClose + 1);
    QVERIFY(!qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
}

void ConnectionTest::closeGuardFollowsTheServerCounts_data()
{
    QTest::addColumn<bool>("serverRuns");
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expectedText");  // empty: no box
    QTest::addColumn<QStringList>("expectedLog");
    QTest::addColumn<bool>("expectClosed");

    const QString error = QStringLiteral("获取评分数据出错了，请手动确认评分情况!");
    const QString five = QStringLiteral("我-设置 里还有5条没上传完的数据，确定关闭吗？");
    const QStringList counts23{"--fail-count", "2", "--uncorrect-count", "3"};

    QTest::newRow("server down, 确定") << false << QStringList() << "确定" << error
                                       << QStringList{"failed to get json ec = 1\r\n"} << true;
    QTest::newRow("server down, 取消") << false << QStringList() << "取消" << error
                                       << QStringList{"failed to get json ec = 1\r\n"} << false;
    QTest::newRow("http 404, Esc") << true << QStringList{"--config-status", "404"} << "Esc" << error
                                   << QStringList{"failed to get json ec = 203\r\n"} << false;
    QTest::newRow("never answers, 确定") << true << QStringList{"--config-reply", "hang"} << "确定" << error
                                         << QStringList{"failed to get json ec = 5\r\n"} << true;
    QTest::newRow("counts 0 and 0") << true << QStringList{"--fail-count", "0", "--uncorrect-count", "0"} << ""
                                    << "" << QStringList() << true;
    QTest::newRow("counts 2 and 3, 确定") << true << counts23 << "确定" << five << QStringList() << true;
    QTest::newRow("counts 2 and 3, 取消") << true << counts23 << "取消" << five << QStringList() << false;
    QTest::newRow("counts 2 and 3, Esc") << true << counts23 << "Esc" << five << QStringList() << false;
    // The true sum, beyond the range of int: wrapped around, 2147483647 + 2147483647 would read
    // -2, and -2147483648 + -2147483648 would read 0 and close without asking.
    QTest::newRow("counts beyond int, 取消") << true << QStringList{"--fail-count", "2147483647",
                                                                    "--uncorrect-count", "2147483647"}
                                            << "取消" << QStringLiteral("我-设置 里还有4294967294条没上传完的数据，确定关闭吗？")
                                            << QStringList() << false;
    QTest::newRow("negative counts beyond int") << true << QStringList{"--fail-count", "-2147483648",
                                                                       "--uncorrect-count", "-2147483648"}
                                                << "取消" << QStringLiteral("我-设置 里还有-4294967296条没上传完的数据，确定关闭吗？")
                                                << QStringList() << false;
    QTest::newRow("counts -1 and -1") << true << QStringList{"--fail-count", "-1", "--uncorrect-count", "-1"}
                                      << "确定" << error << QStringList() << true;
    QTest::newRow("counts as strings") << true << QStringList{"--fail-count", R"("2")", "--uncorrect-count", R"("3")"}
                                       << "" << "" << QStringList() << true;
    QTest::newRow("counts 2.5 and 0") << true << QStringList{"--fail-count", "2.5", "--uncorrect-count", "0"} << ""
                                      << "" << QStringList() << true;
    QTest::newRow("failCount missing") << true << QStringList{"--fail-count", "absent"} << "取消" << error
                                       << QStringList{"failed to get fail count\r\n"} << false;
    QTest::newRow("unCorrectCount missing") << true << QStringList{"--fail-count", "4", "--uncorrect-count", "absent"}
                                            << "确定" << error << QStringList{"failed to get correct count\r\n"}
                                            << true;
    QTest::newRow("not json") << true << QStringList{"--config-reply", "malformed"} << "取消" << error
                              << QStringList{"failed to get fail count\r\n"} << false;
    QTest::newRow("text before a nul byte") << true << QStringList{"--config-reply", "nul", "--fail-count", "2",
                                                                   "--uncorrect-count", "3"}
                                            << "Esc" << five << QStringList() << false;
}

void ConnectionTest::closeGuardFollowsTheServerCounts()
{
    QFETCH(bool, serverRuns);
    QFETCH(QStringList, serverArguments);
    QFETCH(QString, answer);
    QFETCH(QString, expectedText);
    QFETCH(QStringList, expectedLog);
    QFETCH(bool, expectClosed);

    CorvidProcess server;
    if (serverRuns)
        QVERIFY2(server.start(serverArguments), qPrintable(server.errorText()));
    auto window = windowWithoutStartupCheck();
    const QByteArray logBefore = runLogText(*window);

    BoxAnswerer answerer(answer);
    const bool closed = window->close();

    QCOMPARE(closed, expectClosed);
    QCOMPARE(window->isVisible(), !expectClosed);
    QCOMPARE(answerer.seen, expectedText.isEmpty() ? 0 : 1);
    QCOMPARE(answerer.text, expectedText);
    if (!expectedText.isEmpty())
        QCOMPARE(answerer.title, QStringLiteral("警告"));
    QCOMPARE(newLogMessages(*window, logBefore), expectedLog);
}

void ConnectionTest::secondCloseAsksTheServerAgain()
{
    CorvidProcess server;
    QVERIFY2(server.start({"--fail-count", "2", "--uncorrect-count", "3"}), qPrintable(server.errorText()));
    auto window = windowWithoutStartupCheck();
    {
        BoxAnswerer answerer("Esc");
        QVERIFY(!window->close());
        QCOMPARE(answerer.seen, 1);
    }
    BoxAnswerer answerer("确定");
    QVERIFY(window->close());
    QCOMPARE(answerer.seen, 1);
    QCOMPARE(server.requestCount("/proxy/seting/config"), 2);
}

BROWSER_TEST_MAIN(ConnectionTest)
#include "tst_connection.moc"
