#include "platform.h"

#include <QMessageBox>
#include <QString>

#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// Joins arguments the way a Windows command line shows them: blanks inside an argument are quoted.
std::wstring joinArguments(const std::vector<std::string>& arguments)
{
    std::wstring line;
    for (const std::string& argument : arguments) {
        if (!line.empty())
            line += L' ';
        const std::wstring wide = QString::fromStdString(argument).toStdWString();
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

void shellStartHidden(const std::wstring& file)
{
    // Like the shell, look in the current directory first, then along the search path.
    const std::string name = QString::fromStdWString(file).toStdString();
    const std::string local = "./" + name;
    const bool inCurrentDirectory = access(local.c_str(), X_OK) == 0;
    const std::string target = inCurrentDirectory ? local : name;
    char* const argv[] = {const_cast<char*>(target.c_str()), nullptr};

    // A grandchild, so that nobody has to reap the started program.
    const pid_t child = fork();
    if (child == 0) {
        pid_t grandchild = 0;
        const int rc = posix_spawnp(&grandchild, target.c_str(), nullptr, nullptr, argv, environ);
        _exit(rc == 0 ? 0 : 1);
    }
    if (child > 0)
        waitpid(child, nullptr, 0);
}

BatchInterpreter batchInterpreter()
{
    return {L"/bin/sh", {}};
}

} // namespace platform
