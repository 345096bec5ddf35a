/*
 * Walks the running program through its tabs and devices and saves a picture of each, driven by a
 * timer on the message thread. Each timer call either keeps waiting or stops the timer, takes what
 * is due and starts the next wait, until finish() writes the index and asks the program to quit.
 * The phase decides what is waited for, and a time limit keeps a device that never gets ready from
 * blocking the run. Alerts arrive through ask() at any time and are independent of the phases.
 */
#include "screenshots/ScreenshotMode.h"

#include "app/ContentComp.h"
#include "app/MainCplWindow.h"
#include "device/DeviceRowComponent.h"
#include "device/DeviceWindow.h"
#include "log/EventLogWindow.h"

#include <cstdio>

namespace
{
// How often the start-up is looked at while it settles.
constexpr int pollMs = 50;
} // namespace

ScreenshotMode::ScreenshotMode(const juce::File& folder_) : folder(folder_)
{
    // Dialogs keeps a pointer to this object, so the destructor must take it back.
    Dialogs::setHandler(this);
}

ScreenshotMode::~ScreenshotMode()
{
    Dialogs::setHandler(nullptr);
}

// The window is kept by pointer and must outlive the timer run. The time limit counts from this
// call.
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

// Blanks are replaced after joining, so the one between nickname and tab becomes "-" too: "Box
// 1/2" with tab "Mix A" gives main-Box-1-2-Mix-A.png. The slash must go because it would name a
// subfolder.
juce::String ScreenshotMode::pictureName(const juce::String& nickname, const juce::String& tabName)
{
    return "main-" + (nickname + " " + tabName).replaceCharacter(' ', '-').replaceCharacter('/', '-') + ".png";
}

// Escaped line breaks keep each report on one line of stderr, and the flush makes it visible at
// once.
void ScreenshotMode::report(const juce::String& text)
{
    std::fprintf(stderr, "alert: %s\n", text.replace("\n", "\\n").toRawUTF8());
    std::fflush(stderr);
}

// The alert window is built only to be drawn; nothing waits for a click. The number goes up before
// saving, so a failed picture leaves a gap rather than having its name reused.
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
    // In this phase the timer serves as a single wait of quietMs, so the first call already takes
    // the picture. Then come the device's next mixer tab, the next device or the end, in that
    // order.
    if (phase == Phase::mixerTab)
    {
        stopTimer();
        takeMixerPicture();
        if (!showNextMixerTab() && !selectNextDevice())
            finish();
        return;
    }
    const auto now = juce::Time::getMillisecondCounter();
    const bool ready = settled();
    // Marks only the change to ready. A moment of not being ready clears quiet, and the wait
    // starts over: ready from 1000 ms on passes at 1500 ms at the earliest.
    if (ready && !quiet)
        quietSinceMs = now;
    quiet = ready;
    // Unsigned subtraction stays right when the millisecond counter wraps around.
    const bool timedOut = now - startedMs >= limitMs;
    // The records phase goes on as soon as it is ready; the others also need quietMs of unbroken
    // readiness. The time limit ends any of them.
    if (phase == Phase::records ? !ready && !timedOut : !(quiet && now - quietSinceMs >= quietMs) && !timedOut)
        return;
    stopTimer();
    switch (phase)
    {
        case Phase::startUp:
            takeFirstPictures();
            // Only reached with records unread when start-up ran out of time. The rows with an EAP
            // area are collected later, and the limit starts afresh for that wait.
            if (auto* devices = mainWindow->content().getDeviceWindow(); devices != nullptr
                && !devices->getDeviceList().allRecordsRead())
            {
                phase = Phase::records;
                startedMs = now;
                startTimer(pollMs);
                return;
            }
            collectDeviceRows();
            break;
        case Phase::records:
            collectDeviceRows();
            break;
        case Phase::device:
        case Phase::mixerTab:
            break;
    }
    // The selected device's mixer tabs: the first device's too, when it has any.
    if (showNextMixerTab())
        return;
    if (!selectNextDevice())
        finish();
}

// The mixer tab phase never asks, as timerCallback handles it before. Without a device window, the
// first two phases count the records as read, while the device phase is never ready and ends by
// its limit.
bool ScreenshotMode::settled() const
{
    auto& content = mainWindow->content();
    auto* devices = content.getDeviceWindow();
    switch (phase)
    {
        case Phase::startUp:
            // The rows show the devices' names once the driver has read their records.
            return content.startUpAnnounced() && content.driverSettled() && !content.isUpdatePending()
                && (devices == nullptr || devices->getDeviceList().allRecordsRead());
        case Phase::records:
            return devices == nullptr || devices->getDeviceList().allRecordsRead();
        case Phase::device:
        case Phase::mixerTab:
            break;
    }
    return devices != nullptr && devices->getBlender().followedGuid() == waitedGuid && !content.isUpdatePending();
}

