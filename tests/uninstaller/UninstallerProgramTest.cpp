// The real program with the real stand-ins and find, on a fake root in a fresh scratch folder,
// with sentinels beside the root and behind links, and a fake elevation program that records
// its arguments and runs the rest as the calling user. When the tests run as root the program
// runs as "nobody" (who owns the scratch folder), except in the one test of a run as root.
//
// Every listed path that should be refused leads to a sentinel inside the scratch folder, so a
// removal that got past the checks would still stay inside it.
#include "ProgramProcess.h"
#include "ScratchFolder.h"
#include "uninstaller/ProductNames.h"

#include <algorithm>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace olbin::uninstaller::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string P = "Olbin Firewire IO Uninstaller:";
const std::string kProgram = reachable_program(OLBIN_UNINSTALLER_BINARY);
// The folder of this program also serves as the expected folder of lsbom in the log, so both tools
// are expected side by side.
const std::string kPkgutil = reachable_program(OLBIN_PKGUTIL_BINARY);

// The smallest content that yields a version; it packs to 0x1068, the value in the first expected
// log line.
const char* kSystemVersion =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict><key>ProductVersion</key><string>10.6.8</string></dict>"
    "</plist>\n";

// Builds the same root for each test. A test may change the layout, then calls hand_over(), takes
// a snapshot with files(), runs the program and compares the files, the log and the elevation
// calls with what it expects.
class UninstallerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        user = unprivileged_user();
        root = scratch.guarded_root(scratch.folder("volume"));
        scratch.file("volume/System/Library/CoreServices/SystemVersion.plist", kSystemVersion);
        // What the product installed, and what shares its folders.
        scratch.file("volume/Library/Extensions/OlbinFirewire.kext/Contents/Info.plist", "kext");
        // Shares its folder with the product. The receipt also lists "./Library/Extensions"
        // itself; if that line were obeyed, this file would vanish.
        scratch.file("volume/Library/Extensions/Other.kext/Contents/Info.plist", "other");
        scratch.file("volume/Applications/OlbinFirewireCpl.app/Contents/Info.plist", "app");
        scratch.file("volume/usr/local/lib/libOlbinFirewire.so", "so");
        scratch.file("volume/usr/local/lib/libother.so", "other");
        // Sentinels the records point at through "..", beside the root and behind links.
        scratch.file("volume/keep/sentinel", "keep");
        // The target of the line with three ".." parts: from Library/OlbinFirewire they climb to
        // Library, to the root and then to the scratch folder. Its last part holds the product
        // word, so the name alone would not get it refused.
        scratch.file("beside/OlbinFirewire.kext", "beside");
        scratch.file("outside/OlbinFirewire.data", "outside");
        scratch.file("outside/OlbinFirewireTarget/file", "target");
        scratch.file("outside/etc/OlbinFirewire.conf", "conf");
        // A link in the middle of a listed path: OlbinFirewire.data below it really lies in the
        // outside folder and must survive.
        scratch.link("volume/Library/OlbinFirewireLinked", scratch.path() + "/outside");
        // A link that is listed itself. The link goes, while the folder it points to and the file
        // in there stay.
        scratch.link("volume/Library/OlbinFirewireShortcut",
                     scratch.path() + "/outside/OlbinFirewireTarget");
        // The same trap for the package record, this time with a link whose own name lacks the
        // product word.
        scratch.link("volume/opt/link", scratch.path() + "/outside/etc");
        // The records.
        scratch.file("volume/Library/Receipts/OlbinFirewire.pkg/Contents/Archive.bom",
                     "./Library/Extensions/OlbinFirewire.kext\n"
                     "./Applications/OlbinFirewireCpl.app\n"
                     "./Library/Extensions\n"
                     "./Library/OlbinFirewire/../../keep/sentinel\n"
                     "./Library/OlbinFirewire/../../../beside/OlbinFirewire.kext\n"
                     "./Library/OlbinFirewireLinked/OlbinFirewire.data\n"
                     "./Library/OlbinFirewireShortcut\n");
        // Does not match the name pattern given to find, so neither this receipt nor the file it
        // lists may be touched.
        scratch.file("volume/Library/Receipts/Other.pkg/Contents/Archive.bom",
                     "./Library/Extensions/Other.kext\n");
        // The package is known by this file name without its extension, OlbinFirewire.driver. Both
        // files of the pair are expected to be gone once the package has been forgotten.
        scratch.file("volume/var/db/receipts/OlbinFirewire.driver.plist");
        scratch.file("volume/var/db/receipts/OlbinFirewire.driver.bom",
                     "usr/local/lib/libOlbinFirewire.so\nopt/link/OlbinFirewire.conf\n");
        scratch.file("volume/var/db/receipts/com.example.other.plist");
        scratch.file("volume/var/db/receipts/com.example.other.bom", "usr/local/lib/libother.so\n");
        // The fake elevation program.
        elevation_log = scratch.path() + "/elevation/log";
        // Appends its arguments as one line to the log, drops a leading "-n" and becomes the
        // remaining command, so the uninstaller sees that command's own exit status. A call with
        // "-n true" is logged as such and succeeds.
        elevate = scratch.file("elevation/elevate", "#!/bin/sh\n"
                                                    "printf '%s\\n' \"$*\" >> '" +
                                                        elevation_log +
                                                        "'\n"
                                                        "if [ \"$1\" = -n ]; then shift; fi\n"
                                                        "exec \"$@\"\n");
        ::chmod(elevate.c_str(), 0755);
    }

    // Hands the scratch folder to the user the program runs as; call when the layout is done.
    void hand_over() {
        // With no separate user the program runs as the caller, who owns the files already.
        if (user) {
            scratch.hand_to(user->uid, user->gid);
        }
    }

    // An empty `input` stands for no input at all, and an empty `as` leaves the program running as
    // the calling user. `elevation` is the program it is told to use for gaining rights.
    ProgramRun uninstall(std::optional<std::string> input, std::optional<ProgramUser> as,
                         const std::string& elevation) {
        ProgramOptions options;
        // Checks the root again for each run, so a root that a test had changed or replaced by a
        // link would throw here before the program starts.
        options.arguments = {"--root", scratch.guarded_root(root)};
        options.input = std::move(input);
        options.environment = {{"OLBIN_UNINSTALL_ELEVATE", elevation}};
        options.user = as;
        return run_program(kProgram, options);
    }
    ProgramRun uninstall_as_user(std::optional<std::string> input = "Yes\n") {
        return uninstall(std::move(input), user, elevate);
    }

    // Everything in the scratch folder but the elevation program's log.
    std::vector<std::string> files() const {
        std::vector<std::string> entries = scratch.snapshot();
        // The log is written during the run, so with it the snapshots before and after would
        // differ even if nothing else had changed. The elevation script itself stays in the list.
        entries.erase(
            std::remove_if(entries.begin(), entries.end(),
                           [](const std::string& e) { return e.rfind("/elevation/log", 0) == 0; }),
            entries.end());
        return entries;
    }
    std::vector<std::string> elevations() const {
        std::ifstream in(elevation_log);
        std::ostringstream text;
        text << in.rdbuf();
        return lines_of(text.str());
    }

    // Drops each entry that is one of the `removed` paths or lies below it, which turns a snapshot
    // from before a run into the one expected after it.
    static std::vector<std::string> without(std::vector<std::string> entries,
                                            const std::vector<std::string>& removed) {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::string& entry) {
                                         for (const std::string& prefix : removed) {
                                             // A snapshot entry is a path followed by "/" for a
                                             // folder, " = " and content for a file, or " -> " and
                                             // target for a link. The character behind the prefix
                                             // must therefore be a slash or a blank;
                                             // "OlbinFirewire.pkg" does not match an entry for
                                             // "OlbinFirewire.pkg2".
                                             const bool under = entry.rfind(prefix, 0) == 0 &&
                                                                (entry.size() == prefix.size() ||
                                                                 entry[prefix.size()] == '/' ||
                                                                 entry[prefix.size()] == ' ');
                                             if (under) {
                                                 return true;
                                             }
                                         }
                                         return false;
                                     }),
                      entries.end());
        return entries;
    }

    // The complete error output of a full removal, in order: first the receipts found by find,
    // then the packages known to pkgutil. A refused path appears as it was listed, with its ".."
    // parts. The line "./Library/Extensions" leaves no trace, since it does not name the product.
    std::vector<std::string> expected_log() const {
        const std::string receipt = root + "/Library/Receipts/OlbinFirewire.pkg";
        // Cuts off the last part: "/x/bin/pkgutil" gives "/x/bin".
        const std::string tools = kPkgutil.substr(0, kPkgutil.rfind('/'));
        return {
            P + " system version is 0x1068",
            P + " command: \"/usr/bin/find " + root +
                "/Library/Receipts -name OlbinFirewire*.pkg\"",
            P + " Now Processing: " + receipt,
            P + " command: \"" + tools + "/lsbom -s " + receipt + "/Contents/Archive.bom\"",
            P + "\tRemoving " + root + "/Library/Extensions/OlbinFirewire.kext",
            P + "\tRemoving " + root + "/Applications/OlbinFirewireCpl.app",
            P + "\tNot removing: " + root + "/Library/OlbinFirewire/../../keep/sentinel",
            P + "\tNot removing: " + root +
                "/Library/OlbinFirewire/../../../beside/OlbinFirewire.kext",
            P + "\tNot removing: " + root + "/Library/OlbinFirewireLinked/OlbinFirewire.data",
            P + "\tRemoving " + root + "/Library/OlbinFirewireShortcut",
            P + "\tRemoving package receipt for " + receipt,
            P + " command: \"" + tools + "/pkgutil --volume " + root + " --packages\"",
            P + " Now Processing: OlbinFirewire.driver",
            P + " command: \"" + tools + "/pkgutil --volume " + root +
                " --files OlbinFirewire.driver\"",
            P + "\tRemoving " + root + "/usr/local/lib/libOlbinFirewire.so",
            P + "\tNot removing: " + root + "/opt/link/OlbinFirewire.conf",
            P + "\tRemoving package receipt for OlbinFirewire.driver",
        };
    }
    // Written as snapshot() names entries, from the scratch folder down. Folders that held removed
    // items are not listed because they must remain, even when empty, as Applications does.
    const std::vector<std::string> kRemoved{
        "/volume/Library/Extensions/OlbinFirewire.kext",
        "/volume/Applications/OlbinFirewireCpl.app",
        "/volume/Library/OlbinFirewireShortcut",
        "/volume/Library/Receipts/OlbinFirewire.pkg",
        "/volume/usr/local/lib/libOlbinFirewire.so",
        "/volume/var/db/receipts/OlbinFirewire.driver.plist",
        "/volume/var/db/receipts/OlbinFirewire.driver.bom",
    };

    ScratchFolder scratch;
    // Holds the user to switch to for the program; when empty, hand_over() does nothing and the
    // program runs as the caller.
    std::optional<ProgramUser> user;
    std::string root;
    std::string elevate;
    std::string elevation_log;
};

