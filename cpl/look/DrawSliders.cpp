// PELMLookAndFeel: linear and rotary sliders and their text boxes.
#include "mixer/ColourIds.h"
#include "look/FlatShapes.h"
#include "look/PELMLookAndFeel.h"

namespace
{
// Twelve o'clock in JUCE's default rotary range (1.2 pi to 2.8 pi): the arc grows from here.
constexpr float topAngle = 6.28318f;

// The cap is drawn shifted within the given box, from capX - 2 and capY + 2 and 4 pixels smaller
// each way. drawLinearSlider offsets its boxes to compensate, so both sets of numbers must change
// together.
void drawFaderCap(juce::Graphics& g, juce::Colour base, bool enabled, int capX, int capY, int capW, int capH)
{
    const auto colour = base.withMultipliedAlpha(enabled ? 1.0f : 0.5f).withMultipliedSaturation(enabled ? 1.3f : 0.9f);
    juce::Path cap;
    cap.addRoundedRectangle(static_cast<float>(capX - 2), static_cast<float>(capY + 2), static_cast<float>(capW - 4),
                            static_cast<float>(capH - 4), 3.0f);
    g.setColour(colour);
    g.fillPath(cap);
    g.setColour(colour.darker(2.0f));
    g.strokePath(cap, juce::PathStrokeType(2.0f));
}
} // namespace

// At most 7 and no more than half of either side, so that a thumb twice as wide still fits: a
// slider 10 pixels high gets 5. JUCE's slider layout insets the travel by the same value, so a
// change here also moves the ends of the track.
int PELMLookAndFeel::getSliderThumbRadius(juce::Slider& slider)
{
    return juce::jmin(7, slider.getWidth() / 2, slider.getHeight() / 2);
}

