/*
 * Turns three SVG documents held as string constants into juce::Drawable objects. The create
 * functions each pass one constant to fromSvg, which parses the XML and builds the drawable.
 * Nothing is cached, so a caller gets an object of its own and should keep it instead of asking
 * again for each paint.
 */
#include "bus/Icons.h"

namespace Icons
{
namespace
{
std::unique_ptr<juce::Drawable> fromSvg(const char* text)
{
    // Text that is not well-formed XML parses to null, which is passed on as a null drawable, so
    // users test the pointer before drawing.
    const auto svg = juce::XmlDocument::parse(juce::String::fromUTF8(text));
    return svg != nullptr ? juce::Drawable::createFromSVG(*svg) : nullptr;
}

// The hands all start at the centre, (12.5, 12.5). SVG's y axis grows downwards, so the line to y
// 6.5 points straight up.
constexpr const char* clockSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="25" height="25" viewBox="0 0 25 25">
  <circle cx="12.5" cy="12.5" r="11" fill="#F4F1E6" stroke="#2B2B2B" stroke-width="1.6"/>
  <g stroke="#2B2B2B" stroke-width="1.2" stroke-linecap="round">
    <line x1="12.5" y1="3.2" x2="12.5" y2="5.2"/><line x1="21.8" y1="12.5" x2="19.8" y2="12.5"/>
    <line x1="12.5" y1="21.8" x2="12.5" y2="19.8"/><line x1="3.2" y1="12.5" x2="5.2" y2="12.5"/>
  </g>
  <line x1="12.5" y1="12.5" x2="12.5" y2="6.5" stroke="#2B2B2B" stroke-width="1.8" stroke-linecap="round"/>
  <line x1="12.5" y1="12.5" x2="17" y2="15" stroke="#2B2B2B" stroke-width="1.4" stroke-linecap="round"/>
  <line x1="12.5" y1="12.5" x2="9" y2="18.5" stroke="#C0392B" stroke-width="0.8" stroke-linecap="round"/>
  <circle cx="12.5" cy="12.5" r="1.3" fill="#C0392B"/>
</svg>)";

// Shapes paint in document order: the triangle comes first, or it would cover the bar and dot.
constexpr const char* warningSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20">
  <path d="M10 1.5 L19 18 L1 18 Z" fill="#F5C400" stroke="#5A4500" stroke-width="1.2" stroke-linejoin="round"/>
  <rect x="9" y="6.5" width="2" height="6.5" rx="1" fill="#1E1E1E"/>
  <circle cx="10" cy="15.3" r="1.2" fill="#1E1E1E"/>
</svg>)";

// The shackle's legs end at y 7, where the body begins; move both together.
constexpr const char* padlockSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
  <path d="M4.5 7 V4.8 A3.5 3.5 0 0 1 11.5 4.8 V7" fill="none" stroke="#8E1B1B" stroke-width="1.8"/>
  <rect x="2.5" y="7" width="11" height="8" rx="1.5" fill="#D62828" stroke="#8E1B1B" stroke-width="1"/>
  <circle cx="8" cy="10.3" r="1.2" fill="#5E0F0F"/>
  <rect x="7.4" y="10.6" width="1.2" height="2.6" fill="#5E0F0F"/>
</svg>)";
} // namespace

std::unique_ptr<juce::Drawable> createClock()
{
    return fromSvg(clockSvg);
}

std::unique_ptr<juce::Drawable> createWarning()
{
    return fromSvg(warningSvg);
}

std::unique_ptr<juce::Drawable> createPadlock()
{
    return fromSvg(padlockSvg);
}
} // namespace Icons
