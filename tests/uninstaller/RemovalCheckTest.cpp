// The check before every removal: listed lines against a real layout of folders and links in a
// scratch folder (through the run, with a recording tool runner, so nothing is removed), and
// the check itself on paths no record could produce.
#include "uninstaller/RemovalCheck.h"

#include "RecordingToolRunner.h"
#include "ScratchFolder.h"
#include "uninstaller/Uninstaller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>

namespace olbin::uninstaller::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Every expected log line starts with this; the recorded tools stand in the same transcript as
// "[run]" lines, so a match on this prefix can only come from the log.
const std::string P = "Olbin Firewire IO Uninstaller:";

// Which tool's output carries the listed path into the run: a line of lsbom for a receipt, a line
// of pkgutil --files for a package, or a receipt path printed by find itself.
enum class Source { receipt_line, package_line, receipt_bundle };

struct ListedCase {
    const char* name;
    Source source;
    // The listed line, or the receipt path that find prints; "R" stands for the root.
    std::string listed;
    // The path rm is given, "R" standing for the root; empty when the path is refused.
    std::string removed;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure;
// without it the struct would show as raw bytes.
void PrintTo(const ListedCase& c, std::ostream* os) {
    *os << c.name;
}

// Replaces "R" only where it is a whole path part. With root "/s/volume",
// "R/Library/Receipts/OlbinFirewire.pkg" becomes "/s/volume/Library/Receipts/OlbinFirewire.pkg":
// the first R is followed by a slash, while the one in "Receipts" is followed by "e" and stays.
std::string with_root(const std::string& text, const std::string& root) {
    std::string result = text;
    for (std::size_t at = result.find('R'); at != std::string::npos; at = result.find('R', at)) {
        const bool whole_word = (at == 0 || result[at - 1] == '/') &&
                                (at + 1 == result.size() || result[at + 1] == '/');
        if (whole_word) {
            result.replace(at, 1, root);
            // Continues behind the inserted text, so that a part "R" within the root itself is not
            // replaced again.
            at += root.size();
        } else {
            ++at;
        }
    }
    return result;
}

class ListedPath : public ::testing::TestWithParam<ListedCase> {
protected:
    // The root's layout: real folders, and links to folders inside and outside the root (all
    // inside the scratch folder).
    ListedPath() : root(scratch.guarded_root(scratch.folder("volume"))) {
        scratch.folder("volume/Library/OlbinFirewire");
        scratch.folder("volume/Library/Extensions");
        scratch.folder("outside/OlbinFirewireTarget");
        // A relative target is resolved from the link's own folder, so this leads to
        // volume/Library/OlbinFirewire and stays inside the root.
        scratch.link("volume/Library/OlbinFirewireInside", "OlbinFirewire");
        scratch.link("volume/Library/OlbinFirewireOutside", scratch.path() + "/outside");
        // Neither this link's name nor its target contains the product word, so a path through it
        // is a product path by its last part alone.
        scratch.link("volume/Library/Linked", "Extensions");
        scratch.link("volume/Library/OlbinFirewireShortcut",
                     scratch.path() + "/outside/OlbinFirewireTarget");
    }

