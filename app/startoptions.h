#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. Decided from the arguments alone, before anything needs a display:
// help and version are answered without a window.
struct StartOptions {
    enum class Action { Run, Help, Version, UnknownOption };
    Action action = Action::Run;
    // UnknownOption: the argument that is not an option of the program.
    QString unknownOption;
    // The values of Qt's -platform and -display options, when given.
    QString platform;
    QString display;
};

// `arguments` without the program's own name. The program's options are -h/--help and --version; the
// GUI options every Qt program takes (-platform NAME, -display DISPLAY, -style NAME, ...) pass on to
// Qt; "--" ends the options. Any other argument that starts with "-" is an unknown option; other
// arguments are no options at all (the command-line probe reads them).
StartOptions parseStartOptions(const QStringList& arguments);

// The usage: options, the environment variables the program reads and where it keeps its files, with
// the data directory of the copy in programDir.
QString usageText(const QString& programDir);
// The program's version and the Qt it runs on.
QString versionText();

// The one line that says no window can be shown, or empty when there is a display to try. `platforms`
// is Qt's platform list ("xcb", "wayland;xcb", ...; empty for Qt's default, xcb), `display` and
// `waylandDisplay` the values of DISPLAY and WAYLAND_DISPLAY.
QString missingDisplay(const QString& platforms, const QString& display, const QString& waylandDisplay);
