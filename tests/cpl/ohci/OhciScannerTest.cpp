// The scan of fake sysfs trees and the lookup in the built-in table, read through the report.
#include "FakeSysfs.h"

#include "ohci/BuiltInOhciDatabase.h"
#include "ohci/OhciReport.h"
#include "ohci/OhciScanner.h"

#include <gtest/gtest.h>

namespace
{
using namespace fwi;
using ohci_test::FakeSysfs;
using ohci_test::ohciController;

const std::string header = "\nLooking for OHCI 1394 Host Controllers...\n";
const std::string limitedNote = "This controller has been verified to work with VORL drivers with limited capability. "
                                "On some older motherboards, it may only support a limited number of audio channels.";

// The built-in checks never go online.
OnlineOhciDatabase& offline()
{
    // Any attempt to fetch throws, so a lookup that goes online cannot pass unnoticed as an
    // ordinary miss. The second callback always gives 0. The static makes all tests share one
    // instance.
    static OnlineOhciDatabase database([](const std::string&) -> OhciFetchResult { throw std::logic_error("fetched"); },
                                       [] { return std::int64_t{0}; });
    return database;
}

// Makes a new scanner for each call, so a test may change its tree and ask again. The facts stay
// at their defaults.
std::string builtInReport(const FakeSysfs& tree, bool verbose = false)
{
    OhciScanner scanner(tree.root(), "", offline());
    SystemFacts facts;
    return buildOhciReport(scanner, false, verbose, facts);
}

// Checks the whole report text, line breaks included, so any change of layout fails here. The
// revision is ohciController's default "0x80", printed without its prefix.
TEST(OhciScan, ViaVt6306HasLimitedSupportAndItsNote)
{
    FakeSysfs tree;
    tree.addPciDevice("0000:05:00.0", ohciController("1106", "3040"));
    EXPECT_EQ(builtInReport(tree), header + "\n1:\n  Vendor : (1106) VIA Technologies\n  Chipset: (3040) VT6306"
                                            "\n  Revision: 80\n  Max 1394 Speed Capability: S400"
                                            "\n  Support:  Limited driver support.\n  Notes  :  "
                                       + limitedNote + "\n\nDone.");
}

// sysfs pads ids to four digits, so the file says 0x00cd while the scan yields "cd". The row has
// to be found all the same, which fails if the padded and the short form are compared as plain
// text.
TEST(OhciScan, DeviceIdWithLeadingZerosMatchesItsBuiltInRow)
{
    FakeSysfs tree;
    tree.addPciDevice("0000:03:00.0", ohciController("1033", "00cd", "0x01"));
    OhciScanner scanner(tree.root(), "", offline());
    OHCI1394_DEV_INFO info;
    ASSERT_EQ(scanner.getControllerInfo(0, true, info), ohciInfoFilled);
    EXPECT_EQ(fieldText(info.deviceId), "cd"); // as the scan writes it
    EXPECT_TRUE(info.dbFound);
    EXPECT_EQ(fieldText(info.chipset), "D72870");
    EXPECT_EQ(fieldText(info.vendorName), "NEC Electronics");
    EXPECT_EQ(info.support, ohciLimitedSupport);
    EXPECT_EQ(fieldText(info.notes), "This controller is not compatible with VORL drivers.");
}

TEST(OhciScan, EveryBuiltInRowMatchesAControllerWithItsIds)
{
    const auto rows = builtInOhciDatabase();
    ASSERT_EQ(rows.size(), 59u);
    // Stops before the last row, which ends the table: its vendor id is empty and its support is
    // unknown, as checked after the loop. That leaves 58 of the 59 rows.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE(std::string(row.vendorid) + "/" + row.deviceid);
        // A fresh tree per row keeps the controller at index 0. Two rows with the same ids but a
        // different chipset or support level would fail here, since the same ids can give just one
        // answer.
        FakeSysfs tree;
        tree.addPciDevice("0000:01:00.0", ohciController(row.vendorid, row.deviceid));
        OhciScanner scanner(tree.root(), "", offline());
        OHCI1394_DEV_INFO info;
        ASSERT_EQ(scanner.getControllerInfo(0, true, info), ohciInfoFilled);
        EXPECT_TRUE(info.dbFound);
        EXPECT_EQ(fieldText(info.chipset), row.chipset);
        EXPECT_EQ(info.support, row.support);
    }
    EXPECT_EQ(rows.back().support, ohciSupportUnknown);
    EXPECT_STREQ(rows.back().vendorid, "");
}

TEST(OhciScan, BuiltInTableHoldsTheSupportLevelsItShould)
{
    int counts[3] = {};
    int unqualified = 0;
    // Leaves out the row that ends the table. The four expected counts add up to the same 58: 23 +
    // 12 + 2 + 21. A row added to the table needs this number, one of the counts and the size in
    // the test above changed together.
    for (const auto& row : builtInOhciDatabase().first(58))
    {
        if (row.support >= 0 && row.support <= 2)
            ++counts[row.support];
        else
            ++unqualified;
    }
    EXPECT_EQ(counts[0], 23);
    EXPECT_EQ(counts[1], 12);
    EXPECT_EQ(counts[2], 2);
    EXPECT_EQ(unqualified, 21);
}

