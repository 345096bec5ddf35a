// What a level meter draws: the lamp, the dark and the lit bar from the shared images, the held
// peak's line and the half-scale line.
#include "tests/mixer/tabs/TabWorld.h"

#include "mixer/tabs/MeterImages.h"
#include "mixer/tabs/VMeter.h"

#include <gtest/gtest.h>

namespace mixer_test {
namespace {

class MeterPaint : public TabTest {
protected:
    static juce::Image picture(VMeter& meter)
    {
        juce::Image image(juce::Image::ARGB, meter.getWidth(), meter.getHeight(), true);
        juce::Graphics g(image);
        meter.paintEntireComponent(g, true);
        return image;
    }
    static juce::Colour at(const juce::Image& image, int x, int y)
    {
        return image.getPixelAt(x, y);
    }
};

TEST_F(MeterPaint, TheImagesAreRowsOfTwoPixelsLitRedYellowGreenAndUnlitGrey)
{
    const auto& images = *MeterImages::getInstance();
    ASSERT_EQ(images.lit().getWidth(), 20);
    ASSERT_EQ(images.lit().getHeight(), 300);
    ASSERT_EQ(images.unlit().getHeight(), 300);
    const auto top = images.lit().getPixelAt(5, 9);
    const auto middle = images.lit().getPixelAt(5, 81);
    const auto bottom = images.lit().getPixelAt(5, 179);
    EXPECT_GT(top.getRed(), 200);
    EXPECT_LT(top.getGreen(), 80);
    EXPECT_GT(middle.getRed(), 200);
    EXPECT_GT(middle.getGreen(), 200);
    EXPECT_LT(bottom.getRed(), 80);
    EXPECT_GT(bottom.getGreen(), 150);
    for (int y : {9, 81, 179}) {
        EXPECT_GT(images.lit().getPixelAt(5, y).getBrightness(), images.lit().getPixelAt(5, y - 1).getBrightness()) << y;
        EXPECT_GT(images.unlit().getPixelAt(5, y).getBrightness(), images.unlit().getPixelAt(5, y - 1).getBrightness()) << y;
        EXPECT_EQ(images.unlit().getPixelAt(5, y).getSaturation(), 0.0f) << y;
    }
}

TEST_F(MeterPaint, AMeterDrawsItsLampBarsPeakAndHalfScaleLine)
{
    const auto& images = *MeterImages::getInstance();
    VMeter meter;
    meter.setBounds(0, 0, 9, 180);
    meter.setPeakHold(true);
    for (int value : {4095, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048})
        meter.setLevel(value);
    ASSERT_EQ(meter.getBallistics().getLevel(), 62);
    ASSERT_EQ(meter.getBallistics().getPeak(), 86);
    const auto image = picture(meter);

    // Lamp: the red over grey fades with the overload (80 - 2 x 10 = 60: still full).
    EXPECT_EQ(at(image, 4, 1), juce::Colour(255, 0, 0));
    // Dark bar down to the bar's top at y 56, the lit bar below it, columns 1..7 only.
    EXPECT_EQ(at(image, 4, 31), images.unlit().getPixelAt(4, 31));
    EXPECT_EQ(at(image, 4, 101), images.lit().getPixelAt(4, 101));
    EXPECT_EQ(at(image, 4, 179), images.lit().getPixelAt(4, 179));
    EXPECT_EQ(at(image, 0, 101).getAlpha(), 0);
    EXPECT_EQ(at(image, 8, 101).getAlpha(), 0);
    // The held peak's line at 181 - 2 x 86 = 9, lit over the dark bar.
    EXPECT_EQ(at(image, 4, 9), images.lit().getPixelAt(4, 9));
    EXPECT_EQ(at(image, 4, 11), images.unlit().getPixelAt(4, 11));
    saveScreenshot(meter, "meter-62-peak-86");

    // The same through the meter's image cache, as its strip paints it.
    juce::Component parent;
    parent.setBounds(0, 0, 9, 180);
    parent.addAndMakeVisible(meter);
    juce::Image cached(juce::Image::ARGB, 9, 180, true);
    {
        juce::Graphics g(cached);
        parent.paintEntireComponent(g, true);
    }
    EXPECT_EQ(at(cached, 4, 31), images.unlit().getPixelAt(4, 31));
    EXPECT_EQ(at(cached, 4, 101), images.lit().getPixelAt(4, 101));
}

TEST_F(MeterPaint, ADarkLampLeavesTheBarsAsBright)
{
    const auto& images = *MeterImages::getInstance();
    VMeter meter;
    meter.setBounds(0, 0, 9, 180);
    for (int i = 0; i < 20; ++i)
        meter.setLevel(3000);
    ASSERT_EQ(meter.getBallistics().getOverload(), 0);
    const auto image = picture(meter);
    EXPECT_EQ(at(image, 4, 1), juce::Colour(80, 80, 80));
    EXPECT_EQ(at(image, 4, 21), images.unlit().getPixelAt(4, 21));
    EXPECT_EQ(at(image, 4, 31), images.lit().getPixelAt(4, 31));
}

}  // namespace
}  // namespace mixer_test
