// Saving the OHCI compatibility report as a text file the user chooses.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace OhciReportFile
{
/** The title of the save dialog and of its questions and alerts. */
inline constexpr const char* dialogTitle = "Save OHCI Info to local file...";

/** The file a chosen name is saved as: ".txt" appended unless the path ends with ".txt" (case
    matters, so "report.TXT" becomes "report.TXT.txt"). */
juce::File withTextEnding(const juce::File& chosen);

/** Asks for a file in the documents folder through the dialog seam and writes report there as
    UTF-8 without a byte-order mark, through a temporary file moved into place. An existing file
    is replaced only when the user agrees; a failed write is reported with an alert. Message
    thread only. */
void save(const juce::String& report);
} // namespace OhciReportFile
