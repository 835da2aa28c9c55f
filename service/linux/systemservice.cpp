#include "systemservice.h"

#include "controlchannel.h"
#include "controlserver.h"
#include "firewall.h"
#include "harborlog.h"
#include "stophold.h"
#include "supervisor.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <iostream>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The service waits this long for a started exam server to listen; its callers wait a little longer.
constexpr std::chrono::seconds kReadyLimit(10);
constexpr std::chrono::seconds kRequestLimit(15);
constexpr int kTickMs = 200;

std::string firewallText(FirewallOutcome outcome)
{
    switch (outcome) {
    case FirewallOutcome::Opened: return "已在nftables中打开TCP端口3126-3127!";
    case FirewallOutcome::AlreadyOpen: return "防火墙规则已存在!";
    case FirewallOutcome::NoPermission: return "无权修改防火墙（需要root或CAP_NET_ADMIN），跳过防火墙设置!";
    case FirewallOutcome::NotInstalled: return "未安装nftables，跳过防火墙设置!";
    case FirewallOutcome::NotActive: return "nftables未启用，跳过防火墙设置!";
    case FirewallOutcome::Failed: return "打开防火墙端口失败!";
    }
    return {};
}

std::string directoryOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

// As root: the channel's folder for the system user and the staff group, then that user for good.
bool becomeServiceUser(uid_t uid, const std::string& name, gid_t staff, std::string& error)
{
    const std::string runDir = directoryOf(installation::kControlSocket);
    struct stat info;
    if (mkdir(runDir.c_str(), 0750) != 0 && errno != EEXIST) {
        error = runDir + "：" + std::strerror(errno);
        return false;
    }
    if (lstat(runDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || chown(runDir.c_str(), uid, staff) != 0 ||
        chmod(runDir.c_str(), 0750) != 0) {
        error = runDir + "不是可用的目录";
        return false;
    }
    if (initgroups(name.c_str(), staff) != 0 || setgid(staff) != 0 || setuid(uid) != 0) {
        error = "无法切换到用户" + name + "：" + std::strerror(errno);
        return false;
    }
    if (setuid(0) == 0 || geteuid() == 0) {
        error = "切换用户后仍有root权限";
        return false;
    }
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    return true;
}

// One line where it can be read: the journal (standard error) always, HarborLog.txt when the data
// directory is one the service may write to.
void reportBadSetup(const std::string& dataDir, const std::string& text)
{
    std::cerr << "HarborService: " << text << std::endl;
    struct stat info;
    if (lstat(dataDir.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        HarborLog::forService(dataDir + "/HarborLog.txt").line(text + "，不运行corvid!");
}

std::string statusText(const ServerSupervisor& server)
{
    if (server.pid() != 0)
        return "running " + std::to_string(server.pid());
    return server.wanted() ? "down" : "stopped";
}

class Service {
public:
    Service(const installation::Layout& layout, HarborLog& log, gid_t staff)
        : log_(log), server_(layout.programDir + "/corvid", layout.dataDir, log),
          control_(installation::kControlSocket, staff,
                   [this](const std::string& request, ControlPeer& peer) { return answer(request, peer); },
                   [this](const std::string& text) { log_.line(text); })
    {
    }

    int run()
    {
        if (!control_.listen()) {
            const std::string text = std::string("无法建立控制通道") + installation::kControlSocket + "（" +
                                     std::strerror(errno) + "）";
            log_.line(text + "!");
            std::cerr << "HarborService: " << text << std::endl;
            return 1;
        }
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGINT);
        sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
        const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
        server_.keepRunning();
        while (!quit_) {
            pollfd ready[3] = {{control_.fd(), POLLIN, 0}, {signals, POLLIN, 0}, {hold_.fd(), POLLIN, 0}};
            if (poll(ready, 3, kTickMs) > 0) {
                if (ready[1].revents & POLLIN) {
                    log_.line("收到停止信号");
                    break;
                }
                if (ready[2].revents & POLLIN)
                    holderEnded();
                if (ready[0].revents & POLLIN)
                    control_.serveOne();
            }
            server_.tick();
        }
        server_.stopAndWait();
        log_.line("服务zadiruze停止");
        return 0;
    }

private:
    std::string answer(const std::string& request, ControlPeer& peer)
    {
        if (request == "status")
            return controlchannel::okLine(statusText(server_));
        if (request == "stop")
            return stop(peer);
        if (request == "restart") {
            // The stop takes the peer's pidfd over; the start still needs to know whose it was.
            const pid_t requester = pidOfPidfd(peer.holder);
            const std::string stopped = stop(peer);
            return stopped.rfind("ok", 0) == 0 ? start(peer, requester) : stopped;
        }
        if (request == "start")
            return start(peer, pidOfPidfd(peer.holder));
        if (request == "shutdown") {
            if (peer.uid != 0)
                return controlchannel::errorLine("只有root可以结束服务");
            log_.line("按root的请求结束服务");
            quit_ = true;
            hold_.release();
            server_.stopAndWait();
            return controlchannel::okLine("stopped");
        }
        log_.line("控制通道收到无法识别的请求（用户" + peer.name + "），已拒绝");
        return controlchannel::errorLine("无法识别的请求");
    }

    // A stop held by a live process refuses every other process's stop; its holder may stop
    // again (restart.bat after stop.bat). A stop that names its process holds until that ends.
    std::string stop(ControlPeer& peer)
    {
        const pid_t requester = pidOfPidfd(peer.holder);
        if (hold_.held() && hold_.pid() != requester) {
            log_.line("拒绝了用户" + peer.name + "的停止请求（corvid已按" + hold_.holder() + "的请求停止）");
            return controlchannel::errorLine("考试服务器已被" + hold_.holder() + "停止（正在导出？），请等它结束后再试");
        }
        if (server_.wanted() || server_.pid() != 0)
            log_.line("按" + peer.name + "的请求停止corvid");
        server_.stopAndWait();
        if (requester > 0) {
            hold_.take(peer.holder, requester, peer.name);
            peer.holder = -1;
        }
        return controlchannel::okLine("stopped");
    }

    // A live hold is its holder's to end: another staff member's client starting meanwhile would
    // otherwise bring the server back in the middle of the holder's snapshot. Root may end it.
    std::string start(const ControlPeer& peer, pid_t requester)
    {
        if (hold_.held() && hold_.pid() != requester && peer.uid != 0) {
            log_.line("拒绝了用户" + peer.name + "的启动请求（corvid已按" + hold_.holder() + "的请求停止）");
            return controlchannel::errorLine("考试服务器已被" + hold_.holder() + "停止（正在导出？），导出结束后会自动恢复");
        }
        hold_.release();
        if (server_.pid() == 0)
            log_.line("按" + peer.name + "的请求运行corvid");
        server_.keepRunning();
        if (server_.waitUntilReady(kReadyLimit))
            return controlchannel::okLine("running " + std::to_string(server_.pid()));
        const std::string why = server_.lastError().empty() ? "未在" + std::to_string(kReadyLimit.count()) + "秒内就绪"
                                                            : server_.lastError();
        log_.line("corvid未能启动（" + why + "）!");
        return controlchannel::errorLine("考试服务器未能启动（" + why + "）");
    }

    // The process that stopped the server has ended (a client killed while it exported): the
    // server must not stay down for want of its restart.bat.
    void holderEnded()
    {
        log_.line("停止corvid的" + hold_.holder() + "已结束，重新运行corvid");
        hold_.release();
        server_.keepRunning();
    }

    HarborLog& log_;
    ServerSupervisor server_;
    ControlServer control_;
    StopHold hold_;
    bool quit_ = false;
};

} // namespace

int runSystemService(const installation::Layout& layout)
{
    const passwd* found = getpwnam(installation::kServiceUser);
    const group* staffGroup = getgrnam(installation::kGroup);
    if (!found || !staffGroup) {
        std::cerr << "HarborService: 系统用户或组" << installation::kServiceUser << "不存在（软件包未配置好？）" << std::endl;
        return kBadSetup;
    }
    const uid_t serviceUid = found->pw_uid;
    const std::string userName = found->pw_name;
    const gid_t staff = staffGroup->gr_gid;

    std::string firewall;
    if (geteuid() == 0) {
        // Where systemd is not PID 1, what the unit gives the service is done here, then root is left.
        firewall = firewallText(openExamPortsOnce());
        std::string error;
        if (!becomeServiceUser(serviceUid, userName, staff, error)) {
            std::cerr << "HarborService: " << error << std::endl;
            return 1;
        }
    } else if (geteuid() != serviceUid) {
        std::cerr << "HarborService: 考试服务器由系统服务zadiruze运行（用户" << userName
                  << "）；请用stop.bat、restart.bat或systemctl控制它" << std::endl;
        return 1;
    }
    umask(0007);
    std::signal(SIGPIPE, SIG_IGN);

    const std::string problem = installation::dataDirectoryProblem(layout.dataDir);
    if (!problem.empty()) {
        reportBadSetup(layout.dataDir, problem);
        return kBadSetup;
    }
    HarborLog log = HarborLog::forService(layout.dataDir + "/HarborLog.txt");
    log.line("服务zadiruze启动（用户" + userName + "，数据目录" + layout.dataDir + "）");
    if (!firewall.empty())
        log.line(firewall);
    return Service(layout, log, staff).run();
}

int runControlCommand(const std::string& command)
{
    // A stop is held for the process that ran this one (the client that runs stop.bat, or a shell).
    const bool holds = command == "stop" || command == "restart";
    const int holder = holds ? controlchannel::parentPidfd() : -1;
    const controlchannel::Reply reply =
        controlchannel::request(installation::kControlSocket, command, kRequestLimit, holder);
    if (holder >= 0)
        close(holder);
    if (reply.ok) {
        std::cout << (reply.text.empty() ? "ok" : reply.text) << std::endl;
        return 0;
    }
    std::cerr << "HarborService " << command << ": " << reply.text << std::endl;
    return reply.answered ? 1 : 2;
}

int runFirewallStep()
{
    std::cout << "HarborService: " << firewallText(openExamPortsOnce()) << std::endl;
    return 0;
}
