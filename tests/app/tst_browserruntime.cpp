/*
 * Checks, through a real browser view, what the runtime's settings look like from a page: the user
 * agent, the bridge object's name, where page storage lands on disk, and how an address without a
 * scheme is opened. One view, made in initTestCase and deleted in cleanupTestCase, is shared by
 * every test function, so each test first navigates it where it needs and waits for the matching
 * signal.
 */
#include "browsertest.h"

#include <QCefView.h>
#include <QDir>
#include <QDirIterator>
#include <QSignalSpy>

namespace {

// Runs code in the main frame and waits up to 10 s; argument 3 of reportJavascriptResult is the
// value, and a timeout gives an invalid QVariant, which fails any comparison.
QVariant runInPage(QCefView& view, const QString& code)
{
    QSignalSpy result(&view, &QCefView::reportJavascriptResult);
    view.executeJavascriptWithResult(0, code, "", "test");
    return result.wait(10000) ? result.first().at(3) : QVariant();
}

// Recursive, so one regular file anywhere below path makes this true.
bool holdsFiles(const QString& path)
{
    QDirIterator files(path, QDir::Files, QDirIterator::Subdirectories);
    return files.hasNext();
}

} // namespace

// The settings the client hands to the browser runtime, seen from a page.
class TestBrowserRuntime : public QObject
{
    Q_OBJECT

private:
    QCefView* view = nullptr;

private slots:
    void initTestCase()
    {
        QCefSetting setting;
        // A default setting, so what the page sees comes from the runtime's own configuration.
        view = new QCefView("about:blank", &setting);
        QSignalSpy loaded(view, &QCefView::loadEnd);
        view->show();
        QVERIFY(loaded.wait(30000));
    }

    void cleanupTestCase() { delete view; }

    void pageSeesTheClientsUserAgent()
    {
        QCOMPARE(runInPage(*view, "navigator.userAgent").toString(), QString("QCefViewTest"));
    }

    void bridgeObjectHasTheConfiguredName()
    {
        QSignalSpy loaded(view, &QCefView::loadEnd);
        view->navigateToUrl("file://" + QCoreApplication::applicationDirPath() + "/loading.html");
        QVERIFY(loaded.wait(30000));
        QCOMPARE(runInPage(*view, "typeof CefViewClient.invoke + typeof CefViewClient.addEventListener").toString(),
                 QString("functionfunction"));
    }

    void pageDataIsKeptUnderTheProgramDirectory()
    {
        view->navigateToString("<html><body>storage</body></html>");
        // No load signal is awaited here; the pause lets the page load before storage is touched.
        QTest::qWait(500);
        runInPage(*view, "localStorage.setItem('kept', 'yes'); indexedDB.open('kept'); true");
        const QString userData = QCoreApplication::applicationDirPath() + "/uCache/path1";
        // Retried for up to 30 s, since the storage files may appear only after the script has
        // returned.
        QTRY_VERIFY_WITH_TIMEOUT(holdsFiles(userData), 30000);
    }

    void textWithoutSchemeOpensAsHttp_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");
        QTest::newRow("address with fragment") << "127.0.0.1:1/#/login" << "http://127.0.0.1:1/#/login";
        QTest::newRow("explicit scheme kept") << "https://example.invalid/a" << "https://example.invalid/a";
    }

    void textWithoutSchemeOpensAsHttp()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        QSignalSpy failed(view, &QCefView::loadError);
        view->navigateToUrl(text);
        QVERIFY(failed.wait(30000)); // nothing answers there; the failed URL tells what was opened
        QCOMPARE(failed.last().at(5).toString(), url);
    }
};

BROWSER_TEST_MAIN(TestBrowserRuntime)
#include "tst_browserruntime.moc"