// Paints back to front: background, track, then thumb or pointers. The three slider positions are
// pixel coordinates along the travel, not values.
void PELMLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                       float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                                       juce::Slider& slider)
{
    using Style = juce::Slider::SliderStyle;
    const bool enabled = slider.isEnabled();
    g.fillAll(slider.findColour(juce::Slider::backgroundColourId));
    const bool over = slider.isMouseOverOrDragging() && enabled;

    if (style == Style::LinearBar)
    {
        // A bar has no track or thumb, only this fill from x to the value. Hovering is passed as
        // pressed too, and shadeButtonColour tests pressed first, so it gives the stronger 0.4
        // contrast.
        g.setColour(FlatShapes::shadeButtonColour(
            slider.findColour(juce::Slider::thumbColourId).withMultipliedSaturation(enabled ? 1.0f : 0.5f), false, over,
            over || slider.isMouseButtonDown()));
        g.fillRect(static_cast<float>(x), static_cast<float>(y), sliderPos - static_cast<float>(x),
                   static_cast<float>(height));
        return;
    }

    const int r = getSliderThumbRadius(slider);
    const auto base = slider.findColour(::ColourIds::TextButton);
    // The gradient runs across the track's thickness, darker at the top or left edge, which makes
    // the groove look sunken.
    const auto c1 = base.overlaidWith(juce::Colours::black.withAlpha(enabled ? 0.25f : 0.13f));
    const auto c2 = base.overlaidWith(juce::Colours::black.withAlpha(0.08f));

    juce::Path track;
    if (slider.isHorizontal())
    {
        // The track is r thick, centred, and reaches about r / 2 past both ends. With y = 0,
        // height = 30 and r = 7, integer division gives 15 - 3 = 12, so it covers 12 to 19.
        const int iy = y + height / 2 - r / 2;
        track.addRoundedRectangle(static_cast<float>(x - r / 2), static_cast<float>(iy), static_cast<float>(width + r),
                                  static_cast<float>(r), 5.0f);
        g.setGradientFill(juce::ColourGradient(c1, 0.0f, static_cast<float>(iy), c2, 0.0f, static_cast<float>(iy + r),
                                               false));
    }
    else
    {
        // The 0 dB mark of the mixer's faders, at the same height whatever the value.
        const float markY = 0.26f * static_cast<float>(height);
        juce::Path mark;
        // Drawn before the track and thumb, which therefore cover it wherever they overlap. A
        // height of 200 puts the tip at y = 52.
        mark.addTriangle(0.0f, markY + 2.0f, 5.0f, markY, 0.0f, markY - 2.0f);
        g.setColour(FlatShapes::markColour(base, enabled));
        g.strokePath(mark, juce::PathStrokeType(1.5f));

        const int ix = x + width / 2 - r / 2;
        track.addRoundedRectangle(static_cast<float>(ix), static_cast<float>(y - r / 2), static_cast<float>(r),
                                  static_cast<float>(height + r), 5.0f);
        g.setGradientFill(juce::ColourGradient(c1, static_cast<float>(ix), 0.0f, c2, static_cast<float>(ix + r), 0.0f,
                                               false));
    }
    g.fillPath(track);
    g.setColour(juce::Colours::black.withAlpha(0.3f));
    g.strokePath(track, juce::PathStrokeType(0.5f));

    // Colours only the glass spheres and pointers; the fader caps are coloured from base.
    const auto knob = FlatShapes::shadeButtonColour(slider.findColour(juce::Slider::thumbColourId),
                                                    slider.hasKeyboardFocus(false) && enabled, over,
                                                    slider.isMouseButtonDown() && enabled);
    const float outline = enabled ? 0.8f : 0.3f;
    const float fr = static_cast<float>(r);

    switch (style)
    {
    case Style::LinearVertical:
        // The offsets cancel the shift in drawFaderCap. With r = 7 and sliderPos = 100 the box
        // starts at 92 and is 16 high, so the cap's path runs from 94 to 106, centred on the
        // value.
        drawFaderCap(g, base, enabled, width / 2 - static_cast<int>(0.5f * fr) - 2,
                     static_cast<int>(sliderPos - 1.0f - fr), static_cast<int>(2.0f * fr) + 4,
                     static_cast<int>(2.4f * fr));
        break;
    case Style::LinearHorizontal:
        drawFaderCap(g, base, enabled, static_cast<int>(sliderPos + 3.0f - fr), height / 2 - r + y,
                     static_cast<int>(2.4f * fr), static_cast<int>(2.0f * fr));
        break;
    case Style::ThreeValueVertical:
        drawGlassSphere(g, static_cast<float>(x + width / 2 - r), sliderPos - fr, 2.0f * fr, knob, outline);
        break;
    case Style::ThreeValueHorizontal:
        drawGlassSphere(g, sliderPos - fr, static_cast<float>(y + height / 2 - r), 2.0f * fr, knob, outline);
        break;
    // The two-value styles have no middle thumb, just the pointers drawn below.
    default:
        break;
    }

    if (style == Style::TwoValueVertical || style == Style::ThreeValueVertical)
    {
        const float s = juce::jmin(fr, static_cast<float>(width) * 0.4f);
        // The minimum's pointer goes left of the centre line and the maximum's right of it, both
        // held inside the slider. With x = 0 and r = 7, a width of 40 gives 6 to 20 and 20 to 34;
        // a width of 20 makes them overlap, at 0 to 14 and 6 to 20.
        drawGlassPointer(g, static_cast<float>(juce::jmax(0, x + width / 2 - 2 * r)), minSliderPos - fr, 2.0f * fr,
                         knob, outline, 1);
        drawGlassPointer(g, static_cast<float>(juce::jmin(x + width - 2 * r, x + width / 2)), maxSliderPos - s,
                         2.0f * fr, knob, outline, 3);
    }
    else if (style == Style::TwoValueHorizontal || style == Style::ThreeValueHorizontal)
    {
        const float s = juce::jmin(fr, static_cast<float>(height) * 0.4f);
        // The same arrangement turned: the minimum's pointer above the centre line, the maximum's
        // below.
        drawGlassPointer(g, minSliderPos - s, static_cast<float>(juce::jmax(0, y + height / 2 - 2 * r)), 2.0f * fr,
                         knob, outline, 2);
        drawGlassPointer(g, maxSliderPos - fr, static_cast<float>(juce::jmin(y + height - 2 * r, y + height / 2)),
                         2.0f * fr, knob, outline, 4);
    }
}

void PELMLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                       float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const bool enabled = slider.isEnabled();
    const float radius = static_cast<float>(juce::jmin(width / 2, height / 2) - 2);
    const float cx = static_cast<float>(x) + static_cast<float>(width) * 0.5f;
    const float cy = static_cast<float>(y) + static_cast<float>(height) * 0.5f;
    const juce::Rectangle<float> box(cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
    // Here sliderPos is a proportion from 0 to 1: in the default range 0.25 gives 1.2 pi + 0.25 x
    // 1.6 pi = 1.6 pi.
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    // The pointer and knob are built around the origin, pointing up, so they must be turned before
    // they are moved to the centre.
    const auto placed = juce::AffineTransform::rotation(angle).translated(cx, cy);

    g.setColour(FlatShapes::markColour(slider.findColour(::ColourIds::TextButton), enabled));

    // Small dials get the simpler knob at the end: a 28 by 28 area has radius 12 and takes it, a
    // 30 by 30 area has radius 13 and gets the ring.
    if (radius > 12.0f)
    {
        juce::Path arc;
        // Both branches pass the smaller angle first. This relies on half travel lying at
        // topAngle, which holds for a range centred on 2 pi. The 0.7 is the inner edge's share of
        // the radius.
        if (sliderPos <= 0.5f)
            arc.addPieSegment(box, angle, topAngle, 0.7f);
        else
            arc.addPieSegment(box, topAngle, angle, 0.7f);
        g.fillPath(arc);

        juce::Path pointer;
        pointer.addTriangle(-0.2f * radius, 0.0f, 0.0f, -0.77f * radius, 0.2f * radius, 0.0f);
        pointer.addEllipse(-0.2f * radius, -0.2f * radius, 0.4f * radius, 0.4f * radius);
        g.fillPath(pointer, placed);

        juce::Path outline;
        outline.addPieSegment(box, rotaryStartAngle, rotaryEndAngle, 0.7f);
        outline.closeSubPath();
        const float thickness = !enabled ? 0.3f : slider.isMouseOverOrDragging() ? 2.0f : 1.2f;
        g.strokePath(outline, juce::PathStrokeType(thickness));
        return;
    }

    const float d = 2.0f * radius;
    juce::Path circle;
    circle.addEllipse(-0.4f * d, -0.4f * d, 0.8f * d, 0.8f * d);
    juce::Path knob;
    // createStrokedPath replaces the contents of knob, so the hand has to be added after it. The
    // ring spans 0.7 to 0.9 of the radius, and the hand reaches all of it.
    juce::PathStrokeType(0.1f * d).createStrokedPath(knob, circle);
    knob.addLineSegment(juce::Line<float>(0.0f, 0.0f, 0.0f, -radius), 0.2f * d);
    g.fillPath(knob, placed);
}

// The slider that asks for the label takes ownership of it.
juce::Label* PELMLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    const bool bar = slider.getSliderStyle() == juce::Slider::LinearBar;
    auto* label = new juce::Label("n", {});
    label->setFont(juce::Font(label->getFont().getHeight() * 0.75f));
    label->setJustificationType(juce::Justification::centred);
    const auto text = slider.findColour(juce::Slider::textBoxTextColourId);
    const auto background = slider.findColour(juce::Slider::textBoxBackgroundColourId);
    const auto outline = slider.findColour(juce::Slider::textBoxOutlineColourId);
    label->setColour(juce::Label::textColourId, text);
    // In the bar style the label lies over the bar, so a clear background lets the fill show
    // through.
    label->setColour(juce::Label::backgroundColourId, bar ? juce::Colours::transparentBlack : background);
    label->setColour(juce::Label::outlineColourId, outline);
    // A label passes its TextEditor colours on to the editor it opens, so these apply while a
    // value is being typed.
    label->setColour(juce::TextEditor::textColourId, text);
    label->setColour(juce::TextEditor::backgroundColourId, background.withAlpha(bar ? 0.7f : 1.0f));
    label->setColour(juce::TextEditor::outlineColourId, outline);
    return label;
}
