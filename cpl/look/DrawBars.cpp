// PELMLookAndFeel: scrollbars, popup menus and menu bars.
#include "look/PELMLookAndFeel.h"

// Places the arrow in fractions of the button size, so it scales: at 20 x 20 the up arrow has its
// tip at (10, 4) and its base from (2, 14) to (18, 14). The unnamed flags are ignored, so the
// arrow looks the same under the mouse.
void PELMLookAndFeel::drawScrollbarButton(juce::Graphics& g, juce::ScrollBar& scrollbar, int width, int height,
                                          int buttonDirection, bool, bool, bool isButtonDown)
{
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    juce::Path arrow;
    switch (buttonDirection)
    {
    // The directions follow JUCE: 0 is up, 1 right and 2 down; other values draw the left arrow.
    case 0:
        arrow.addTriangle(w * 0.5f, h * 0.2f, w * 0.1f, h * 0.7f, w * 0.9f, h * 0.7f);
        break;
    case 1:
        arrow.addTriangle(w * 0.8f, h * 0.5f, w * 0.3f, h * 0.1f, w * 0.3f, h * 0.9f);
        break;
    case 2:
        arrow.addTriangle(w * 0.5f, h * 0.8f, w * 0.1f, h * 0.3f, w * 0.9f, h * 0.3f);
        break;
    default:
        arrow.addTriangle(w * 0.2f, h * 0.5f, w * 0.7f, h * 0.1f, w * 0.7f, h * 0.9f);
        break;
    }
    const auto thumb = scrollbar.findColour(juce::ScrollBar::thumbColourId);
    g.setColour(isButtonDown ? thumb.contrasting(0.2f) : thumb);
    g.fillPath(arrow);
    g.setColour(juce::Colours::black.withAlpha(0.5f));
    g.strokePath(arrow, juce::PathStrokeType(0.5f));
}

// Paints in layers: background, slot, shade on the slot's far side, thumb, shade on the thumb's
// far half, outline. The two orientations differ in how the paths are built; after that they share
// the painting through near, thickness and gradient.
void PELMLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height,
                                    bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool, bool)
{
    g.fillAll(scrollbar.findColour(juce::ScrollBar::backgroundColourId));
    // A bar less than 16 pixels thick gets no slot inset: at 12 the slot is 12 thick and the thumb
    // 10, while at 18 they are 16 and 14.
    const int slotInset = juce::jmin(width, height) < 16 ? 0 : 1;
    const int thumbInset = slotInset + 1;
    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    const auto fw = static_cast<float>(width);
    const auto fh = static_cast<float>(height);
    const auto si = static_cast<float>(slotInset);
    const auto ti = static_cast<float>(thumbInset);
    const auto start = static_cast<float>(thumbStartPosition);
    const auto size = static_cast<float>(thumbSize);

    juce::Path slot;
    juce::Path thumb;
    // Positions across the bar: its near edge, the thickness, and where the gradients run.
    float near = 0.0f;
    float thickness = 0.0f;
    if (isScrollbarVertical)
    {
        const float across = fw - 2.0f * si;
        slot.addRoundedRectangle(fx + si, fy + si, across, fh - 2.0f * si, across * 0.5f);
        if (thumbSize > 0)
        {
            const float thumbAcross = fw - 2.0f * ti;
            // start is not offset by y, so the caller must pass the thumb position in the
            // component's own coordinates. A corner radius of half the thickness makes the ends
            // fully round.
            thumb.addRoundedRectangle(fx + ti, start + ti, thumbAcross, size - 2.0f * ti, thumbAcross * 0.5f);
        }
        near = fx;
        thickness = fw;
    }
    else
    {
        const float across = fh - 2.0f * si;
        slot.addRoundedRectangle(fx + si, fy + si, fw - 2.0f * si, across, across * 0.5f);
        if (thumbSize > 0)
        {
            const float thumbAcross = fh - 2.0f * ti;
            thumb.addRoundedRectangle(start + ti, fy + ti, size - 2.0f * ti, thumbAcross, thumbAcross * 0.5f);
        }
        near = fy;
        thickness = fh;
    }

    // Both end points have 0 on the other axis, so the colour changes only across the bar and not
    // along it.
    const auto gradient = [isScrollbarVertical](juce::Colour from, float a, juce::Colour to, float b) {
        return isScrollbarVertical ? juce::ColourGradient(from, a, 0.0f, to, b, 0.0f, false)
                                   : juce::ColourGradient(from, 0.0f, a, to, 0.0f, b, false);
    };
    const auto thumbColour = scrollbar.findColour(juce::ScrollBar::thumbColourId);
    g.setGradientFill(gradient(thumbColour.overlaidWith(juce::Colours::black.withAlpha(0.27f)), near,
                               thumbColour.overlaidWith(juce::Colours::black.withAlpha(0.1f)), near + thickness * 0.7f));
    g.fillPath(slot);
    // Overlaps the gradient before it: with near 0 and a thickness of 20, that one runs from 0 to
    // 14 and this one darkens from 12 to 20.
    g.setGradientFill(gradient(juce::Colours::transparentBlack, near + thickness * 0.6f,
                               juce::Colours::black.withAlpha(0.1f), near + thickness));
    g.fillPath(slot);

    if (thumbSize <= 0)
        return;
    g.setColour(thumbColour);
    g.fillPath(thumb);
    {
        // The clip keeps the shade to the far half; without it the gradient's first colour would
        // also cover the near half. It is undone at the end of this block, so the outline below
        // goes all the way round.
        juce::Graphics::ScopedSaveState saved(g);
        const float half = near + thickness * 0.5f;
        if (isScrollbarVertical)
            g.reduceClipRegion(static_cast<int>(half), y, width, height);
        else
            g.reduceClipRegion(x, static_cast<int>(half), width, height);
        g.setGradientFill(gradient(juce::Colours::black.withAlpha(0.05f), half, juce::Colours::transparentBlack,
                                   near + thickness));
        g.fillPath(thumb);
    }
    g.setColour(juce::Colours::black.withAlpha(0.3f));
    g.strokePath(thumb, juce::PathStrokeType(0.4f));
}

