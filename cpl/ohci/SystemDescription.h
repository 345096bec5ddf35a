// The facts about this computer that a verbose compatibility report starts with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace fwi
{
struct SystemFacts
{
    std::string osName;        // PRETTY_NAME of os-release, else "Linux"
    std::string kernelRelease; // uname release
    std::string model;         // the DMI product name, else "unknown"
    std::string machine;       // uname machine
    long cpus = 1;             // processors online, at least 1
    std::uint64_t memory_bytes = 0;
};

/** Reads the facts: the model from sysfsRoot + "/class/dmi/id/product_name", the system name
    from osRelease. Any thread. */
SystemFacts readSystemFacts(const std::filesystem::path& sysfsRoot,
                            const std::filesystem::path& osRelease = "/etc/os-release");

/** "OS: " + name + ", kernel " + release + "\n". */
std::string osLine(const SystemFacts& facts);

/** "\nModel: ...\nMachine: ...\nNumber of CPU's: N\nMemory size: M MB\n". */
std::string systemDescription(const SystemFacts& facts);

/** The value of PRETTY_NAME in an os-release text, unquoted; empty when absent. */
std::string prettyNameOf(const std::string& osReleaseText);
} // namespace fwi
