// The lsbom and pkgutil stand-ins the uninstaller runs, as programs on a scratch folder.
#include "ProgramProcess.h"
#include "ScratchFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace olbin::uninstaller::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kLsbom = OLBIN_LSBOM_BINARY;
const std::string kPkgutil = OLBIN_PKGUTIL_BINARY;

// Leaves the input, environment and user of the options unset, so a tool reads /dev/null and runs
// as the test's own user.
ProgramRun run_tool(const std::string& tool, std::vector<std::string> arguments) {
    ProgramOptions options;
    options.arguments = std::move(arguments);
    return run_program(tool, options);
}

TEST(Lsbom, PrintsTheBillOfMaterialsLineByLine) {
    ScratchFolder scratch;
    // The last line has no newline here but gets one in the expected output; blanks and quotes
    // must come through unchanged.
    const std::string bom = scratch.file("Archive.bom", ".\n./Library\n./Library/With blank 'q'");

    const ProgramRun run = run_tool(kLsbom, {"-s", bom});

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, ".\n./Library\n./Library/With blank 'q'\n");
}

TEST(Lsbom, AnUnreadableFileExitsOneNamingIt) {
    ScratchFolder scratch;
    // Two ways to fail: a path that does not exist, and a folder, which exists but cannot be read
    // as a file.
    for (const std::string& bom : {scratch.path() + "/missing.bom", scratch.folder("folder")}) {
        const ProgramRun run = run_tool(kLsbom, {"-s", bom});
        EXPECT_EQ(run.exit_status, 1) << bom;
        EXPECT_THAT(run.err, HasSubstr(bom));
        EXPECT_THAT(run.out, IsEmpty());
    }
}

TEST(Lsbom, AnyOtherUsageExitsTwo) {
    ScratchFolder scratch;
    const std::string bom = scratch.file("Archive.bom", "./x\n");
    // In order: no arguments, the file without -s, -s without a file, an unknown option, and one
    // file too many.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {bom}, {"-s"}, {"-l", bom}, {"-s", bom, bom}}) {
        const ProgramRun run = run_tool(kLsbom, arguments);
        EXPECT_EQ(run.exit_status, 2) << ::testing::PrintToString(arguments);
        EXPECT_THAT(run.out, IsEmpty());
    }
}

// A scratch volume with two complete packages, each a .plist and a .bom of the same name, plus two
// entries that must not count as packages. Tests may change it freely, since the fixture is built
// anew for each of them.
class Pkgutil : public ::testing::Test {
protected:
    Pkgutil() : volume(scratch.folder("volume")) {
        scratch.file("volume/var/db/receipts/OlbinFirewire.driver.plist");
        scratch.file("volume/var/db/receipts/OlbinFirewire.driver.bom", "usr/lib/a\nusr/lib/b");
        scratch.file("volume/var/db/receipts/com.example.a.plist");
        scratch.file("volume/var/db/receipts/com.example.a.bom", "opt/a\n");
        // Neither is a package: no ".plist", or hidden.
        scratch.file("volume/var/db/receipts/com.example.bomonly.bom", "opt/b\n");
        scratch.file("volume/var/db/receipts/.hidden.plist");
    }

    ProgramRun pkgutil(std::vector<std::string> arguments) {
        // Goes in front of the arguments, so that each call works on the scratch volume and not on
        // the default one.
        arguments.insert(arguments.begin(), {"--volume", volume});
        return run_tool(kPkgutil, std::move(arguments));
    }

    // Must stay declared before volume: members are initialised in this order, and the constructor
    // makes volume from scratch.
    ScratchFolder scratch;
    std::string volume;
};

