// The one seam through which every alert, question and file dialog of the control panel passes.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Dialogs
{
/** An alert or a question: a title, a text and one or more buttons (the first is the default).
    An alert with a report shows it in an editable, word-wrapping text box of 480 x 400 above
    the buttons, which then take no shortcut keys (the box takes Return); nothing typed there
    reaches the caller. */
struct Alert
{
    juce::String title;
    juce::String text;
    juce::StringArray buttons;
    juce::String report;
};

/** The component ID of an alert window's report box. */
inline constexpr const char* reportBoxId = "report";

/** A file or folder choice. */
struct FileRequest
{
    enum class Kind
    {
        openFile,
        saveFile,
        chooseFolder
    };
    Kind kind = Kind::openFile;
    juce::String title;
    juce::File initial;
    juce::String patterns; // e.g. "*.bin;*.txt"; empty for any file
    bool warnAboutOverwriting = false; // saveFile: ask before replacing an existing file
};

/** Answers the seam's requests: the default one shows JUCE's modal windows; the screenshot mode
    and the tests install their own. Message thread only. */
class Handler
{
public:
    virtual ~Handler() = default;

    /** The index of the chosen button in alert.buttons. */
    virtual int ask(const Alert& alert) = 0;

    /** The chosen file or folder; a non-existent default File when the choice was cancelled. */
    virtual juce::File choose(const FileRequest& request) = 0;
};

/** Replaces the process's handler (null restores the modal one); the caller keeps ownership and
    removes its handler before destroying it. Message thread only. */
void setHandler(Handler* handler);

/** A modal alert with one "OK" button. */
void showMessage(const juce::String& title, const juce::String& text);

/** A modal question; answers the index of the chosen button (0 is the first). */
int ask(const juce::String& title, const juce::String& text, const juce::StringArray& buttons);

/** A modal box showing a report; answers the index of the chosen button. */
int showReport(const juce::String& title, const juce::String& report, const juce::StringArray& buttons);

/** A modal file or folder choice. */
juce::File choose(const FileRequest& request);

/** The window a handler shows or pictures for an alert: JUCE's alert window without icon, with
    the report box when there is a report and one button per entry (return value = index + 1). */
std::unique_ptr<juce::AlertWindow> buildAlertWindow(const Alert& alert);
} // namespace Dialogs
