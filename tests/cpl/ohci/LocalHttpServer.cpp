/*
 * Serves canned HTTP replies on the loopback address from a thread of its own. The constructor
 * binds and listens, then starts run(), which takes one connection at a time and passes it to
 * answer(); that reads the request head, records the path, asks the handler and writes the reply.
 * The stop flag and the counter are atomic and the path list has a lock, while the held
 * connections belong to the server thread until the destructor has joined it.
 */
#include "LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace ohci_test
{
namespace
{
constexpr int pollInterval_ms = 20;
constexpr std::size_t requestLimit_bytes = 16384;

int bindLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind failed");
    // The address was bound with port 0, which lets the kernel pick a free one; getsockname tells
    // which.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

void sendAll(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size())
    {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the test process.
        const auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return; // the client gave up (a body over its cap)
        sent += static_cast<std::size_t>(n);
    }
}
} // namespace

LocalHttpServer::LocalHttpServer(Handler handler_) : handler(std::move(handler_))
{
    listener = bindLoopback(listenPort);
    ::listen(listener, 16);
    // Started last, when the socket already listens and the port is known.
    thread = std::thread([this] { run(); });
}

LocalHttpServer::~LocalHttpServer()
{
    stopping = true;
    // The join comes before the closes: the thread may still be using the listener or adding to
    // heldConnections. It sees the flag after at most one poll interval, unless a handler or a
    // send is still busy.
    thread.join();
    for (const int fd : heldConnections)
        ::close(fd);
    ::close(listener);
}

int LocalHttpServer::unusedPort()
{
    int port = 0;
    const int fd = bindLoopback(port);
    ::close(fd);
    return port;
}

std::vector<std::string> LocalHttpServer::paths() const
{
    std::lock_guard<std::mutex> guard(pathsLock);
    return requestPaths;
}

void LocalHttpServer::run()
{
    while (!stopping)
    {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, pollInterval_ms) <= 0)
            continue;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            answer(connection);
    }
}

void LocalHttpServer::answer(int connection)
{
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < requestLimit_bytes && !stopping)
    {
        pollfd waiting{connection, POLLIN, 0};
        if (::poll(&waiting, 1, pollInterval_ms) <= 0)
            continue;
        const auto n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // The path lies between the first two spaces: "GET /a HTTP/1.1" has them at 3 and 6, so
    // substr(4, 2) gives "/a". A request without two spaces gives an empty path.
    const auto firstSpace = request.find(' ');
    const auto secondSpace = request.find(' ', firstSpace + 1);
    const std::string path = firstSpace == std::string::npos || secondSpace == std::string::npos
                                 ? std::string()
                                 : request.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    // Counted and recorded before the handler runs, so requests that are never answered show up as
    // well.
    ++requestCount;
    {
        std::lock_guard<std::mutex> guard(pathsLock);
        requestPaths.push_back(path);
    }

    const HttpResponse response = handler(path);
    if (response.neverAnswer)
    {
        heldConnections.push_back(connection);
        return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Test\r\n";
    if (!response.withoutLength)
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (!response.location.empty())
        head += "Location: " + response.location + "\r\n";
    head += "Content-Type: text/xml\r\nConnection: close\r\n\r\n";
    sendAll(connection, head + response.body);
    ::shutdown(connection, SHUT_WR);
    ::close(connection);
}
} // namespace ohci_test
