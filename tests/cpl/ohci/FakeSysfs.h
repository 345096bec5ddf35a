// A sysfs tree in a temporary folder: PCI device folders with the attribute files the OHCI
// scanner reads.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace ohci_test
{
/** One PCI function's attribute files: name -> content (written as given, e.g. "0x1106\n"). */
using PciAttributes = std::map<std::string, std::string>;

/** An OHCI controller's attributes as the kernel writes them. */
PciAttributes ohciController(const std::string& vendor, const std::string& device, const std::string& revision = "0x80",
                             const std::string& subsystemVendor = "0x1043", const std::string& subsystemDevice = "0x81fe");

class FakeSysfs
{
public:
    FakeSysfs();
    ~FakeSysfs();

    const std::filesystem::path& root() const noexcept { return folder; }

    /** Adds bus/pci/devices/<name> with the given attribute files. */
    void addPciDevice(const std::string& name, const PciAttributes& attributes);

    /** Writes root/<relative> (folders made as needed). */
    void writeFile(const std::filesystem::path& relative, const std::string& content);

private:
    std::filesystem::path folder;
};
} // namespace ohci_test
