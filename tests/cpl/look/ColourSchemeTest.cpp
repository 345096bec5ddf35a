// The colour schemes and their copy onto JUCE's identifiers, with no window.
#include "LookDefaults.h"

#include "mixer/ColourIds.h"
#include "look/ColourMaths.h"
#include "look/PELMLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
using look_test::LookDefaults;
using namespace ::ColourIds;

// Compares the colours that PELMLookAndFeel holds after reading its settings with known hex
// values. A LookDefaults object supplies the settings and is created before the look, because the
// look loads its colours as it is constructed; a later change needs loadColours. ColourMaths is
// also tested directly for the blended, explicit and generated ways of making a colour. Further
// tests cover which scheme wins, the copy onto JUCE's own ids, and a dump that is read back as
// settings. Blended and explicit colours are compared exactly through rgb or getARGB, most
// generated ones through near.
std::string rgb(juce::Colour colour)
{
    // The mask drops the alpha, so callers that care about it check it separately. The padding
    // restores the leading zeros that toHexString leaves out: 0x000033 comes back as "33".
    return juce::String::toHexString(static_cast<int>(colour.getARGB() & 0xFFFFFFu)).paddedLeft('0', 6).toUpperCase().toStdString();
}

// Within one step per channel of the expected 0xRRGGBB: JUCE's HSB conversions round.
testing::AssertionResult near(juce::Colour actual, juce::uint32 expected)
{
    // The expected value carries no alpha, so it is made opaque before the comparison.
    const juce::Colour wanted(expected | 0xFF000000u);
    // The tolerance is for the three colour channels; the alpha must be exactly 0xFF.
    const bool close = std::abs(actual.getRed() - wanted.getRed()) <= 1 && std::abs(actual.getGreen() - wanted.getGreen()) <= 1
                    && std::abs(actual.getBlue() - wanted.getBlue()) <= 1 && actual.getAlpha() == 0xFF;
    if (close)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << rgb(actual) << " is not within 1 of " << rgb(wanted);
}

// Each channel moves by a whole step, the difference divided by 19 and truncated: 255 / 19 gives
// 13 and (0x99 - 0x33) / 19 gives 5. Level 3 is therefore 39, 39, 51 + 15 = 66, or 272742. Level
// 19 reaches F7F792, not the end colour FFFF99, because the dropped fractions add up.
TEST(BlendedScheme, BuiltInPairGivesTheTruncatedLevels)
{
    struct Level
    {
        int k;
        const char* rgb;
    };
    for (const auto& [k, expected] : {Level{0, "000033"}, Level{3, "272742"}, Level{6, "4E4E51"}, Level{8, "68685B"},
                                      Level{10, "828265"}, Level{12, "9C9C6F"}, Level{14, "B6B679"}, Level{19, "F7F792"}})
    {
        const auto colour = ColourMaths::blendLevel(0x000033, 0xFFFF99, k);
        EXPECT_EQ(rgb(colour), expected) << "level " << k;
        EXPECT_EQ(colour.getAlpha(), 0xFF);
    }
}

TEST(BlendedScheme, DarkerEndColourDarkensWithTheLevel)
{
    // BlendColour1 000033 darker than BlendColour2 FFFF99: steps -13, -13, -5.
    EXPECT_EQ(rgb(ColourMaths::blendLevel(0xFFFF99, 0x000033, 0)), "FFFF99");
    // 255 - 10 * 13 = 125 (7D) and 153 - 10 * 5 = 103 (67). The division must truncate towards
    // zero; rounding down would make the step -14.
    EXPECT_EQ(rgb(ColourMaths::blendLevel(0xFFFF99, 0x000033, 10)), "7D7D67");
    EXPECT_EQ(rgb(ColourMaths::blendLevel(0xFFFF99, 0x000033, 19)), "08083A");
}

TEST(BlendedScheme, LookAndFeelGivesEveryGroupItsLevel)
{
    // Only the switch is set, so the blend runs between the built-in pair 000033 and FFFF99, and
    // the values below are those of levels 0, 3, 6, 8, 10, 12, 14 and 19.
    LookDefaults defaults(LookDefaults::value("UseBlendedColours", "1"));
    PELMLookAndFeel lookAndFeel;
    EXPECT_EQ(rgb(lookAndFeel.findColour(TitleBar)), "000033");
    EXPECT_EQ(rgb(lookAndFeel.findColour(WindowBackground)), "272742");
    EXPECT_EQ(rgb(lookAndFeel.findColour(GlobalTabArea)), "4E4E51");
    EXPECT_EQ(rgb(lookAndFeel.findColour(PopupTitleBar)), "68685B");
    EXPECT_EQ(rgb(lookAndFeel.findColour(TextButton)), "828265");
    EXPECT_EQ(rgb(lookAndFeel.findColour(DeviceOutline)), "9C9C6F");
    EXPECT_EQ(rgb(lookAndFeel.findColour(GroupOutline)), "B6B679");
    EXPECT_EQ(rgb(lookAndFeel.findColour(DeviceBackground)), "F7F792");
    // The base colour is left over from loading, so changing the order in which the groups are set
    // would change it.
    EXPECT_EQ(rgb(lookAndFeel.getBaseColour()), "F7F792"); // the last level set
}

