// The browser layer's view on the real Chromium: calls the channel cannot carry are reported, not
// lost in silence.

#include <QApplication>
#include <QCefConfig.h>
#include <QCefContext.h>
#include <QCefView.h>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

class TestQCefView : public QObject
{
    Q_OBJECT

private slots:
    // Four calls come from the fixture page in total: two reach invokeMethod and two arrive as
    // bridgeCallDropped. Their order is checked only within each spy.
    void reportsCallsTheChannelCannotCarry()
    {
        QCefSetting setting;
        QCefView view(QUrl::fromLocalFile(loadingPage()).toString(), &setting);
        // The spies are attached before show(), so no call the page makes on load is missed.
        QSignalSpy calls(&view, &QCefView::invokeMethod);
        QSignalSpy dropped(&view, &QCefView::bridgeCallDropped);
        QSignalSpy refused(&view, &QCefView::bridgeRefused);
        view.resize(400, 300);
        view.show();
        // Delivered and dropped calls can interleave, so the wait is on their sum, with up to 60 s
        // for Chromium to start.
        QTRY_COMPARE_WITH_TIMEOUT(calls.count() + dropped.count(), 4, 60000);
        QCOMPARE(calls.at(0).at(2).toString(), QString("shallow enough"));
        QCOMPARE(calls.at(1).at(2).toString(), QString("after"));
        QCOMPARE(dropped.count(), 2);
        // The dropped signal carries the frame id at index 1, the call name at 2, a size at 3 and
        // a reason text at 4.
        QCOMPARE(dropped.at(0).at(1).toLongLong(), qint64(QCefView::MainFrameID));
        QCOMPARE(dropped.at(0).at(2).toString(), QString("deep\n名"));
        QCOMPARE(dropped.at(0).at(3).toLongLong(), 6);
        QCOMPARE(dropped.at(0).at(4).toString(), QString("参数嵌套超过 1000 层"));
        // The second dropped call's name is checked as exactly DroppedCallNameLength 'x'
        // characters, and its size is 64 MiB.
        QCOMPARE(dropped.at(1).at(2).toString(), QString(QCefView::DroppedCallNameLength, 'x'));
        QCOMPARE(dropped.at(1).at(3).toLongLong(), 64ll * 1024 * 1024);
        QCOMPARE(dropped.at(1).at(4).toString(), QString("调用内容超过 16777216 个字符"));
        // No refusal should happen, because main lists the fixture's own file URL as a bridge
        // origin.
        QCOMPARE(refused.count(), 0);
    }

public:
    static QString loadingPage() { return QCoreApplication::applicationDirPath() + "/loading.html"; }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QDir dir(QCoreApplication::applicationDirPath());
    // The fixture stands in for the loading page, the one local page with the bridge.
    QFile::remove(TestQCefView::loadingPage());
    QFile::copy(dir.filePath("bridgelimits.html"), TestQCefView::loadingPage());
    QCefConfig config;
    config.setBridgeObjectName("CefViewClient");
    // The only bridge origin is the file URL of the copied fixture, so this local page alone gets
    // the bridge.
    config.setBridgeOrigins({QUrl::fromLocalFile(TestQCefView::loadingPage()).toString()});
    config.setCachePath(dir.filePath("uCache/path2"));
    config.setUserDataPath(dir.filePath("uCache/path1"));
    // The context is built from the config before any view exists and before qExec runs the test.
    QCefContext context(&app, argc, argv, &config);
    TestQCefView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qcefview.moc"
