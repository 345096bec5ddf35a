// The mixer fuzz targets' harnesses over seeded inputs: the built-in descriptions, each cut short
// at many points and with bytes changed by a seeded generator, and settings files of each form.
#include "fuzz/mixer_description_harness.h"
#include "fuzz/mixer_settings_harness.h"

#include "mixer/BuiltInDescriptions.h"
#include "shared/vorl_constants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

std::string builtIn(uint32_t product)
{
    return builtInDescriptionText(pelm::vorl::kDeviceVendorId, product).toStdString();
}

// Both run helpers pass raw bytes with an explicit length, so NUL bytes inside the input count as
// input. The tests take an empty answer as success and print any other as the failure.
std::string runDescription(const std::string& text)
{
    return mixer_fuzz::RunDescriptionHarness(reinterpret_cast<const uint8_t*>(text.data()),
                                             text.size());
}

std::string runSettings(const std::string& bytes)
{
    return mixer_fuzz::RunSettingsHarness(reinterpret_cast<const uint8_t*>(bytes.data()),
                                          bytes.size());
}

TEST(DescriptionHarness, BuiltInsCutAndChanged)
{
    constexpr unsigned kSeed = 20;
    // One generator serves both products, so the changes of a round depend on all draws before it.
    // To repeat a failing round, run the loops from the start with the same seed.
    std::mt19937 random(kSeed);
    for (uint32_t product : {4u, 6u}) {
        const std::string text = builtIn(product);
        EXPECT_EQ(runDescription(text), "") << product;
        // Cuts at 0, 97, 194 and so on, so the empty text is tried as well.
        for (size_t cut = 0; cut < text.size(); cut += 97)
            EXPECT_EQ(runDescription(text.substr(0, cut)), "") << "cut at " << cut;
        for (int round = 0; round < 200; ++round) {
            std::string changed = text;
            // The literal holds nine characters, and % 9 keeps its ending NUL out. A position can
            // be drawn twice or get the character it already had, so at most four bytes change.
            for (int k = 0; k < 4; ++k)
                changed[random() % changed.size()] = static_cast<char>("0 9-\"<>\\a"[random() % 9]);
            EXPECT_EQ(runDescription(changed), "") << "seed " << kSeed << " round " << round;
        }
    }
}

// Names are UTF-8 in byte fields: a text that is not valid UTF-8 (raw bytes, or characters no
// UTF-8 text may hold, such as surrogates, written as references) must still write back the same.
TEST(DescriptionHarness, NamesThatAreNotValidUtf8RoundTrip)
{
    const std::string text = builtIn(4);
    const std::string plain = "NAMES=\"Analog 1\\\\";
    ASSERT_NE(text.find(plain), std::string::npos);
    struct Case {
        const char* what;
        std::string inserted;
    };
    // In the last two cases the padding puts the two-byte character at offsets 253 and 254 of the
    // inserted text, and the four-byte one at 250 to 253.
    const Case cases[] = {
        {"a lone continuation byte", "\x80"},
        {"a lead byte without its continuation", "\xC3"},
        {"a lead byte before ASCII", "\xE2(x"},
        {"an overlong encoding", "\xC0\xAF"},
        {"an encoded surrogate", "\xED\xA0\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80"},
        {"a byte 0xFF", "\xFF"},
        {"a surrogate reference", "&#xD800;"},
        {"a reference past U+10FFFF", "&#x110000;"},
        {"a NUL reference", "&#0;"},
        {"a two-byte character cut at the field's end", std::string(253, 'n') + "\xC3\xA9"},
        {"a four-byte character cut at the field's end", std::string(250, 'n') + "\xF0\x9F\x8E\xB5"},
    };
    for (const auto& c : cases) {
        for (const char* where : {"NAMES=\"", "NAME=\"Analog&#10;1 In"}) {
            std::string changed = text;
            const size_t at = changed.find(where);
            // Must stop here: npos plus the 7 characters of the first pattern would wrap to 6 and
            // insert near the start of the text.
            ASSERT_NE(at, std::string::npos);
            changed.insert(at + std::strlen(where), c.inserted);
            EXPECT_EQ(runDescription(changed), "") << c.what << " in " << where;
        }
    }
}

TEST(SettingsHarness, EachFormAndDamagedFiles)
{
    // substr(38) drops as many characters as the XML declaration opening this string has, because
    // XML allows a declaration only at the start of a document.
    const std::string settings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>"
                                 "<VALUE name=\"version\" val=\"2\"/><VALUE name=\"a\">"
                                 + builtIn(4).substr(38) + "</VALUE></PROPERTIES>";
    // Binary files: the magic, the count as a little-endian 32-bit integer, 0-ended strings.
    const auto binary = [](const char* magic, char count, std::initializer_list<const char*> strings) {
        std::string bytes(magic, 4);
        // The braces make a string of four chars, NULs included: a count of 2 becomes the bytes 02
        // 00 00 00.
        bytes += std::string{count, 0, 0, 0};
        for (const char* text : strings)
            bytes += std::string(text) + '\0';
        return bytes;
    };
    // The count says 3, but the data ends inside the first pair: "a" with its 0, then "b" without
    // one.
    std::string cutPair = binary("PROP", 3, {"a"}) + "b";
    for (const std::string& input :
         {settings, binary("PROP", 2, {"k", "v", "key", "value"}), cutPair,
          std::string("CPRP\x78\xda", 6), std::string("CP"), std::string(), builtIn(6),
          std::string("<PROPERTIES><VALUE name=\"\" val=\"x\"/></PROPERTIES>")}) {
        EXPECT_EQ(runSettings(input), "") << input;
    }
    for (size_t cut = 0; cut < settings.size(); cut += 131)
        EXPECT_EQ(runSettings(settings.substr(0, cut)), "") << "cut at " << cut;
}

}  // namespace
