/*
 * Sends each request to one current handler, by default a built-in one that blocks in a JUCE modal
 * window until the user answers. The message and question functions pack their arguments into an
 * Alert. buildAlertWindow turns an Alert into a window whose return values are button index plus
 * one, and the modal handler maps them back.
 */
#include "dialogs/Dialogs.h"

namespace Dialogs
{
namespace
{
class ModalHandler : public Handler
{
public:
    int ask(const Alert& alert) override
    {
        auto window = buildAlertWindow(alert);
        // With "OK" and "Cancel" the window returns 1 or 2, giving index 0 or 1. A return of 0 is
        // out of range and gives 2 - 1 = 1, "Cancel".
        const int result = window->runModalLoop();
        // Closing the window without a button (Escape) answers the safe button: the last one of
        // every question here ("Cancel", "No"), the first ("OK") of a report box.
        if (result >= 1 && result <= alert.buttons.size())
            return result - 1;
        return alert.report.isNotEmpty() ? 0 : alert.buttons.size() - 1;
    }

    juce::File choose(const FileRequest& request) override
    {
        juce::FileChooser chooser(request.title, request.initial, request.patterns);
        bool chosen = false;
        switch (request.kind)
        {
        case FileRequest::Kind::openFile:
            chosen = chooser.browseForFileToOpen();
            break;
        case FileRequest::Kind::saveFile:
            chosen = chooser.browseForFileToSave(request.warnAboutOverwriting);
            break;
        case FileRequest::Kind::chooseFolder:
            chosen = chooser.browseForDirectory();
            break;
        }
        return chosen ? chooser.getResult() : juce::File();
    }
};

// An alert window that owns its report box.
class ReportAlertWindow : public juce::AlertWindow
{
public:
    ReportAlertWindow(const Alert& alert) : juce::AlertWindow(alert.title, alert.text, juce::MessageBoxIconType::NoIcon)
    {
        box.setComponentID(reportBoxId);
        box.setMultiLine(true, true);
        box.setReturnKeyStartsNewLine(true);
        box.setScrollbarsShown(true);
        box.setSize(reportWidth, reportHeight);
        box.setText(alert.report, false);
        addCustomComponent(&box);
    }

    // The box is a member, so it is destroyed before the base window. Taking it out first keeps
    // the base from touching a dead component; it is the sole custom component, hence index 0.
    ~ReportAlertWindow() override { removeCustomComponent(0); }

private:
    static constexpr int reportWidth = 480;
    static constexpr int reportHeight = 400;
    juce::TextEditor box;
};

ModalHandler modalHandler;
Handler* current = &modalHandler;
} // namespace

void setHandler(Handler* handler)
{
    // current is never null, so the functions below call through it unchecked.
    current = handler != nullptr ? handler : &modalHandler;
}

void showMessage(const juce::String& title, const juce::String& text)
{
    current->ask({title, text, juce::StringArray("OK"), {}});
}

int ask(const juce::String& title, const juce::String& text, const juce::StringArray& buttons)
{
    // An empty list would make the modal handler answer 0 - 1 = -1, which is no valid index.
    jassert(!buttons.isEmpty());
    return current->ask({title, text, buttons, {}});
}

int showReport(const juce::String& title, const juce::String& report, const juce::StringArray& buttons)
{
    // A non-empty report is what selects the report window and makes Escape answer 0, so an empty
    // one would turn this into a plain question.
    jassert(!buttons.isEmpty() && report.isNotEmpty());
    return current->ask({title, {}, buttons, report});
}

juce::File choose(const FileRequest& request)
{
    return current->choose(request);
}

std::unique_ptr<juce::AlertWindow> buildAlertWindow(const Alert& alert)
{
    std::unique_ptr<juce::AlertWindow> window;
    if (alert.report.isNotEmpty())
        window = std::make_unique<ReportAlertWindow>(alert);
    else
        window = std::make_unique<juce::AlertWindow>(alert.title, alert.text, juce::MessageBoxIconType::NoIcon);
    const bool shortcuts = alert.report.isEmpty();
    // Numbering starts at 1 because JUCE returns 0 for a window dismissed without a button.
    for (int i = 0; i < alert.buttons.size(); ++i)
        window->addButton(alert.buttons[i], i + 1,
                          i == 0 && shortcuts ? juce::KeyPress(juce::KeyPress::returnKey) : juce::KeyPress());
    return window;
}
} // namespace Dialogs
