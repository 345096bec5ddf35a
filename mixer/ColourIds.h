// The control panel's 31 colour identifiers: the one definition every window and the mixer read.
#pragma once

#include <array>
#include <string_view>

/** Each enumerator is also the name of its cpl.defs key. The last two hexadecimal digits run
    like decimal numbers (0x3000009 is followed by 0x3000010). */
namespace ColourIds
{
enum ColourId : int
{
    TitleBar = 0x3000001,
    TitleBarButton = 0x3000002,
    WindowBackground = 0x3000003,
    PopupTitleBar = 0x3000004,
    PopupWindowBackground = 0x3000005,
    GlobalAreaBackground = 0x3000006,
    GlobalHeading = 0x3000007,
    GlobalTabArea = 0x3000008,
    GlobalTabButton = 0x3000009,
    DeviceAreaBackground = 0x3000010,
    DeviceHeading = 0x3000011,
    DevicesHeading = 0x3000012,
    DeviceTabArea = 0x3000013,
    DeviceTabButton = 0x3000014,
    DeviceBackground = 0x3000015,
    DeviceOutline = 0x3000016,
    PopupMenuBackground = 0x3000017,
    TextboxBackground = 0x3000018,
    TextboxOutline = 0x3000019,
    ComboBackground = 0x3000020,
    ComboOutline = 0x3000021,
    TextButton = 0x3000022,
    ToggleButton = 0x3000023,
    ListboxBackground = 0x3000024,
    ListboxOutline = 0x3000025,
    GroupOutline = 0x3000026,
    ToolTipBackground = 0x3000027,
    ToolTipOutline = 0x3000028,
    ToolTipText = 0x3000029,
    ProgressBarBackground = 0x3000030,
    ProgressBarForeground = 0x3000031,
};

struct Entry
{
    ColourId id;
    std::string_view key;
};

/** Every identifier with its key, in identifier order (the order of the colour dump). */
inline constexpr std::array<Entry, 31> all{{
    {TitleBar, "TitleBar"},
    {TitleBarButton, "TitleBarButton"},
    {WindowBackground, "WindowBackground"},
    {PopupTitleBar, "PopupTitleBar"},
    {PopupWindowBackground, "PopupWindowBackground"},
    {GlobalAreaBackground, "GlobalAreaBackground"},
    {GlobalHeading, "GlobalHeading"},
    {GlobalTabArea, "GlobalTabArea"},
    {GlobalTabButton, "GlobalTabButton"},
    {DeviceAreaBackground, "DeviceAreaBackground"},
    {DeviceHeading, "DeviceHeading"},
    {DevicesHeading, "DevicesHeading"},
    {DeviceTabArea, "DeviceTabArea"},
    {DeviceTabButton, "DeviceTabButton"},
    {DeviceBackground, "DeviceBackground"},
    {DeviceOutline, "DeviceOutline"},
    {PopupMenuBackground, "PopupMenuBackground"},
    {TextboxBackground, "TextboxBackground"},
    {TextboxOutline, "TextboxOutline"},
    {ComboBackground, "ComboBackground"},
    {ComboOutline, "ComboOutline"},
    {TextButton, "TextButton"},
    {ToggleButton, "ToggleButton"},
    {ListboxBackground, "ListboxBackground"},
    {ListboxOutline, "ListboxOutline"},
    {GroupOutline, "GroupOutline"},
    {ToolTipBackground, "ToolTipBackground"},
    {ToolTipOutline, "ToolTipOutline"},
    {ToolTipText, "ToolTipText"},
    {ProgressBarBackground, "ProgressBarBackground"},
    {ProgressBarForeground, "ProgressBarForeground"},
}};
} // namespace ColourIds