    // Must stay declared before root: members are initialised in this order, and root's
    // initialiser calls scratch.
    ScratchFolder scratch;
    std::string root;
};

// Drives a whole run for one listed path and reads the decision from two sides: the rm commands
// that were recorded and the log lines in the transcript.
TEST_P(ListedPath, IsRemovedOnlyWhenItPlainlyNamesAProductPathBelowTheRoot) {
    const ListedCase& c = GetParam();
    std::ostringstream transcript;
    RecordingToolRunner tools(transcript);
    const std::string receipt = root + "/Library/Receipts/OlbinFirewire.pkg";
    const std::string find_argv0 = "/usr/bin/find";
    // The recording runner matches argument vectors exactly, and any other run prints nothing. If
    // the uninstaller's find command changes, this one must follow, or no receipt is seen.
    const std::vector<std::string> find{find_argv0, root + "/Library/Receipts", "-name",
                                        "OlbinFirewire*.pkg"};
    switch (c.source) {
    case Source::receipt_line:
        tools.answer(find, {receipt});
        tools.answer({"/tools/lsbom", "-s", receipt + "/Contents/Archive.bom"}, {c.listed});
        break;
    case Source::package_line:
        tools.answer({"/tools/pkgutil", "--volume", root, "--packages"}, {"OlbinFirewire.x"});
        tools.answer({"/tools/pkgutil", "--volume", root, "--files", "OlbinFirewire.x"},
                     {c.listed});
        break;
    case Source::receipt_bundle:
        // Here the listed text is the receipt path itself, so the root has to be filled in before
        // find answers; in the other two sources the line is relative to the root.
        tools.answer(find, {with_root(c.listed, root)});
        break;
    }
    // A single empty answer line. The cases that expect a removal rely on it being taken as
    // consent.
    std::istringstream answers("\n");
    std::ostringstream out;
    Uninstaller uninstaller({root, "/tools", "sudo", 0}, tools, answers, out, transcript);
    // The version is handed in ready-made as 10.6.8, so the layout needs no SystemVersion.plist. A
    // refused path is no failure: the status is 0 in those cases too.
    EXPECT_EQ(uninstaller.run({0, 0x1068}), 0);

    std::vector<std::string> removals;
    for (const ToolRun& tool : tools.runs()) {
        // A receipt is removed after its lines, also by rm. That removal is left out for
        // receipt_line so that only the listed path is judged, but counts for receipt_bundle,
        // where the receipt is the listed path.
        const bool this_receipt = c.source == Source::receipt_line && tool.argv.back() == receipt;
        if (tool.argv[0] == "/bin/rm" && !this_receipt) {
            removals.push_back(tool.argv.back());
        }
    }
    // A refusal needs the log line as well as the missing rm; otherwise a case whose path never
    // reached the check would pass.
    if (c.removed.empty()) {
        EXPECT_THAT(removals, ::testing::IsEmpty());
        EXPECT_THAT(transcript.str(), HasSubstr(P + "\tNot removing: "));
        EXPECT_THAT(transcript.str(), Not(HasSubstr("\tRemoving " + root)));
    } else {
        // Exactly one removal with exactly this text, so the path must reach rm in its normalised
        // form.
        EXPECT_THAT(removals, ::testing::ElementsAre(with_root(c.removed, root)));
        EXPECT_THAT(transcript.str(), Not(HasSubstr("Not removing")));
    }
}

// Empty and "." parts are dropped, so "././Library/./OlbinFirewire.kext" is removed as
// R/Library/OlbinFirewire.kext. A ".." refuses the path even where it would end at a product path,
// as in DotDotInsideTheProduct. A link above the last part refuses it wherever the link leads, but
// a link as the last part is itself what rm is given.
INSTANTIATE_TEST_SUITE_P(
    Lines, ListedPath,
    ::testing::Values(
        ListedCase{"Plain", Source::receipt_line, "./Library/OlbinFirewire.kext",
                   "R/Library/OlbinFirewire.kext"},
        ListedCase{"DotDotLeavesTheProduct", Source::receipt_line,
                   "./Library/OlbinFirewire/../../keep/sentinel", ""},
        ListedCase{"DotDotInsideTheProduct", Source::receipt_line,
                   "./Library/OlbinFirewire/../OlbinFirewire.kext", ""},
        ListedCase{"RepeatedSlashes", Source::receipt_line, ".//Library//OlbinFirewire.kext",
                   "R/Library/OlbinFirewire.kext"},
        ListedCase{"DotParts", Source::receipt_line, "././Library/./OlbinFirewire.kext",
                   "R/Library/OlbinFirewire.kext"},
        ListedCase{"TrailingSlash", Source::receipt_line, "./Library/OlbinFirewire/",
                   "R/Library/OlbinFirewire"},
        ListedCase{"SymlinkedParentInsideTheRoot", Source::receipt_line,
                   "./Library/OlbinFirewireInside/file", ""},
        ListedCase{"SymlinkedParentOutsideTheRoot", Source::receipt_line,
                   "./Library/OlbinFirewireOutside/OlbinFirewireTarget", ""},
        ListedCase{"SymlinkedParentWithoutTheWord", Source::receipt_line,
                   "./Library/Linked/OlbinFirewire.kext", ""},
        ListedCase{"SymlinkAsLastPartIsRemovedAsALink", Source::receipt_line,
                   "./Library/OlbinFirewireShortcut", "R/Library/OlbinFirewireShortcut"},
        ListedCase{"WordOnlyInAPartThatDotDotDrops", Source::receipt_line,
                   "./OlbinFirewire/../Library", ""},
        ListedCase{"PackageLine", Source::package_line, "usr/lib/libOlbinFirewire.so",
                   "R/usr/lib/libOlbinFirewire.so"},
        ListedCase{"PackageLineAbsolute", Source::package_line, "/usr/lib/libOlbinFirewire.so",
                   "R/usr/lib/libOlbinFirewire.so"},
        ListedCase{"PackageLineDotDot", Source::package_line, "../OlbinFirewire.x", ""},
        ListedCase{"PackageLineThroughALink", Source::package_line,
                   "Library/OlbinFirewireOutside/OlbinFirewireTarget", ""},
        ListedCase{"ReceiptOutsideTheRoot", Source::receipt_bundle, "/etc/OlbinFirewire.pkg", ""},
        ListedCase{"ReceiptNotAbsolute", Source::receipt_bundle,
                   "Library/Receipts/OlbinFirewire.pkg", ""},
        ListedCase{"ReceiptThroughALink", Source::receipt_bundle,
                   "R/Library/OlbinFirewireOutside/OlbinFirewire.pkg", ""},
        ListedCase{"Receipt", Source::receipt_bundle, "R/Library/Receipts/OlbinFirewire.pkg",
                   "R/Library/Receipts/OlbinFirewire.pkg"}),
    [](const auto& info) { return std::string(info.param.name); });

// One direct call of the check. The normalised text is expected for refused paths as well, and is
// empty for a relative or empty path.
struct CheckCase {
    const char* name;
    std::string root;
    std::string path;
    bool allowed;
    std::string normalised;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class RemovalCheckPath : public ::testing::TestWithParam<CheckCase> {};

// Roots and paths that do not exist: only the text decides.
TEST_P(RemovalCheckPath, DecidesOnTheNormalisedText) {
    const CheckCase& c = GetParam();
    // Called without a run or a tool runner, which allows roots such as "/" that the listed cases
    // cannot use.
    const RemovalCheck check = check_removal(c.root, c.path);
    EXPECT_EQ(check.allowed, c.allowed);
    EXPECT_EQ(check.path, c.normalised);
}

// In SiblingSharingTheRootsName the path begins with the characters of the root, but "2" follows
// instead of a slash, so a bare prefix comparison would wrongly accept it. The NUL case passes its
// length, 18 characters, the NUL and 14 more, because a string built from the pointer alone would
// end at "/nonexistent/r/etc"; the path comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Paths, RemovalCheckPath,
    ::testing::Values(
        CheckCase{"BelowTheRoot", "/nonexistent/r", "/nonexistent/r/OlbinFirewire", true,
                  "/nonexistent/r/OlbinFirewire"},
        CheckCase{"DotSlashAlone", "/nonexistent/r", "/nonexistent/r/./", false, "/nonexistent/r"},
        CheckCase{"TheRootItself", "/nonexistent/OlbinFirewireRoot",
                  "/nonexistent/OlbinFirewireRoot", false, "/nonexistent/OlbinFirewireRoot"},
        CheckCase{"WordOnlyInTheRoot", "/nonexistent/OlbinFirewireRoot",
                  "/nonexistent/OlbinFirewireRoot/etc", false,
                  "/nonexistent/OlbinFirewireRoot/etc"},
        CheckCase{"SiblingSharingTheRootsName", "/nonexistent/r", "/nonexistent/r2/OlbinFirewire",
                  false, "/nonexistent/r2/OlbinFirewire"},
        CheckCase{"AnyPathBelowSlash", "/", "//nonexistent/OlbinFirewire/", true,
                  "/nonexistent/OlbinFirewire"},
        CheckCase{"SlashItself", "/", "/./", false, "/"},
        CheckCase{"Relative", "/nonexistent/r", "nonexistent/r/OlbinFirewire", false, ""},
        CheckCase{"Empty", "/nonexistent/r", "", false, ""},
        CheckCase{"NulByte", "/nonexistent/r",
                  std::string("/nonexistent/r/etc\0/OlbinFirewire", 33), false,
                  std::string("/nonexistent/r/etc\0/OlbinFirewire", 33)}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace olbin::uninstaller::testing
