/*
 * Collects facts about the computer from os-release, uname, sysfs and sysconf, and formats them as
 * report text. Reading and formatting are separate, so the two text functions work on any filled
 * SystemFacts. A source that fails does not stop the others: its fact gets a substitute or keeps
 * its initial value.
 */
#include "ohci/SystemDescription.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fwi
{
namespace
{
// Both files are a few lines long; a longer one is read only this far.
constexpr std::streamsize readLimit_bytes = 16384;

// A missing file gives an empty text, just like an empty one; callers then use their substitute.
// The buffer is cut to the bytes really read.
std::string readText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::string text(static_cast<std::size_t>(readLimit_bytes), '\0');
    in.read(text.data(), readLimit_bytes);
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string trimmed(std::string text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && blank(text[start]))
        ++start;
    return text.substr(start);
}
} // namespace

// Reading goes on after a match, so the last PRETTY_NAME line wins, as it would if a shell read
// the file.
std::string prettyNameOf(const std::string& osReleaseText)
{
    std::istringstream lines(osReleaseText);
    std::string line;
    std::string value;
    while (std::getline(lines, line))
    {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        // 12 is the length of "PRETTY_NAME=".
        value = trimmed(line.substr(12));
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        {
            std::string unquoted;
            for (std::size_t i = 1; i + 1 < value.size(); ++i)
            {
                // A backslash is dropped and the next character kept, so "A\"B" in quotes gives
                // A"B. One directly before the closing quote has nothing to escape and stays.
                if (value[i] == '\\' && i + 2 < value.size())
                    ++i;
                unquoted += value[i];
            }
            value = unquoted;
        }
    }
    return value;
}

SystemFacts readSystemFacts(const std::filesystem::path& sysfsRoot, const std::filesystem::path& osRelease)
{
    SystemFacts facts;
    facts.osName = prettyNameOf(readText(osRelease));
    if (facts.osName.empty())
        facts.osName = "Linux";

    utsname names{};
    // If uname fails, kernel release and machine stay empty.
    if (uname(&names) == 0)
    {
        facts.kernelRelease = names.release;
        facts.machine = names.machine;
    }

    facts.model = trimmed(readText(sysfsRoot / "class" / "dmi" / "id" / "product_name"));
    if (facts.model.empty())
        facts.model = "unknown";

    // sysconf returns -1 when it cannot tell, which becomes 1 here.
    facts.cpus = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // Both factors are widened before multiplying, so the product does not overflow a 32-bit long.
    // If either is unknown, the size stays 0.
    if (pages > 0 && pageSize > 0)
        facts.memory_bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    return facts;
}

std::string osLine(const SystemFacts& facts)
{
    return "OS: " + facts.osName + ", kernel " + facts.kernelRelease + "\n";
}

// The shift divides by 1048576 and rounds down: 8589934592 bytes print as 8192 MB.
std::string systemDescription(const SystemFacts& facts)
{
    return "\nModel: " + facts.model + "\nMachine: " + facts.machine + "\nNumber of CPU's: "
         + std::to_string(facts.cpus) + "\nMemory size: " + std::to_string(facts.memory_bytes >> 20) + " MB\n";
}
} // namespace fwi
