/*
 * Starts and stops the program's parts in dependency order and keeps the settings object, the
 * options and the channel pointer that main hands over. initialise() sets up settings and defaults
 * first, then the look and feel, the main window, the event log and, if asked for, the screenshot
 * run. shutdown() stops outside requests first, saves the window position while the window still
 * exists, and deletes the window after the settings are gone. The two static setters must run
 * before initialise(), which reads what they store.
 */
#include "app/VorlCplApplication.h"

#include "app/AppWindow.h"
#include "app/ContentComp.h"
#include "app/MainCplWindow.h"
#include "app/WindowState.h"
#include "log/EventLogWindow.h"
#include "log/EventLogger.h"
#include "look/PELMLookAndFeel.h"
#include "screenshots/ScreenshotMode.h"
#include "settings/BuiltInDefaults.h"
#include "settings/DefaultsHolder.h"

namespace
{
juce::ApplicationProperties* appProperties = nullptr;
CommandLine options;
InstanceChannel* instanceChannel = nullptr;
} // namespace

juce::ApplicationProperties* getAppProperties()
{
    return appProperties;
}

void VorlCplApplication::setCommandLine(const CommandLine& line)
{
    options = line;
}

void VorlCplApplication::setInstanceChannel(InstanceChannel* channel)
{
    instanceChannel = channel;
}

VorlCplApplication::VorlCplApplication() = default;

VorlCplApplication::~VorlCplApplication() = default;

const juce::String VorlCplApplication::getApplicationName()
{
    return "Olbin Firewire IO";
}

const juce::String VorlCplApplication::getApplicationVersion()
{
    return "4.2.1.40723 beta";
}

bool VorlCplApplication::moreThanOneInstanceAllowed()
{
    // The instance channel allows one panel per user; JUCE's lock would allow one per machine.
    return true;
}

void VorlCplApplication::initialise(const juce::String&)
{
    if (instanceChannel != nullptr)
        instanceChannel->serve([] {
            // The handler runs on the channel's thread, so the work is posted to the message
            // thread. The application is looked up when the message is delivered, as it may have
            // gone by then.
            juce::MessageManager::callAsync([] {
                if (auto* app = juce::JUCEApplication::getInstance())
                    app->anotherInstanceStarted({});
            });
        });
    if (options.screenshotFolder)
        screenshots = std::make_unique<ScreenshotMode>(*options.screenshotFolder);

    appProperties = new juce::ApplicationProperties();
    // The defaults must be in place before the main window is built, because its pages read them
    // in their constructors.
    auto* holder = new DefaultsHolder();
    setDefaultsHolder(holder);
    holder->setNames("cpl", "defs");

    juce::PropertiesFile::Options storage;
    storage.applicationName = "OlbinFirewire";
    storage.filenameSuffix = "settings";
    storage.osxLibrarySubFolder = "Preferences";
    storage.storageFormat = juce::PropertiesFile::storeAsXML;
    storage.millisecondsBeforeSaving = 1000;
    appProperties->setStorageParameters(storage);

    if (auto* fallback = holder->getFallback())
        writeBuiltInDefaults(*fallback);

    juce::LookAndFeel::setDefaultLookAndFeel(PELMLookAndFeel::getInstance());

    mainWindow = new MainCplWindow();
    mainWindow->setResizable(false, false);
    mainWindow->centreWithSize(700, 640);

    // Restored after centring, so that an empty or unreadable state leaves the window centred.
    const auto state = appProperties->getUserSettings()->getValue("mainWindowPos");
    mainWindow->restoreWindowStateFromString(state);

    mainWindow->lookAndFeelChanged();
    mainWindow->setVisible(true);
    mainWindow->content().grabKeyboardFocus();

    if (auto* appWindow = AppWindow::getInstance())
        appWindow->setMainWindow(mainWindow);

    EventLogWindow::getInstance();
    logEvent("Event log started.");

    if (screenshots != nullptr)
        screenshots->start(*mainWindow);
}

void VorlCplApplication::shutdown()
{
    // Joins the channel's thread before anything is torn down, so no new request to come to the
    // front is posted.
    if (instanceChannel != nullptr)
        instanceChannel->stop();
    screenshots.reset();
    EventLogWindow::deleteInstance();

    const auto state = mainWindow != nullptr ? storedWindowState(mainWindow->getWindowStateAsString()) : juce::String();

    auto* holder = getDefaultsHolder();
    if (holder != nullptr)
        holder->deleteFallback();

    if (appProperties != nullptr)
    {
        // The position must be set before closeFiles(), which writes unsaved settings and lets go
        // of the file.
        if (mainWindow != nullptr)
            appProperties->getUserSettings()->setValue("mainWindowPos", state);
        appProperties->closeFiles();
    }

    // Cleared before the deletion, so that a lookup does not return a deleted holder.
    setDefaultsHolder(nullptr);
    delete holder;
    delete appProperties;
    appProperties = nullptr;

    // By now getAppProperties() and getDefaultsHolder() have been cleared, so code run by the
    // window's destructor must not count on settings.
    delete mainWindow;
    mainWindow = nullptr;
}

void VorlCplApplication::anotherInstanceStarted(const juce::String&)
{
    if (mainWindow != nullptr)
        mainWindow->toFront(true);
}
