// The run's logic against a recording tool runner: which tools run in which order with which
// arguments, what is logged, what the answers and the system version decide, and how failures
// end the run. Nothing is executed; the receipts root is an empty scratch folder.
#include "RecordingToolRunner.h"
#include "ScratchFolder.h"
#include "uninstaller/ProductNames.h"
#include "uninstaller/Uninstaller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>

namespace olbin::uninstaller::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A uid other than 0, so the run is expected to put "sudo -n" before the commands that change
// something. Tests that pass 0 instead expect the bare commands.
constexpr uid_t kUser = 501;
// The first member is the error code of the version query, 0 for success, and the second the
// version itself. 0x1068 lies above 0x1060, the lowest version in the cases below that gets the
// package pass.
constexpr SystemVersion kSnowLeopard{0, 0x1068};
// Start of the expected log lines. What follows brings its own separator: a space for the steps of
// the run, a tab for what is done within one record.
const std::string P = "Olbin Firewire IO Uninstaller:";

// Splits at line feeds and drops them. A closing line feed adds no empty last line, and empty text
// gives an empty vector, on which back() must not be called.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Fixture that scripts the tools' answers by their exact argument vectors, runs the uninstaller
// once and then examines three records: the text shown to the user, the transcript and the
// recorded runs. The argv helpers serve both to prepare answers and to state expectations, so the
// two cannot drift apart.
class UninstallerRun : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so scratch has to stay declared
    // before root, which is built from it.
    UninstallerRun() : root(scratch.guarded_root(scratch.folder("volume"))) {}

    std::string receipts() const { return root + "/Library/Receipts"; }
    // The -name pattern stays a plain argument with its asterisk, since find does the matching
    // itself and no shell is meant to expand it.
    std::vector<std::string> find() const {
        return {"/usr/bin/find", receipts(), "-name", "OlbinFirewire*.pkg"};
    }
    std::vector<std::string> lsbom(const std::string& receipt) const {
        return {"/tools/lsbom", "-s", receipt + "/Contents/Archive.bom"};
    }
    // Without an id the vector ends at the option, as for --packages. An empty string pushed as a
    // last argument would be a different vector and would not equal the expected command.
    std::vector<std::string> pkgutil(const std::string& option, const std::string& id = "") const {
        std::vector<std::string> argv{"/tools/pkgutil", "--volume", root, option};
        if (!id.empty()) {
            argv.push_back(id);
        }
        return argv;
    }
    // A receipt at `receipt` whose bill of materials lists `lines`.
    void receipt_lists(const std::string& receipt, std::vector<std::string> lines) {
        tools.answer(find(), {receipt});
        tools.answer(lsbom(receipt), std::move(lines));
    }
    // The foreign id com.example.other comes first in the listing, so the run has to pick packages
    // by name. A --files or --forget for it would show up in the tests that compare the whole
    // command list.
    void package_lists(const std::string& id, std::vector<std::string> lines) {
        tools.answer(pkgutil("--packages"), {"com.example.other", id});
        tools.answer(pkgutil("--files", id), std::move(lines));
    }

    // Builds a new Uninstaller for the call, but out, transcript and tools belong to the fixture
    // and keep growing. A second call in one test would add to the first one's records.
    int run(uid_t uid, SystemVersion system = kSnowLeopard, const std::string& answer = "yes\n") {
        UninstallerSettings settings{root, "/tools", "sudo", uid};
        std::istringstream answers(answer);
        Uninstaller uninstaller(settings, tools, answers, out, transcript);
        return uninstaller.run(system);
    }

    // The log lines alone, without the transcript's "[run]" lines.
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        for (const std::string& line : lines_of(transcript.str())) {
            // rfind with start position 0 can match only at the beginning of the line, so a log
            // line that merely contains "[run]" further on is kept.
            if (line.rfind("[run]", 0) != 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Needs at least one line in out, because back() on an empty vector is undefined.
    std::string final_text() const { return lines_of(out.str()).back(); }
    // Compares whole argument vectors rather than joined text, so a path split at its blanks does
    // not pass for the same path in one piece.
    bool ran(const std::vector<std::string>& argv) const {
        for (const ToolRun& tool : tools.runs()) {
            if (tool.argv == argv) {
                return true;
            }
        }
        return false;
    }

    // The order of these members matters: root is made from scratch, and tools takes transcript in
    // its initialiser. The uninstaller logs to the same transcript, which is how log lines and
    // "[run]" lines end up interleaved in one sequence.
    ScratchFolder scratch;
    std::string root;
    std::ostringstream out;
    std::ostringstream transcript;
    RecordingToolRunner tools{transcript};
};

// Compares the full transcript, so both the order of the steps and the place of each log line
// before its command are fixed. "sudo -n true" stands once, after the first find has produced a
// record and before that record is processed; the package later causes no second request.
TEST_F(UninstallerRun, OneReceiptAndOnePackageRunTheirToolsInOrderAndAskForRightsOnce) {
    const std::string receipt = receipts() + "/OlbinFirewire.pkg";
    // The first two entries lack the product word and must leave no trace in the transcript.
    // Deleting "./Library" for a receipt that merely lists it would take the whole folder along.
    receipt_lists(receipt, {".", "./Library", "./Library/Extensions/OlbinFirewire.kext"});
    // Package file lists carry no leading "./", unlike the bill of materials, yet the removal has
    // to name the path below root in both cases.
    package_lists("OlbinFirewire.driver", {"usr/local/lib", "usr/local/lib/libOlbinFirewire.so"});

    EXPECT_EQ(run(kUser), 0);

    const std::string kext = root + "/Library/Extensions/OlbinFirewire.kext";
    const std::string library = root + "/usr/local/lib/libOlbinFirewire.so";
    EXPECT_THAT(lines_of(transcript.str()),
                ElementsAreArray(std::vector<std::string>{
                    P + " system version is 0x1068",
                    P + " command: \"" + joined(find()) + "\"",
                    "[run] " + joined(find()),
                    "[run] sudo -n true",
                    P + " Now Processing: " + receipt,
                    P + " command: \"" + joined(lsbom(receipt)) + "\"",
                    "[run] " + joined(lsbom(receipt)),
                    P + "\tRemoving " + kext,
                    "[run] sudo -n /bin/rm -rf -- " + kext,
                    P + "\tRemoving package receipt for " + receipt,
                    "[run] sudo -n /bin/rm -rf -- " + receipt,
                    P + " command: \"" + joined(pkgutil("--packages")) + "\"",
                    "[run] " + joined(pkgutil("--packages")),
                    P + " Now Processing: OlbinFirewire.driver",
                    P + " command: \"" + joined(pkgutil("--files", "OlbinFirewire.driver")) + "\"",
                    "[run] " + joined(pkgutil("--files", "OlbinFirewire.driver")),
                    P + "\tRemoving " + library,
                    "[run] sudo -n /bin/rm -rf -- " + library,
                    P + "\tRemoving package receipt for OlbinFirewire.driver",
                    "[run] sudo -n " + joined(pkgutil("--forget", "OlbinFirewire.driver")),
                }));
    EXPECT_EQ(final_text(), kRemovedText);

    // Output is read from the listings only; pkgutil's errors are not shown.
    for (const ToolRun& tool : tools.runs()) {
        // For kUser, the commands that change something start with sudo, so a different first
        // argument marks a listing. The forget command also runs pkgutil, but its argv[0] is sudo;
        // it therefore counts as neither a listing nor a package tool here.
        const bool listing = tool.argv[0] != "sudo";
        const bool package_tool = tool.argv[0] == "/tools/pkgutil";
        EXPECT_EQ(tool.read_output, listing) << joined(tool.argv);
        EXPECT_EQ(tool.discard_errors, package_tool) << joined(tool.argv);
    }
}

// With uid 0 the command list has neither the sudo prefix nor the "true" probe for rights. The
// package's file list is empty, and its receipt is forgotten all the same.
TEST_F(UninstallerRun, AsRootTheToolsRunThemselvesWithoutElevation) {
    const std::string receipt = receipts() + "/OlbinFirewire.pkg";
    receipt_lists(receipt, {"./Library/Extensions/OlbinFirewire.kext"});
    package_lists("OlbinFirewire.driver", {});

    EXPECT_EQ(run(0), 0);

    EXPECT_THAT(tools.commands(),
                ElementsAreArray(std::vector<std::string>{
                    joined(find()),
                    joined(lsbom(receipt)),
                    "/bin/rm -rf -- " + root + "/Library/Extensions/OlbinFirewire.kext",
                    "/bin/rm -rf -- " + receipt,
                    joined(pkgutil("--packages")),
                    joined(pkgutil("--files", "OlbinFirewire.driver")),
                    joined(pkgutil("--forget", "OlbinFirewire.driver")),
                }));
}

// Blanks and both kinds of quotes occur in the receipt's name and in a listed path. The arguments
// must arrive unescaped and in one piece, which joined text could not prove.
TEST_F(UninstallerRun, AReceiptPathWithBlanksAndQuotesStaysOneArgument) {
    const std::string receipt = receipts() + "/OlbinFirewire \"Pro\" 'IO' 2.pkg";
    receipt_lists(receipt, {"./Library/Olbin Firewire \"x\"/OlbinFirewire 'a' b.kext"});

    EXPECT_EQ(run(0), 0);

    // Fatal, because without the listing the removal below cannot have come from the prepared
    // line, and its failure would only repeat this one.
    ASSERT_TRUE(ran({"/tools/lsbom", "-s", receipt + "/Contents/Archive.bom"}));
    EXPECT_TRUE(ran(
        {"/bin/rm", "-rf", "--", root + "/Library/Olbin Firewire \"x\"/OlbinFirewire 'a' b.kext"}));
    EXPECT_TRUE(ran({"/bin/rm", "-rf", "--", receipt}));
}

// Three outcomes are told apart. Lines without the product word are passed over silently, lines
// with it but without the leading "./" are logged as "Not removing", and only a line with both is
// removed.
TEST_F(UninstallerRun, OnlyListedLinesWithTheProductWordAndARelativeStartAreRemoved) {
    const std::string receipt = receipts() + "/OlbinFirewire.pkg";
    // The first three entries lack the product word, the next two lack the relative start, and the
    // last has both. So one removal is expected from six lines.
    receipt_lists(receipt, {"", ".", "./Library/Extensions", "Library/OlbinFirewire.plugin",
                            "/Library/OlbinFirewire.prefPane", "./Library/OlbinFirewire.kext"});
    // A package whose file list holds no line with the product word is still forgotten.
    package_lists("com.vendor.OlbinFirewire.docs", {"usr/share/doc", "usr/share/doc/README"});

    EXPECT_EQ(run(0), 0);

    EXPECT_THAT(log(), ElementsAreArray(std::vector<std::string>{
                           P + " system version is 0x1068",
                           P + " command: \"" + joined(find()) + "\"",
                           P + " Now Processing: " + receipt,
                           P + " command: \"" + joined(lsbom(receipt)) + "\"",
                           P + "\tNot removing: Library/OlbinFirewire.plugin",
                           P + "\tNot removing: /Library/OlbinFirewire.prefPane",
                           P + "\tRemoving " + root + "/Library/OlbinFirewire.kext",
                           P + "\tRemoving package receipt for " + receipt,
                           P + " command: \"" + joined(pkgutil("--packages")) + "\"",
                           P + " Now Processing: com.vendor.OlbinFirewire.docs",
                           P + " command: \"" +
                               joined(pkgutil("--files", "com.vendor.OlbinFirewire.docs")) + "\"",
                           P + "\tRemoving package receipt for com.vendor.OlbinFirewire.docs",
                       }));
    // The two refused lines appear in the log above but must have no command here. The package id
    // has the product word in its middle, which shows that packages are not matched by their
    // beginning alone.
    EXPECT_THAT(tools.commands(), ElementsAreArray(std::vector<std::string>{
                                      joined(find()),
                                      joined(lsbom(receipt)),
                                      "/bin/rm -rf -- " + root + "/Library/OlbinFirewire.kext",
                                      "/bin/rm -rf -- " + receipt,
                                      joined(pkgutil("--packages")),
                                      joined(pkgutil("--files", "com.vendor.OlbinFirewire.docs")),
                                      joined(pkgutil("--forget", "com.vendor.OlbinFirewire.docs")),
                                  }));
}

// One system version with the expected first log line, given without the common prefix, and
// whether pkgutil is to be asked for packages.
struct VersionCase {
    const char* name;
    SystemVersion system;
    const char* first_line;
    bool package_pass;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class UninstallerVersion : public UninstallerRun,
                           public ::testing::WithParamInterface<VersionCase> {};

// The receipts are searched for each version, even an unknown one; the version decides only about
// the package database. The receipt is prepared with an empty list, so there is a record to
// process.
TEST_P(UninstallerVersion, DecidesWhetherThePackageDatabaseIsSearched) {
    const VersionCase& c = GetParam();
    receipt_lists(receipts() + "/OlbinFirewire.pkg", {});

    EXPECT_EQ(run(0, c.system), 0);

    EXPECT_EQ(log().front(), P + c.first_line);
    EXPECT_TRUE(ran(find()));
    EXPECT_EQ(ran(pkgutil("--packages")), c.package_pass);
}

// The limit lies between 0x105F, without the package pass, and 0x1060, with it. The log shows
// hexadecimal in lower case, hence 0x105f. A failed query, error -1, is treated like an old
// system. The names become part of the test names, so they have to be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Versions, UninstallerVersion,
    ::testing::Values(
        VersionCase{"Unknown", {-1, 0}, " unable to retrieve system version (error -1)", false},
        VersionCase{"Leopard", {0, 0x1058}, " system version is 0x1058", false},
        VersionCase{"LastBeforeSnowLeopard", {0, 0x105F}, " system version is 0x105f", false},
        VersionCase{"SnowLeopard", {0, 0x1060}, " system version is 0x1060", true},
        VersionCase{"Later", {0, 0x1096}, " system version is 0x1096", true}),
    [](const auto& info) { return std::string(info.param.name); });

// input is what the user types, line feed included, so that an empty line and the end of input can
// be told apart.
struct AnswerCase {
    const char* name;
    const char* input;
    bool proceeds;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class UninstallerAnswer : public UninstallerRun,
                          public ::testing::WithParamInterface<AnswerCase> {};

// Declining is no failure: the exit code is 0 either way. The question is shown in both cases, and
// the version is logged before it, which is why one log line remains after a refusal.
TEST_P(UninstallerAnswer, OnlyYesOrTheDefaultProceeds) {
    const AnswerCase& c = GetParam();
    receipt_lists(receipts() + "/OlbinFirewire.pkg", {"./Library/OlbinFirewire.kext"});

    EXPECT_EQ(run(0, kSnowLeopard, c.input), 0);

    EXPECT_THAT(out.str(), HasSubstr(std::string(kAlertTitle) + "\n\n" + kConfirmText + "\n"));
    if (c.proceeds) {
        EXPECT_TRUE(ran(find()));
        EXPECT_EQ(final_text(), kRemovedText);
    } else {
        EXPECT_THAT(tools.runs(), IsEmpty());
        EXPECT_THAT(log(), ElementsAre(P + " system version is 0x1068"));
        // This also requires the confirmation text itself to do without the word "removed", since
        // that text is in out by now.
        EXPECT_THAT(out.str(), Not(HasSubstr("removed")));
    }
}

// Case does not matter, and the whole word counts: "yesterday" starts with yes but declines. "\n"
// takes the default and proceeds, while "" is the end of input and must not be read as consent.
INSTANTIATE_TEST_SUITE_P(Answers, UninstallerAnswer,
                         ::testing::Values(AnswerCase{"Yes", "Yes\n", true},
                                           AnswerCase{"y", "y\n", true},
                                           AnswerCase{"YES", "YES\n", true},
                                           AnswerCase{"EmptyLineIsTheDefault", "\n", true},
                                           AnswerCase{"YesWithoutLineFeed", "yes", true},
                                           AnswerCase{"No", "No\n", false},
                                           AnswerCase{"nope", "nope\n", false},
                                           AnswerCase{"yesterday", "yesterday\n", false},
                                           AnswerCase{"EndOfInput", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// No answers are prepared, so the searches yield no record. That is a normal end with exit code 0,
// reported both in the log and to the user.
TEST_F(UninstallerRun, NothingFoundPrintsTheNotFoundTextAndLine) {
    EXPECT_EQ(run(kUser), 0);

    EXPECT_EQ(log().back(), P + " No Olbin Firewire IO installation was found");
    EXPECT_THAT(out.str(), HasSubstr(std::string(kNotFoundText) + "\n"));
    // With no record there is nothing to authorise.
    EXPECT_FALSE(ran({"sudo", "-n", "true"}));
}

// Covers two kinds of failure, a tool that ends with status 1 and one that cannot be started. Both
// give the same "Failed to remove" line, later paths and the package are still processed, and the
// failure shows in the exit code and the final text.
TEST_F(UninstallerRun, AFailedRemovalIsReportedAndTheRunGoesOnToExitOne) {
    const std::string receipt = receipts() + "/OlbinFirewire.pkg";
    const std::string kext = root + "/Library/OlbinFirewire.kext";
    const std::string app = root + "/Applications/OlbinFirewireCpl.app";
    receipt_lists(receipt, {"./Library/OlbinFirewire.kext", "./Applications/OlbinFirewireCpl.app"});
    package_lists("OlbinFirewire.driver", {"usr/lib/libOlbinFirewire.so"});
    tools.answer({"sudo", "-n", "/bin/rm", "-rf", "--", kext}, {}, 1);
    tools.cannot_start({"sudo", "-n", "/bin/rm", "-rf", "--", receipt});

    EXPECT_EQ(run(kUser), 1);

    const std::vector<std::string> lines = log();
    // A missing line gets the index lines.size(). Standing on the smaller side of EXPECT_LT thus
    // proves that a line is present, while the larger side may be absent unnoticed; the check
    // against lines.size() covers the last failure line.
    const auto position = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), P + line) - lines.begin();
    };
    EXPECT_LT(position("\tRemoving " + kext), position("\tFailed to remove " + kext));
    EXPECT_LT(position("\tFailed to remove " + kext), position("\tRemoving " + app));
    EXPECT_LT(position("\tRemoving package receipt for " + receipt),
              position("\tFailed to remove " + receipt));
    EXPECT_LT(position("\tFailed to remove " + receipt), static_cast<long>(lines.size()));
    EXPECT_TRUE(ran({"sudo", "-n", "/bin/rm", "-rf", "--", app}));
    EXPECT_TRUE(ran({"sudo", "-n", "/bin/rm", "-rf", "--", root + "/usr/lib/libOlbinFirewire.so"}));
    EXPECT_EQ(final_text(), kIncompleteText);
}

// The file list is empty, so the forget command is the sole change attempted and its status alone
// makes the run end with 1.
TEST_F(UninstallerRun, AFailedForgetIsReportedAndExitsOne) {
    package_lists("OlbinFirewire.driver", {});
    std::vector<std::string> forget = pkgutil("--forget", "OlbinFirewire.driver");
    // The prefix goes in front of the whole pkgutil command, because the prepared answer must
    // match the elevated argument vector exactly.
    forget.insert(forget.begin(), {"sudo", "-n"});
    tools.answer(forget, {}, 1);

    EXPECT_EQ(run(kUser), 1);

    EXPECT_EQ(log().back(), P + "\tFailed to forget OlbinFirewire.driver");
    EXPECT_EQ(final_text(), kIncompleteText);
}

struct RefusalCase {
    const char* name;
    bool receipts; // the record is a receipt (else a package)
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class UninstallerRefusedAuthorisation : public UninstallerRun,
                                        public ::testing::WithParamInterface<RefusalCase> {};

// Rights are requested when the first record turns up, not at the start. A refusal must stop the
// run before that record's contents are even listed, so neither lsbom nor --files may appear.
TEST_P(UninstallerRefusedAuthorisation, EndsAtOnceWithExitOneAndNothingRemoved) {
    if (GetParam().receipts) {
        receipt_lists(receipts() + "/OlbinFirewire.pkg", {"./Library/OlbinFirewire.kext"});
    }
    // Prepared in the receipt case too: a run that wrongly went on after the refusal would find
    // this package and add commands to the list.
    package_lists("OlbinFirewire.driver", {"usr/lib/libOlbinFirewire.so"});
    tools.answer({"sudo", "-n", "true"}, {}, 1);

    EXPECT_EQ(run(kUser), 1);

    // With a receipt the refusal comes right after find. Without one, find yields nothing, and the
    // package listing has to run before there is a record to ask for.
    const std::vector<std::string> listings =
        GetParam().receipts
            ? std::vector<std::string>{joined(find())}
            : std::vector<std::string>{joined(find()), joined(pkgutil("--packages"))};
    std::vector<std::string> expected = listings;
    expected.push_back("sudo -n true");
    EXPECT_THAT(tools.commands(), ElementsAreArray(expected));
    EXPECT_EQ(log().back(), P + " Could not Authenticate");
    // No final text: the confirmation is all that was shown.
    EXPECT_THAT(out.str(), EndsWith("Yes / No [Yes]:\n"));
}

INSTANTIATE_TEST_SUITE_P(FirstRecord, UninstallerRefusedAuthorisation,
                         ::testing::Values(RefusalCase{"AtTheFirstReceipt", true},
                                           RefusalCase{"AtTheFirstPackage", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Failing to start must count the same as a status of 1 from the probe, with the same log line and
// exit code.
TEST_F(UninstallerRun, AnElevationProgramThatCannotStartRefusesTheAuthorisation) {
    receipt_lists(receipts() + "/OlbinFirewire.pkg", {"./Library/OlbinFirewire.kext"});
    tools.cannot_start({"sudo", "-n", "true"});

    EXPECT_EQ(run(kUser), 1);

    EXPECT_EQ(log().back(), P + " Could not Authenticate");
}

} // namespace
} // namespace olbin::uninstaller::testing
