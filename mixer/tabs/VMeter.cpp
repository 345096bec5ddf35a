#include "mixer/tabs/VMeter.h"

#include "mixer/tabs/MeterImages.h"

namespace
{
// Rows 4..7 stay free between the lamp and the full bar.
constexpr int kBarTop = 8;
// The dark blue line at the top of step 62: half full scale (a peak of 2048).
constexpr float kHalfScaleY = 56.0f;
} // namespace

VMeter::VMeter()
    : litImage(MeterImages::getInstance()->lit()), unlitImage(MeterImages::getInstance()->unlit())
{
    setOpaque(false);
    setBufferedToImage(true);
}

VMeter::~VMeter() = default;

void VMeter::setLevel(int peakValue)
{
    for (const auto& band : ballistics.tick(peakValue, getWidth()))
        repaint(band);
}

void VMeter::setPeakHold(bool on)
{
    ballistics.setPeakHold(on);
}

void VMeter::paint(juce::Graphics& g)
{
    const int w = getWidth() - 2;
    const int level = ballistics.getLevel();

    g.setColour(juce::Colour(80, 80, 80));
    g.fillRect(1, 0, w, MeterBallistics::kLampHeight);
    const float lamp = juce::jmin(1.0f, static_cast<float>(ballistics.getOverload()) / 40.0f);
    g.setColour(juce::Colour(255, 0, 0).withAlpha(lamp));
    g.fillRect(1, 0, w, MeterBallistics::kLampHeight);

    // Images take the context's opacity, which the lamp's red just set.
    g.setOpacity(1.0f);
    const auto copy = [&g](const juce::Image& image, int x, int y, int width, int height) {
        if (width > 0 && height > 0)
            g.drawImage(image, x, y, width, height, x, y, width, height);
    };
    const int y = MeterBallistics::kBarBottom - 2 * level;
    if (y >= kBarTop + 1)
        copy(unlitImage, 1, kBarTop, w, y - kBarTop);
    if (ballistics.hasPeakHold())
        copy(litImage, 1, MeterBallistics::kBarBottom + 1 - 2 * ballistics.getPeak(), w, 1);
    copy(litImage, 1, y, w, 2 * level);

    g.setColour(juce::Colour(0, 0, 80));
    g.drawLine(0.0f, kHalfScaleY, static_cast<float>(getWidth()), kHalfScaleY, 0.5f);
}

void VMeter::resized() {}
