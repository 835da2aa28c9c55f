/*
 * Drives a real CefViewWidget window with pointer input and checks which presses move the window:
 * only a left press inside the page's draggable region drags it. The drag tests also check that
 * each press still reaches the page as a "pagePress" call. initTestCase builds one fixture
 * (top-level widget, probe view, spy on invokeMethod) that the slots then share in their declared
 * order, so emptiedRegionStopsDragging, which removes the page's region, changes what any later
 * drag on that view would see. noRegionBeforeThePageReportsOne uses a window of its own, and
 * popupsOpenNothing reads the counters ProbeView keeps in its popup hook.
 */
#include "browsertest.h"
#include "cefviewwidget.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// The view as the main window holds it, with a look at what its popup hook was given.
class ProbeView : public CefViewWidget
{
public:
    using CefViewWidget::CefViewWidget;

    // Counts every call of the popup hook, whatever the base answers.
    int popupRequests = 0;
    // Stays true only while every call left frame name, rect, settings and the JavaScript access
    // flag as they came in; one changed argument on any call makes it false for the rest of the
    // run.
    bool popupArgumentsUntouched = true;

protected:
    // Copies the in-out arguments, lets CefViewWidget's hook run on the originals, then compares;
    // the base's answer is returned unchanged, so the view behaves as the main window's would.
    bool onNewPopup(qint64 sourceFrameId, const QString& targetUrl, QString& targetFrameName,
                    QCefView::CefWindowOpenDisposition targetDisposition, QRect& rect, QCefSetting& settings,
                    bool& disableJavascriptAccess) override
    {
        ++popupRequests;
        const QString nameBefore = targetFrameName;
        const QRect rectBefore = rect;
        const QCefSetting settingsBefore = settings;
        const bool accessBefore = disableJavascriptAccess;
        const bool answer = CefViewWidget::onNewPopup(sourceFrameId, targetUrl, targetFrameName, targetDisposition,
                                                      rect, settings, disableJavascriptAccess);
        popupArgumentsUntouched = popupArgumentsUntouched && nameBefore == targetFrameName && rectBefore == rect
            && settingsBefore == settings && accessBefore == disableJavascriptAccess;
        return answer;
    }
};

// Real pointer input through the X server, so the window manager sees the drag as a user's.
void pointer(const QStringList& arguments)
{
    // Blocks until xdotool ends; its exit code is ignored, so a failed xdotool call is not
    // reported here.
    QProcess::execute("xdotool", arguments);
}

} // namespace

class TestCefViewWidget : public QObject
{
    Q_OBJECT

private:
    QWidget* topLevel = nullptr;
    ProbeView* view = nullptr;
    // Made once in openFixture and kept for the whole run, so it holds every call so far; tests
    // take pagePresses() before their drag and compare against that.
    QSignalSpy* calls = nullptr;

    void openFixture()
    {
        topLevel = new QWidget;
        auto* layout = new QVBoxLayout(topLevel);
        layout->setContentsMargins(0, 0, 0, 0);
        QCefSetting setting;
        // Opens drag.html through the loading page, as the client would.
        view = new ProbeView(openAsLoadingPage("drag.html"), &setting, topLevel);
        layout->addWidget(view);
        calls = new QSignalSpy(view, &QCefView::invokeMethod);
        // Made before show so the page's first region report is not missed; the wait below also
        // passes when the signal came before the wait started, since the count is then already
        // above zero.
        QSignalSpy regions(view, &QCefView::draggableRegionChanged);
        // The test points, such as (400, 40) and (400, 300), lie inside this 800 by 500 area.
        topLevel->setGeometry(200, 200, 800, 500);
        topLevel->show();
        QVERIFY(QTest::qWaitForWindowExposed(topLevel));
        QVERIFY(regions.wait(30000) || regions.count() > 0);
    }

    int pagePresses() const
    {
        int count = 0;
        // Column 2 of an invokeMethod emission is the method name; the comparison adds 1 for each
        // "pagePress".
        for (const QList<QVariant>& call : *calls)
            count += call.at(2).toString() == "pagePress";
        return count;
    }

