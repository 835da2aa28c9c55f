#include "platform.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProcess>
#include <QString>

#include <fstream>
#include <iterator>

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

void startServiceHost()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    QProcess::startDetached(programDir + "/HarborService", {}, programDir);
}

BatchInterpreter batchInterpreter()
{
    return {L"/bin/sh", {}};
}

} // namespace platform
