/*
 * Finds the product's installed packages, removes the files they list and then their receipts.
 * After the user agrees, run makes a pass over the receipt folders and, on systems new enough, a
 * second one over the package database. Both passes list through read_lines, keep the lines with
 * the product word and hand each path to remove, which asks check_removal before it runs rm.
 * Authorization is settled once, when the first package is found, and shared by both passes.
 * processed_ and failed_ gather the outcome for the closing message and the exit status.
 */
#include "uninstaller/Uninstaller.h"

#include "uninstaller/ProductNames.h"
#include "uninstaller/RemovalCheck.h"

#include <algorithm>
#include <cctype>
#include <istream>
#include <ostream>
#include <sstream>
#include <utility>

namespace olbin::uninstaller {

namespace {

constexpr const char* kFind = "/usr/bin/find";
constexpr const char* kRemove = "/bin/rm";
constexpr const char* kReceiptsFolder = "Library/Receipts";
// find matches this pattern itself; no shell is there to expand it.
constexpr const char* kReceiptPattern = "OlbinFirewire*.pkg";
constexpr const char* kBillOfMaterials = "/Contents/Archive.bom";
// The package database exists from 10.6.0 on.
constexpr long kLastVersionWithoutPackageDatabase = 0x105F;

bool has_product_word(const std::string& line) {
    return line.find(kProductWord) != std::string::npos;
}

// Drops shared parents such as "./Library" without a word, so they do not show up in the log as
// refused removals.
std::vector<std::string> with_product_word(std::vector<std::string> lines) {
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return !has_product_word(line); }),
                lines.end());
    return lines;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

Uninstaller::Uninstaller(UninstallerSettings settings, ToolRunner& tools, std::istream& answers,
                         std::ostream& out, std::ostream& log)
    : settings_(std::move(settings)), tools_(tools), answers_(answers), out_(out), log_(log) {}

int Uninstaller::run(const SystemVersion& system) {
    bool package_pass_wanted = false;
    // Without a known version only the receipt pass runs.
    if (system.error != 0) {
        log_line(" unable to retrieve system version (error " + std::to_string(system.error) + ")");
    } else {
        std::ostringstream version;
        version << std::hex << system.version;
        log_line(" system version is 0x" + version.str());
        package_pass_wanted = system.version > kLastVersionWithoutPackageDatabase;
    }
    // Declining is a normal end, so the status is 0.
    if (!confirmed()) {
        return 0;
    }
    // A pass returns false only when authorization was refused; the run then ends with status 1
    // and no closing message. Removals that fail do not stop a pass.
    if (!receipt_pass() || (package_pass_wanted && !package_pass())) {
        return 1;
    }
    if (processed_) {
        out_ << (failed_ ? kIncompleteText : kRemovedText) << '\n';
    } else {
        out_ << kNotFoundText << '\n';
        log_line(" No Olbin Firewire IO installation was found");
    }
    out_.flush();
    return failed_ ? 1 : 0;
}

bool Uninstaller::confirmed() {
    out_ << kAlertTitle << "\n\n" << kConfirmText << "\nYes / No [Yes]:" << std::endl;
    std::string answer;
    // End of input without any text counts as a no, whereas an empty line takes the default, yes.
    // A last line without a line feed is still used.
    if (!std::getline(answers_, answer) && answer.empty()) {
        return false;
    }
    answer = lowered(trimmed(answer));
    return answer.empty() || answer == "yes" || answer == "y";
}

bool Uninstaller::authorised() {
    // none means not yet asked. Any other value is kept, so the check and its log line happen at
    // most once, and not at all when no package is found.
    if (authorization_ == Authorization::none) {
        authorization_ = Authenticate() ? (settings_.effective_uid == 0 ? Authorization::as_root
                                                                        : Authorization::elevated)
                                        : Authorization::refused;
        if (authorization_ == Authorization::refused) {
            log_line(" Could not Authenticate");
        }
    }
    return authorization_ != Authorization::refused;
}

bool Uninstaller::Authenticate() {
    if (settings_.effective_uid == 0) {
        return true;
    }
    // Runs a command that does nothing, with the same elevation prefix run_privileged uses, so its
    // exit status shows whether elevation works.
    return tools_.run(ToolRun{{settings_.elevate, "-n", "true"}}).succeeded();
}

