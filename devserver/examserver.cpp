#include "examserver.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <sys/socket.h>
#include <utility>

namespace {

// Enough requests held open at once (a withheld reply occupies one thread each) that ten
// readiness attempts and a few close guards never starve the page.
constexpr size_t workerThreads = 48;
constexpr size_t hugePadding = 8 * 1024 * 1024;
// The largest request body taken: an answer sheet of the demo application is a few tens of KB at
// most (its free-text answer is capped in the page); anything bigger is refused with 413.
constexpr size_t maxRequestBody = 1024 * 1024;
const char* const jsonType = "application/json;charset=utf-8";

std::string localTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

// The body a misbehaving endpoint sends in place of the healthy JSON object `json`.
std::string bodyFor(ReplyMode mode, const std::string& json)
{
    switch (mode) {
    case ReplyMode::Malformed:
        return json.substr(0, json.size() - 1);
    case ReplyMode::Empty:
        return {};
    case ReplyMode::Huge:
        return json.substr(0, json.size() - 1) + ",\"pad\":\"" + std::string(hugePadding, 'x') + "\"}";
    case ReplyMode::Nul:
        return json + std::string(1, '\0') + "{\"garbage\":";
    case ReplyMode::Array:
        return "[" + json + "]";
    case ReplyMode::Normal:
    case ReplyMode::Hang:
        break;
    }
    return json;
}

// A field of a url-encoded or of a multipart form body. The demo page sends multipart: the library
// refuses url-encoded bodies over 8 KB, which a long Chinese answer (9 bytes a character once
// percent-encoded) passes at about 900 characters.
std::string formField(const httplib::Request& request, const char* name)
{
    if (request.has_file(name))
        return request.get_file_value(name).content;
    return request.get_param_value(name);
}

std::string countMember(const char* name, const std::optional<CountOverride>& given, int fromStore)
{
    if (given && given->absent) return {};
    const std::string value = given ? given->jsonValue : std::to_string(fromStore);
    return std::string("\"") + name + "\":" + value;
}

} // namespace

// The library polls its socket this often, so a stop that leaves the socket alone is seen.
constexpr time_t adoptedPollMicroseconds = 100000;

void SharedListenerServer::adopt(int listener)
{
    svr_sock_ = listener;
    adopted = true;
    set_idle_interval(0, adoptedPollMicroseconds);
}

void SharedListenerServer::stop()
{
    // The library's stop shuts its socket down, which would stop the parent's listening too; it
    // gets a throw-away socket to shut instead, and the accept loop ends at its next poll.
    if (adopted) svr_sock_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    httplib::Server::stop();
}

ExamServer::ExamServer(ServerOptions options, ExamStore& store, std::string webRoot)
    : options(std::move(options)), store(store), webRoot(std::move(webRoot))
{
    std::filesystem::create_directories("logs");
    std::filesystem::create_directories("uploads");
    requestLog.open("logs/corvid.log", std::ios::app);
    http.new_task_queue = [] { return new httplib::ThreadPool(workerThreads); };
    http.set_payload_max_length(maxRequestBody);
    // The library's default adds SO_REUSEPORT, which lets a second server bind the same port and
    // take half of the requests; one server per port, so only a quick rebind after a restart is allowed.
    http.set_socket_options([](socket_t socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    installRoutes();
}

bool ExamServer::bind(int port)
{
    return http.bind_to_port("127.0.0.1", port);
}

void ExamServer::adopt(int listener)
{
    http.adopt(listener);
}

void ExamServer::serve()
{
    http.listen_after_bind();
}

void ExamServer::stop()
{
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        stopping = true;
    }
    stopped.notify_all();
    http.stop();
}

void ExamServer::installRoutes()
{
    http.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        logRequest(request);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.Get("/proxy/connect", [this](const httplib::Request&, httplib::Response& response) { replyConnect(response); });
    http.Get("/proxy/seting/config", [this](const httplib::Request&, httplib::Response& response) { replyConfig(response); });
    http.Post("/api/results", [this](const httplib::Request& request, httplib::Response& response) {
        submitResult(request, response);
    });
    http.Post("/api/upload", [this](const httplib::Request&, httplib::Response& response) {
        const bool done = store.markAllUploaded();
        response.set_content(done ? "{\"ret\":0}" : "{\"ret\":1,\"msg\":\"上传失败\"}", jsonType);
    });
    http.Get("/download/exam-notes.txt", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"exam-notes.txt\"");
        response.set_content("考场须知\n1. 请在规定时间内完成作答。\n2. 交卷后请等待监考老师确认。\n",
                             "text/plain;charset=utf-8");
    });
    http.set_mount_point("/", webRoot);
}

// Every request is logged on arrival, before it is answered, so a test can count the requests
// even of an endpoint that withholds its reply.
void ExamServer::logRequest(const httplib::Request& request)
{
    std::lock_guard<std::mutex> lock(logMutex);
    requestLog << localTimestamp() << ' ' << request.method << ' ' << request.path << '\n' << std::flush;
}

void ExamServer::replyConnect(httplib::Response& response)
{
    const bool ready = ++connectRequests > options.readyAfter;
    const std::string json = ready ? "{\"ret\":" + options.retJson + "}" : "{\"ret\":1,\"msg\":\"服务启动中\"}";
    reply(options.connect, json, response);
}

void ExamServer::replyConfig(httplib::Response& response)
{
    reply(options.config, countsJson(), response);
}

std::string ExamServer::countsJson()
{
    const UnsentCounts counts = store.unsentCounts();
    const std::string fail = countMember("failCount", options.failCount, counts.failed);
    const std::string unCorrect = countMember("unCorrectCount", options.unCorrectCount, counts.unsent);
    const std::string separator = !fail.empty() && !unCorrect.empty() ? "," : "";
    return "{" + fail + separator + unCorrect + "}";
}

void ExamServer::reply(const EndpointBehaviour& behaviour, const std::string& json, httplib::Response& response)
{
    if (behaviour.mode == ReplyMode::Hang) withholdReply();
    response.status = behaviour.status;
    response.set_content(bodyFor(behaviour.mode, json), jsonType);
}

// Holds the connection open without a byte of answer, until the server stops or the limit runs out.
void ExamServer::withholdReply()
{
    std::unique_lock<std::mutex> lock(stopMutex);
    stopped.wait_for(lock, std::chrono::seconds(options.hangSeconds), [this] { return stopping; });
}

void ExamServer::submitResult(const httplib::Request& request, httplib::Response& response)
{
    const std::string student = formField(request, "student");
    const std::string answers = formField(request, "answers");
    if (student.empty()) {
        response.status = 400;
        response.set_content("{\"ret\":1,\"msg\":\"缺少考生姓名\"}", jsonType);
        return;
    }
    const long long id = store.addResult(student, answers);
    if (id < 0) {
        response.status = 500;
        response.set_content("{\"ret\":1,\"msg\":\"保存答卷失败\"}", jsonType);
        return;
    }
    // The answer sheet is also kept as a file: uploads/ is part of what an export packs.
    std::ofstream sheet("uploads/result-" + std::to_string(id) + ".txt", std::ios::binary);
    sheet << "student=" << student << "\nanswers=" << answers << '\n';
    response.set_content("{\"ret\":0,\"id\":" + std::to_string(id) + "}", jsonType);
}