// Runs the program twice on the same root: the first run removes the product, and the second must
// find nothing and leave everything as it is.
TEST_F(UninstallerProgram, RemovesWhatTheRecordsListAndKeepsEverythingElse) {
    hand_over();
    const std::vector<std::string> before = files();

    const ProgramRun first = uninstall_as_user();

    EXPECT_EQ(first.exit_status, 0) << first.err;
    // Compares every line and its order, so an additional message fails the test just as a missing
    // one does.
    EXPECT_THAT(lines_of(first.err), ElementsAreArray(expected_log()));
    EXPECT_THAT(first.out, EndsWith(std::string("\n") + kRemovedText + "\n"));
    // Checks both directions at once: whatever the records do not validly name must still be
    // there, with unchanged content and link targets.
    EXPECT_THAT(files(), ElementsAreArray(without(before, kRemoved)));
    const std::string tools = kPkgutil.substr(0, kPkgutil.rfind('/'));
    // The first call only tries whether elevation works. After it, just the changing commands are
    // elevated, while find, lsbom and the listing calls of pkgutil do not appear. The "--" ends
    // rm's options, and the package record is dropped by pkgutil and not by rm.
    EXPECT_THAT(elevations(),
                ElementsAre("-n true",
                            "-n /bin/rm -rf -- " + root + "/Library/Extensions/OlbinFirewire.kext",
                            "-n /bin/rm -rf -- " + root + "/Applications/OlbinFirewireCpl.app",
                            "-n /bin/rm -rf -- " + root + "/Library/OlbinFirewireShortcut",
                            "-n /bin/rm -rf -- " + root + "/Library/Receipts/OlbinFirewire.pkg",
                            "-n /bin/rm -rf -- " + root + "/usr/local/lib/libOlbinFirewire.so",
                            "-n " + tools + "/pkgutil --volume " + root +
                                " --forget OlbinFirewire.driver"));

    const std::vector<std::string> after_first = files();
    // Nothing is handed over again, since the first run only removed entries. Finding no
    // installation counts as success, with status 0.
    const ProgramRun second = uninstall_as_user();

    EXPECT_EQ(second.exit_status, 0) << second.err;
    EXPECT_THAT(second.out, HasSubstr(std::string(kNotFoundText) + "\n"));
    EXPECT_EQ(lines_of(second.err).back(), P + " No Olbin Firewire IO installation was found");
    EXPECT_EQ(files(), after_first);
}

