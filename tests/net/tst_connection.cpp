// The main window against the real stand-in server and the real browser: the wiring of the start-up
// connection sequence and of the close guard, one case per outcome. Their decisions are tested
// without a browser in tst_startupsequence and tst_closeguard.

#include "browsertest.h"
#include "cefviewwidget.h"
#include "corvidprocess.h"
#include "mainwindow.h"
#include "startupsequence.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEngineView>
#include <QtTest>

#include <memory>

namespace {

QByteArray runLogText(const MainWindow& window)
{
    QFile file(window.runLog.path());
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
    // A widget whose visibility while the box shows is of interest, and that visibility.
    QPointer<QWidget> behind;
    bool behindVisible = false;

private:
    void look()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        ++seen;
        text = box->text();
        title = box->windowTitle();
        behindVisible = behind && behind->isVisible();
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
    window->startupSequence->cancel();
    window->show();
    return window;
}

} // namespace

class ConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    void readyServerOpensTheExamApplication();
    void unreachableServerEndsTheProgram();
    void closingTheWindowDuringTheCheckIsSafe();
    void closeGuardFollowsTheServerCounts_data();
    void closeGuardFollowsTheServerCounts();
    void secondCloseAsksTheServerAgain();
};

// Ready at the third attempt: two run-log lines, then the exam application in the view.
void ConnectionTest::readyServerOpensTheExamApplication()
{
    const int expectedRequests = 3;
    CorvidProcess server;
    QVERIFY2(server.start({"--ready-after", "2"}), qPrintable(server.errorText()));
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
    QCOMPARE(newLogMessages(window, logBefore), QVector<QString>(2, "NormalGetRequest ret Error:1\r\n").toList());
}

// Nothing listens: ten attempts, the box, and the program ends.
void ConnectionTest::unreachableServerEndsTheProgram()
{
    MainWindow window;
    const QByteArray logBefore = runLogText(window);
    window.show();

    BoxAnswerer answerer("确定");
    answerer.behind = window.cefView;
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
    // A view left showing the loading page keeps the browser drawing its animation behind the box.
    QVERIFY(!answerer.behindVisible);
    QCOMPARE(newLogMessages(window, logBefore), QVector<QString>(10, "NormalGetRequest Error. code = 1\r\n").toList());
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

    QTest::newRow("server down, 取消") << false << QStringList() << "取消" << error
                                       << QStringList{"failed to get json ec = 1\r\n"} << false;
    QTest::newRow("counts 0 and 0") << true << QStringList{"--fail-count", "0", "--uncorrect-count", "0"} << ""
                                    << "" << QStringList() << true;
    QTest::newRow("counts 2 and 3, 确定") << true << counts23 << "确定" << five << QStringList() << true;
    QTest::newRow("counts 2 and 3, Esc") << true << counts23 << "Esc" << five << QStringList() << false;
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
