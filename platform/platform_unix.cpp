/*
 * POSIX versions of the platform calls: the command line is rebuilt from /proc/self/cmdline, error
 * boxes use Qt, and both starting the service host and judging a port's listener go by
 * installation::layoutOf of the executable's folder. An installed copy checks its data directory
 * before asking the service over the control channel to start; any other copy starts its own
 * HarborService detached.
 */
#include "platform.h"

#include "controlchannel.h"
#include "installation.h"
#include "portowner.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProcess>
#include <QString>

#include <chrono>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {

// The service starts the exam server and waits until it listens; an exam server needs a moment.
constexpr std::chrono::seconds serviceStartLimit(15);

// Joins arguments the way a Windows command line shows them: blanks inside an argument are quoted.
std::wstring joinArguments(const std::vector<std::string>& arguments)
{
    std::wstring line;
    for (const std::string& argument : arguments) {
        if (!line.empty())
            line += L' ';
        const std::wstring wide = QString::fromStdString(argument).toStdWString();
        // Only spaces cause quoting; quotes or tabs inside an argument are copied as they are.
        if (wide.find(L' ') != std::wstring::npos)
            line += L'"' + wide + L'"';
        else
            line += wide;
    }
    return line;
}

} // namespace

std::wstring commandLine()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::string current;
    for (char c : raw) {
        // Each argument ends with a null, so an empty argument becomes an empty string; a last
        // piece without one is kept below.
        if (c == '\0') {
            arguments.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        arguments.push_back(current);
    return joinArguments(arguments);
}

void showErrorBox(const std::wstring& text, const std::wstring& caption)
{
    QMessageBox::critical(nullptr, QString::fromStdWString(caption), QString::fromStdWString(text));
}

std::wstring startServiceHost()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    const installation::Layout layout = installation::layoutOf(programDir.toStdString());
    if (!layout.packaged) {
        // The result of startDetached is ignored, so a failed start stays silent; the child runs
        // in the program directory.
        QProcess::startDetached(programDir + "/HarborService", {}, programDir);
        return {};
    }
    // A wrong data directory is reported before the service is asked at all.
    const std::string problem = installation::dataDirectoryProblem(layout.dataDir);
    if (!problem.empty())
        return QString::fromStdString(problem).toStdWString();
    const controlchannel::Reply reply =
        controlchannel::request(installation::kControlSocket, "start", serviceStartLimit);
    if (reply.ok)
        return {};
    // The text is either the service's own error or why it could not be asked.
    return QString::fromStdString("无法启动考试服务器：" + reply.text).toStdWString();
}

std::wstring foreignListener(unsigned short port)
{
    const auto owner = portowner::listenerOwner(port);
    if (!owner)
        return {};
    const installation::Layout layout = installation::layoutOf(QCoreApplication::applicationDirPath().toStdString());
    if (layout.packaged) {
        // The service's own socket, or systemd's (root's) that it was handed.
        const passwd* service = getpwnam(installation::kServiceUser);
        // Root is accepted because systemd may hold the listening socket on the service's behalf.
        if (*owner == 0 || (service && *owner == service->pw_uid))
            return {};
    } else if (*owner == getuid()) {
        return {};
    }
    return QString::fromStdString(portowner::accountName(*owner)).toStdWString();
}

BatchInterpreter batchInterpreter()
{
    // No leading arguments: the batch file is handed straight to sh.
    return {L"/bin/sh", {}};
}

} // namespace platform
