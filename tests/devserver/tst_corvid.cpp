// The stand-in exam server alone: its options, its data, its stop and restart scripts.

#include "corvidprocess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A status of 0 with complete false means no connection, or no blank line ending the headers.
// complete is true only when the server closed the connection itself.
struct RawReply {
    int status = 0;
    QByteArray headers;
    QByteArray body;
    bool complete = false;
};

// A plain HTTP/1.0 exchange, so the reply's bytes (NUL bytes, broken JSON) arrive untouched.
RawReply rawRequest(const QByteArray& method, const QByteArray& target, const QByteArray& body = {},
                    int waitMs = 15000, const QByteArray& contentType = "application/x-www-form-urlencoded")
{
    QTcpSocket socket;
    // Every request goes to the fixed server port 3127.
    socket.connectToHost(QStringLiteral("127.0.0.1"), 3127);
    RawReply reply;
    // On a connect timeout the default reply comes back: status 0, incomplete.
    if (!socket.waitForConnected(waitMs))
        return reply;
    // HTTP/1.0 makes the server close the connection after its reply, and that close is how the
    // end of the reply is found.
    QByteArray request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1:3127\r\n";
    // Content headers are sent only with a body, so a GET carries none.
    if (!body.isEmpty())
        request += "Content-Type: " + contentType + "\r\nContent-Length: "
                   + QByteArray::number(body.size()) + "\r\n";
    socket.write(request + "\r\n" + body);
    QByteArray raw;
    // Reading stops when the peer closes, or when waitMs passes with no new bytes. A withheld
    // reply therefore leaves the socket still connected.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(waitMs))
        raw += socket.readAll();
    // This last readAll picks up bytes that came in together with the close.
    raw += socket.readAll();
    // Without the blank line the headers are incomplete, and the reply returns with status 0 and
    // empty parts.
    const int split = raw.indexOf("\r\n\r\n");
    if (split < 0)
        return reply;
    reply.headers = raw.left(split);
    reply.body = raw.mid(split + 4);
    // The status is the second space-separated token of the status line; for "HTTP/1.0 404 Not
    // Found" it is 404.
    reply.status = reply.headers.split(' ').value(1).toInt();
    // Timing out while still connected marks the reply incomplete, even if headers and body
    // arrived.
    reply.complete = socket.state() != QAbstractSocket::ConnectedState;
    return reply;
}

