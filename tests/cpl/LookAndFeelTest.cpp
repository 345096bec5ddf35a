// The look-and-feel's colours from the built-in defaults, its colour dump lines and its fonts.
#include "mixer/ColourIds.h"
#include "look/PELMLookAndFeel.h"
#include "settings/BuiltInDefaults.h"
#include "settings/DefaultsHolder.h"

#include <gtest/gtest.h>

namespace
{
// The holder is filled and installed before a test builds its PELMLookAndFeel, which reads its
// colours through it. Tests that change the defaults must therefore do so before creating the
// look-and-feel.
class LookAndFeelTest : public ::testing::Test
{
protected:
    LookAndFeelTest()
    {
        holder.setNames("cpl-none", "defs");
        writeBuiltInDefaults(*holder.getFallback());
        setDefaultsHolder(&holder);
    }
    // Clears the global pointer while the holder still exists; the members are destroyed after
    // this body.
    ~LookAndFeelTest() override { setDefaultsHolder(nullptr); }

    juce::ScopedJuceInitialiser_GUI juce;
    DefaultsHolder holder;
};

TEST_F(LookAndFeelTest, EveryColourIsTheOpaqueValueOfItsKey)
{
    // The explicit scheme; the built-in defaults choose the generated one.
    holder.getFallback()->setValue("UseGeneratedColourShades", "0");
    PELMLookAndFeel lookAndFeel;
    for (const auto& entry : ColourIds::all)
    {
        // The key is a pointer with a length, so the length is passed on instead of relying on a
        // terminator.
        const auto key = juce::String(entry.key.data(), entry.key.size());
        // The stored text is six hex digits without alpha: "3F3F3F" becomes 0x3F3F3F, and setting
        // the top byte gives 0xFF3F3F3F.
        const auto expected = juce::Colour(0xFF000000u | static_cast<juce::uint32>(readDefaultText(key).getHexValue32()));
        EXPECT_EQ(lookAndFeel.findColour(entry.id), expected) << key;
    }
    // Two fixed values catch a fault that the loop can't, since there both sides come from the
    // same defaults.
    EXPECT_EQ(lookAndFeel.findColour(ColourIds::WindowBackground), juce::Colour(0xFF3F3F3Fu));
    EXPECT_EQ(lookAndFeel.findColour(ColourIds::DeviceBackground), juce::Colour(0xFFCECECEu));
}

TEST_F(LookAndFeelTest, AKeyMissingEverywhereGivesOpaqueBlack)
{
    // With the fallback gone, the key has no text and reads as 0; only the opaque alpha remains.
    holder.deleteFallback();
    PELMLookAndFeel lookAndFeel;
    EXPECT_EQ(lookAndFeel.findColour(ColourIds::TitleBar), juce::Colour(0xFF000000u));
}

TEST_F(LookAndFeelTest, DumpLineIsAValueElementOfTheDefaultsFile)
{
    EXPECT_EQ(PELMLookAndFeel::dumpLine("TitleBar", juce::Colour(0xFF0C0C0Cu)), "<VALUE name=\"TitleBar\" val=\"0C0C0C\"/>");
    // The alpha is left out of the dump: 0x80ABCDEF is written as ABCDEF.
    EXPECT_EQ(PELMLookAndFeel::dumpLine("ToolTipText", juce::Colour(0x80ABCDEFu)), "<VALUE name=\"ToolTipText\" val=\"ABCDEF\"/>");
}

TEST_F(LookAndFeelTest, EveryFontIsDrawnInDejaVuSansInTheAskedStyle)
{
    PELMLookAndFeel lookAndFeel;
    // Neither requested family is used; the name is replaced and only the style is carried over.
    const auto plain = lookAndFeel.getTypefaceForFont(juce::Font("Lucida Grande", 15.0f, juce::Font::plain));
    const auto bold = lookAndFeel.getTypefaceForFont(juce::Font("Monaco", 13.0f, juce::Font::bold));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(bold, nullptr);
    EXPECT_EQ(plain->getName(), "DejaVu Sans");
    EXPECT_EQ(bold->getName(), "DejaVu Sans");
    EXPECT_EQ(bold->getStyle(), "Bold");
}
} // namespace
