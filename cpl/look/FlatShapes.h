// The shapes and shading shared by PELMLookAndFeel's drawing operations.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace FlatShapes
{
/** colour with saturation x1.3 when hasFocus (x0.9 otherwise), then contrasted by 0.4 when down
    or 0.2 when under the mouse. */
juce::Colour shadeButtonColour(juce::Colour colour, bool hasFocus, bool isMouseOver, bool isButtonDown);

/** A closed outline of (x, y, w, h), clockwise from the top-left corner, whose corners are
    quarter arcs of radius cornerSize where their flag is set and square otherwise. */
void addCornerPath(juce::Path& path, bool curveTopLeft, bool curveTopRight, bool curveBottomLeft,
                   bool curveBottomRight, float x, float y, float w, float h, float cornerSize);

/** A flat button: filled with the shaded colour and outlined in its shaded darker form, half
    transparent when disabled. A corner is square when one of its sides is flat; a negative
    cornerSize means half the shorter side. Nothing when the outline fills the box. The shading's
    focus flag is the enabled state. */
void fillFlatButton(juce::Graphics& g, juce::Colour colour, bool flatOnLeft, bool flatOnRight, bool flatOnTop,
                    bool flatOnBottom, float x, float y, float w, float h, float outlineThickness, float cornerSize,
                    bool enabled, bool isMouseOver, bool isButtonDown);

/** The outline colour of buttons and marks: colour darker 2.0, with alpha x0.5 and saturation
    x0.9 when disabled (saturation x1.3 when enabled). */
juce::Colour markColour(juce::Colour colour, bool enabled);
} // namespace FlatShapes
