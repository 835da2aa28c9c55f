/*
 * Reads the command line in one pass from left to right. The first help, version or unknown option
 * decides the action at once, Qt's options that take a value consume the next argument, and every
 * other argument is passed over. It also builds the usage and version texts and decides, from Qt's
 * platform list and the display variables, whether any window can be opened.
 */
#include "startoptions.h"

#include "appdirs.h"

#include <QtGlobal>

namespace {

// Qt's own GUI options (QGuiApplication, QApplication, the xcb platform), with and without a value.
const QStringList qtOptionsWithValue = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin",
                                        "-qwindowgeometry", "-qwindowicon", "-qwindowtitle", "-session",
                                        "-display", "-geometry", "-style", "-stylesheet"};
// Options without a value; isQtOption also lets through the -style=, -stylesheet= and
// -qmljsdebugger= forms.
const QStringList qtFlags = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync", "-visual"};

// True for an exact match in either list or for one of the three NAME=VALUE forms.
bool isQtOption(const QString& argument)
{
    return qtOptionsWithValue.contains(argument) || qtFlags.contains(argument)
        || argument.startsWith(QLatin1String("-style=")) || argument.startsWith(QLatin1String("-stylesheet="))
        || argument.startsWith(QLatin1String("-qmljsdebugger="));
}

} // namespace

StartOptions parseStartOptions(const QStringList& arguments)
{
    StartOptions options;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Ends the scan; later arguments, even -h, are not looked at.
        if (argument == QLatin1String("--"))
            break;
        // Help is answered as soon as it is reached, so "-x --help" reports -x as unknown while
        // "--help -x" shows the help.
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            options.action = StartOptions::Action::Help;
            return options;
        }
        if (argument == QLatin1String("--version")) {
            options.action = StartOptions::Action::Version;
            return options;
        }
        if (qtOptionsWithValue.contains(argument)) {
            // value() gives an empty string when the option is the last argument, so a lone
            // "-platform" leaves platform empty; i then steps past the end and the loop stops.
            const QString value = arguments.value(i + 1);
            // Only -platform and -display are kept, and a repeated one keeps its last value; the
            // other options' values are skipped unread.
            if (argument == QLatin1String("-platform"))
                options.platform = value;
            else if (argument == QLatin1String("-display"))
                options.display = value;
            ++i;
            continue;
        }
        // A lone "-" and any argument without a leading dash are not options and are passed over.
        if (argument.size() > 1 && argument.startsWith('-') && !isQtOption(argument)) {
            options.action = StartOptions::Action::UnknownOption;
            options.unknownOption = argument;
            return options;
        }
    }
    return options;
}

QString usageText(const QString& programDir)
{
    // %1 is filled with the data directory of the copy in programDir.
    return QStringLiteral(
               "用法: Rurirovove [选项]\n"
               "考场客户端：等待本机考试服务 (127.0.0.1:3127) 就绪后，在最大化窗口中显示考试应用。\n"
               "\n"
               "选项:\n"
               "  -h, --help     显示本帮助并退出\n"
               "  --version      显示程序和 Qt 的版本并退出\n"
               "  Qt 程序的通用选项（如 -platform 名称、-display 显示）交给 Qt。\n"
               "\n"
               "环境变量:\n"
               "  DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM  窗口所用的显示\n"
               "  QTWEBENGINE_CHROMIUM_FLAGS   追加给浏览器内核的命令行开关\n"
               "  QTWEBENGINE_DISABLE_SANDBOX  仅以 root 运行时关闭浏览器沙箱（其他用户沙箱始终开启）\n"
               "  XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME, HOME  安装版存放个人文件的位置\n"
               "  RURIROVOVE_SEVENZIP_LIBRARY  导出所用 7-Zip 库的路径（设置后只用这一个）\n"
               "  RURIROVOVE_BATCH_TIME_LIMIT_MS  stop.bat / restart.bat 的时限（毫秒，仅供测试）\n"
               "\n"
               "文件:\n"
               "  本副本的数据目录: %1\n"
               "    考试数据 (exam.db, uploads/, logs/)、导出 backup.*、运行日志 runlog/runlog.txt、\n"
               "    export.unfinished / export.lock、HarborLog.txt\n"
               "  未安装的副本: 浏览器配置和缓存 uCache/path1、uCache/path2 以及崩溃转储 Error.dmp 在程序目录中\n"
               "  安装的软件包: 数据目录由 /etc/rurirovove/rurirovove.conf 的 DATA_DIR 指定（默认 /var/lib/rurirovove），\n"
               "    7-Zip 库可由其 SEVENZIP_LIBRARY 指定；\n"
               "    $XDG_DATA_HOME/rurirovove/uCache/path1、$XDG_CACHE_HOME/rurirovove/uCache/path2、\n"
               "    $XDG_STATE_HOME/rurirovove/Error.dmp\n")
        .arg(appdirs::dataDirectoryOf(programDir));
}

QString versionText()
{
    // qVersion reports the Qt library the program runs on, not the one it was built against.
    return QStringLiteral("Rurirovove %1\nQt %2\n").arg(QStringLiteral(RURIROVOVE_VERSION), QString::fromLatin1(qVersion()));
}

QString missingDisplay(const QString& platforms, const QString& display, const QString& waylandDisplay)
{
    // An empty list stands for xcb alone; otherwise the list is split on ';' and its entries are
    // tried in order.
    const QStringList candidates = platforms.isEmpty() ? QStringList{"xcb"} : platforms.split(';');
    for (const QString& platform : candidates) {
        // A candidate is usable when it is xcb with DISPLAY set, a wayland platform with
        // WAYLAND_DISPLAY set, or any other platform, which is not checked at all. Example:
        // "wayland;xcb" with only DISPLAY set fails on wayland, passes on xcb and returns empty.
        if (platform == QLatin1String("xcb") ? !display.isEmpty()
                                              : !platform.startsWith(QLatin1String("wayland")) || !waylandDisplay.isEmpty())
            return {};
    }
    // Only an empty list or plain xcb gets the DISPLAY message; any other list is quoted as given,
    // e.g. "wayland;xcb".
    return platforms.isEmpty() || platforms == QLatin1String("xcb")
        ? QStringLiteral("Rurirovove: 没有可用的显示（DISPLAY 未设置），无法打开窗口")
        : QStringLiteral("Rurirovove: 没有可用的显示（平台 %1），无法打开窗口").arg(platforms);
}
