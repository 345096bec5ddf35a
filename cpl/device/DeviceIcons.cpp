/*
 * Builds the device row's pictures from SVG text compiled into the program, so no image files have
 * to be found at run time. Each create function passes its constant through fromSvg and gives the
 * caller a separate drawable. The pictures differ in size, from 18 to 40 units square, so whoever
 * draws them chooses the target rectangle.
 */
#include "device/DeviceIcons.h"

namespace DeviceIcons
{
namespace
{
std::unique_ptr<juce::Drawable> fromSvg(const char* text)
{
    // A failed parse ends in a null result and not an exception; the check keeps createFromSVG
    // from being given a null element.
    const auto svg = juce::XmlDocument::parse(juce::String::fromUTF8(text));
    return svg != nullptr ? juce::Drawable::createFromSVG(*svg) : nullptr;
}

// A desktop interface seen from the front: case, display, two knobs and four jacks.
constexpr const char* deviceSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40" viewBox="0 0 40 40">
  <rect x="2" y="11" width="36" height="18" rx="2.5" fill="#3C4149" stroke="#1C1F24" stroke-width="1.2"/>
  <rect x="5" y="14" width="11" height="5" rx="1" fill="#7FD0F0"/>
  <circle cx="22" cy="17" r="2.6" fill="#C9CDD2" stroke="#1C1F24" stroke-width="0.8"/>
  <circle cx="30" cy="17" r="2.6" fill="#C9CDD2" stroke="#1C1F24" stroke-width="0.8"/>
  <g fill="#111" stroke="#8A9099" stroke-width="0.8">
    <circle cx="8" cy="24.5" r="1.8"/><circle cx="15" cy="24.5" r="1.8"/>
    <circle cx="22" cy="24.5" r="1.8"/><circle cx="29" cy="24.5" r="1.8"/>
  </g>
  <circle cx="34.5" cy="24.5" r="1" fill="#4CD964"/>
</svg>)svg";

// Both legs of the shackle end at y 8, the body's top edge, which makes the lock look closed.
constexpr const char* lockedSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="18" height="18" viewBox="0 0 18 18">
  <path d="M5 8 V5.5 A4 4 0 0 1 13 5.5 V8" fill="none" stroke="#1E6B2A" stroke-width="2"/>
  <rect x="3" y="8" width="12" height="9" rx="1.5" fill="#2EAA45" stroke="#1E6B2A" stroke-width="1"/>
  <circle cx="9" cy="11.7" r="1.3" fill="#0F3D17"/>
  <rect x="8.35" y="12" width="1.3" height="2.8" fill="#0F3D17"/>
</svg>)svg";

// The shackle is shifted 3 right and 1.5 up, so its left end moves from (5, 8) to (8, 6.5), clear
// of the body at y 8. The transform attribute contains a bracket followed by a quote, which would
// end a plain raw string; the svg delimiter prevents that.
constexpr const char* unlockedSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="18" height="18" viewBox="0 0 18 18">
  <path d="M5 8 V5.5 A4 4 0 0 1 13 5.5 V4" fill="none" stroke="#8E1B1B" stroke-width="2" transform="translate(3 -1.5)"/>
  <rect x="3" y="8" width="12" height="9" rx="1.5" fill="#D62828" stroke="#8E1B1B" stroke-width="1"/>
  <circle cx="9" cy="11.7" r="1.3" fill="#5E0F0F"/>
  <rect x="8.35" y="12" width="1.3" height="2.8" fill="#5E0F0F"/>
</svg>)svg";

// The disc comes first because the white dot and bar are painted over it.
constexpr const char* infoSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20">
  <circle cx="10" cy="10" r="8.8" fill="#2F6FD0" stroke="#173A70" stroke-width="1"/>
  <circle cx="10" cy="5.6" r="1.4" fill="#FFFFFF"/>
  <rect x="8.7" y="8.2" width="2.6" height="7.4" rx="1" fill="#FFFFFF"/>
</svg>)svg";
} // namespace

std::unique_ptr<juce::Drawable> createDevicePicture() { return fromSvg(deviceSvg); }
std::unique_ptr<juce::Drawable> createLocked() { return fromSvg(lockedSvg); }
std::unique_ptr<juce::Drawable> createUnlocked() { return fromSvg(unlockedSvg); }
std::unique_ptr<juce::Drawable> createInfo() { return fromSvg(infoSvg); }
} // namespace DeviceIcons
