/*
 * Brings up a simulated device and the device model on it, so that a benchmark gets a ready bus or
 * an error text. The constructor goes step by step from folder to server to model and returns at
 * the first failure. The destructor therefore checks each part before it undoes it.
 */
#include "bench/ModelDOnSimHost.h"

#include "mixer/EapProperties.h"
#include "pal/base_lock.h"
#include "tests/MessageLoop.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>

namespace olbin::bench {

ModelDOnSimHost::ModelDOnSimHost()
{
    char pattern[] = "/tmp/olbin-mixer-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        failure = "no temporary folder";
        return;
    }
    root = pattern;
    // The variables are set before the server and the model are created, so both start under this
    // environment.
    const std::string socket = root + "/simhost.sock";
    ::setenv("OLBIN_SIMHOST_SOCKET", socket.c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    simhost = std::make_unique<olbin::integration::ChildProcess>(
        std::vector<std::string>{OLBIN_SIMHOST_BIN, "--config", OLBIN_MIXER_CONFIG, "--serve"});
    if (!simhost->read_line(std::chrono::seconds(30))) {
        failure = "olbin-simhost did not start serving";
        return;
    }
    // The driver reads the devices' flags shortly after it lists them; the model reads the EAP
    // area once they are there.
    juce::Thread::sleep(2000);
    system = new TheSystem;
    system->create();
    const bool found = olbin::test::pump_until(
        [&] {
            // The guard is taken anew for each poll, not held for the whole 20 seconds.
            pelm::vorl::base_guard hold(&pelm::vorl::s_root_base);
            if (system->m_buses.empty())
                return false;
            firstBus = system->m_buses.front().get();
            const auto device = firstBus->find_device(kModelD);
            return device && device->m_supported;
        },
        20000);
    if (!found)
        failure = "the Model D's EAP area did not open";
}

ModelDOnSimHost::~ModelDOnSimHost()
{
    delete EapProperties::getInstance();
    if (!system.empty()) {
        // The model closes while the server it talks to is still running.
        system->close_all();
        system.reset();
    }
    if (simhost)
        simhost->stop(SIGTERM, std::chrono::seconds(10));
    if (!root.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
}

}  // namespace olbin::bench
