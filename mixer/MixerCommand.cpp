#include "mixer/MixerCommand.h"

#include "mixer/MixerNumbers.h"

namespace {

// The number in the two characters after `marker`, or in the message's first two characters when
// the message has no such marker.
int32_t twoDigitField(const juce::String& message, juce::juce_wchar marker)
{
    const int at = message.indexOfChar(marker);
    const int start = at < 0 ? 0 : at + 1;
    return readSaturatedInt(message.substring(start, start + 2));
}

}  // namespace

MixerCommand MixerCommand::parse(const juce::String& message)
{
    MixerCommand command;
    const int colon = message.indexOfChar(':');
    command.word = colon < 0 ? message : message.substring(0, colon);
    command.mixer = twoDigitField(message, ':');
    command.channel = twoDigitField(message, '+');
    const int equals = message.lastIndexOfChar('=');
    command.value = readSaturatedInt(equals < 0 ? message : message.substring(equals + 1));
    return command;
}
