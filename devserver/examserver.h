#pragma once

#include "examstore.h"
#include "serveroptions.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

// An HTTP server that may serve a listening socket its parent holds across the server's restarts.
// Such a socket is left listening when the server stops: connections that arrive meanwhile wait in
// its queue for the next server, and no other program can take the port.
class SharedListenerServer : public httplib::Server
{
public:
    void adopt(int listener);
    void stop();

private:
    bool adopted = false;
};

// The stand-in exam server: the demo exam application, its small API, and the two proxy
// endpoints the client polls, each misbehaving as the options say.
class ExamServer
{
public:
    ExamServer(ServerOptions options, ExamStore& store, std::string webRoot);

    // Binds 127.0.0.1:port; false when the port is taken.
    bool bind(int port);
    // Serves a listening socket handed down by the service that holds the port.
    void adopt(int listener);
    // Serves until stop().
    void serve();
    // Safe from any thread; also releases replies that are being withheld.
    void stop();

private:
    void installRoutes();
    void logRequest(const httplib::Request& request);
    void replyConnect(httplib::Response& response);
    void replyConfig(httplib::Response& response);
    void reply(const EndpointBehaviour& behaviour, const std::string& json, httplib::Response& response);
    void withholdReply();
    std::string countsJson();
    void submitResult(const httplib::Request& request, httplib::Response& response);

    ServerOptions options;
    ExamStore& store;
    std::string webRoot;
    SharedListenerServer http;

    std::atomic<int> connectRequests{0};
    std::mutex logMutex;
    std::ofstream requestLog;
    std::mutex stopMutex;
    std::condition_variable stopped;
    bool stopping = false;
};
