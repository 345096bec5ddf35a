// The system version as Gestalt packs it, from the root's SystemVersion.plist.
#include "uninstaller/SystemVersion.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>
#include <ostream>

namespace olbin::uninstaller::testing {
namespace {

// One version text with the result expected from packing it; a text that is refused gives error -1
// and version 0.
struct PackCase {
    const char* name;
    const char* text;
    int error;
    long version;
};

void PrintTo(const PackCase& c, std::ostream* os) {
    *os << c.name;
}

class SystemVersionPack : public ::testing::TestWithParam<PackCase> {};

// Checks the packing on its own, with no file involved.
TEST_P(SystemVersionPack, PacksEachPartAsGestaltDoes) {
    const PackCase& c = GetParam();
    const SystemVersion packed = pack_system_version(c.text);
    EXPECT_EQ(packed.error, c.error);
    EXPECT_EQ(packed.version, c.version);
}

// The major number's decimal digits become the two upper hex digits, and minor and bug fix take
// one hex digit each, so "10.6.8" gives 0x1068. A part above 9 is capped: in "10.14.6" the 14
// becomes 9, giving 0x1096. A missing bug fix counts as 0, but a missing minor, a fourth part, or
// a part that is empty or not purely digits is an error.
INSTANTIATE_TEST_SUITE_P(Texts, SystemVersionPack,
                         ::testing::Values(PackCase{"SnowLeopard", "10.6.8", 0, 0x1068},
                                           PackCase{"NoBugFix", "10.5", 0, 0x1050},
                                           PackCase{"MinorCappedAtNine", "10.14.6", 0, 0x1096},
                                           PackCase{"BugFixCappedAtNine", "10.4.11", 0, 0x1049},
                                           PackCase{"LaterMajor", "11.2.3", 0, 0x1123},
                                           PackCase{"MajorOnly", "10", -1, 0},
                                           PackCase{"FourParts", "10.6.8.1", -1, 0},
                                           PackCase{"Letters", "10.6.8b", -1, 0},
                                           PackCase{"EmptyPart", "10..8", -1, 0},
                                           PackCase{"Negative", "10.-6", -1, 0},
                                           PackCase{"Huge", "10.99999999999999999999", -1, 0},
                                           PackCase{"Empty", "", -1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Wraps `dict` in a complete property list. The closing tag follows directly, so `dict` should end
// with its own line break.
std::string plist(const std::string& dict) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           dict + "</dict>\n</plist>\n";
}

struct FileCase {
    const char* name;
    // The file's content; nullptr for no file.
    const char* content;
    int error;
    long version;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture adds nothing; each test builds its own scratch folder, so no file is left over from
// another case.
class SystemVersionFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(SystemVersionFile, IsReadFromProductVersion) {
    const FileCase& c = GetParam();
    ScratchFolder scratch;
    const std::string root = scratch.folder("volume");
    if (c.content != nullptr) {
        scratch.file("volume/System/Library/CoreServices/SystemVersion.plist", c.content);
    }
    // The root exists in every case, so the Missing case tests an absent file and not an absent
    // root.
    const SystemVersion read = read_system_version(root);
    EXPECT_EQ(read.error, c.error);
    EXPECT_EQ(read.version, c.version);
}

// The cases keep only the pointers from c_str(), so these strings must live at namespace scope
// until the tests have run.
const std::string kSnowLeopard =
    plist("  <key>ProductBuildVersion</key>\n  <string>10K549</string>\n"
          "  <key>ProductName</key>\n  <string>Mac OS X</string>\n"
          "  <key>ProductVersion</key>\n  <string>10.6.8</string>\n");
const std::string kNoVersion = plist("  <key>ProductName</key>\n  <string>Mac OS X</string>\n");
// The right key, but its value is a <real> element; only a <string> is accepted.
const std::string kVersionNotAString = plist("  <key>ProductVersion</key>\n  <real>10.6</real>\n");
// Here "ProductVersion" is a value and not a key, which a plain text search would mistake for one.
const std::string kVersionAsValue =
    plist("  <key>ProductName</key>\n  <string>ProductVersion</string>\n");

// NotAPlist holds a dictionary that would otherwise give 10.6.8, so the outer element alone
// decides. Truncated stops inside the tag that opens the value.
INSTANTIATE_TEST_SUITE_P(
    Files, SystemVersionFile,
    ::testing::Values(FileCase{"SnowLeopard", kSnowLeopard.c_str(), 0, 0x1068},
                      FileCase{"Missing", nullptr, -1, 0},
                      FileCase{"NotXml", "ProductVersion = 10.6.8\n", -1, 0},
                      FileCase{"Truncated", "<plist><dict><key>ProductVersion</key><str", -1, 0},
                      FileCase{"NoProductVersion", kNoVersion.c_str(), -1, 0},
                      FileCase{"ProductVersionNotAString", kVersionNotAString.c_str(), -1, 0},
                      FileCase{"KeyNameOnlyAsAValue", kVersionAsValue.c_str(), -1, 0},
                      FileCase{"NotAPlist",
                               "<html><dict><key>ProductVersion</key>"
                               "<string>10.6.8</string></dict></html>",
                               -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace olbin::uninstaller::testing
