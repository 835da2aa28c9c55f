#pragma once
// main() for Qt tests that need the real browser: the application and the browser runtime are
// set up as the client sets them up, with its caches under the test program's own directory.

#include "browserruntime.h"

#include <QApplication>
#include <QFile>
#include <QCefConfig.h>
#include <QCefContext.h>
#include <QTest>
#include <QTimer>

// Answers the next modal dialog of type Dialog as a user would: `answer` gets it once it shows.
template <class Dialog, class Answer>
void answerNextModal(Answer answer)
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->deleteLater();
        answer(dialog);
    });
    poll->start(50);
}

// The client gives the page bridge to its loading page (and the exam server) only: a fixture
// that needs the bridge without a server stands in for the loading page of the test's program
// directory. Returns that page's file URL.
inline QString openAsLoadingPage(const QString& fixture)
{
    const QString dir = QCoreApplication::applicationDirPath();
    QFile::remove(dir + "/loading.html");
    QFile::copy(dir + "/" + fixture, dir + "/loading.html");
    return "file://" + dir + "/loading.html";
}

#define BROWSER_TEST_MAIN(TestObject)                                                                  \
    int main(int argc, char** argv)                                                                    \
    {                                                                                                  \
        QApplication app(argc, argv);                                                                  \
        QCefConfig config;                                                                             \
        const QString dir = QCoreApplication::applicationDirPath();                                    \
        configureBrowserRuntime(config, dir + "/uCache/path2", dir + "/uCache/path1");                 \
        QCefContext context(&app, argc, argv, &config);                                                \
        TestObject test;                                                                               \
        return QTest::qExec(&test, argc, argv);                                                        \
    }