TEST(ExplicitColour, TextForms)
{
    struct Case
    {
        const char* text;
        juce::uint32 argb;
    };
    // A leading "#" or "0x" makes no difference, nor do capitals. With eight digits the first two
    // are dropped and the alpha is set to FF, so a settings file can't make a colour transparent.
    // Text without hex digits gives opaque black.
    for (const auto& [text, argb] : {Case{"3F3F3F", 0xFF3F3F3F}, Case{"#3f3f3f", 0xFF3F3F3F}, Case{"3f3F3f", 0xFF3F3F3F},
                                     Case{"80123456", 0xFF123456}, Case{"", 0xFF000000}, Case{"zz", 0xFF000000},
                                     Case{"0x1A2B3C", 0xFF1A2B3C}})
        EXPECT_EQ(ColourMaths::explicitColour(text).getARGB(), argb) << text;
}

TEST(ExplicitScheme, KeysOfTheFileWinAndMissingKeysAreBlack)
{
    // Both keys go through explicitColour: the "#" is ignored, and the eight digits 12345678 lose
    // their first two and become 345678. The two keys checked last are absent from the settings
    // and give the scheme's built-in values.
    LookDefaults defaults(LookDefaults::value("UseGeneratedColourShades", "0") + LookDefaults::value("TitleBar", "#a0b0c0")
                          + LookDefaults::value("ToolTipText", "12345678"));
    PELMLookAndFeel lookAndFeel;
    EXPECT_EQ(lookAndFeel.findColour(TitleBar).getARGB(), 0xFFA0B0C0u);
    EXPECT_EQ(lookAndFeel.findColour(ToolTipText).getARGB(), 0xFF345678u);
    EXPECT_EQ(lookAndFeel.findColour(WindowBackground).getARGB(), 0xFF3F3F3Fu); // built-in value
    EXPECT_EQ(lookAndFeel.findColour(DeviceBackground).getARGB(), 0xFFCECECEu);
}

TEST(GeneratedScheme, BuiltInDefaultsGiveHue50Shades)
{
    LookDefaults defaults;
    PELMLookAndFeel lookAndFeel;
    EXPECT_FALSE(lookAndFeel.usesGreyShades());
    // Hue 50/360, saturation 30/255, brightness 75/255.
    EXPECT_TRUE(near(lookAndFeel.findColour(ToolTipText), 0x4B4A42));
    EXPECT_TRUE(near(lookAndFeel.findColour(TitleBarButton), 0x4B4A42));
    EXPECT_TRUE(near(lookAndFeel.findColour(WindowBackground), 0x989581)); // three shifts brighter
    EXPECT_TRUE(near(lookAndFeel.findColour(GlobalAreaBackground), 0x32312C)); // then four darker
    float h = 0, s = 0, v = 0;
    lookAndFeel.findColour(GlobalTabArea).getHSB(h, s, v);
    // The tolerance is needed because the hue is worked out again from channels rounded to eight
    // bits.
    EXPECT_NEAR(h, 50.0f / 360.0f, 0.02f); // every shift keeps the hue
}

TEST(GeneratedScheme, HueAbove360GivesGreysFromTheStoredGrey)
{
    // 400 is no valid hue and serves as the switch to greys.
    LookDefaults defaults(LookDefaults::value("BaseColourHue", "400"));
    PELMLookAndFeel lookAndFeel;
    EXPECT_TRUE(lookAndFeel.usesGreyShades());
    // Also checks that the three channels are equal, so each call proves that the colour is grey
    // before its level is compared.
    const auto level = [&](ColourId id) {
        const auto colour = lookAndFeel.findColour(id);
        EXPECT_EQ(colour.getRed(), colour.getGreen());
        EXPECT_EQ(colour.getGreen(), colour.getBlue());
        return colour.getFloatRed();
    };
    EXPECT_NEAR(level(ToolTipText), 75.0f / 255.0f, 1.0f / 255.0f); // about 0.29
    // The start of 0.294 rises to about 0.44 over three shifts, so a grey shift adds about 0.05
    // rather than multiplying.
    EXPECT_NEAR(level(WindowBackground), 0.44f, 1.0f / 255.0f);
    EXPECT_NEAR(level(TitleBar), 0.24f, 1.5f / 255.0f);
}

