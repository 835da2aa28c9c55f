/*
 * Drives downloads through a CefViewWidget against a loopback HTTP server and checks where files
 * land, how DownloadManager tracks and forgets each item and the debug lines it writes. ProbeView
 * keeps every QCefDownloadItem it is told about in arrival order, so a test notes the list's size
 * before it starts a download and nextItem waits for that index. Each save dialog is answered in
 * advance with answerNextSaveDialog before the download is started. A message handler keeps only
 * DownloadManager's debug lines in debugLines. All tests share one window and view, and the last
 * leaves two slow downloads running until the program exits.
 */
#include "browsertest.h"
#include "cefviewwidget.h"
#include "corvidprocess.h"
#include "downloadmanager.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// A loopback HTTP server with two downloads: "/quick" (1000 bytes at once) and "/slow" (50 MB
// trickled out, so it stays running).
class DownloadServer : public QTcpServer
{
public:
    DownloadServer()
    {
        // One newConnection can stand for several sockets, so the loop takes every pending one;
        // each is answered on its readyRead.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { answer(socket); });
        });
        // Port 0 by default, so the system picks a free one; url reads it back through serverPort.
        listen(QHostAddress::LocalHost);
    }

    QString url(const QString& path) const { return QString("http://127.0.0.1:%1%2").arg(serverPort()).arg(path); }

private:
    static void answer(QTcpSocket* socket)
    {
        // Only the start of what has been read so far decides: "GET /slow" gets slow.bin, any
        // other request gets quick.bin.
        const QByteArray request = socket->readAll();
        const bool slow = request.startsWith("GET /slow");
        const QByteArray name = slow ? "slow.bin" : "quick.bin";
        // Content-Length announces the full size; at 1024 bytes per 100 ms, 50,000,000 bytes take
        // about 4,900 s, so /slow stays in progress for the whole run.
        const qint64 size = slow ? 50'000'000 : 1000;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                      + QByteArray::number(size) + "\r\nContent-Disposition: attachment; filename=\"" + name
                      + "\"\r\nConnection: close\r\n\r\n");
        if (!slow) {
            socket->write(QByteArray(1000, 'q'));
            // Closes after the body, as the Connection: close header says.
            socket->disconnectFromHost();
            return;
        }
        // Parented to the socket, so the timer goes away with it and stops writing.
        auto* trickle = new QTimer(socket);
        connect(trickle, &QTimer::timeout, socket, [socket] { socket->write(QByteArray(1024, 's')); });
        trickle->start(100);
    }
};

// The view as the main window holds it, keeping the items it was told about.
class ProbeView : public CefViewWidget
{
public:
    using CefViewWidget::CefViewWidget;
    // Appended in arrival order, so the first item a test starts is at the size the list had
    // before.
    QList<QSharedPointer<QCefDownloadItem>> items;

protected:
    void onNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item, const QString& suggestedName) override
    {
        items << item;
        // Passed on so the view goes on handling the item as the main window's view would.
        CefViewWidget::onNewDownloadItem(item, suggestedName);
    }
};

// A global because the message handler is a plain function with no object to write to.
QStringList debugLines;

void keepDebugLines(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Every other message this handler sees is dropped, as installing it replaces the default
    // output.
    if (type == QtDebugMsg && message.startsWith("DownloadManager::"))
        debugLines << message;
}