// The vendor name can come from the vendor id alone, while the chipset needs both ids and falls
// back to UNKNOWN. With no row for the device there is no Notes line either.
TEST(OhciScan, UnknownDeviceOfAKnownVendorKeepsTheVendorName)
{
    FakeSysfs tree;
    tree.addPciDevice("0000:02:00.0", ohciController("11c1", "5a5a"));
    EXPECT_EQ(builtInReport(tree), header + "\n1:\n  Vendor : (11c1) LSI (Agere, Lucent)\n  Chipset: (5a5a) UNKNOWN"
                                            "\n  Revision: 80\n  Max 1394 Speed Capability: Unknown."
                                            "\n  Support:  No support data available.\n\nDone.");
}

// The devices are added as 07, 00 and 06, and the scan must give 06 before 07: a directory listing
// has no fixed order, so the numbering in the report depends on sorting by name.
TEST(OhciScan, OnlyOhciClassDevicesInNameOrder)
{
    FakeSysfs tree;
    tree.addPciDevice("0000:07:00.0", ohciController("104c", "8024"));
    // Keeps a full set of attributes and changes the class alone, which shows that the class file
    // decides whether a device counts.
    auto notOhci = ohciController("1106", "3044");
    notOhci["class"] = "0x0c0300\n"; // a USB controller
    tree.addPciDevice("0000:00:14.0", notOhci);
    tree.addPciDevice("0000:06:00.0", ohciController("1106", "3403"));
    OhciScanner scanner(tree.root(), "", offline());
    ASSERT_EQ(scanner.controllerCount(), 2);
    OHCI1394_DEV_INFO first;
    OHCI1394_DEV_INFO second;
    scanner.getControllerInfo(0, true, first);
    scanner.getControllerInfo(1, true, second);
    EXPECT_EQ(fieldText(first.deviceId), "3403");
    EXPECT_EQ(fieldText(second.deviceId), "8024");
    OHCI1394_DEV_INFO none;
    // With two controllers the valid indexes are 0 and 1; the first one after them gives
    // ohciInfoPastEnd, which lets a caller loop without asking for the count.
    EXPECT_EQ(scanner.getControllerInfo(2, true, none), ohciInfoPastEnd);
}

// A readable folder without a matching device is not an error: the report has no entries and none
// of the message that the next test expects.
TEST(OhciScan, NoControllerGivesHeaderAndDone)
{
    FakeSysfs tree;
    auto bridge = ohciController("8086", "7605");
    bridge["class"] = "0x060400\n";
    tree.addPciDevice("0000:00:1c.0", bridge);
    EXPECT_EQ(builtInReport(tree), header + "\n\nDone.");
}

TEST(OhciScan, MissingOrUnreadablePciFolderReportsIt)
{
    const std::string registryText =
        "\n\n*** Could not access the Registry. Make sure to run this program with Administrator privileges.\n";
    FakeSysfs missing;
    std::filesystem::remove_all(missing.root() / "bus");
    OhciScanner scanner(missing.root(), "", offline());
    // -1 sets a folder that cannot be read apart from a count of 0 controllers.
    EXPECT_EQ(scanner.scan(), -1);
    EXPECT_EQ(builtInReport(missing), header + registryText + "\n\nDone.");

    // Taking away permissions would not stop root, so a plain file takes the folder's place and
    // the listing fails for every user.
    FakeSysfs notAFolder; // readable by root too
    // The folder made by the constructor has to go first, because a file cannot be opened for
    // writing under the name of an existing folder.
    std::filesystem::remove_all(notAFolder.root() / "bus" / "pci" / "devices");
    notAFolder.writeFile("bus/pci/devices", "not a folder\n");
    EXPECT_EQ(builtInReport(notAFolder), header + registryText + "\n\nDone.");
}

struct JunkCase
{
    const char* name;
    const char* vendorFile; // content of the vendor file; null: no file
    const char* expectedVendorId;
};

// JunkCase stores a bare pointer into this string, so it needs static lifetime: a temporary would
// be gone before the parameterized tests run.
const std::string hugeId(200, '1');

class OhciScanJunk : public testing::TestWithParam<JunkCase>
{
};

// A controller with a bad vendor file is still listed. The device id is checked as well, to show
// that one unreadable attribute leaves the others alone.
TEST_P(OhciScanJunk, UnreadableIdGivesZero)
{
    FakeSysfs tree;
    auto attributes = ohciController("1106", "3040");
    if (GetParam().vendorFile == nullptr)
        attributes.erase("vendor");
    else
        attributes["vendor"] = GetParam().vendorFile;
    tree.addPciDevice("0000:05:00.0", attributes);
    OhciScanner scanner(tree.root(), "", offline());
    OHCI1394_DEV_INFO info;
    ASSERT_EQ(scanner.getControllerInfo(0, true, info), ohciInfoFilled);
    EXPECT_EQ(fieldText(info.vendorId), GetParam().expectedVendorId);
    EXPECT_EQ(fieldText(info.deviceId), "3040");
}

