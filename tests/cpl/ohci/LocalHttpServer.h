// A small HTTP server on 127.0.0.1 for the online database tests: one thread, a handler per
// request path, and a count of the requests it answered.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ohci_test
{
struct HttpResponse
{
    int status = 200;
    std::string body;
    std::string location; // sent as a Location header when not empty
    bool neverAnswer = false; // keep the connection open and send nothing
    bool withoutLength = false; // no Content-Length: the body ends when the connection closes
};

/** Listens on 127.0.0.1 at a free port from construction until destruction. The handler runs on
    the server's thread. */
class LocalHttpServer
{
public:
    using Handler = std::function<HttpResponse(const std::string& path)>;

    explicit LocalHttpServer(Handler handler);
    ~LocalHttpServer();

    int port() const noexcept { return listenPort; }
    std::string host() const { return "127.0.0.1:" + std::to_string(listenPort); }
    int requests() const noexcept { return requestCount.load(); }
    std::vector<std::string> paths() const;

    /** A port on 127.0.0.1 where nothing listens (bound, then closed). */
    static int unusedPort();

private:
    void run();
    void answer(int connection);

    Handler handler;
    int listener = -1;
    int listenPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> requestCount{0};
    mutable std::mutex pathsLock; // guards requestPaths
    std::vector<std::string> requestPaths;
    std::vector<int> heldConnections; // server thread only
    std::thread thread;
};
} // namespace ohci_test