TEST(GeneratedScheme, OutOfRangeSettingsAreLimited)
{
    // Starts false, so the first call must set it; the second must clear it again. The function
    // thus has to write it in both cases.
    bool grey = false;
    EXPECT_EQ(ColourMaths::generatedStart(-5, 30, 75, grey).getARGB(), 0xFF4B4B4Bu);
    EXPECT_TRUE(grey);
    // 999 is limited to 255 here, which gives pure red at full saturation and brightness. Its low
    // byte alone would be 231 and give a duller red.
    EXPECT_EQ(ColourMaths::generatedStart(0, 999, 999, grey).getARGB(), 0xFFFF0000u);
    EXPECT_FALSE(grey);
    EXPECT_EQ(ColourMaths::generatedStart(400, 0, -1, grey).getARGB(), 0xFFFFFFFFu); // -1's low byte is 255
    // Four shifts from F0 would pass white, and four down from 10 would pass black; the result
    // stops at the limit instead of wrapping round.
    EXPECT_EQ(ColourMaths::shifted(juce::Colour(0xFFF0F0F0), 4, true).getARGB(), 0xFFFFFFFFu);
    EXPECT_EQ(ColourMaths::shifted(juce::Colour(0xFF101010), -4, true).getARGB(), 0xFF000000u);
}

TEST(SchemeChoice, BlendedWinsOverGeneratedAndExplicitIsTheLastChoice)
{
    struct Case
    {
        // The name isn't only for messages: the loop picks the tolerant comparison for "builtIn"
        // by it, so renaming that row changes how it is checked.
        const char* name;
        juce::String values;
        const char* windowBackground;
    };
    // The window background tells the schemes apart: 989581 generated, 272742 blended, 3F3F3F
    // explicit. The last row turns generated shades off as well and still expects the blended
    // colour.
    const Case cases[] = {
        {"builtIn", {}, "989581"},
        {"blendedWins", LookDefaults::value("UseBlendedColours", "1"), "272742"},
        {"explicit", LookDefaults::value("UseGeneratedColourShades", "0"), "3F3F3F"},
        {"blendedOverExplicit",
         LookDefaults::value("UseGeneratedColourShades", "0") + LookDefaults::value("UseBlendedColours", "1"), "272742"},
    };
    for (const auto& test : cases)
    {
        LookDefaults defaults(test.values);
        PELMLookAndFeel lookAndFeel;
        const auto colour = lookAndFeel.findColour(WindowBackground);
        // The generated colour comes out of HSB arithmetic and may be one step off; the other
        // schemes are exact.
        if (std::string(test.name) == "builtIn")
            EXPECT_TRUE(near(colour, 0x989581)) << test.name;
        else
            EXPECT_EQ(rgb(colour), test.windowBackground) << test.name;
    }
}

TEST(JuceColours, CopiedFromTheSchemeWithTheTwoListBoxOverrides)
{
    // Uses the explicit scheme because its list box colours differ from the text box outline and
    // the device tab area. Were they equal, the override rows would pass without the overrides,
    // which the last two checks guard against.
    LookDefaults defaults(LookDefaults::value("UseGeneratedColourShades", "0"));
    PELMLookAndFeel lookAndFeel;
    const auto colour = [&](int id) { return lookAndFeel.findColour(id); };
    // One scheme colour serves the text button, the scroll bar and the slider; the thumb of the
    // one and the track of the other take a brighter shade of it.
    const juce::Colour button = colour(TextButton);
    struct Case
    {
        int juceId;
        juce::Colour expected;
    };
    // Expected values are taken from the scheme's own ids, with the same JUCE shading where one
    // applies, so the table checks the mapping and not particular colours.
    const Case cases[] = {
        {juce::PopupMenu::backgroundColourId, colour(PopupMenuBackground)},
        {juce::PopupMenu::highlightedTextColourId, colour(PopupMenuBackground).contrasting(1.0f)},
        {juce::PopupMenu::highlightedBackgroundColourId, colour(PopupMenuBackground).darker(0.4f)},
        {juce::TextEditor::backgroundColourId, colour(TextboxBackground)},
        {juce::TextEditor::outlineColourId, colour(TextboxOutline)},
        {juce::TextEditor::focusedOutlineColourId, colour(TextboxOutline).darker(0.4f)},
        {juce::ComboBox::buttonColourId, colour(ComboBackground)},
        {juce::ComboBox::backgroundColourId, colour(ComboBackground)},
        {juce::ComboBox::outlineColourId, colour(ComboOutline)},
        {juce::TextButton::buttonColourId, button},
        {juce::GroupComponent::outlineColourId, colour(GroupOutline)},
        {juce::TooltipWindow::backgroundColourId, colour(ToolTipBackground)},
        {juce::TooltipWindow::outlineColourId, colour(ToolTipOutline)},
        {juce::TooltipWindow::textColourId, colour(ToolTipText)},
        {juce::ProgressBar::backgroundColourId, colour(ProgressBarBackground)},
        {juce::ProgressBar::foregroundColourId, colour(ProgressBarForeground)},
        {juce::ScrollBar::backgroundColourId, button},
        {juce::ScrollBar::thumbColourId, button.brighter(0.4f)},
        {juce::Slider::thumbColourId, button},
        {juce::Slider::trackColourId, button.brighter(0.4f)},
        // The list box lines are overridden: the text box outline and the device tab area.
        {juce::ListBox::outlineColourId, colour(TextboxOutline)},
        {juce::ListBox::backgroundColourId, colour(DeviceTabArea)},
        {juce::AlertWindow::backgroundColourId, colour(PopupWindowBackground)},
        {juce::AlertWindow::textColourId, colour(PopupWindowBackground).contrasting(1.0f)},
        {juce::AlertWindow::outlineColourId, colour(PopupWindowBackground).contrasting(1.0f)},
    };
    for (const auto& [juceId, expected] : cases)
        EXPECT_EQ(colour(juceId).getARGB(), expected.getARGB()) << std::hex << juceId;
    // The built-in explicit colours differ where the overrides matter.
    EXPECT_NE(colour(ListboxBackground).getARGB(), colour(DeviceTabArea).getARGB());
    EXPECT_NE(colour(ListboxOutline).getARGB(), colour(TextboxOutline).getARGB());
}

