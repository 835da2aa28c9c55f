// The demo exam application in the real browser against the real stand-in server: answer sheets
// of every size the page lets a student write reach the server and are kept.

#include "browsertest.h"
#include "corvidprocess.h"

#include <QCefSetting.h>
#include <QCefView.h>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

class WebAppTest : public QObject
{
    Q_OBJECT

private:
    // Runs code in the page and gives its result; invalid when no result came.
    static QVariant evaluate(QCefView& view, const QString& code)
    {
        QSignalSpy result(&view, &QCefView::reportJavascriptResult);
        view.executeJavascriptWithResult(0, code, QString(), QString());
        if (!result.wait(10000))
            return {};
        return result.first().at(3);
    }

private slots:
    void answerSheetIsSaved_data();
    void answerSheetIsSaved();
};

void WebAppTest::answerSheetIsSaved_data()
{
    QTest::addColumn<QString>("essay");

    QTest::newRow("short answer") << QStringLiteral("铜导电最好");
    // Past the 8 KB that the server takes as a url-encoded form (about 900 such characters).
    QTest::newRow("3000 chinese characters") << QString(3000, QChar(0x6c34));
}

void WebAppTest::answerSheetIsSaved()
{
    QFETCH(QString, essay);

    CorvidProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QWidget window;
    QCefSetting setting;
    QCefView view(QStringLiteral("http://127.0.0.1:3127/#/login"), &setting, &window);
    QSignalSpy loaded(&view, &QCefView::loadEnd);
    window.resize(1000, 800);
    window.show();
    QVERIFY(loaded.wait(30000));

    const QString fill = QStringLiteral(
        "sessionStorage.setItem('student', '张三');"
        "location.hash = '#/main';"
        "document.querySelector('input[name=q1][value=B]').checked = true;"
        "document.getElementById('q3').value = '%1';"
        "document.querySelector('#answer-form button[type=submit]').click();"
        "true").arg(essay);
    QCOMPARE(evaluate(view, fill), QVariant(true));
    QString status;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(status = evaluate(view, "document.getElementById('submit-status').textContent").toString()).isEmpty(), 30000);
    QVERIFY2(status.startsWith(QStringLiteral("答卷已保存")), qPrintable(status));

    const QDir uploads(QDir(server.dataDir()).filePath("uploads"));
    const QStringList sheets = uploads.entryList({"result-*.txt"});
    QCOMPARE(sheets.size(), 1);
    QFile sheet(uploads.filePath(sheets.first()));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    const QString expected = QStringLiteral("student=张三\nanswers={\"1\":\"B\",\"2\":\"\",\"3\":\"%1\"}\n").arg(essay);
    QCOMPARE(QString::fromUtf8(sheet.readAll()), expected);
}

BROWSER_TEST_MAIN(WebAppTest)
#include "tst_webapp.moc"
