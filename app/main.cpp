#include "mainwindow.h"
#include "platform.h"

#include <QApplication>
#include <QCefConfig.h>
#include <QCefContext.h>

#include <memory>

namespace {

const QString refusedCommandLineEnding = QStringLiteral("prefetch:8");

void configureBrowserRuntime(QCefConfig& config, const QString& cachePath, const QString& userDataPath)
{
    config.setUserAgent("QCefViewTest");
    config.setLogLevel(QCefConfig::LOGSEVERITY_DEFAULT);
    config.setBridgeObjectName("CefViewClient");
    config.setCachePath(cachePath);
    config.setPersistSessionCookies(true);
    config.setPersistUserPreferences(true);
    config.setUserDataPath(userDataPath);
    config.setRemoteDebuggingPort(0);
    config.setWindowlessRenderingEnabled(false);
    config.addCommandLineSwitch("use-mock-keychain");
    config.addCommandLineSwitchWithValue("renderer-process-limit", "1");
}

} // namespace

int main(int argc, char** argv)
{
    const QString commandLine = QString::fromStdWString(platform::commandLine());

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);

    QCefConfig config;
    const QString cachePath = QCoreApplication::applicationDirPath() + "/uCache/path2";
    const QString userDataPath = QCoreApplication::applicationDirPath() + "/uCache/path1";
    configureBrowserRuntime(config, cachePath, userDataPath);
    QCefContext cefContext(&app, argc, argv, &config);

    int exitCode = 0;
    if (commandLine.right(refusedCommandLineEnding.size()) == refusedCommandLineEnding) {
        platform::showErrorBox(L"错误的命令，程序将退出", QCoreApplication::applicationName().toStdWString());
    } else {
        auto window = std::make_unique<MainWindow>();
        window->show();
        exitCode = app.exec();
    }
    return exitCode;
}
