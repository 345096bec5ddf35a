/*
 * Holds the default settings as one table of key and value texts, which can be read in place or
 * copied into a property set. Both functions use the same table, so a new default needs only a new
 * row there.
 */
#include "settings/BuiltInDefaults.h"

#include <array>

namespace
{
// The size must be changed along with the rows: too many do not compile, while too few leave empty
// entries at the end. Numbers and switches are stored as text too, and colours as six hex digits
// without a prefix.
constexpr std::array<BuiltInDefault, 50> table{{
    {"showSimpleTab", "0"},
    {"showAdvancedTab", "0"},
    {"showTestTab", "0"},
    {"showSystem", "0"},
    {"hideSyncsIfSingle", "1"},
    {"showMeasuredSampleRate", "1"},
    {"allowLoadAfterWarning", "0"},
    {"defaultFrmwSector", "vorl"},
    {"vendorInfo1", ""},
    {"vendorInfo2", ""},
    {"vendorInfo3", ""},
    {"F5RefreshesColours", "0"},
    {"UseGeneratedColourShades", "1"},
    {"BaseColourHue", "50"},
    {"BaseColourValue", "75"},
    {"BaseColourSaturation", "30"},
    {"UseBlendedColours", "0"},
    {"BlendColour1", "FFFF99"},
    {"BlendColour2", "000033"},
    {"TitleBarButton", "191919"},
    {"ToolTipText", "191919"},
    {"WindowBackground", "3F3F3F"},
    {"ToolTipOutline", "3F3F3F"},
    {"ComboOutline", "3F3F3F"},
    {"TextboxOutline", "3F3F3F"},
    {"TitleBar", "0C0C0C"},
    {"GlobalAreaBackground", "0C0C0C"},
    {"DeviceAreaBackground", "0C0C0C"},
    {"GlobalHeading", "262626"},
    {"DeviceHeading", "262626"},
    {"GlobalTabArea", "262626"},
    {"DeviceTabArea", "262626"},
    {"DevicesHeading", "404040"},
    {"GlobalTabButton", "404040"},
    {"DeviceTabButton", "404040"},
    {"PopupTitleBar", "404040"},
    {"PopupWindowBackground", "404040"},
    {"PopupMenuBackground", "5A5A5A"},
    {"TextButton", "5A5A5A"},
    {"TextboxBackground", "5A5A5A"},
    {"ComboBackground", "5A5A5A"},
    {"ListboxOutline", "5A5A5A"},
    {"DeviceOutline", "747474"},
    {"ToggleButton", "747474"},
    {"GroupOutline", "8E8E8E"},
    {"ProgressBarBackground", "8E8E8E"},
    {"ProgressBarForeground", "8E8E8E"},
    {"ListboxBackground", "8E8E8E"},
    {"ToolTipBackground", "CECECE"},
    {"DeviceBackground", "CECECE"},
}};
} // namespace

// The span refers to static data, so it stays valid for the whole run.
std::span<const BuiltInDefault> builtInDefaults()
{
    return table;
}

// Overwrites keys that set already has and leaves others alone, so values meant to win over the
// defaults must be written afterwards.
void writeBuiltInDefaults(juce::PropertySet& set)
{
    for (const auto& entry : table)
        set.setValue(entry.key, juce::String(entry.value));
}
