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
        const int result = window->runModalLoop();
        // Closing the window without a button (Escape) answers the last button, the safe one
        // of every question here ("Cancel", "No").
        return result >= 1 && result <= alert.buttons.size() ? result - 1 : alert.buttons.size() - 1;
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
            chosen = chooser.browseForFileToSave(false);
            break;
        case FileRequest::Kind::chooseFolder:
            chosen = chooser.browseForDirectory();
            break;
        }
        return chosen ? chooser.getResult() : juce::File();
    }
};

ModalHandler modalHandler;
Handler* current = &modalHandler;
} // namespace

void setHandler(Handler* handler)
{
    current = handler != nullptr ? handler : &modalHandler;
}

void showMessage(const juce::String& title, const juce::String& text)
{
    current->ask({title, text, juce::StringArray("OK")});
}

int ask(const juce::String& title, const juce::String& text, const juce::StringArray& buttons)
{
    jassert(!buttons.isEmpty());
    return current->ask({title, text, buttons});
}

juce::File choose(const FileRequest& request)
{
    return current->choose(request);
}

std::unique_ptr<juce::AlertWindow> buildAlertWindow(const Alert& alert)
{
    auto window = std::make_unique<juce::AlertWindow>(alert.title, alert.text, juce::MessageBoxIconType::NoIcon);
    for (int i = 0; i < alert.buttons.size(); ++i)
        window->addButton(alert.buttons[i], i + 1,
                          i == 0 ? juce::KeyPress(juce::KeyPress::returnKey) : juce::KeyPress());
    return window;
}
} // namespace Dialogs
