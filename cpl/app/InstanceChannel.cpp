#include "app/InstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{
constexpr char frontRequest[] = "front\n";
// A peer that connects but never writes its request is dropped after this long.
constexpr int requestTimeoutMs = 1000;

bool fillAddress(const juce::File& socket, sockaddr_un& address)
{
    const auto path = socket.getFullPathName().toStdString();
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}
} // namespace

juce::File InstanceChannel::socketFile(const juce::File& home)
{
    return home.getChildFile(".OlbinFirewire").getChildFile("OlbinFirewireCpl.socket");
}

bool InstanceChannel::tellRunningInstance(const juce::File& socket)
{
    sockaddr_un address;
    if (!fillAddress(socket, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool told = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        told = ::send(fd, frontRequest, sizeof(frontRequest) - 1, MSG_NOSIGNAL) == sizeof(frontRequest) - 1;
    ::close(fd);
    return told;
}

InstanceChannel::~InstanceChannel()
{
    if (thread.joinable())
    {
        const char stop = 0;
        // The pipe has room for this one byte; the thread ends at once when it reads it.
        [[maybe_unused]] const auto written = ::write(wakeWrite, &stop, 1);
        thread.join();
    }
    for (int fd : {listener, wakeRead, wakeWrite})
        if (fd >= 0)
            ::close(fd);
    if (listener >= 0)
        ::unlink(path.getFullPathName().toRawUTF8());
}

bool InstanceChannel::listen(const juce::File& socket, std::function<void()> onFront)
{
    sockaddr_un address;
    if (!fillAddress(socket, address) || !socket.getParentDirectory().createDirectory())
        return false;
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    // Nobody answered on this path (the caller asked first), so a file left there is stale.
    ::unlink(address.sun_path);
    const auto oldMask = ::umask(0077);
    const bool bound = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::umask(oldMask);
    int pipeEnds[2];
    if (!bound || ::listen(listener, 4) != 0 || ::pipe2(pipeEnds, O_CLOEXEC) != 0)
    {
        ::close(listener);
        listener = -1;
        return false;
    }
    wakeRead = pipeEnds[0];
    wakeWrite = pipeEnds[1];
    path = socket;
    handler = std::move(onFront);
    thread = std::thread([this] { serve(); });
    return true;
}

void InstanceChannel::serve()
{
    for (;;)
    {
        pollfd watched[2] = {{listener, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[1].revents != 0)
            return;
        if ((watched[0].revents & POLLIN) == 0)
            continue;
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            continue;
        ucred credentials{};
        socklen_t size = sizeof(credentials);
        const bool sameUser = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
                           && credentials.uid == ::getuid();
        timeval limit{requestTimeoutMs / 1000, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        char request[sizeof(frontRequest) - 1] = {};
        const bool asked = sameUser && ::recv(peer, request, sizeof(request), MSG_WAITALL) == sizeof(request)
                        && std::memcmp(request, frontRequest, sizeof(request)) == 0;
        ::close(peer);
        if (asked)
            handler();
    }
}
