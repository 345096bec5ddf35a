/*
 * Writes a report to a text file picked by the user. save settles the final name with
 * withTextEnding before it looks for an existing file, and cancelling either question ends it with
 * nothing written.
 */
#include "bus/OhciReportFile.h"

#include "dialogs/Dialogs.h"

namespace OhciReportFile
{
juce::File withTextEnding(const juce::File& chosen)
{
    const auto path = chosen.getFullPathName();
    return juce::File(path.endsWith(".txt") ? path : path + ".txt");
}

void save(const juce::String& report)
{
    Dialogs::FileRequest request;
    request.kind = Dialogs::FileRequest::Kind::saveFile;
    request.title = dialogTitle;
    request.initial = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    request.patterns = "*.txt";
    const auto chosen = Dialogs::choose(request);
    if (chosen == juce::File())
        return;

    // The ending is added before the existence test, so choosing "report" when "report.txt" exists
    // asks about "report.txt", the file that would be replaced.
    const auto target = withTextEnding(chosen);
    const auto path = target.getFullPathName();
    if (target.exists()
        && Dialogs::ask(dialogTitle, path + " already exists.\rDo you want to replace it?", {"OK", "Cancel"}) != 0)
        return;
    // Null line endings: the text is written as it is, "\n" and all.
    if (!target.replaceWithText(report, false, false, nullptr))
        Dialogs::showMessage(dialogTitle, "Could not write " + path + ".");
}
} // namespace OhciReportFile
