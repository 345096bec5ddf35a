// Program entry of OlbinFirewireCpl: checks what JUCE cannot survive or would hide, then runs
// the application.
#include "app/CommandLine.h"
#include "app/InstanceChannel.h"
#include "app/VorlCplApplication.h"

#include <cstdio>
#include <cstdlib>

namespace
{
juce::JUCEApplicationBase* createApplication()
{
    return new VorlCplApplication();
}

int fail(const juce::String& line)
{
    std::fprintf(stderr, "%s\n", line.toRawUTF8());
    return 1;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add(juce::String::fromUTF8(argv[i]));
    juce::String error;
    const auto line = CommandLine::parse(arguments, error);
    if (!line)
    {
        std::fprintf(stderr, "%s\n", error.toRawUTF8());
        return 2;
    }

    // JUCE opens the X display while it starts and crashes when there is none.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == 0)
        return fail("OlbinFirewireCpl needs an X display: DISPLAY is not set.");

    if (line->screenshotFolder)
    {
        const auto& folder = *line->screenshotFolder;
        if (!folder.createDirectory() || !folder.isDirectory() || !folder.hasWriteAccess())
            return fail("OlbinFirewireCpl: cannot write pictures to " + folder.getFullPathName());
    }

    // One panel per user; the running one is told to come to the front.
    InstanceChannel channel;
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    if (channel.claim(InstanceChannel::socketFile(home)) == InstanceChannel::Claim::alreadyRunning)
        return fail("OlbinFirewireCpl is already running.");

    VorlCplApplication::setCommandLine(*line);
    VorlCplApplication::setInstanceChannel(&channel);
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