// A form body as the demo page's FormData sends it.
QByteArray multipartForm(const QByteArray& boundary, const QList<QPair<QByteArray, QByteArray>>& fields)
{
    QByteArray body;
    // Each field becomes one part with no filename. The closing delimiter "--boundary--" ends the
    // body.
    for (const auto& field : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field.first + "\"\r\n\r\n"
                + field.second + "\r\n";
    return body + "--" + boundary + "--\r\n";
}

// This is the config query the server answers with failCount and unCorrectCount.
const QByteArray configTarget = "/proxy/seting/config?accessToken=0&t=0&clientId=587736&state=5&brandId=184960656";

QString stagePath(const QString& name)
{
    // Stage files lie in the directory of the corvid binary that CORVID_PATH names.
    return QFileInfo(QStringLiteral(CORVID_PATH)).dir().filePath(name);
}

// The script is run with /bin/sh despite its .bat name. The result is its exit code, or -1 if it
// crashed or was killed after 30 s.
int runScript(const QString& script, const QString& cwd)
{
    QProcess shell;
    shell.setWorkingDirectory(cwd);
    shell.setProcessChannelMode(QProcess::ForwardedChannels);
    shell.start(QStringLiteral("/bin/sh"), {script});
    if (!shell.waitForFinished(30000)) {
        shell.kill();
        shell.waitForFinished(5000);
        return -1;
    }
    return shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
}

// 127.0.0.1:3127 bound and listening, as the service host holds it.
int listeningSocket()
{
    // With SOCK_CLOEXEC, other children of the test do not inherit the listener. Only the dup2 in
    // startWithSocket hands it on.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // SO_REUSEADDR lets the port be bound again while connections from earlier tests are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3127);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If bind or listen fails, the descriptor is closed and -1 returned; callers check for a value
    // of at least 0.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// corvid in `dataDir` with `inherited` at descriptor 3 and the variables that hand it down, as the
// service host starts it; `listenFds` as LISTEN_FDS.
pid_t startWithSocket(int inherited, const QString& dataDir, const char* listenFds = "1")
{
    // Both paths are encoded in the parent, so the child after fork only uses ready byte buffers.
    const QByteArray program = QFile::encodeName(QStringLiteral(CORVID_PATH));
    const QByteArray dir = QFile::encodeName(dataDir);
    const pid_t child = fork();
    if (child == 0) {
        // The descriptor made by dup2 does not keep close-on-exec, so descriptor 3 survives execl.
        dup2(inherited, 3);
        // LISTEN_PID must be the child's own pid, so it is read with getpid after the fork.
        setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
        setenv("LISTEN_FDS", listenFds, 1);
        const int null = open("/dev/null", O_WRONLY);
        // Standard output is discarded; standard error is left as it is.
        dup2(null, STDOUT_FILENO);
        // If chdir or execl fails, the child exits with 127.
        if (chdir(dir.constData()) == 0)
            execl(program.constData(), "corvid", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent gets the child's pid, or -1 if fork failed.
    return child;
}

int endOf(pid_t child, int signal)
{
    // A signal of 0 only waits. The result is the exit code, or -1 when the child was ended by a
    // signal.
    if (signal)
        kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool stillListening(int fd)
{
    int listening = 0;
    socklen_t length = sizeof listening;
    // SO_ACCEPTCONN is nonzero only while the socket is still in the listening state.
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening;
}

} // namespace

class CorvidTest : public QObject
{
    Q_OBJECT

private slots:
    void proxyEndpointsBehaveAsTold_data();
    void proxyEndpointsBehaveAsTold();
    void withheldReplyLeavesOtherRequestsServed();
    void badCommandLineIsRefused_data();
    void badCommandLineIsRefused();
    void secondServerOnThePortIsRefused();
    void inheritedSocketOutlivesEachServer();
    void unusableInheritedSocketIsRefused_data();
    void unusableInheritedSocketIsRefused();
    void scriptsStopAndRestartKeepingResults();
    void servesTheExamApplication();
    void answerSheetsUpToThePayloadLimit_data();
    void answerSheetsUpToThePayloadLimit();
};

void CorvidTest::proxyEndpointsBehaveAsTold_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("target");
    // The request is repeated requestNumber times on one server, and only the last reply is
    // checked.
    QTest::addColumn<int>("requestNumber");
    QTest::addColumn<int>("expectedStatus");
    QTest::addColumn<QByteArray>("expectedBody");

    const QByteArray connect = "/proxy/connect";
    QTest::newRow("ready") << QStringList() << connect << 1 << 200 << QByteArray(R"({"ret":0})");
    // With --ready-after 2, the first two connects get the "starting" reply and the third gets ret
    // 0.
    QTest::newRow("ready after 2, first") << QStringList{"--ready-after", "2"} << connect << 1 << 200
                                          << QByteArray(R"({"ret":1,"msg":"服务启动中"})");
    QTest::newRow("ready after 2, second") << QStringList{"--ready-after", "2"} << connect << 2 << 200
                                           << QByteArray(R"({"ret":1,"msg":"服务启动中"})");
    QTest::newRow("ready after 2, third") << QStringList{"--ready-after", "2"} << connect << 3 << 200
                                          << QByteArray(R"({"ret":0})");
    QTest::newRow("ret as string") << QStringList{"--ret", R"("0")"} << connect << 1 << 200
                                   << QByteArray(R"({"ret":"0"})");
    QTest::newRow("ret null") << QStringList{"--ret", "null"} << connect << 1 << 200 << QByteArray(R"({"ret":null})");
    QTest::newRow("status 404") << QStringList{"--connect-status", "404"} << connect << 1 << 404
                                << QByteArray(R"({"ret":0})");
    QTest::newRow("malformed") << QStringList{"--connect-reply", "malformed"} << connect << 1 << 200
                               << QByteArray(R"({"ret":0)");
    QTest::newRow("empty") << QStringList{"--connect-reply", "empty"} << connect << 1 << 200 << QByteArray("");
    QTest::newRow("array") << QStringList{"--connect-reply", "array"} << connect << 1 << 200
                           << QByteArray(R"([{"ret":0}])");
    // The explicit length 21 keeps the NUL and the 11 bytes after it, which a plain C string would
    // cut off.
    QTest::newRow("nul") << QStringList{"--connect-reply", "nul"} << connect << 1 << 200
                         << QByteArray(R"({"ret":0})" "\0" R"({"garbage":)", 21);
    // With no options, the counts come from the server's data: failCount 1, unCorrectCount 0.
    QTest::newRow("counts from the database") << QStringList() << configTarget << 1 << 200
                                              << QByteArray(R"({"failCount":1,"unCorrectCount":0})");
    QTest::newRow("counts given") << QStringList{"--fail-count", "2", "--uncorrect-count", "3"} << configTarget << 1
                                  << 200 << QByteArray(R"({"failCount":2,"unCorrectCount":3})");
    QTest::newRow("counts as strings") << QStringList{"--fail-count", R"("2")", "--uncorrect-count", R"("3")"}
                                       << configTarget << 1 << 200
                                       << QByteArray(R"({"failCount":"2","unCorrectCount":"3"})");
    // The value "absent" leaves that key out of the reply.
    QTest::newRow("unCorrectCount absent") << QStringList{"--uncorrect-count", "absent"} << configTarget << 1 << 200
                                           << QByteArray(R"({"failCount":1})");
    QTest::newRow("failCount absent") << QStringList{"--fail-count", "absent"} << configTarget << 1 << 200
                                      << QByteArray(R"({"unCorrectCount":0})");
    QTest::newRow("both absent") << QStringList{"--fail-count", "absent", "--uncorrect-count", "absent"}
                                 << configTarget << 1 << 200 << QByteArray("{}");
    QTest::newRow("config status 500") << QStringList{"--config-status", "500"} << configTarget << 1 << 500
                                       << QByteArray(R"({"failCount":1,"unCorrectCount":0})");
    QTest::newRow("config malformed") << QStringList{"--config-reply", "malformed"} << configTarget << 1 << 200
                                      << QByteArray(R"({"failCount":1,"unCorrectCount":0)");
}

void CorvidTest::proxyEndpointsBehaveAsTold()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, target);
    QFETCH(int, requestNumber);
    QFETCH(int, expectedStatus);
    QFETCH(QByteArray, expectedBody);

    CorvidProcess server;
    QVERIFY2(server.start(arguments), qPrintable(server.errorText()));
    RawReply reply;
    for (int i = 0; i < requestNumber; ++i)
        reply = rawRequest("GET", target);

    // complete shows that the server closed the connection after a whole reply.
    QVERIFY(reply.complete);
    QCOMPARE(reply.status, expectedStatus);
    QCOMPARE(reply.body, expectedBody);
    QCOMPARE(server.stop(), 0);
}

void CorvidTest::withheldReplyLeavesOtherRequestsServed()
{
    CorvidProcess server;
    // "hang" withholds the connect reply; "huge" pads the config reply.
    QVERIFY2(server.start({"--connect-reply", "hang", "--config-reply", "huge"}), qPrintable(server.errorText()));

    // A short 1000 ms wait is used because no reply is expected.
    const RawReply withheld = rawRequest("GET", "/proxy/connect", {}, 1000);
    QVERIFY(!withheld.complete);
    QVERIFY(withheld.headers.isEmpty());
    // The request count proves the request reached the server even though nothing came back.
    QCOMPARE(server.requestCount("/proxy/connect"), 1);

    const RawReply huge = rawRequest("GET", configTarget);
    QCOMPARE(huge.status, 200);
    QVERIFY(huge.body.size() > 8 * 1024 * 1024);
    QVERIFY(huge.body.startsWith(R"({"failCount":1,"unCorrectCount":0,"pad":"xxx)"));

    // A reply still being withheld must not keep the server from stopping.
    QCOMPARE(server.stop(), 0);
    // A clean stop removes the pid file from the data directory.
    QVERIFY(!QFile::exists(QDir(server.dataDir()).filePath("corvid.pid")));
}

void CorvidTest::badCommandLineIsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown option") << QStringList{"--port", "80"};
    QTest::newRow("missing value") << QStringList{"--ready-after"};
    QTest::newRow("not a number") << QStringList{"--ready-after", "two"};
    QTest::newRow("unknown mode") << QStringList{"--connect-reply", "slow"};
    QTest::newRow("status out of range") << QStringList{"--config-status", "1000"};
}

// Each bad command line must end with exit code 2, a "corvid: " message and no pid file.
void CorvidTest::badCommandLineIsRefused()
{
    QFETCH(QStringList, arguments);
    // An empty temporary working directory makes the pid-file check meaningful.
    QTemporaryDir dir;
    QProcess corvid;
    corvid.setWorkingDirectory(dir.path());
    corvid.start(QStringLiteral(CORVID_PATH), arguments);
    QVERIFY(corvid.waitForFinished(15000));
    QCOMPARE(corvid.exitCode(), 2);
    QVERIFY(corvid.readAllStandardError().contains("corvid: "));
    QVERIFY(!QFile::exists(QDir(dir.path()).filePath("corvid.pid")));
}

void CorvidTest::secondServerOnThePortIsRefused()
{
    CorvidProcess first;
    QVERIFY2(first.start(), qPrintable(first.errorText()));
    CorvidProcess second;
    // A second server cannot start while the first holds the port, and the first keeps answering.
    QVERIFY(!second.start());
    QCOMPARE(rawRequest("GET", "/proxy/connect").body, QByteArray(R"({"ret":0})"));
}

// The service host keeps the port for the server's whole life: a server that stops leaves the socket
// listening, and a request made while no server runs waits for the next one.
void CorvidTest::inheritedSocketOutlivesEachServer()
{
    QTemporaryDir dir;
    const int listener = listeningSocket();
    QVERIFY(listener >= 0);
    // The guard closes the listener on every exit, including a failed QVERIFY.
    const auto closeListener = qScopeGuard([listener] { close(listener); });

    const pid_t first = startWithSocket(listener, dir.path());
    QCOMPARE(rawRequest("GET", "/proxy/connect").body, QByteArray(R"({"ret":0})"));
    QCOMPARE(endOf(first, SIGTERM), 0);
    // The socket is still listening after the server ends, because the test keeps its own
    // descriptor for it.
    QVERIFY(stillListening(listener));

    const pid_t killed = startWithSocket(listener, dir.path());
    QCOMPARE(rawRequest("GET", "/proxy/connect").body, QByteArray(R"({"ret":0})"));
    // After SIGKILL the exit status is not checked, since endOf gives -1.
    endOf(killed, SIGKILL);
    QVERIFY(stillListening(listener));

    // The connection is accepted into the backlog while no server runs. The request waits there
    // until the next server takes it.
    QTcpSocket waiting;
    waiting.connectToHost(QStringLiteral("127.0.0.1"), 3127);
    QVERIFY(waiting.waitForConnected(5000));
    waiting.write("GET /proxy/connect HTTP/1.0\r\n\r\n");
    QVERIFY(waiting.waitForBytesWritten(5000));
    const pid_t next = startWithSocket(listener, dir.path());
    QByteArray reply;
    // Reading goes on until the server closes or 10 s pass in silence, and the body should end the
    // reply.
    while (waiting.waitForReadyRead(10000))
        reply += waiting.readAll();
    QVERIFY2(reply.endsWith(R"({"ret":0})"), reply.constData());
    QCOMPARE(endOf(next, SIGTERM), 0);
    QVERIFY(stillListening(listener));
}

void CorvidTest::unusableInheritedSocketIsRefused_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QByteArray>("listenFds");
    // A non-socket at descriptor 3, LISTEN_FDS of 2, and a non-number each make the server exit
    // with 1, not the 2 used for a bad command line.
    QTest::newRow("a file, not a socket") << false << QByteArray("1");
    QTest::newRow("two sockets named") << true << QByteArray("2");
    QTest::newRow("not a number") << true << QByteArray("x");
}

