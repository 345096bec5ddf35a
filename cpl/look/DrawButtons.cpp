// PELMLookAndFeel: buttons, tick boxes, combo boxes and text editor outlines.
#include "mixer/ColourIds.h"
#include "look/FlatShapes.h"
#include "look/PELMLookAndFeel.h"

namespace
{
// Colours of the mixer's mute ("~M") and solo ("~S") boxes when on.
const juce::Colour muteOn{0xFF3CB371}; // mediumseagreen
const juce::Colour soloOn{0xFF4682B4}; // steelblue
} // namespace

// The outline is 1.7 thick, 2.2 when hovered or pressed and 1.4 when disabled. A stroke straddles
// its path, so the box is inset to keep the outline within the button's bounds.
void PELMLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                           bool isMouseOverButton, bool isButtonDown)
{
    const bool enabled = button.isEnabled();
    const float t = !enabled ? 1.4f : (isButtonDown || isMouseOverButton) ? 2.2f : 1.7f;
    // A free side moves in by half the stroke; a connected side by only 0.1, so that joined
    // buttons nearly touch. An idle, enabled, unconnected 80 by 24 button gets insets of 0.85 and
    // a box of 78.3 by 22.3.
    const auto inset = [t](bool connected) { return connected ? 0.1f : t * 0.5f; };
    const float left = inset(button.isConnectedOnLeft());
    const float right = inset(button.isConnectedOnRight());
    const float top = inset(button.isConnectedOnTop());
    const float bottom = inset(button.isConnectedOnBottom());

    const float alpha = enabled ? 1.0f : 0.5f;
    // fillFlatButton shades and fades once more, so the factors compound: an enabled button's
    // saturation is raised by 1.3 twice, capped at full, and an idle disabled button's fill keeps
    // 0.5 x 0.5 x 0.5 = 0.125 of its alpha.
    const auto colour = FlatShapes::shadeButtonColour(button.findColour(::ColourIds::TextButton).withMultipliedAlpha(alpha),
                                                      enabled, isMouseOverButton, isButtonDown)
                            .withMultipliedAlpha(alpha);
    FlatShapes::fillFlatButton(g, colour, button.isConnectedOnLeft(), button.isConnectedOnRight(),
                               button.isConnectedOnTop(), button.isConnectedOnBottom(), left, top,
                               static_cast<float>(button.getWidth()) - left - right,
                               static_cast<float>(button.getHeight()) - top - bottom, t, -1.0f, enabled,
                               button.isOver(), button.isDown());
}

void PELMLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                                  bool ticked, bool isEnabled, bool isMouseOverButton, bool isButtonDown)
{
    // The component's name selects the look: after a leading '~' the rest is the label, so "~M"
    // shows M. Other names give a plain box that shows a cross when ticked.
    const auto name = component.getName();
    const auto base = component.findColour(::ColourIds::TextButton);
    const float alpha = isEnabled ? 1.0f : 0.5f;
    const bool labelled = name.startsWithChar('~');
    const auto label = name.fromFirstOccurrenceOf("~", false, false);

    juce::Path box;
    box.addRoundedRectangle(x - 1.0f, y + 1.0f, w - 2.0f, h - 2.0f, 3.0f);

    // A labelled box other than mute or solo fills like one that is off.
    juce::Colour fill = FlatShapes::shadeButtonColour(base.withMultipliedAlpha(alpha), isEnabled, isMouseOverButton,
                                                      isButtonDown);
    // The match is exact and case-sensitive. These colours replace the shaded fill, so a ticked
    // mute or solo box fills the same when disabled or hovered; only its outline and label change.
    if (ticked && labelled && label == "M")
        fill = muteOn;
    else if (ticked && labelled && label == "S")
        fill = soloOn;
    g.setColour(fill);
    g.fillPath(box);

    g.setColour(FlatShapes::shadeButtonColour(base.darker(2.0f).withMultipliedAlpha(alpha), isEnabled,
                                              isMouseOverButton, isButtonDown));
    g.strokePath(box, juce::PathStrokeType(2.0f));

    if (labelled)
    {
        const int ix = static_cast<int>(x);
        const int iy = static_cast<int>(y);
        const int iw = static_cast<int>(w);
        const int ih = static_cast<int>(h);
        // The text uses the outline colour still set from the stroke above, and sits one pixel
        // higher when ticked.
        g.drawText(label, juce::Rectangle<int>(ix - 1, ticked ? iy : iy + 1, iw - 1, ih - 1),
                   juce::Justification::centred, true);
        return;
    }
    if (!ticked)
        return;

    juce::Path cross;
    // Separate sub-paths, so no line joins the two strokes. At the origin, a 20 by 20 box gets (4,
    // 6) to (16, 18) and (16, 6) to (4, 18).
    cross.startNewSubPath(x + 4.0f, y + 6.0f);
    cross.lineTo(x + w - 4.0f, y + h - 2.0f);
    cross.startNewSubPath(x + w - 4.0f, y + 6.0f);
    cross.lineTo(x + 4.0f, y + h - 2.0f);
    g.setColour(FlatShapes::markColour(base, isEnabled));
    g.strokePath(cross, juce::PathStrokeType(2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}

void PELMLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY,
                                   int buttonW, int buttonH, juce::ComboBox& box)
{
    const bool enabled = box.isEnabled();
    g.fillAll(box.findColour(juce::ComboBox::backgroundColourId));
    // The thick frame needs the focus on the box itself; the button's saturation below also rises
    // when a child has it.
    if (enabled && box.hasKeyboardFocus(false))
    {
        g.setColour(box.findColour(juce::TextButton::buttonColourId));
        g.drawRect(0, 0, width, height, 2);
    }
    else
    {
        g.setColour(box.findColour(juce::ComboBox::outlineColourId));
        g.drawRect(0, 0, width, height, 1);
    }

    // Serves as both inset and outline thickness of the button, whose corners are square because
    // all four sides are passed as flat.
    const float t = enabled ? 1.0f : 0.3f;
    const auto colour = box.findColour(juce::ComboBox::buttonColourId)
                            .withMultipliedSaturation(box.hasKeyboardFocus(true) ? 1.3f : 0.9f)
                            .darker(0.4f)
                            .withMultipliedAlpha(enabled ? 1.0f : 0.5f);
    FlatShapes::fillFlatButton(g, colour, true, true, true, true, static_cast<float>(buttonX) + t,
                               static_cast<float>(buttonY) + t, static_cast<float>(buttonW) - t,
                               static_cast<float>(buttonH) - 2.0f * t, t, -1.0f, enabled, box.isMouseOver(true), false);

    if (!enabled)
        return;
    const auto bx = static_cast<float>(buttonX);
    const auto by = static_cast<float>(buttonY);
    const auto bw = static_cast<float>(buttonW);
    const auto bh = static_cast<float>(buttonH);
    juce::Path arrows;
    // The triangles point away from each other: in a 20 by 20 button the upper one has its tip at
    // y = 5 and base at 9, the lower one its base at 11 and tip at 15.
    arrows.addTriangle(bx + bw * 0.5f, by + bh * 0.25f, bx + bw * 0.7f, by + bh * 0.45f, bx + bw * 0.3f, by + bh * 0.45f);
    arrows.addTriangle(bx + bw * 0.5f, by + bh * 0.75f, bx + bw * 0.7f, by + bh * 0.55f, bx + bw * 0.3f, by + bh * 0.55f);
    g.setColour(juce::Colours::black.withAlpha(0.6f));
    g.fillPath(arrows);
}

void PELMLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (!editor.isEnabled())
        return;
    // A read-only editor keeps the thin outline even with the focus, so the thick one marks a
    // field that takes typing.
    if (!editor.hasKeyboardFocus(true) || editor.isReadOnly())
    {
        g.setColour(editor.findColour(juce::TextEditor::outlineColourId));
        g.drawRect(0, 0, width, height, 1);
    }
    else
    {
        g.setColour(editor.findColour(juce::TextEditor::focusedOutlineColourId));
        g.drawRect(0, 0, width, height, 2);
    }
}