// Null tells JUCE to draw scroll bars without an image effect.
juce::ImageEffectFilter* PELMLookAndFeel::getScrollbarEffect()
{
    return nullptr;
}

void PELMLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    const auto background = findColour(juce::PopupMenu::backgroundColourId);
    g.fillAll(background);
    g.setColour(background.overlaidWith(juce::Colours::lightblue.withAlpha(0.17f)));
    // Tints every third row: at height 10 these are rows 0, 3, 6 and 9. The border is drawn
    // afterwards so that the stripes do not cover it.
    for (int i = 0; i < height; i += 3)
        g.fillRect(0, i, width, 1);
    g.setColour(findColour(juce::PopupMenu::textColourId).withAlpha(0.6f));
    g.drawRect(0, 0, width, height, 1);
}

void PELMLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool,
                                            juce::MenuBarComponent& menuBar)
{
    const auto base = menuBar.findColour(juce::PopupMenu::backgroundColourId).withMultipliedSaturation(0.9f);
    if (!menuBar.isEnabled())
    {
        g.fillAll(base);
        return;
    }
    constexpr float outline = 0.4f;
    // Together with the start at -4, the extra 8 pushes the outline's side edges out of the
    // component: at width 200 the bar runs from -4 to 204, and only the top and bottom lines show.
    const float w = static_cast<float>(width + 8);
    const float h = static_cast<float>(height);
    // For a width of 0 or more, w is at least 8, so it is a height of 0 that this catches.
    if (w <= outline * 1.1f || h <= outline * 1.1f)
        return;

    const juce::Rectangle<float> bar(-4.0f, 0.0f, w, h);
    juce::ColourGradient shine(base, 0.0f, 0.0f, base.overlaidWith(juce::Colours::blue.withAlpha(0.03f)), 0.0f, h,
                               false);
    shine.addColour(0.5, base.overlaidWith(juce::Colours::white.withAlpha(0.2f)));
    // Sits just after the white stop, so the shine breaks sharply: at height 24 the white tint
    // peaks at 12 and has turned bluish by 12.24.
    shine.addColour(0.51, base.overlaidWith(juce::Colours::blue.withAlpha(0.07f)));
    g.setGradientFill(shine);
    g.fillRect(bar);
    g.setColour(juce::Colours::black.withAlpha(0.5f));
    g.drawRect(bar, outline);
}
