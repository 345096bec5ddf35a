/*
 * Lets one process own a Unix domain socket and lets later starts send it a request. claim() binds
 * the socket; if the address is taken it connects to the owner, and only after repeated refusals
 * does it remove the socket file and bind again. serve() starts a thread that polls the listener
 * and a wake pipe, checks a peer's user and request, and calls the handler. stop() wakes and joins
 * that thread before it closes the descriptors and removes the socket file, because the thread
 * uses them without a lock.
 */
#include "app/InstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace
{
// Six bytes are sent and expected: sizeof also counts the terminating zero, so both sides use
// sizeof - 1.
constexpr char frontRequest[] = "front\n";
// A peer that connects but never writes its request is dropped after this long.
constexpr int requestTimeoutSeconds = 1;
// A panel that has bound its socket but not yet listens refuses connections for a moment; a
// socket that refuses this often in a row is left over from a panel that ended.
constexpr int refusalsBeforeStale = 5;
constexpr auto refusalPause = std::chrono::milliseconds(20);

bool fillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero: with the 108 bytes Linux provides, 107 is
    // the longest that fits.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

enum class Told
{
    yes,
    refused,
    failed
};

Told tellRunningPanel(const sockaddr_un& address)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Told::failed;
    Told told = Told::failed;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        told = ::send(fd, frontRequest, sizeof(frontRequest) - 1, MSG_NOSIGNAL) == sizeof(frontRequest) - 1
                 ? Told::yes
                 : Told::failed;
    else if (errno == ECONNREFUSED)
        told = Told::refused;
    ::close(fd);
    return told;
}
} // namespace

juce::File InstanceChannel::socketFile(const juce::File& home)
{
    return home.getChildFile(".OlbinFirewire").getChildFile("OlbinFirewireCpl.socket");
}

InstanceChannel::~InstanceChannel()
{
    stop();
}

InstanceChannel::Claim InstanceChannel::claim(const juce::File& socket)
{
    sockaddr_un address;
    const auto wanted = socket.getFullPathName().toStdString();
    if (!fillAddress(wanted, address) || !socket.getParentDirectory().createDirectory())
        return Claim::unavailable;
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return Claim::unavailable;

    int refusals = 0;
    for (;;)
    {
        // The mask makes bind create the socket file without group or other permissions. It
        // applies to the whole process, so it is put back at once.
        const auto oldMask = ::umask(0077);
        const bool bound = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        const int bindError = errno;
        ::umask(oldMask);
        if (bound)
            break;
        Told told = bindError == EADDRINUSE ? tellRunningPanel(address) : Told::failed;
        if (told == Told::yes)
        {
            ::close(listener);
            listener = -1;
            return Claim::alreadyRunning;
        }
        // The first four refusals each wait 20 ms, about 80 ms in all; the fifth removes the file,
        // and binding starts over with a fresh count.
        if (told == Told::refused && ++refusals < refusalsBeforeStale)
        {
            std::this_thread::sleep_for(refusalPause);
            continue;
        }
        if (told == Told::refused)
        {
            ::unlink(address.sun_path);
            refusals = 0;
            continue;
        }
        ::close(listener);
        listener = -1;
        return Claim::unavailable;
    }

    int pipeEnds[2];
    // If the pipe cannot be made, the bound socket file is removed too, or the next start would
    // meet a socket that nobody answers.
    if (::listen(listener, 4) != 0 || ::pipe2(pipeEnds, O_CLOEXEC) != 0)
    {
        ::close(listener);
        listener = -1;
        ::unlink(address.sun_path);
        return Claim::unavailable;
    }
    wakeRead = pipeEnds[0];
    wakeWrite = pipeEnds[1];
    // Set only after full success, so stop() does not remove a socket file that belongs to another
    // process.
    path = wanted;
    return Claim::claimed;
}

void InstanceChannel::serve(std::function<void()> onFront)
{
    if (listener < 0 || thread.joinable())
        return;
    // Stored before the thread starts, so run() can read it without a lock.
    handler = std::move(onFront);
    thread = std::thread([this] { run(); });
}

void InstanceChannel::stop()
{
    if (thread.joinable())
    {
        const char stopByte = 0;
        // The pipe has room for this one byte; the thread ends at once when it reads it.
        [[maybe_unused]] const auto written = ::write(wakeWrite, &stopByte, 1);
        thread.join();
    }
    // Closed only after the join, since the thread polls these descriptors; resetting them to -1
    // and clearing the path makes a second call do nothing.
    for (int* fd : {&listener, &wakeRead, &wakeWrite})
    {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (!path.empty())
        ::unlink(path.c_str());
    path.clear();
}

void InstanceChannel::run()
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
        // Tested before the listener, so a stop request wins over a peer that is waiting.
        if (watched[1].revents != 0)
            return;
        if ((watched[0].revents & POLLIN) == 0)
            continue;
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            continue;
        // The kernel supplies the peer's user id, so it does not depend on anything the peer
        // writes.
        ucred credentials{};
        socklen_t size = sizeof(credentials);
        const bool sameUser = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
                           && credentials.uid == ::getuid();
        timeval limit{requestTimeoutSeconds, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        char request[sizeof(frontRequest) - 1] = {};
        // MSG_WAITALL collects a request that arrives in pieces; a timeout or early close gives a
        // shorter count, and the peer is ignored.
        const bool asked = sameUser && ::recv(peer, request, sizeof(request), MSG_WAITALL) == sizeof(request)
                        && std::memcmp(request, frontRequest, sizeof(request)) == 0;
        ::close(peer);
        if (asked)
            handler();
    }
}