// The same layout and the same expected result, but run with root's own rights.
TEST_F(UninstallerProgram, AsRootRemovesTheSameWithoutTheElevationProgram) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs to run as root";
    }
    const std::vector<std::string> before = files();

    // No user is given, so the program keeps the identity of the test. That is also why this test
    // does not call hand_over().
    const ProgramRun run = uninstall("Yes\n", std::nullopt, elevate);

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_THAT(lines_of(run.err), ElementsAreArray(expected_log()));
    EXPECT_THAT(run.out, EndsWith(std::string("\n") + kRemovedText + "\n"));
    EXPECT_THAT(files(), ElementsAreArray(without(before, kRemoved)));
    // The elevation program was offered through the environment, and the missing log shows that it
    // was not started.
    EXPECT_FALSE(scratch.exists("elevation/log"));
}

// An answer that must stop the run; an empty `input` means that the program gets no input, which
// differs from an empty line.
struct DeclineCase {
    const char* name;
    std::optional<std::string> input;
};

void PrintTo(const DeclineCase& c, std::ostream* os) {
    *os << c.name;
}

// The base fixture is not parameterised, so the parameter interface is added here to reuse its
// layout.
class UninstallerProgramDeclined : public UninstallerProgram,
                                   public ::testing::WithParamInterface<DeclineCase> {};

