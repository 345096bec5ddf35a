/*
 * Builds the flat button shape and derives the colours used for fills, outlines and marks.
 * fillFlatButton ties the helpers together: it turns flat sides into corner flags, has
 * addCornerPath trace the outline, then fills and strokes that path in colours from
 * shadeButtonColour. No state is kept between calls, apart from the colour left set on the
 * graphics context.
 */
#include "look/FlatShapes.h"

namespace FlatShapes
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
} // namespace

juce::Colour shadeButtonColour(juce::Colour colour, bool hasFocus, bool isMouseOver, bool isButtonDown)
{
    const auto c = colour.withMultipliedSaturation(hasFocus ? 1.3f : 0.9f);
    // Pressed is tested first and so wins over hovering.
    if (isButtonDown)
        return c.contrasting(0.4f);
    if (isMouseOver)
        return c.contrasting(0.2f);
    return c;
}

void addCornerPath(juce::Path& path, bool curveTopLeft, bool curveTopRight, bool curveBottomLeft,
                   bool curveBottomRight, float x, float y, float w, float h, float cs)
{
    // addArc takes the ellipse's full box, hence twice the radius. Its angles run clockwise from
    // twelve o'clock, so 1.5 pi to 2 pi goes from the left side to the top.
    const float cs2 = 2.0f * cs;
    if (curveTopLeft)
    {
        path.startNewSubPath(x, y + cs);
        path.addArc(x, y, cs2, cs2, 1.5f * pi, 2.0f * pi);
    }
    else
    {
        path.startNewSubPath(x, y);
    }

    if (curveTopRight)
    {
        path.lineTo(x + w - cs, y);
        path.addArc(x + w - cs2, y, cs2, cs2, 0.0f, 0.5f * pi);
    }
    else
    {
        path.lineTo(x + w, y);
    }

    if (curveBottomRight)
    {
        path.lineTo(x + w, y + h - cs);
        path.addArc(x + w - cs2, y + h - cs2, cs2, cs2, 0.5f * pi, pi);
    }
    else
    {
        path.lineTo(x + w, y + h);
    }

    if (curveBottomLeft)
    {
        path.lineTo(x + cs, y + h);
        path.addArc(x, y + h - cs2, cs2, cs2, pi, 1.5f * pi);
    }
    else
    {
        path.lineTo(x, y + h);
    }
    path.closeSubPath();
}

void fillFlatButton(juce::Graphics& g, juce::Colour colour, bool flatOnLeft, bool flatOnRight, bool flatOnTop,
                    bool flatOnBottom, float x, float y, float w, float h, float outlineThickness, float cornerSize,
                    bool enabled, bool isMouseOver, bool isButtonDown)
{
    // With a positive thickness this also rejects zero and negative sizes.
    if (outlineThickness >= w || outlineThickness >= h)
        return;
    // A 40 by 20 box gives 10, which makes fully rounded ends.
    const float corner = cornerSize < 0.0f ? juce::jmin(w * 0.5f, h * 0.5f) : cornerSize;

    juce::Path path;
    addCornerPath(path, !(flatOnLeft || flatOnTop), !(flatOnRight || flatOnTop), !(flatOnLeft || flatOnBottom),
                  !(flatOnRight || flatOnBottom), x, y, w, h, corner);

    const float alpha = enabled ? 1.0f : 0.5f;
    g.setColour(shadeButtonColour(colour.withMultipliedAlpha(alpha), enabled, isMouseOver, isButtonDown));
    g.fillPath(path);
    g.setColour(shadeButtonColour(colour.darker(2.0f).withMultipliedAlpha(alpha), enabled, isMouseOver, isButtonDown));
    g.strokePath(path, juce::PathStrokeType(outlineThickness));
}

juce::Colour markColour(juce::Colour colour, bool enabled)
{
    return colour.darker(2.0f).withMultipliedAlpha(enabled ? 1.0f : 0.5f).withMultipliedSaturation(enabled ? 1.3f : 0.9f);
}
} // namespace FlatShapes