// Answers the next save dialog: with a file to save to, or with Cancel for an empty path.
void answerNextSaveDialog(const QString& path)
{
    // Registered before the download starts, so it is in place when the dialog opens.
    answerNextModal<QFileDialog>([path](QFileDialog* dialog) {
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            // The dialog leaves its file name box alone while that box has the focus.
            if (QWidget* focused = dialog->focusWidget())
                focused->clearFocus();
            // The focus was cleared first so the file name box takes the selected path.
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
}

} // namespace

class TestDownloads : public QObject
{
    Q_OBJECT

private:
    // Listens from construction on; initTestCase checks that it does.
    DownloadServer server;
    // Removed with its contents when the test object is destroyed.
    QTemporaryDir saveDir;
    QWidget* window = nullptr;
    ProbeView* view = nullptr;

    void startDownload(const QString& path, const QString& name)
    {
        QSignalSpy result(view, &QCefView::reportJavascriptResult);
        view->executeJavascriptWithResult(0, QString("download('%1', '%2')").arg(server.url(path), name), "", "");
        // Waits only for the script's result, not for the download item, which nextItem waits for.
        QVERIFY(result.wait(10000));
    }

    QSharedPointer<QCefDownloadItem> nextItem(int before)
    {
        // Up to 30 s for the list to grow past before; the empty pointer on time-out is what
        // callers check with QVERIFY.
        if (!QTest::qWaitFor([&] { return view->items.size() > before; }, 30000))
            return {};
        return view->items.at(before);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(server.isListening());
        // Installed before the view exists, so no DownloadManager line is missed.
        qInstallMessageHandler(keepDebugLines);
        window = new QWidget;
        QCefSetting setting;
        // downloads.html beside the test program provides the page's download() function.
        view = new ProbeView("file://" + QCoreApplication::applicationDirPath() + "/downloads.html", &setting, window);
        QSignalSpy loaded(view, &QCefView::loadEnd);
        window->resize(800, 600);
        window->show();
        QVERIFY(loaded.wait(30000));
    }

    void completedDownloadIsSavedWhereTheUserChoseAndForgotten()
    {
        // A non-ASCII file name, so the chosen path must reach the saved file unchanged.
        const QString target = saveDir.filePath("已保存.bin");
        debugLines.clear();
        answerNextSaveDialog(target);
        startDownload("/quick", "quick.bin");

        const auto item = nextItem(0);
        QVERIFY(item);
        // 1000 bytes is the whole /quick body.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target).size() == 1000, 30000);
        // Ids are compared as int, as trackedIds holds them; a finished item must leave the list.
        QTRY_VERIFY_WITH_TIMEOUT(!DownloadManager::instance().trackedIds().contains(int(item->id())), 10000);
        // The stream puts a blank between items: the id's label follows the operation's label on
        // its line, each later label follows a line break and a blank.
        QVERIFY2(debugLines.first().startsWith("DownloadManager::AddNewDownloadItem:   id:  "),
                 qPrintable(debugLines.first()));
        QVERIFY(debugLines.first().contains("\n   name:  \""));
        // The first line is the item's arrival, the last its completion with the path chosen in
        // the dialog.
        QVERIFY(debugLines.last().contains("\n   path:  \"" + target + "\""));
        QVERIFY(debugLines.last().endsWith("\n   complete:  true"));

        // A later update of a forgotten download only writes its line.
        const int lines = debugLines.size();
        // An update after the item was forgotten must add exactly one line and bring no item back
        // into tracking.
        DownloadManager::instance().UpdateDownloadItem(item);
        QCOMPARE(debugLines.size(), lines + 1);
        QVERIFY(DownloadManager::instance().trackedIds().isEmpty());
    }

    void cancelInSaveDialogSavesNothingAndForgets()
    {
        const int before = view->items.size();
        debugLines.clear();
        // An empty path makes the dialog answer Cancel.
        answerNextSaveDialog(QString());
        startDownload("/quick", "cancelled.bin");

        const auto item = nextItem(before);
        QVERIFY(item);
        QTRY_VERIFY_WITH_TIMEOUT(item->isCanceled(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(debugLines.last().contains("\n   canceled:  true"), 10000);
        QVERIFY(DownloadManager::instance().trackedIds().isEmpty());
        // Nothing whose name starts with "cancelled" may appear in the save directory.
        QCOMPARE(QDir(saveDir.path()).entryList({"cancelled*"}).size(), 0);
    }

    void demoApplicationsLinkIsSavedThroughTheDialog()
    {
        // Lives only for this test; its destructor runs at the end of the slot.
        CorvidProcess exam;
        QVERIFY2(exam.start(), qPrintable(exam.errorText()));
        QSignalSpy loaded(view, &QCefView::loadEnd);
        view->navigateToUrl("127.0.0.1:3127/#/login");
        QVERIFY(loaded.wait(30000));

        const int before = view->items.size();
        const QString target = saveDir.filePath("考场须知.txt");
        answerNextSaveDialog(target);
        QSignalSpy clicked(view, &QCefView::reportJavascriptResult);
        view->executeJavascriptWithResult(0, "document.getElementById('download').click(); true", "", "");
        QVERIFY(clicked.wait(10000));

        const auto item = nextItem(before);
        QVERIFY(item);
        // The server's suggested name differs from the user's chosen target, which is where the
        // file must land.
        QCOMPARE(item->suggestedFileName(), QString("exam-notes.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(item->isComplete(), 30000);
        QVERIFY(QFileInfo(target).size() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(DownloadManager::instance().trackedIds().isEmpty(), 10000);

        // Back to downloads.html, since the later tests call its download() function.
        view->navigateToUrl("file://" + QCoreApplication::applicationDirPath() + "/downloads.html");
        QVERIFY(loaded.wait(30000));
    }

    // Both stay running to the end of the test program, whose exit then cancels them.
    void twoRunningDownloadsAreTrackedSideBySide()
    {
        const int before = view->items.size();
        answerNextSaveDialog(saveDir.filePath("one.bin"));
        startDownload("/slow", "one.bin");
        QVERIFY(nextItem(before));
        answerNextSaveDialog(saveDir.filePath("two.bin"));
        startDownload("/slow", "two.bin");
        QVERIFY(nextItem(before + 1));

        // Both ids in start order; trackedIds must list them in that order.
        const QList<int> expected = {int(view->items.at(before)->id()), int(view->items.at(before + 1)->id())};
        QTRY_COMPARE_WITH_TIMEOUT(DownloadManager::instance().trackedIds(), expected, 10000);
        // Data has reached the second file while the first is still in progress, so both run side
        // by side.
        QTRY_VERIFY_WITH_TIMEOUT(view->items.at(before + 1)->receivedBytes() > 0, 10000);
        QVERIFY(view->items.at(before)->isInProgress());
    }
};

BROWSER_TEST_MAIN(TestDownloads)
#include "tst_downloads.moc"
