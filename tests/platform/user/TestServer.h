// A simulated computer in real mode serving the socket in a fresh temporary directory, with
// one SocketTestService published (name "socket-test"), a FireWire backend of plain memory
// and a simulator control that records what it was asked. The header stays free of kernel
// headers so client-side test code can include the user library beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace olbin::sim::test {

inline constexpr uint64_t kTestGuid = 0x00A0B1C2D3E4F501ull;
inline constexpr uint64_t kOtherGuid = 0x00A0B1C2D3E4F502ull;

class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    const std::string& path() const;
    const std::string& directory() const;

    // clientClose calls the test service's user clients have had.
    int client_closes() const;
    uint64_t malformed_clients() const;
    uint64_t refused_peers() const;
    size_t active_clients() const;

    // The test service's shared memory of `type` (0 or 1), as the kernel sees it.
    uint8_t* kernel_memory(unsigned type) const;

    // Publishes another SocketTestService named `name`; terminates it again.
    void publish_service(const std::string& name);
    void terminate_service(const std::string& name);

    // FireWire device memory (registers of kTestGuid and kOtherGuid, 4 KiB each from offset 0).
    std::vector<uint8_t>& firewire_memory(uint64_t guid);
    // Simulator control requests received, one line each ("plug PATH", "unplug GUID", ...).
    std::vector<std::string> control_log() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Waits up to `limit_ms` of wall time for `condition`.
bool eventually(const std::function<bool()>& condition, int limit_ms = 5000);

} // namespace olbin::sim::test
