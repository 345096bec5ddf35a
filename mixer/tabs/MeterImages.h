// The two bitmaps every level meter draws from, painted by the program itself the first time a
// meter asks for them and shared by all meters.
#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

/** 20 x 300 RGB images in rows of two pixels, a brighter row at every odd y and a darker one at
    every even y, so each 2-pixel meter step looks like one lamp segment. The lit bar runs from red
    at the top through yellow (around row 80) to green at the bottom; the unlit bar is grey.
    Created on first use on the message thread, deleted at JUCE's shutdown. */
class MeterImages : public juce::DeletedAtShutdown
{
public:
    static constexpr int kWidth = 20;
    static constexpr int kHeight = 300;

    MeterImages();
    ~MeterImages() override;

    const juce::Image& lit() const { return litImage; }
    const juce::Image& unlit() const { return unlitImage; }

    /** The lit bar's colour of row y before the odd/even shading. */
    static juce::Colour litColour(int y);

    JUCE_DECLARE_SINGLETON_SINGLETHREADED(MeterImages, true)

private:
    juce::Image litImage;
    juce::Image unlitImage;
};