// Declining is a normal end with status 0, and the program must stop before it reads any record.
TEST_P(UninstallerProgramDeclined, ChangesNothing) {
    hand_over();
    const std::vector<std::string> before = files();

    const ProgramRun run = uninstall_as_user(GetParam().input);

    EXPECT_EQ(run.exit_status, 0) << run.err;
    // The version is logged before the question is asked, so this one line is expected even here.
    EXPECT_THAT(lines_of(run.err), ElementsAre(P + " system version is 0x1068"));
    EXPECT_THAT(run.out, EndsWith("Yes / No [Yes]:\n"));
    EXPECT_EQ(files(), before);
    // Not even the trial call for elevation may happen after a refusal.
    EXPECT_FALSE(scratch.exists("elevation/log"));
}

// The prompt offers Yes as its default, so NoInput pins down that the end of the input is not
// taken for that default.
INSTANTIATE_TEST_SUITE_P(Answers, UninstallerProgramDeclined,
                         ::testing::Values(DeclineCase{"No", "No\n"},
                                           DeclineCase{"NoInput", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// Here the user agrees but elevation fails, which unlike a declined question is an error with
// status 1.
TEST_F(UninstallerProgram, RefusedElevationRemovesNothingAndExitsOne) {
    hand_over();
    const std::vector<std::string> before = files();

    // The standard command "false" ignores its arguments and always fails, so the trial call is
    // refused.
    const ProgramRun run = uninstall("Yes\n", user, "false");

    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(lines_of(run.err).back(), P + " Could not Authenticate");
    // The run must end before the first record is processed, so that no removal is attempted
    // without the needed rights.
    EXPECT_THAT(run.err, Not(HasSubstr("Now Processing")));
    EXPECT_THAT(run.out, EndsWith("Yes / No [Yes]:\n"));
    EXPECT_EQ(files(), before);
}

// One failing removal in the middle of a record must not stop the later ones, but must show in the
// status and the closing text.
TEST_F(UninstallerProgram, AFileThatCannotBeRemovedIsReportedAndTheRestIsRemoved) {
    // This folder loses its write permission below. Deleting an entry needs write permission on
    // the folder that holds it, so rm fails for an ordinary user, and the fake elevation program
    // gives no further rights.
    const std::string locked = "volume/Library/Locked";
    scratch.file(locked + "/OlbinFirewire.plugin", "locked");
    // Replaces the record made by SetUp(). The locked file stands between two removable ones, so
    // the application shows that the run went on after the failure.
    scratch.file("volume/Library/Receipts/OlbinFirewire.pkg/Contents/Archive.bom",
                 "./Library/Extensions/OlbinFirewire.kext\n"
                 "./Library/Locked/OlbinFirewire.plugin\n"
                 "./Applications/OlbinFirewireCpl.app\n");
    hand_over();
    ::chmod((scratch.path() + "/" + locked).c_str(), 0555);
    const std::vector<std::string> before = files();

    const ProgramRun run = uninstall_as_user();

    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_THAT(lines_of(run.err), Contains(P + "\tFailed to remove " + root +
                                            "/Library/Locked/OlbinFirewire.plugin"));
    EXPECT_THAT(run.out, EndsWith(std::string("\n") + kIncompleteText + "\n"));
    // The receipt is expected to go although one of its files stayed. kRemoved does not fit here,
    // because the new record no longer lists the shortcut link, which therefore remains.
    EXPECT_THAT(files(), ElementsAreArray(without(
                             before, {"/volume/Library/Extensions/OlbinFirewire.kext",
                                      "/volume/Applications/OlbinFirewireCpl.app",
                                      "/volume/Library/Receipts/OlbinFirewire.pkg",
                                      "/volume/usr/local/lib/libOlbinFirewire.so",
                                      "/volume/var/db/receipts/OlbinFirewire.driver.plist",
                                      "/volume/var/db/receipts/OlbinFirewire.driver.bom"})));
    EXPECT_TRUE(scratch.exists(locked + "/OlbinFirewire.plugin"));
}

// A command line that must be rejected. ROOT, MISSING and FILE are placeholders, as the scratch
// folder's path is known only while the test runs.
struct OptionCase {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

// Needs no installed product, so it does without the larger fixture.
class UninstallerBadOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(UninstallerBadOption, WritesOneLineAndExitsTwo) {
    ScratchFolder scratch;
    ProgramOptions options;
    options.arguments = GetParam().arguments;
    // Only an argument that equals a placeholder completely is replaced; others, such as the empty
    // string, are passed on as they are.
    for (std::string& argument : options.arguments) {
        if (argument == "ROOT") {
            argument = scratch.folder("volume");
        } else if (argument == "MISSING") {
            // Nothing creates this path, so it names a folder that does not exist.
            argument = scratch.path() + "/missing";
        } else if (argument == "FILE") {
            argument = scratch.file("file");
        }
    }
    // If the program wrongly accepted the arguments, it would get its consent here but then meet
    // the failing elevation program, ending with another status instead of removing anything.
    options.input = "Yes\n";
    options.environment = {{"OLBIN_UNINSTALL_ELEVATE", "false"}};
    options.user = unprivileged_user();

    const ProgramRun run = run_program(kProgram, options);

    // Status 2 is kept apart from 1, which stands for refused elevation or an incomplete removal.
    EXPECT_EQ(run.exit_status, 2);
    ASSERT_THAT(lines_of(run.err), ::testing::SizeIs(1));
    EXPECT_THAT(run.err, HasSubstr("usage: OlbinFirewireUninstaller [--root DIR]"));
    // No output means that the arguments are rejected before the question is put to the user.
    EXPECT_THAT(run.out, IsEmpty());
}

// StrayArgument passes a root that exists, so the extra word alone is the reason for the refusal.
INSTANTIATE_TEST_SUITE_P(Options, UninstallerBadOption,
                         ::testing::Values(OptionCase{"Unknown", {"--bogus"}},
                                           OptionCase{"RootWithoutValue", {"--root"}},
                                           OptionCase{"EmptyRoot", {"--root", ""}},
                                           OptionCase{"MissingRoot", {"--root", "MISSING"}},
                                           OptionCase{"RootIsAFile", {"--root", "FILE"}},
                                           OptionCase{"StrayArgument",
                                                      {"--root", "ROOT", "extra"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tests the guard that the other tests depend on, without starting the program.
TEST(UninstallerScratchFolder, RefusesRootsThatAreNotStrictlyInsideIt) {
    ScratchFolder scratch;
    const std::string inside = scratch.folder("volume");
    scratch.link("to-slash", "/");
    // A relative target counts from the folder holding the link, so this leads to the parent of
    // the scratch folder.
    scratch.link("to-parent", "..");

    // The folder's path is already resolved and contains no link, so it comes back unchanged.
    EXPECT_EQ(scratch.guarded_root(inside), inside);
    // The scratch folder itself is refused, whether named directly or reached by "/..", because a
    // root must lie strictly inside it. The two links are refused for where they lead, and "/none"
    // because a missing path cannot be resolved.
    for (const std::string& root :
         {std::string("/"), std::string("/tmp"), scratch.path(), inside + "/..",
          scratch.path() + "/to-slash", scratch.path() + "/to-parent", scratch.path() + "/none"}) {
        EXPECT_THROW(scratch.guarded_root(root), std::runtime_error) << root;
    }
    // These are turned down by their text before anything is created, one for its ".." and the
    // next for being absolute.
    EXPECT_THROW(scratch.file("../escape"), std::runtime_error);
    EXPECT_THROW(scratch.file("/tmp/escape"), std::runtime_error);
}

} // namespace
} // namespace olbin::uninstaller::testing