void CorvidTest::unusableInheritedSocketIsRefused()
{
    QFETCH(bool, listening);
    QFETCH(QByteArray, listenFds);
    QTemporaryDir dir;
    const int inherited = listening ? listeningSocket() : open("/dev/null", O_RDONLY | O_CLOEXEC);
    QVERIFY(inherited >= 0);
    const pid_t server = startWithSocket(inherited, dir.path(), listenFds.constData());
    QCOMPARE(endOf(server, 0), 1);
    close(inherited);
    QVERIFY(!QFile::exists(QDir(dir.path()).filePath("corvid.pid")));
}

void CorvidTest::scriptsStopAndRestartKeepingResults()
{
    QTemporaryDir programDir;
    const QDir dir(programDir.path());
    // corvid is linked and the scripts copied into one directory, so that directory is where the
    // pid file, uploads and logs should appear.
    QVERIFY(QFile::link(QStringLiteral(CORVID_PATH), dir.filePath("corvid")));
    QVERIFY(QFile::copy(stagePath("stop.bat"), dir.filePath("stop.bat")));
    QVERIFY(QFile::copy(stagePath("restart.bat"), dir.filePath("restart.bat")));

    // The scripts run from the temp directory, not the program directory.
    QCOMPARE(runScript(dir.filePath("restart.bat"), QDir::tempPath()), 0);
    QVERIFY(QFile::exists(dir.filePath("corvid.pid")));
    const RawReply submitted = rawRequest("POST", "/api/results", "student=%E5%BC%A0%E4%B8%89&answers=B");
    // The first stored sheet in this fresh directory gets id 2, and its file is named after that
    // id.
    QCOMPARE(submitted.body, QByteArray(R"({"ret":0,"id":2})"));
    QVERIFY(QFile::exists(dir.filePath("uploads/result-2.txt")));
    QVERIFY(QFile::exists(dir.filePath("logs/corvid.log")));

    QCOMPARE(runScript(dir.filePath("stop.bat"), QDir::tempPath()), 0);
    QVERIFY(!QFile::exists(dir.filePath("corvid.pid")));
    // After the stop, nothing answers within 2 s.
    QVERIFY(!rawRequest("GET", "/proxy/connect", {}, 2000).complete);
    // Stopping a server that is already stopped still exits with 0.
    QCOMPARE(runScript(dir.filePath("stop.bat"), QDir::tempPath()), 0);

    QCOMPARE(runScript(dir.filePath("restart.bat"), QDir::tempPath()), 0);
    // unCorrectCount has gone from the default 0 to 1 after the submitted sheet, so the result
    // survived the stop and restart.
    QCOMPARE(rawRequest("GET", configTarget).body, QByteArray(R"({"failCount":1,"unCorrectCount":1})"));
    QCOMPARE(runScript(dir.filePath("stop.bat"), QDir::tempPath()), 0);
}