    // Presses at a point of the view, moves the pointer by (60, 40) with the button held and
    // releases; returns how far the window moved.
    QPoint dragFrom(const QPoint& inView, const QString& button)
    {
        // Frame geometry, so the difference is the move of the whole window as the window manager
        // placed it.
        const QPoint before = topLevel->frameGeometry().topLeft();
        const QPoint start = view->mapToGlobal(inView);
        pointer({"mousemove", "--sync", QString::number(start.x()), QString::number(start.y())});
        pointer({"mousedown", button});
        // Pauses between press, move and release give the window manager and the page time to
        // handle each step.
        QTest::qWait(300);
        // With the button held, (start.x() + 60, start.y() + 40) is the move a real drag must
        // copy: the dragging test expects exactly QPoint(60, 40) back.
        pointer({"mousemove", "--sync", QString::number(start.x() + 60), QString::number(start.y() + 40)});
        QTest::qWait(300);
        pointer({"mouseup", button});
        pointer({"key", "Escape"}); // closes the context menu a right press opens
        QTest::qWait(500);
        return topLevel->frameGeometry().topLeft() - before;
    }

    QVariant runInPage(const QString& code)
    {
        QSignalSpy result(view, &QCefView::reportJavascriptResult);
        // Runs in frame 0; the spy was made first so an early result is not lost.
        view->executeJavascriptWithResult(0, code, "", "test");
        if (!result.wait(10000))
            return QVariant();
        // Column 3 of reportJavascriptResult holds the script's value; an invalid QVariant above
        // means no result came within 10 s.
        return result.first().at(3);
    }

private slots:
    void initTestCase()
    {
        openFixture();
    }

    void cleanupTestCase()
    {
        delete calls;
        // The view is a child of topLevel, so this frees it too.
        delete topLevel;
    }

    void pressesThatDoNotDrag_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QString>("button");
        // Buttons are xdotool numbers: 1 left, 2 middle, 3 right.
        QTest::newRow("right press in the header") << QPoint(400, 40) << "3";
        QTest::newRow("middle press in the header") << QPoint(400, 40) << "2";
        QTest::newRow("left press below the header") << QPoint(400, 300) << "1";
        QTest::newRow("left press on the header's no-drag button") << QPoint(40, 30) << "1";
    }

    void pressesThatDoNotDrag()
    {
        QFETCH(QPoint, point);
        QFETCH(QString, button);
        const int pressesBefore = pagePresses();

        // No row may move the window, yet each press must reach the page exactly once.
        QCOMPARE(dragFrom(point, button), QPoint(0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(pagePresses(), pressesBefore + 1, 10000);
    }

    void leftPressInDraggableRegionMovesWindowAndReachesPage()
    {
        const int pressesBefore = pagePresses();

        // Same header point as the right and middle rows, but a left press: the window follows the
        // pointer by the full (60, 40).
        QCOMPARE(dragFrom(QPoint(400, 40), "1"), QPoint(60, 40));
        QTRY_COMPARE_WITH_TIMEOUT(pagePresses(), pressesBefore + 1, 10000);
    }

    void emptiedRegionStopsDragging()
    {
        QSignalSpy regions(view, &QCefView::draggableRegionChanged);
        QCOMPARE(runInPage("dropDragRegion()").toBool(), true);
        QVERIFY(regions.wait(10000));
        // Argument 0 is the new region; it must be empty before the drag below.
        QVERIFY(regions.last().at(0).value<QRegion>().isEmpty());

        // The header point that moved the window before now moves nothing.
        QCOMPARE(dragFrom(QPoint(400, 40), "1"), QPoint(0, 0));
    }

    void noRegionBeforeThePageReportsOne()
    {
        QWidget window;
        QCefSetting setting;
        auto* fresh = new ProbeView("about:blank", &setting, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint before = window.frameGeometry().topLeft();
        // QTest events go straight to the widget, not through the X server; the view has had no
        // region report yet.
        QTest::mousePress(fresh, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        QTest::mouseRelease(fresh, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        QCOMPARE(window.frameGeometry().topLeft(), before);
    }

    void popupsOpenNothing()
    {
        // Taken before the page asks for popups, so any window a popup opened would raise it.
        const int windowsBefore = QGuiApplication::topLevelWindows().size();

        runInPage("openPopups()");
        QTest::qWait(1000);

        // The page's openPopups asks for at least two popups.
        QVERIFY(view->popupRequests >= 2);
        QVERIFY(view->popupArgumentsUntouched);
        QCOMPARE(QGuiApplication::topLevelWindows().size(), windowsBefore);
    }
};

BROWSER_TEST_MAIN(TestCefViewWidget)
#include "tst_cefviewwidget.moc"
