// cpl.defs over the built-in defaults: what a packager's file switches on, and what it cannot.
#include "settings/BuiltInDefaults.h"
#include "settings/DefaultsHolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace
{
// A resources folder of the test's own, named by OLBIN_CPL_RESOURCES for the holder.
class Resources
{
public:
    // Sets the folder up for the scope of one test. Tests that use both declare this ahead of the
    // holder, so the holder finds the variable set and is gone again before the folder is deleted.
    Resources()
    {
        folder = juce::File::createTempFile("cpl-resources");
        // createTempFile() only picks an unused name; nothing exists on disk until this call.
        folder.createDirectory();
        ::setenv("OLBIN_CPL_RESOURCES", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~Resources()
    {
        ::unsetenv("OLBIN_CPL_RESOURCES");
        folder.deleteRecursively();
    }
    // The file name must match what setNames("cpl", "defs") makes the holder look for.
    void write(const juce::String& text) const { folder.getChildFile("cpl.defs").replaceWithText(text); }

private:
    juce::File folder;
};

// Wraps VALUE elements in the root element that JUCE's properties files use; each element brings
// its own line break.
juce::String properties(const juce::String& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
}

// One row: the file's text, the key to read and the boolean it must give.
struct DefsCase
{
    const char* name;
    const char* file; // null: no cpl.defs at all
    const char* key;
    bool expected;
};

class DefaultsFileTest : public ::testing::TestWithParam<DefsCase>
{
};

TEST_P(DefaultsFileTest, BooleanKeyReadsAsThePackagerMeant)
{
    const auto& c = GetParam();
    Resources resources;
    if (c.file != nullptr)
        resources.write(c.file);
    DefaultsHolder holder;
    holder.setNames("cpl", "defs");
    // The built-in values go into the fallback set, so they answer only for keys that the file
    // does not hold.
    writeBuiltInDefaults(*holder.getFallback());
    // The caller's default is false, so a true can only have come from the file or the built-in
    // values.
    EXPECT_EQ(holder.getDefaults()->getBoolValue(c.key, false), c.expected);
}

// Values count as numbers: "1" is on, while "true" and "yes" hold no digits and read as 0. An
// empty hideSyncsIfSingle still overrides the built-in "1", so present but empty differs from
// absent. Keys match without regard to case, which lets SHOWSYSTEM set showSystem and makes
// ShowSystem="0" replace the earlier "1". Another root element or text that is not XML leaves the
// built-in values in force.
const DefsCase defsCases[] = {
    {"absent_file_gives_built_in_off", nullptr, "showSystem", false},
    {"absent_file_gives_built_in_on", nullptr, "hideSyncsIfSingle", true},
    {"capitals_key_with_one", "<PROPERTIES><VALUE name=\"SHOWSYSTEM\" val=\"1\"/></PROPERTIES>", "showSystem", true},
    {"word_true_is_false", "<PROPERTIES><VALUE name=\"showSystem\" val=\"true\"/></PROPERTIES>", "showSystem", false},
    {"word_yes_is_false", "<PROPERTIES><VALUE name=\"showSystem\" val=\"yes\"/></PROPERTIES>", "showSystem", false},
    {"empty_value_is_false", "<PROPERTIES><VALUE name=\"hideSyncsIfSingle\" val=\"\"/></PROPERTIES>", "hideSyncsIfSingle",
     false},
    {"other_root_ignored", "<SETTINGS><VALUE name=\"showSystem\" val=\"1\"/></SETTINGS>", "showSystem", false},
    {"junk_ignored", "this is <not xml", "hideSyncsIfSingle", true},
    {"later_entry_wins",
     "<PROPERTIES><VALUE name=\"showSystem\" val=\"1\"/><VALUE name=\"ShowSystem\" val=\"0\"/></PROPERTIES>",
     "showSystem", false},
    {"nameless_entry_skipped", "<PROPERTIES><VALUE val=\"1\"/><VALUE name=\"\" val=\"1\"/></PROPERTIES>", "", false},
};

// The name column becomes part of the test's name, so GoogleTest needs it unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, DefaultsFileTest, ::testing::ValuesIn(defsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DefaultsHolderTest, ProductSectorKeyNamesItsOwnSectorAndOthersUseTheDefault)
{
    Resources resources;
    resources.write(properties("<VALUE name=\"frmwSector0002\" val=\"vorl2\"/>\n"));
    DefaultsHolder holder;
    holder.setNames("cpl", "defs");
    writeBuiltInDefaults(*holder.getFallback());
    auto* defaults = holder.getDefaults();
    // Tries the product's own key first, with the number padded to four digits, so 2 reads
    // frmwSector0002. A missing or empty value falls back to defaultFrmwSector.
    auto sector = [&](int product) {
        const auto own = defaults->getValue(juce::String::formatted("frmwSector%04d", product), {});
        return own.isNotEmpty() ? own : defaults->getValue("defaultFrmwSector", {});
    };
    EXPECT_EQ(sector(2), "vorl2");
    EXPECT_EQ(sector(1), "vorl");
    // Product 20 asks for frmwSector0020, which must not be confused with the 0002 entry in the
    // file.
    EXPECT_EQ(sector(20), "vorl");
}

// No cpl.defs is written here, so the value comes from the fallback alone. Both reads pass "none":
// the first still gets "vorl", and after deleteFallback() the same call gets its own default back,
// while getDefaults() itself keeps working.
TEST(DefaultsHolderTest, AfterTheBuiltInsAreDeletedAReadGetsTheCallersDefault)
{
    Resources resources;
    DefaultsHolder holder;
    holder.setNames("cpl", "defs");
    writeBuiltInDefaults(*holder.getFallback());
    ASSERT_EQ(holder.getDefaults()->getValue("defaultFrmwSector", "none"), "vorl");
    holder.deleteFallback();
    EXPECT_EQ(holder.getDefaults()->getFallbackPropertySet(), nullptr);
    EXPECT_EQ(holder.getDefaults()->getValue("defaultFrmwSector", "none"), "none");
}

// Without setNames() both getters return null rather than an empty set, so a caller has to name
// the file before using either.
TEST(DefaultsHolderTest, WithoutANameNothingOpens)
{
    DefaultsHolder holder;
    EXPECT_EQ(holder.getDefaults(), nullptr);
    EXPECT_EQ(holder.getFallback(), nullptr);
}

TEST(BuiltInDefaultsTest, FiftyKeysWithTheirValues)
{
    const auto table = builtInDefaults();
    ASSERT_EQ(table.size(), 50u);
    std::map<std::string, std::string> byKey;
    // emplace() reports false for a key already in the map, so a duplicate is named in the failure
    // instead of being silently dropped.
    for (const auto& entry : table)
        EXPECT_TRUE(byKey.emplace(entry.key, entry.value).second) << entry.key << " twice";
    const std::map<std::string, std::string> expected = {
        {"showSimpleTab", "0"}, {"showAdvancedTab", "0"}, {"showTestTab", "0"}, {"showSystem", "0"},
        {"hideSyncsIfSingle", "1"}, {"showMeasuredSampleRate", "1"}, {"allowLoadAfterWarning", "0"},
        {"defaultFrmwSector", "vorl"}, {"vendorInfo1", ""}, {"vendorInfo2", ""}, {"vendorInfo3", ""},
        {"F5RefreshesColours", "0"}, {"UseGeneratedColourShades", "1"}, {"BaseColourHue", "50"},
        {"BaseColourValue", "75"}, {"BaseColourSaturation", "30"}, {"UseBlendedColours", "0"},
        {"BlendColour1", "FFFF99"}, {"BlendColour2", "000033"},
        {"TitleBarButton", "191919"}, {"ToolTipText", "191919"},
        {"WindowBackground", "3F3F3F"}, {"ToolTipOutline", "3F3F3F"}, {"ComboOutline", "3F3F3F"},
        {"TextboxOutline", "3F3F3F"},
        {"TitleBar", "0C0C0C"}, {"GlobalAreaBackground", "0C0C0C"}, {"DeviceAreaBackground", "0C0C0C"},
        {"GlobalHeading", "262626"}, {"DeviceHeading", "262626"}, {"GlobalTabArea", "262626"},
        {"DeviceTabArea", "262626"},
        {"DevicesHeading", "404040"}, {"GlobalTabButton", "404040"}, {"DeviceTabButton", "404040"},
        {"PopupTitleBar", "404040"}, {"PopupWindowBackground", "404040"},
        {"PopupMenuBackground", "5A5A5A"}, {"TextButton", "5A5A5A"}, {"TextboxBackground", "5A5A5A"},
        {"ComboBackground", "5A5A5A"}, {"ListboxOutline", "5A5A5A"},
        {"DeviceOutline", "747474"}, {"ToggleButton", "747474"},
        {"GroupOutline", "8E8E8E"}, {"ProgressBarBackground", "8E8E8E"}, {"ProgressBarForeground", "8E8E8E"},
        {"ListboxBackground", "8E8E8E"},
        {"ToolTipBackground", "CECECE"}, {"DeviceBackground", "CECECE"},
    };
    // Maps compare by sorted key, so this proves the contents and says nothing about the table's
    // order.
    EXPECT_EQ(byKey, expected);
    // Start-up sets them in this order; the first and last keys pin it.
    EXPECT_STREQ(table.front().key, "showSimpleTab");
    // Nineteen keys stand before TitleBarButton in the list above, so index 19 also pins where the
    // colours of single elements begin.
    EXPECT_STREQ(table[19].key, "TitleBarButton");
    EXPECT_STREQ(table.back().key, "DeviceBackground");
}
} // namespace
