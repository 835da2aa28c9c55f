// HarborLog.txt of the Linux service host: one line per step, each with the same time-stamp
// prefix as the Windows host's log ("%d-%d-%d T %d:%d:%d ", no zero padding) and a CR LF end.
// Texts are UTF-8. A log that cannot be opened is skipped; the host does its work all the same.
#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

std::string formatLogTimestamp(const std::tm& local);

class HarborLog {
public:
    // Creates or truncates the file, as every run of the host started by the client starts its log
    // anew.
    explicit HarborLog(const std::string& path);
    // The system service's log: appended to across restarts (logrotate keeps it small), private to
    // the group, and never written through a link planted at its name.
    static HarborLog forService(const std::string& path);

    bool isOpen() const { return file_ != nullptr; }
    // Time stamp + text + "\r\n", written through at once: a second host may read it next.
    void line(const std::string& text);

private:
    explicit HarborLog(std::FILE* file) : file_(file) {}
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
};