void CorvidTest::servesTheExamApplication()
{
    CorvidProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorText()));

    // The index page, app script, stylesheet and a download are all served; an unknown path gives
    // 404.
    QVERIFY(rawRequest("GET", "/").body.contains("<script src=\"app.js\">"));
    const QByteArray script = rawRequest("GET", "/app.js").body;
    QVERIFY(script.contains(R"(addEventListener("exportDataCallBack")"));
    QVERIFY(script.contains(R"(callNative("isLogin"))"));
    QVERIFY(script.contains(R"(callNative("isLogout"))"));
    QVERIFY(script.contains(R"(client.invoke("exportData"))"));
    QVERIFY(rawRequest("GET", "/app.css").body.contains("-webkit-app-region: drag"));
    const RawReply download = rawRequest("GET", "/download/exam-notes.txt");
    QCOMPARE(download.status, 200);
    // The download is sent with an attachment Content-Disposition header.
    QVERIFY(download.headers.contains("Content-Disposition: attachment"));
    QCOMPARE(rawRequest("GET", "/no-such-page").status, 404);
}

void CorvidTest::answerSheetsUpToThePayloadLimit_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("expectedStatus");
    QTest::addColumn<QByteArray>("storedAnswers");  // null: nothing stored

    const QByteArray boundary = "----answer-sheet";
    const QByteArray multipart = "multipart/form-data; boundary=" + boundary;
    // A long free-text answer: 9 bytes a character once percent-encoded, 3 in the multipart body.
    const QByteArray essay = R"({"1":"B","2":"B","3":")" + QString(3000, QChar(0x6c34)).toUtf8() + R"("})";
    QTest::newRow("url-encoded, short") << QByteArray("application/x-www-form-urlencoded")
                                        << QByteArray("student=%E5%BC%A0%E4%B8%89&answers=B") << 200 << QByteArray("B");
    QTest::newRow("multipart, 3000 chinese characters")
        << multipart << multipartForm(boundary, {{"student", "张三"}, {"answers", essay}}) << 200 << essay;
    // A sheet with no student field gives 400 and stores nothing.
    QTest::newRow("multipart without a name") << multipart << multipartForm(boundary, {{"answers", "B"}}) << 400
                                              << QByteArray();
    // A 2 MiB answer is past the payload limit, so the server gives 413 and stores nothing.
    QTest::newRow("beyond the payload limit")
        << multipart << multipartForm(boundary, {{"student", "张三"}, {"answers", QByteArray(2 * 1024 * 1024, 'x')}})
        << 413 << QByteArray();
}

void CorvidTest::answerSheetsUpToThePayloadLimit()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, expectedStatus);
    QFETCH(QByteArray, storedAnswers);

    CorvidProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    const RawReply reply = rawRequest("POST", "/api/results", body, 15000, contentType);

    QCOMPARE(reply.status, expectedStatus);
    const QDir uploads(QDir(server.dataDir()).filePath("uploads"));
    // Only result-*.txt files in uploads count as stored sheets.
    const QStringList sheets = uploads.entryList({"result-*.txt"});
    if (storedAnswers.isNull()) {
        QCOMPARE(sheets.size(), 0);
        return;
    }
    QCOMPARE(sheets.size(), 1);
    QFile sheet(uploads.filePath(sheets.first()));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    // The stored student name is expected in the same decoded form as the multipart rows.
    QCOMPARE(sheet.readAll(), "student=张三\nanswers=" + storedAnswers + "\n");
}

QTEST_GUILESS_MAIN(CorvidTest)
#include "tst_corvid.moc"