// 0x123456789 needs 33 bits and gives 0, not its lower 32 bits. The last three cases are valid ids
// in unusual forms: a capital prefix and digits, no prefix (still read as hex) and extra zeros.
// The lambda puts the case name into the test name, so names must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, OhciScanJunk,
    testing::Values(JunkCase{"missing", nullptr, "0"}, JunkCase{"empty", "", "0"}, JunkCase{"words", "VIA\n", "0"},
                    JunkCase{"beyond32bits", "0x123456789\n", "0"}, JunkCase{"huge", hugeId.c_str(), "0"},
                    JunkCase{"upperCase", "0X11C1\n", "11c1"}, JunkCase{"noPrefix", "1106", "1106"},
                    JunkCase{"leadingZeros", "0x00001106\n", "1106"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OhciScan, VerboseReportGivesFactsAndDetails)
{
    FakeSysfs tree;
    tree.addPciDevice("0000:05:00.0", ohciController("1106", "3040", "0x46", "0x1849", "0x3040"));
    OhciScanner scanner(tree.root(), "", offline());
    // Facts set by hand keep the expected text the same on every machine. The memory is 16 * 2^30
    // bytes, printed as 16384 MB; the shift needs the 64-bit type because the result does not fit
    // an int.
    SystemFacts facts{"Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64", "Stüdio Rechner", "x86_64", 8,
                      std::uint64_t{16} << 30};
    EXPECT_EQ(buildOhciReport(scanner, false, true, facts),
              "OS: Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64\n"
              "\nModel: Stüdio Rechner\nMachine: x86_64\nNumber of CPU's: 8\nMemory size: 16384 MB\n\n"
                  + header
                  + "\n1:\n  Vendor : (1106) VIA Technologies\n  Chipset: (3040) VT6306\n  Revision: 46"
                    "\n  Details:\n    Subsysten VendorId: 1849\n    Subsystem DeviceId: 3040"
                    "\n    Max # isoch Rx contexts: 8\n    Max # isoch Tx contexts: 8"
                    "\n  Max 1394 Speed Capability: S400\n  Support:  Limited driver support.\n  Notes  :  "
                  + limitedNote + "\n\nDone.");
}

// An id found in no row has no context counts to show. The searched text runs from the last
// subsystem line straight into the speed line, so a context line between them would break the
// match. It also shows that subsystem ids are padded to four digits: 0x0 is printed as 0000.
TEST(OhciScan, UnknownControllerHasNoContextLinesInDetails)
{
    FakeSysfs tree;
    tree.addPciDevice("0000:05:00.0", ohciController("abcd", "1", "0x0", "0x0", "0x0"));
    OhciScanner scanner(tree.root(), "", offline());
    const auto report = buildOhciReport(scanner, false, true, SystemFacts{});
    EXPECT_NE(report.find("\n  Details:\n    Subsysten VendorId: 0000\n    Subsystem DeviceId: 0000\n  Max 1394"),
              std::string::npos)
        << report;
}

TEST(OhciSystemFacts, ReadsModelAndOsName)
{
    FakeSysfs tree;
    tree.writeFile("class/dmi/id/product_name", "ThinkPad T480\n");
    tree.writeFile("etc/os-release", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    const auto facts = readSystemFacts(tree.root(), tree.root() / "etc" / "os-release");
    EXPECT_EQ(facts.model, "ThinkPad T480");
    EXPECT_EQ(facts.osName, "Debian GNU/Linux 12 (bookworm)");
    // The tree has no files for the processor count, memory or machine, so the test can only ask
    // for plausible values.
    EXPECT_GE(facts.cpus, 1);
    EXPECT_GT(facts.memory_bytes, 0u);
    EXPECT_FALSE(facts.machine.empty());

    // An empty tree and a missing os-release file must give fallback texts, not an error.
    FakeSysfs bare;
    const auto fallback = readSystemFacts(bare.root(), bare.root() / "no-os-release");
    EXPECT_EQ(fallback.model, "unknown");
    EXPECT_EQ(fallback.osName, "Linux");
    // rfind with position 0 tests for a prefix; the kernel release after it differs between
    // machines.
    EXPECT_EQ(osLine(fallback).rfind("OS: Linux, kernel ", 0), 0u);
}

// The value may stand in double quotes, in single quotes or bare, and a backslash-escaped quote
// inside it is unescaped. A plain NAME line must not be taken for PRETTY_NAME, so it gives an
// empty string, as empty text does.
TEST(OhciSystemFacts, PrettyNameForms)
{
    EXPECT_EQ(prettyNameOf("PRETTY_NAME=\"Arch Linux\"\n"), "Arch Linux");
    EXPECT_EQ(prettyNameOf("PRETTY_NAME='Fedora 39'\n"), "Fedora 39");
    EXPECT_EQ(prettyNameOf("PRETTY_NAME=Gentoo\n"), "Gentoo");
    EXPECT_EQ(prettyNameOf("PRETTY_NAME=\"Say \\\"hi\\\"\"\n"), "Say \"hi\"");
    EXPECT_EQ(prettyNameOf("NAME=Debian\n"), "");
    EXPECT_EQ(prettyNameOf(""), "");
}
} // namespace
