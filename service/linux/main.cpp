// HarborService for Linux. In a copy that is not installed (the stage), as the client starts it:
// makes sure the exam server runs, as the user of the session and never as root, starting it from
// the program directory when it does not; opens the exam server's ports in nftables where it may;
// ignores its arguments and logs to HarborLog.txt in the program directory. Hosts of one program
// directory take turns (a lock on the directory), so two started at once start one exam server.
// In an installed copy it is the system service (systemservice.h), and its arguments "stop",
// "start", "status", "shutdown" and "firewall" are the packaged batch files' and the unit's requests.

#include "firewall.h"
#include "harborlog.h"
#include "serverprocess.h"
#include "systemservice.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

// Longer than a host holds the lock at worst (three nft runs of at most 5 s, a second watching
// the new server), so a host that waits this long finds the lock held by one that hangs.
constexpr std::chrono::seconds lockLimit(30);

std::string programDirectory()
{
    char path[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    std::string executable(path, static_cast<size_t>(length));
    return executable.substr(0, executable.rfind('/'));
}

// Held until the process ends; the descriptor is closed on exec, so the server never holds it.
bool lockProgramDirectory(const std::string& dir)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + lockLimit;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string userName(uid_t uid)
{
    const passwd* entry = getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
}

void logFirewall(HarborLog& log, FirewallOutcome outcome)
{
    switch (outcome) {
    case FirewallOutcome::Opened:
        log.line("已在nftables中打开TCP端口3126-3127!");
        break;
    case FirewallOutcome::AlreadyOpen:
        log.line("防火墙规则已存在!");
        break;
    case FirewallOutcome::NoPermission:
        log.line("无权修改防火墙（需要root或CAP_NET_ADMIN），跳过防火墙设置!");
        break;
    case FirewallOutcome::NotInstalled:
        log.line("未安装nftables，跳过防火墙设置!");
        break;
    case FirewallOutcome::NotActive:
        log.line("nftables未启用，跳过防火墙设置!");
        break;
    case FirewallOutcome::Failed:
        log.line("打开防火墙端口失败!");
        break;
    }
}

bool ensureServerRunning(HarborLog& log, const std::string& programDir)
{
    if (const auto running = findRunningServer()) {
        log.line("corvid已运行（进程" + std::to_string(running->pid) + "，用户" + userName(running->uid) +
                 "），不再启动!");
        return true;
    }
    log.line("corvid未运行，重新运行!");
    const auto user = sessionUser();
    if (!user) {
        log.line("找不到登录的用户，不以root身份运行corvid!");
        return false;
    }
    const StartResult started = startServer(programDir, *user);
    if (started.error != 0) {
        log.line("启动corvid失败, 错误码：" + std::to_string(started.error));
        return false;
    }
    if (!serverStaysUp(started.pid)) {
        log.line("corvid启动后立即退出（数据目录" + programDir + "不可写？）!");
        return false;
    }
    log.line("启动corvid成功!（用户" + user->name + "）");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string programDir = programDirectory();
    if (programDir.empty())
        return 1;
    const installation::Layout layout = installation::layoutOf(programDir);
    if (layout.packaged) {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command.empty())
            return runSystemService(layout);
        if (command == "firewall")
            return runFirewallStep();
        return runControlCommand(command);
    }
    if (chdir(programDir.c_str()) != 0)
        return 1;
    const bool locked = lockProgramDirectory(programDir);
    HarborLog log("HarborLog.txt");
    if (!locked)
        log.line("等待另一个服务程序超时!");
    logFirewall(log, openExamPortsOnce());
    return ensureServerRunning(log, programDir) ? 0 : 1;
}