void ScreenshotMode::takeFirstPictures()
{
    auto* devices = mainWindow->content().getDeviceWindow();
    for (auto* tabs : mainWindow->content().screenshotTabs())
    {
        const auto names = tabs->getTabNames();
        for (int i = 0; i < names.size(); ++i)
        {
            // Mixer tabs are pictured after their own wait, named after their device.
            if (devices != nullptr && tabs == &devices->getTabs() && i >= devices->getTabs().numFixedTabs)
                break;
            tabs->setCurrentTabIndex(i, false);
            const auto file = pictureName(names[i]);
            if (save(mainWindow->createComponentSnapshot(mainWindow->getLocalBounds()), file))
                describe(file, *mainWindow, mainWindow->getName(), names, names[i]);
        }
    }
    if (devices != nullptr)
        firstRow = devices->getDeviceList().getSelectedRow(0);
}

void ScreenshotMode::collectDeviceRows()
{
    if (auto* devices = mainWindow->content().getDeviceWindow())
        for (const int row : devices->getDeviceList().rowsWithEap())
            if (row != firstRow)
                deviceRows.add(row);
}

bool ScreenshotMode::showNextMixerTab()
{
    auto* devices = mainWindow->content().getDeviceWindow();
    if (devices == nullptr)
        return false;
    auto& tabs = devices->getTabs();
    // Starts at the first mixer tab: with 3 fixed tabs, -1 gives 3, then 4 and so on. Past the
    // last tab it returns to -1, so the next device starts from its own first mixer tab.
    mixerTab = juce::jmax(mixerTab + 1, tabs.numFixedTabs);
    if (mixerTab >= tabs.getNumTabs())
    {
        mixerTab = -1;
        return false;
    }
    tabs.setCurrentTabIndex(mixerTab, false);
    phase = Phase::mixerTab;
    startTimer(quietMs);
    return true;
}

void ScreenshotMode::takeMixerPicture()
{
    auto* devices = mainWindow->content().getDeviceWindow();
    if (devices == nullptr)
        return;
    auto& tabs = devices->getTabs();
    const auto names = tabs.getTabNames();
    // The tabs may have changed during the wait, so the index is checked again.
    if (mixerTab < 0 || mixerTab >= names.size())
        return;
    auto& list = devices->getDeviceList();
    auto* row = list.getRowComponent(list.getSelectedRow(0));
    // Without a row component the nickname is empty and the name becomes main--TAB.png.
    const auto file = pictureName(row != nullptr ? row->getNickname() : juce::String(), names[mixerTab]);
    if (save(mainWindow->createComponentSnapshot(mainWindow->getLocalBounds()), file))
        describe(file, *mainWindow, mainWindow->getName(), names, names[mixerTab]);
}

bool ScreenshotMode::selectNextDevice()
{
    auto* devices = mainWindow->content().getDeviceWindow();
    while (devices != nullptr && nextDeviceRow < deviceRows.size())
    {
        auto& list = devices->getDeviceList();
        // The index moves on before the guid is checked, so a row without one is skipped and the
        // loop still ends.
        list.selectRow(deviceRows[nextDeviceRow++]);
        waitedGuid = list.getSelectedGuid();
        if (waitedGuid == 0)
            continue;
        phase = Phase::device;
        startedMs = juce::Time::getMillisecondCounter();
        // Readiness seen for the previous device must not count for this one, so its quiet time
        // starts from nothing.
        quiet = false;
        startTimer(pollMs);
        return true;
    }
    return false;
}

// The log is pictured only if its window already exists. The index comes after it so that it
// includes that picture, and the return value is set before quitting because a failed index also
// counts.
void ScreenshotMode::finish()
{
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
    // A JUCE FileOutputStream appends to an existing file, so an old picture must be deleted
    // first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    // Output is buffered, so a full disk may show only on flushing; the status is read after that.
    if (out.openedOk() && png.writeImageToStream(image, out) && (out.flush(), out.getStatus().wasOk()))
        return true;
    std::fprintf(stderr, "OlbinFirewireCpl: cannot write %s\n", file.getFullPathName().toRawUTF8());
    failed = true;
    return false;
}

// Called only after a successful save, so windows.json names no picture that could not be written.
// The var takes a reference to the counted entry object and so keeps it alive.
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