TEST_F(Pkgutil, ListsTheInstalledPackagesSorted) {
    const ProgramRun run = pkgutil({"--packages"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // The order is by byte value, where capitals come before small letters, so
    // "OlbinFirewire.driver" precedes "com.example.a".
    EXPECT_THAT(lines_of(run.out), ElementsAre("OlbinFirewire.driver", "com.example.a"));
}

TEST_F(Pkgutil, AVolumeWithoutADatabaseHasNoPackages) {
    // Calls run_tool directly, because the helper would name the filled volume. A folder without
    // receipts is an empty list, not an error.
    const ProgramRun run = run_tool(kPkgutil, {"--volume", scratch.folder("empty"), "--packages"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_THAT(run.out, IsEmpty());
}

TEST_F(Pkgutil, PrintsAPackagesFiles) {
    const ProgramRun run = pkgutil({"--files", "OlbinFirewire.driver"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // As with lsbom, the stored text lacks the final newline and the output has it.
    EXPECT_EQ(run.out, "usr/lib/a\nusr/lib/b\n");
}

TEST_F(Pkgutil, ForgetDeletesBothFilesOfThePackageOnly) {
    const ProgramRun run = pkgutil({"--forget", "OlbinFirewire.driver"});

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_FALSE(scratch.exists("volume/var/db/receipts/OlbinFirewire.driver.plist"));
    EXPECT_FALSE(scratch.exists("volume/var/db/receipts/OlbinFirewire.driver.bom"));
    EXPECT_TRUE(scratch.exists("volume/var/db/receipts/com.example.a.bom"));
    EXPECT_THAT(lines_of(pkgutil({"--packages"}).out), ElementsAre("com.example.a"));
    // With its receipt gone the package is unknown, so forgetting it a second time fails with 1.
    EXPECT_EQ(pkgutil({"--forget", "OlbinFirewire.driver"}).exit_status, 1);
}

// This id has a .bom but no .plist. The .plist alone decides whether a package is known, so both
// options must refuse it, and --forget must leave the stray .bom alone.
TEST_F(Pkgutil, AnUnknownPackageExitsOne) {
    for (const char* option : {"--files", "--forget"}) {
        const ProgramRun run = pkgutil({option, "com.example.bomonly"});
        EXPECT_EQ(run.exit_status, 1) << option;
        EXPECT_THAT(run.err, HasSubstr("No receipt for 'com.example.bomonly'"));
    }
    EXPECT_TRUE(scratch.exists("volume/var/db/receipts/com.example.bomonly.bom"));
}

TEST_F(Pkgutil, RefusesIdsThatCouldLeaveTheReceiptsFolder) {
    // These files lie one level above the receipts, exactly where "../OlbinFirewire" would lead.
    // Without them a wrongly accepted id could go unnoticed for lack of anything to print or
    // delete.
    scratch.file("volume/var/db/OlbinFirewire.plist");
    scratch.file("volume/var/db/OlbinFirewire.bom");
    const std::vector<std::string> before = scratch.snapshot();
    for (const char* id : {"../OlbinFirewire", "a/b", ".hidden", "..", ""}) {
        for (const char* option : {"--files", "--forget"}) {
            const ProgramRun run = pkgutil({option, id});
            // A malformed id counts as wrong usage and gives 2, unlike a well-formed but unknown
            // one, which gives 1.
            EXPECT_EQ(run.exit_status, 2) << option << " " << id;
            EXPECT_THAT(run.out, IsEmpty());
        }
    }
    // Compares the whole scratch folder, so a deletion anywhere in it would show, not just one of
    // the two files above.
    EXPECT_EQ(scratch.snapshot(), before);
}

TEST_F(Pkgutil, ABadUsageExitsTwo) {
    // Covers a missing operation, a repeated one, options without their value, an unknown option
    // and two operations at once.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {},
             {"--packages", "--packages"},
             {"--files"},
             {"--forget"},
             {"--list"},
             {"--packages", "--forget", "OlbinFirewire.driver"}}) {
        EXPECT_EQ(pkgutil(arguments).exit_status, 2) << ::testing::PrintToString(arguments);
    }
    // Needs run_tool as well, since the helper supplies a value for --volume each time.
    EXPECT_EQ(run_tool(kPkgutil, {"--volume"}).exit_status, 2);
    // The last case above names a real package after --forget; a refused command line must not
    // have carried out that half.
    EXPECT_TRUE(scratch.exists("volume/var/db/receipts/OlbinFirewire.driver.plist"));
}

} // namespace
} // namespace olbin::uninstaller::testing
