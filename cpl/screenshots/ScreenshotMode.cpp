#include "screenshots/ScreenshotMode.h"

#include "app/ContentComp.h"
#include "app/MainCplWindow.h"
#include "log/EventLogWindow.h"

#include <cstdio>

namespace
{
// How often the start-up is looked at while it settles.
constexpr int pollMs = 50;
} // namespace

ScreenshotMode::ScreenshotMode(const juce::File& folder_) : folder(folder_)
{
    Dialogs::setHandler(this);
}

ScreenshotMode::~ScreenshotMode()
{
    Dialogs::setHandler(nullptr);
}

void ScreenshotMode::start(MainCplWindow& window)
{
    mainWindow = &window;
    startedMs = juce::Time::getMillisecondCounter();
    startTimer(pollMs);
}

juce::String ScreenshotMode::pictureName(const juce::String& tabName)
{
    return "main-" + tabName.replaceCharacter(' ', '-') + ".png";
}

void ScreenshotMode::report(const juce::String& text)
{
    std::fprintf(stderr, "alert: %s\n", text.replace("\n", "\\n").toRawUTF8());
    std::fflush(stderr);
}

int ScreenshotMode::ask(const Dialogs::Alert& alert)
{
    auto window = Dialogs::buildAlertWindow(alert);
    ++alertCount;
    save(window->createComponentSnapshot(window->getLocalBounds()), "alert-" + juce::String(alertCount) + ".png");
    report(alert.text);
    return 0;
}

juce::File ScreenshotMode::choose(const Dialogs::FileRequest& request)
{
    report(request.title);
    return {};
}

void ScreenshotMode::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    auto& content = mainWindow->content();
    const bool settled = content.startUpAnnounced() && content.driverSettled() && !content.isUpdatePending();
    if (settled && !quiet)
        quietSinceMs = now;
    quiet = settled;
    if ((quiet && now - quietSinceMs >= quietMs) || now - startedMs >= limitMs)
    {
        stopTimer();
        takePictures();
    }
}

void ScreenshotMode::takePictures()
{
    auto& content = mainWindow->content();
    for (auto* tabs : content.screenshotTabs())
    {
        const auto names = tabs->getTabNames();
        for (int i = 0; i < names.size(); ++i)
        {
            tabs->setCurrentTabIndex(i, false);
            const auto file = pictureName(names[i]);
            if (save(mainWindow->createComponentSnapshot(mainWindow->getLocalBounds()), file))
                describe(file, *mainWindow, mainWindow->getName(), names, names[i]);
        }
    }

    if (auto* log = EventLogWindow::getInstanceWithoutCreating())
    {
        log->showWindow(true);
        if (save(log->createComponentSnapshot(log->getLocalBounds()), "eventlog.png"))
            describe("eventlog.png", *log, log->getName(), {}, {});
    }

    auto* root = new juce::DynamicObject();
    root->setProperty("windows", windows);
    if (!folder.getChildFile("windows.json").replaceWithText(juce::JSON::toString(juce::var(root)) + "\n"))
    {
        std::fprintf(stderr, "OlbinFirewireCpl: cannot write %s\n",
                     folder.getChildFile("windows.json").getFullPathName().toRawUTF8());
        failed = true;
    }

    if (auto* app = juce::JUCEApplication::getInstance())
    {
        if (failed)
            app->setApplicationReturnValue(1);
        app->systemRequestedQuit();
    }
}

bool ScreenshotMode::save(const juce::Image& image, const juce::String& name)
{
    const auto file = folder.getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (out.openedOk() && png.writeImageToStream(image, out) && (out.flush(), out.getStatus().wasOk()))
        return true;
    std::fprintf(stderr, "OlbinFirewireCpl: cannot write %s\n", file.getFullPathName().toRawUTF8());
    failed = true;
    return false;
}

void ScreenshotMode::describe(const juce::String& file, const juce::Component& window, const juce::String& title,
                              const juce::StringArray& tabs, const juce::String& shownTab)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty("file", file);
    entry->setProperty("title", title);
    entry->setProperty("width", window.getWidth());
    entry->setProperty("height", window.getHeight());
    juce::Array<juce::var> tabList;
    for (const auto& tab : tabs)
        tabList.add(tab);
    entry->setProperty("tabs", tabList);
    entry->setProperty("tab", shownTab);
    windows.add(juce::var(entry));
}
