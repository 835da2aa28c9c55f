// The command line's options and the display check, decided before a QApplication exists.
#include "startoptions.h"

#include <QTest>

// Lets the Action enum be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(StartOptions::Action)

class TestStartOptions : public QObject
{
    Q_OBJECT

private slots:
    void options_data()
    {
        using Action = StartOptions::Action;
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("unknownOption");
        QTest::newRow("none") << QStringList{} << Action::Run << "";
        QTest::newRow("--help") << QStringList{"--help"} << Action::Help << "";
        QTest::newRow("-h") << QStringList{"-h"} << Action::Help << "";
        QTest::newRow("--version") << QStringList{"--version"} << Action::Version << "";
        // "-platform" takes "offscreen" as its value, so the parser still reaches "--help" behind
        // it.
        QTest::newRow("help after a Qt option") << QStringList{"-platform", "offscreen", "--help"} << Action::Help << "";
        // The first of help or version decides; the second is not looked at.
        QTest::newRow("first of help and version") << QStringList{"--version", "--help"} << Action::Version << "";
        QTest::newRow("unknown long option") << QStringList{"--verbose"} << Action::UnknownOption << "--verbose";
        QTest::newRow("unknown short option") << QStringList{"-x"} << Action::UnknownOption << "-x";
        // Only "-h" and "--help" ask for help; "-help" is an unknown option.
        QTest::newRow("help's other spelling") << QStringList{"-help"} << Action::UnknownOption << "-help";
        QTest::newRow("Chromium switch") << QStringList{"--no-sandbox"} << Action::UnknownOption << "--no-sandbox";
        // An unknown option ends the parse before "--help" is seen, and is reported as written.
        QTest::newRow("unknown before help") << QStringList{"--bogus", "--help"} << Action::UnknownOption << "--bogus";
        // "-style" takes the next argument as its value, so "--help" there is consumed and the run
        // goes on.
        QTest::newRow("Qt's value is no option") << QStringList{"-style", "--help"} << Action::Run << "";
        QTest::newRow("Qt option with =") << QStringList{"-style=fusion"} << Action::Run << "";
        QTest::newRow("Qt flag") << QStringList{"-reverse"} << Action::Run << "";
        // After "--" nothing counts as an option.
        QTest::newRow("after --") << QStringList{"--", "--help"} << Action::Run << "";
        // Arguments that do not start with a dash, and a lone dash, are no options and leave the
        // action at Run.
        QTest::newRow("Windows-style argument") << QStringList{"/prefetch:8"} << Action::Run << "";
        QTest::newRow("lone dash") << QStringList{"-"} << Action::Run << "";
        QTest::newRow("Chinese text") << QStringList{"考试"} << Action::Run << "";
    }

    void options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(StartOptions::Action, action);
        QFETCH(QString, unknownOption);
        const StartOptions options = parseStartOptions(arguments);
        QCOMPARE(options.action, action);
        QCOMPARE(options.unknownOption, unknownOption);
    }

    void qtDisplayOptionsAreRead()
    {
        const StartOptions options = parseStartOptions({"-platform", "wayland", "-display", ":3"});
        QCOMPARE(options.platform, QString("wayland"));
        QCOMPARE(options.display, QString(":3"));
        // A -platform with no value after it leaves platform empty instead of failing.
        QCOMPARE(parseStartOptions({"-platform"}).platform, QString());
    }

    void missingDisplay_data()
    {
        QTest::addColumn<QString>("platforms");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<bool>("missing");
        QTest::newRow("default, DISPLAY set") << "" << ":0" << "" << false;
        // Without a platform only DISPLAY counts, so WAYLAND_DISPLAY alone is reported missing.
        QTest::newRow("default, no DISPLAY") << "" << "" << "" << true;
        QTest::newRow("default, Wayland only") << "" << "" << "wayland-0" << true;
        QTest::newRow("xcb, no DISPLAY") << "xcb" << "" << "" << true;
        QTest::newRow("wayland, WAYLAND_DISPLAY") << "wayland" << "" << "wayland-0" << false;
        // For wayland, DISPLAY does not help; in a list such as "wayland;xcb" one platform finding
        // its variable is enough, here xcb with ":1".
        QTest::newRow("wayland, none") << "wayland" << ":0" << "" << true;
        QTest::newRow("list, second has one") << "wayland;xcb" << ":1" << "" << false;
        // offscreen and minimal need neither variable.
        QTest::newRow("offscreen needs none") << "offscreen" << "" << "" << false;
        QTest::newRow("minimal needs none") << "minimal" << "" << "" << false;
    }

    void missingDisplay()
    {
        QFETCH(QString, platforms);
        QFETCH(QString, display);
        QFETCH(QString, waylandDisplay);
        QFETCH(bool, missing);
        const QString line = ::missingDisplay(platforms, display, waylandDisplay);
        // An empty result means a display was found; any text is the message for the missing one,
        // and it must be a single line.
        QCOMPARE(!line.isEmpty(), missing);
        QVERIFY(!line.contains('\n'));
    }
};

QTEST_GUILESS_MAIN(TestStartOptions)
#include "tst_startoptions.moc"