TEST(ColourDump, PastedIntoTheDefaultsFileGivesTheSameColours)
{
    juce::String dump;
    // Kept in the order of ColourIds::all, as the second loop compares by index.
    std::vector<juce::uint32> generated;
    {
        // This inner scope ends the first settings and look before the second pair is made, so the
        // pasted colours can't come from the old objects.
        LookDefaults defaults;
        PELMLookAndFeel lookAndFeel;
        for (const auto& entry : ::ColourIds::all)
        {
            // The key is passed with its length, so it needs no terminating zero.
            dump += PELMLookAndFeel::dumpLine(juce::String(entry.key.data(), entry.key.size()),
                                              lookAndFeel.findColour(entry.id))
                  + "\n";
            generated.push_back(lookAndFeel.findColour(entry.id).getARGB());
        }
    }
    EXPECT_TRUE(dump.startsWith("<VALUE name=\"TitleBar\" val=\"")) << dump;
    // Generated shades are switched off so that the pasted values are really read. With them on,
    // the same colours would be generated again and the test would pass without proving anything.
    LookDefaults pasted(LookDefaults::value("UseGeneratedColourShades", "0") + dump);
    PELMLookAndFeel lookAndFeel;
    for (std::size_t i = 0; i < ::ColourIds::all.size(); ++i)
        EXPECT_EQ(lookAndFeel.findColour(::ColourIds::all[i].id).getARGB(), generated[i]) << ::ColourIds::all[i].key;
}

TEST(ColourRefresh, LoadColoursFollowsTheSchemeChosenNow)
{
    LookDefaults defaults;
    PELMLookAndFeel lookAndFeel;
    EXPECT_TRUE(near(lookAndFeel.findColour(WindowBackground), 0x989581));
    // Changes the setting behind the existing look, which then has to read it again in loadColours
    // without being constructed anew.
    getDefaultsHolder()->getFallback()->setValue("UseBlendedColours", "1");
    lookAndFeel.loadColours();
    EXPECT_EQ(rgb(lookAndFeel.findColour(WindowBackground)), "272742");
    // The copies under JUCE's ids must be renewed too, or alert windows would keep the old
    // scheme's background.
    EXPECT_EQ(lookAndFeel.findColour(juce::AlertWindow::backgroundColourId).getARGB(),
              lookAndFeel.findColour(PopupWindowBackground).getARGB());
}

TEST(Fonts, MenuAndComboSizes)
{
    LookDefaults defaults;
    PELMLookAndFeel lookAndFeel;
    EXPECT_FLOAT_EQ(lookAndFeel.getPopupMenuFont().getHeight(), 14.0f);
    juce::ComboBox small;
    small.setSize(100, 16);
    // 85 percent of the box's height, 16 * 0.85 = 13.6, up to a limit of 15. The 40-pixel box
    // would come to 34 and gets 15.
    EXPECT_FLOAT_EQ(lookAndFeel.getComboBoxFont(small).getHeight(), 13.6f);
    juce::ComboBox tall;
    tall.setSize(100, 40);
    EXPECT_FLOAT_EQ(lookAndFeel.getComboBoxFont(tall).getHeight(), 15.0f);
    EXPECT_FALSE(lookAndFeel.getComboBoxFont(tall).isBold());
}
} // namespace
