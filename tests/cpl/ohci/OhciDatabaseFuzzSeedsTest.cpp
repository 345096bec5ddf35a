// The online database fuzz harness over sample documents, each of them cut at every length and
// with single bytes changed, and over seeded random inputs, so the normal build runs what the
// libFuzzer target checks. A failure prints the case; the input can be rebuilt from it.
#include "fuzz/ohci_database_harness.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
// Input i uses firstSeed + i, so each run makes the same inputs.
constexpr std::uint64_t firstSeed = 0x4F484349; // "OHCI"
constexpr int randomInputs = 2000;

const std::vector<std::pair<const char*, std::string>>& samples()
{
    // SeededRandomInputs edits the first entry, so a different first document changes what every
    // seed produces.
    static const std::vector<std::pair<const char*, std::string>> documents = {
        {"database",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ohci1394devices><controller><vendorid>1106</vendorid>"
         "<deviceid>3040</deviceid><vendorname>VIA Technologies</vendorname><chipset>VT6306</chipset>"
         "<maxtx>8</maxtx><maxrx>8</maxrx><notes>Caf\xC3\xA9 &amp; <![CDATA[<ok>]]></notes><maxspeed>400"
         "</maxspeed><support>2</support></controller><controller><vendorid>0x1033</vendorid><deviceid>00cd"
         "</deviceid><support>0</support></controller></ohci1394devices>"},
        {"latin1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ohci1394devices><controller><vendorid>104c"
                   "</vendorid><deviceid>8024</deviceid><chipset>\xE9\xE9\xE9</chipset></controller></ohci1394devices>"},
        {"entities", "<?xml version=\"1.0\"?><!DOCTYPE ohci1394devices [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;\">]>"
                     "<ohci1394devices><controller><notes>&b;</notes></controller></ohci1394devices>"},
        {"wrongRoot", "<devices><controller/></devices>"},
    };
    return documents;
}

// The tests expect an empty string back; any other text appears in the failure message.
std::string run(const std::string& input)
{
    return ohci_fuzz::RunOhciDatabaseHarness(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// The bound is inclusive: the cuts run from the empty input up to the whole document.
TEST(OhciDatabaseFuzzSeeds, SamplesCutAtEveryLength)
{
    for (const auto& [name, document] : samples())
        for (std::size_t length = 0; length <= document.size(); ++length)
            ASSERT_EQ(run(document.substr(0, length)), "") << name << " cut at " << length;
}

// The five values are a NUL, '<', a UTF-8 continuation byte without its lead, a two-byte lead, and
// 0xFF, which UTF-8 never uses. Each lands on every position, so markup, text and the encoding
// declaration are all hit.
TEST(OhciDatabaseFuzzSeeds, SamplesWithOneByteChanged)
{
    for (const auto& [name, document] : samples())
        for (std::size_t at = 0; at < document.size(); ++at)
            for (const unsigned char value : {0x00, 0x3C, 0x80, 0xC3, 0xFF})
            {
                std::string changed = document;
                changed[at] = static_cast<char>(value);
                ASSERT_EQ(run(changed), "") << name << " byte " << at << " = " << int(value);
            }
}

TEST(OhciDatabaseFuzzSeeds, SeededRandomInputs)
{
    // Characters are drawn byte by byte, so the two halves of "é" and the lone 0x80 mostly end up
    // as broken UTF-8.
    const std::string alphabet = "<>/=\"'&;#x![]?- abcdefghijklmnopqrstuvwxyz0123456789\xC3\xA9\x80";
    const auto& base = samples().front().second;
    for (int i = 0; i < randomInputs; ++i)
    {
        const std::uint64_t seed = firstSeed + static_cast<std::uint64_t>(i);
        // A new generator per input lets one printed seed rebuild its case without running those
        // before it. The order of the draws below is part of that: edit count, then position,
        // character and kind of edit, then the erase length.
        std::mt19937_64 random(seed);
        std::string input = base;
        const int edits = 1 + static_cast<int>(random() % 8);
        // Erasing can empty the input, and the modulo by its size would then divide by zero.
        for (int edit = 0; edit < edits && !input.empty(); ++edit)
        {
            const std::size_t at = random() % input.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3)
            {
            case 0:
                input[at] = c;
                break;
            case 1:
                input.insert(at, 1, c);
                break;
            default:
                // Removes 1 to 16 bytes; erase stops at the end of the string when fewer are left.
                input.erase(at, 1 + random() % 16);
                break;
            }
        }
        ASSERT_EQ(run(input), "") << "seed " << seed;
    }
}
} // namespace
