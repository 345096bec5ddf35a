// The log line format and the lines the log view keeps.
#include "log/EventLogLines.h"
#include "log/EventLogger.h"

#include <gtest/gtest.h>

namespace
{
struct TimeCase
{
    int hours, minutes, seconds;
    const char* text;
};

class LogTimeTest : public ::testing::TestWithParam<TimeCase>
{
};

TEST_P(LogTimeTest, TwelveHourFormWithoutLeadingZero)
{
    const auto& c = GetParam();
    // The month counts from 0, so 11 is December. The last argument asks for local time, so the
    // hours are those of the machine's own zone.
    const juce::Time time(2026, 11, 19, c.hours, c.minutes, c.seconds, 0, true);
    EXPECT_EQ(formatLogTime(time), c.text);
}

// Hours 0 and 12 both print as 12 and differ only in am or pm, and 15 prints as 3. Minutes and
// seconds keep two digits, so 7 gives 07.
const TimeCase timeCases[] = {
    {0, 5, 3, "12:05:03am"}, {12, 5, 3, "12:05:03pm"}, {15, 7, 9, "3:07:09pm"},
    {9, 59, 0, "9:59:00am"}, {23, 0, 59, "11:00:59pm"},
};

INSTANTIATE_TEST_SUITE_P(Table, LogTimeTest, ::testing::ValuesIn(timeCases));

juce::String message(const juce::String& text)
{
    return "[log event]3:07:09pm : " + text;
}

// Splits at each carriage return and drops empty pieces, among them the one after the final
// return. An empty log line is therefore not counted here, while a line of spaces would be.
juce::StringArray keptLines(const EventLogLines& lines)
{
    juce::StringArray kept;
    kept.addTokens(lines.text(), "\r", {});
    kept.removeEmptyStrings(false);
    return kept;
}

TEST(EventLogLinesTest, LongTextIsCutTo94CharactersCountedFromTheTime)
{
    EventLogLines lines(40);
    // The time and its separator take 12 characters, so 82 of the 200 x remain: 12 + 82 = 94.
    lines.add(message(juce::String::repeatedString("x", 200)));
    const auto kept = keptLines(lines);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].length(), 94);
    EXPECT_TRUE(kept[0].startsWith("3:07:09pm : xxx"));
    EXPECT_TRUE(lines.text().endsWith("\r"));
}

TEST(EventLogLinesTest, TheFortySecondLineDropsTheFirst)
{
    EventLogLines lines(40);
    for (int i = 1; i <= 41; ++i)
        lines.add(message("line " + juce::String(i)));
    EXPECT_EQ(keptLines(lines).size(), 41);
    lines.add(message("line 42"));
    const auto kept = keptLines(lines);
    ASSERT_EQ(kept.size(), 41);
    EXPECT_EQ(kept[0], "3:07:09pm : line 2");
    EXPECT_EQ(kept[40], "3:07:09pm : line 42");
    for (int i = 43; i <= 100; ++i)
        lines.add(message("line " + juce::String(i)));
    // After 100 additions the last 41 remain: 100 - 41 + 1 = 60.
    EXPECT_EQ(keptLines(lines)[0], "3:07:09pm : line 60");
    EXPECT_EQ(lines.count(), 41);
}

TEST(EventLogLinesTest, ATextWithACarriageReturnLosesOnlyItsFirstPieceWhenOldest)
{
    EventLogLines lines(1);
    lines.add(message("first\rsecond"));
    lines.add(message("b"));
    EXPECT_EQ(lines.text(), "3:07:09pm : first\rsecond\r3:07:09pm : b\r");
    // The third message pushes out just the text up to the first carriage return, so "second" now
    // opens the log without a time.
    lines.add(message("c"));
    EXPECT_EQ(lines.text(), "second\r3:07:09pm : b\r3:07:09pm : c\r");
}

TEST(EventLogLinesTest, MarkerIsFoundWithoutCaseAndAMessageWithoutItKeepsAnEmptyLine)
{
    EventLogLines lines(40);
    lines.add("prefix [LOG EVENT]1:00:00am : shouted");
    lines.add("no marker here");
    EXPECT_EQ(lines.text(), "1:00:00am : shouted\r\r");
}

// An empty text never reaches the view: the logger sends nothing for it.
class Counting : public juce::ActionListener
{
public:
    void actionListenerCallback(const juce::String& m) override { received.add(m); }
    juce::StringArray received;
};

TEST(EventLoggerTest, EmptyTextSendsNothingAndOtherTextsCarryTheMarkerAndTime)
{
    juce::ScopedJuceInitialiser_GUI juce;
    EventLogger logger;
    Counting listener;
    logger.addActionListener(&listener);
    logger.logMessage({});
    logger.logMessage("Event log started.");
    // Action messages are delivered through the message queue, so the loop has to run before the
    // listener can have received anything.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    // The listener is declared after the logger and destroyed before it, so it must be taken off
    // the logger's list first.
    logger.removeActionListener(&listener);
    ASSERT_EQ(listener.received.size(), 1);
    EXPECT_TRUE(listener.received[0].startsWith("[log event]"));
    EXPECT_TRUE(listener.received[0].endsWith(" : Event log started."));
}
} // namespace