bool Uninstaller::receipt_pass() {
    const std::vector<std::string> receipts =
        read_lines({kFind, below_root(kReceiptsFolder), "-name", kReceiptPattern}, false);
    for (const std::string& receipt : receipts) {
        if (!authorised()) {
            return false;
        }
        log_line(" Now Processing: " + receipt);
        const std::vector<std::string> lines =
            with_product_word(read_lines({tool("lsbom"), "-s", receipt + kBillOfMaterials}, false));
        for (const std::string& line : lines) {
            // For root "/", "./Library/x" becomes "/Library/x". A line in another form is only
            // logged, since its place below root is not clear.
            if (line.rfind("./", 0) == 0) {
                remove(below_root(line.substr(2)), Announce::yes);
            } else {
                log_line("\tNot removing: " + line);
            }
        }
        log_line("\tRemoving package receipt for " + receipt);
        // The receipt goes last because the bill of materials read above lies inside it.
        remove(receipt, Announce::no);
    }
    // Finding a receipt is enough to count as processed, even if some of its paths were refused.
    processed_ = processed_ || !receipts.empty();
    return true;
}

bool Uninstaller::package_pass() {
    const std::vector<std::string> ids = with_product_word(
        read_lines({tool("pkgutil"), "--volume", settings_.root, "--packages"}, true));
    for (const std::string& id : ids) {
        if (!authorised()) {
            return false;
        }
        log_line(" Now Processing: " + id);
        const std::vector<std::string> lines = with_product_word(
            read_lines({tool("pkgutil"), "--volume", settings_.root, "--files", id}, true));
        for (const std::string& line : lines) {
            remove(below_root(line), Announce::yes);
        }
        log_line("\tRemoving package receipt for " + id);
        // Forgetting changes the package database, so it runs with the same privileges as rm. A
        // failure is recorded and the next package is still handled.
        if (!run_privileged({tool("pkgutil"), "--volume", settings_.root, "--forget", id})
                 .succeeded()) {
            log_line("\tFailed to forget " + id);
            failed_ = true;
        }
    }
    processed_ = processed_ || !ids.empty();
    return true;
}

std::vector<std::string> Uninstaller::read_lines(std::vector<std::string> argv,
                                                 bool discard_errors) {
    // The joined text is for the log alone; the tool gets its arguments as separate strings. It
    // must be built before argv is moved away below.
    std::string command;
    for (const std::string& argument : argv) {
        command += (command.empty() ? "" : " ") + argument;
    }
    log_line(" command: \"" + command + "\"");
    // The exit status is not looked at: a tool that could not start gives no lines, which the
    // passes treat as nothing found.
    return tools_.run(ToolRun{std::move(argv), true, discard_errors}).lines;
}

void Uninstaller::remove(const std::string& path, Announce announce) {
    const RemovalCheck check = check_removal(settings_.root, path);
    // A refusal is logged but does not set failed_, so it does not change the exit status.
    if (!check.allowed) {
        log_line("\tNot removing: " + (check.path.empty() ? path : check.path));
        return;
    }
    if (announce == Announce::yes) {
        log_line("\tRemoving " + check.path);
    }
    // With -f a path that is already gone counts as success, which matters when an earlier line
    // removed its whole folder. The "--" ends the options.
    if (!run_privileged({kRemove, "-rf", "--", check.path}).succeeded()) {
        log_line("\tFailed to remove " + check.path);
        failed_ = true;
    }
}

ToolResult Uninstaller::run_privileged(std::vector<std::string> argv) {
    // As root the command runs unchanged; otherwise rm becomes the elevation program, "-n",
    // "/bin/rm" and its arguments.
    if (authorization_ == Authorization::elevated) {
        argv.insert(argv.begin(), {settings_.elevate, "-n"});
    }
    return tools_.run(ToolRun{std::move(argv)});
}

std::string Uninstaller::below_root(const std::string& relative) const {
    // Root "/" is treated as empty, giving "/Library/Receipts" rather than "//Library/Receipts";
    // root "/mnt" gives "/mnt/Library/Receipts".
    return (settings_.root == "/" ? std::string() : settings_.root) + "/" + relative;
}

std::string Uninstaller::tool(const char* name) const {
    return settings_.tools_folder + "/" + name;
}

void Uninstaller::log_line(const std::string& text) {
    log_ << kLogPrefix << text << '\n';
    // Flushing each line keeps it ahead of what a child started next writes to the same stream.
    log_.flush();
}

} // namespace olbin::uninstaller
