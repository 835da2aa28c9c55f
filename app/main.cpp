/*
 * Starts the client. The arguments are parsed first, so help, version and unknown options are
 * answered without a display, and off Windows a missing display ends the run with code 1 before Qt
 * starts. Qt's messages are held while QApplication is built and then replayed. The browser
 * runtime is configured next, and the main window runs the event loop unless the platform's
 * command line is refused.
 */
#include "appdirs.h"
#include "browserruntime.h"
#include "commandlineprobe.h"
#include "mainwindow.h"
#include "platform.h"
#include "programdirs.h"
#include "startoptions.h"

#include <QApplication>
#include <QCefConfig.h>
#include <QCefContext.h>

#include <cstdio>
#include <memory>
#include <vector>
#include <cstdlib>

namespace {

// Skips argv[0], the program's own name, as parseStartOptions expects; each argument is decoded in
// the local 8-bit encoding.
QStringList argumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Adds no newline; callers put their own at the end of the text.
void print(FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

// Qt gives up on a display it cannot open with a fatal message (and an abort, which would leave a
// crash dump). While the application is built, that ends the program with one line and exit code 1;
// its other messages wait and come out once the application is there.
struct HeldMessage {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};

// The handler that was in place before holdMessageWhileStarting, put back by releaseHeldMessages;
// it may be null, which the replay checks.
QtMessageHandler qtHandler = nullptr;
std::vector<HeldMessage> heldMessages;
// Used only in the fatal message; on Windows it is never set and stays empty.
QString displayName;

void holdMessageWhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        print(stderr, QStringLiteral("Rurirovove: 无法打开显示 %1，无法打开窗口\n").arg(displayName));
        // _Exit ends the process at once, without destructors or atexit handlers, so the fatal
        // message never reaches Qt's abort.
        std::_Exit(1);
    }
    // The context's strings are kept as pointers, and releaseHeldMessages rebuilds a context from
    // them.
    heldMessages.push_back({type, context.file, context.line, context.function, context.category, text});
}

void releaseHeldMessages()
{
    // The old handler goes back first, so any message sent during the replay goes straight to it.
    qInstallMessageHandler(qtHandler);
    for (const HeldMessage& message : heldMessages) {
        const QMessageLogContext context(message.file, message.line, message.function, message.category);
        if (qtHandler)
            qtHandler(message.type, context, message.text);
    }
    heldMessages.clear();
}

} // namespace

int main(int argc, char** argv)
{
    // Parsed before any QCoreApplication exists, so nothing up to the display check needs a
    // display.
    const StartOptions options = parseStartOptions(argumentsOf(argc, argv));
    switch (options.action) {
    case StartOptions::Action::Help: {
        // Help needs a QCoreApplication only for applicationDirPath, which names the data
        // directory in the usage text.
        const QCoreApplication core(argc, argv);
        print(stdout, usageText(QCoreApplication::applicationDirPath()));
        return 0;
    }
    case StartOptions::Action::Version:
        // Version needs no application object at all.
        print(stdout, versionText());
        return 0;
    case StartOptions::Action::UnknownOption: {
        const QCoreApplication core(argc, argv);
        print(stderr, QStringLiteral("Rurirovove: 未知的选项 %1\n").arg(options.unknownOption));
        print(stderr, usageText(QCoreApplication::applicationDirPath()));
        // Exit codes: 2 for a wrong option, 1 for no display, 0 for help and version.
        return 2;
    }
    case StartOptions::Action::Run:
        break;
    }
#ifndef Q_OS_WIN
    displayName = options.display.isEmpty() ? qEnvironmentVariable("DISPLAY") : options.display;
    // Example: with no -platform, QT_QPA_PLATFORM unset and DISPLAY empty, missingDisplay gets an
    // empty platform list and returns the DISPLAY message.
    const QString noDisplay = missingDisplay(
        options.platform.isEmpty() ? qEnvironmentVariable("QT_QPA_PLATFORM") : options.platform, displayName,
        qEnvironmentVariable("WAYLAND_DISPLAY"));
    if (!noDisplay.isEmpty()) {
        print(stderr, noDisplay + '\n');
        return 1;
    }
#endif

    platform::startProcessGuard();
    // Read from the platform layer rather than from argv; only the refusal check below uses it.
    const QString commandLine = QString::fromStdWString(platform::commandLine());

    // Both high-DPI settings have to be made before QApplication is constructed.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // Installed just before QApplication, so a fatal message while the display is opened ends the
    // program with one line.
    qtHandler = qInstallMessageHandler(holdMessageWhileStarting);
    QApplication app(argc, argv);
    releaseHeldMessages();

    const ProgramDirs dirs = ProgramDirs::ofThisProgram();
    QCefConfig config;
    const QString cachePath = appdirs::browserCacheDirectory();
    const QString userDataPath = appdirs::browserProfileDirectory();
    // The config is filled in completely before QCefContext is built from it.
    configureBrowserRuntime(config, cachePath, userDataPath);
    QCefContext cefContext(&app, argc, argv, &config);

    int exitCode = 0;
    // A refused start still builds the application and the browser runtime, then only shows an
    // error box and returns 0.
    if (isRefusedCommandLine(commandLine)) {
        platform::showErrorBox(L"错误的命令，程序将退出", QCoreApplication::applicationName().toStdWString());
    } else {
        // Destroyed before the browser runtime: its destructor waits for page-method tasks still running.
        auto window = std::make_unique<MainWindow>(dirs);
        window->show();
        exitCode = app.exec();
    }
    return exitCode;
}
