#include "appdirs.h"
#include "browserruntime.h"
#include "commandlineprobe.h"
#include "mainwindow.h"
#include "platform.h"
#include "programdirs.h"

#include <QApplication>
#include <QCefConfig.h>
#include <QCefContext.h>

#include <memory>

int main(int argc, char** argv)
{
    platform::startProcessGuard();
    const QString commandLine = QString::fromStdWString(platform::commandLine());

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);

    const ProgramDirs dirs = ProgramDirs::ofThisProgram();
    QCefConfig config;
    const QString cachePath = appdirs::browserCacheDirectory();
    const QString userDataPath = appdirs::browserProfileDirectory();
    configureBrowserRuntime(config, cachePath, userDataPath);
    QCefContext cefContext(&app, argc, argv, &config);

    int exitCode = 0;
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
