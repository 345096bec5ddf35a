/*
 * Builds a throwaway directory tree that stands in for /sys and removes it with the object. The
 * constructor makes a uniquely named folder holding an empty bus/pci/devices; addPciDevice then
 * turns an attribute map, such as the one ohciController returns, into a device folder by sending
 * each entry through writeFile.
 */
#include "FakeSysfs.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace ohci_test
{
// Vendor and device are given as bare hex and get their "0x" here; revision and the subsystem ids
// must bring their own.
PciAttributes ohciController(const std::string& vendor, const std::string& device, const std::string& revision,
                             const std::string& subsystemVendor, const std::string& subsystemDevice)
{
    return {{"class", "0x0c0010\n"},
            {"vendor", "0x" + vendor + "\n"},
            {"device", "0x" + device + "\n"},
            {"revision", revision + "\n"},
            {"subsystem_vendor", subsystemVendor + "\n"},
            {"subsystem_device", subsystemDevice + "\n"}};
}

FakeSysfs::FakeSysfs()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "olbin-sysfs-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern must be a writable string and holds the
    // real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    folder = pattern;
    std::filesystem::create_directories(folder / "bus" / "pci" / "devices");
}

FakeSysfs::~FakeSysfs()
{
    std::error_code ignored; // a test that failed half-way may have left anything behind
    std::filesystem::remove_all(folder, ignored);
}

void FakeSysfs::addPciDevice(const std::string& name, const PciAttributes& attributes)
{
    for (const auto& [file, content] : attributes)
        writeFile(std::filesystem::path("bus") / "pci" / "devices" / name / file, content);
    // Gives a device without attributes its folder too.
    std::filesystem::create_directories(folder / "bus" / "pci" / "devices" / name);
}

void FakeSysfs::writeFile(const std::filesystem::path& relative, const std::string& content)
{
    const auto path = folder / relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the return.
    std::ofstream(path, std::ios::binary) << content;
}
} // namespace ohci_test
