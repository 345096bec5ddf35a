/*
 * Runs one flash operation while a modal window shows its progress. runOperation starts the worker
 * and waits for it; run() calls perform, which picks the device call, and turns an exception into
 * alert text. The worker hands back only the success flag and that text, and the message thread
 * shows the alert once the worker has ended.
 */
#include "firmware/FWProgressBackgroundThread.h"

#include "dialogs/Dialogs.h"
#include "model/LeaveSubject.h"

using namespace pelm::vorl;

namespace
{
const juce::String adviceTail = "\n\nPlease try again and contact the device\nmanufacturer if the problem persists.";
}

// The window has a progress bar but no cancel button, so the user cannot break off an operation
// from it.
FWProgressBackgroundThread::FWProgressBackgroundThread(FL_OP_ENUM op_, const juce::String& file_,
                                                       const juce::String& sectorName_, juce::uint32 size_,
                                                       const pelm::vorl::reference<event_device>& device_,
                                                       bool executable_)
    : juce::ThreadWithProgressWindow("Firmware progress...", true, false, 10000, {}, nullptr),
      op(op_), file(file_), sectorName(sectorName_), size(size_), device(device_), executable(executable_)
{
    setStatusMessage(statusFor(op, file, sectorName));
}

FWProgressBackgroundThread::~FWProgressBackgroundThread()
{
    leaveSubject(*this);
    stopThread(10000);
}

juce::String FWProgressBackgroundThread::statusFor(FL_OP_ENUM op, const juce::String& file, const juce::String& sectorName)
{
    switch (op)
    {
    // The fixed words take 20 characters, so a sector name of up to 20 fits the limit of 40; a
    // longer one loses the closing dots first.
    case FL_OP_IMAGE_DELETE: return ("Deleting sector " + sectorName + " ...").substring(0, 40);
    case FL_OP_IMAGE_CREATE: return ("Creating sector " + sectorName + " ...").substring(0, 40);
    case FL_OP_UPLOAD: return ("Uploading file " + file + " ...").substring(0, 300);
    case FL_OP_MEMORY_READ: return ("Downloading entire flash to file " + file + " ...").substring(0, 300);
    default: return "...";
    }
}

juce::String FWProgressBackgroundThread::failureTextFor(const std::exception& failure)
{
    // The checks run in order, so an exception that matches both types gets the checksum text.
    if (dynamic_cast<const pelm::vorl::xptn_device_firmware*>(&failure) != nullptr)
        return "\n\nFirmware upload checksum failed.\nThe device firmware will not be changed." + adviceTail;
    if (dynamic_cast<const pelm::vorl::xptn_internal*>(&failure) != nullptr)
        return "\n\nDevice communications error.\nThe device firmware will not be changed." + adviceTail;
    return unknownFailureText();
}

juce::String FWProgressBackgroundThread::unknownFailureText()
{
    return "\n\nError.\n\nThe device firmware will not be changed." + adviceTail;
}

bool FWProgressBackgroundThread::runOperation()
{
    // Listening starts before the thread does, so that the first progress reports are not missed.
    if (!device.empty())
        device->add_listener(this);
    runThread(juce::Thread::Priority::normal);
    leaveSubject(*this);
    // With no device, run() returns without success and without a text, so no alert appears and
    // the result is false.
    if (!success && failureText.isNotEmpty())
        Dialogs::showMessage("File Upload", failureOverride.isNotEmpty() ? failureOverride : failureText);
    return success;
}

void FWProgressBackgroundThread::run()
{
    if (device.empty())
        return;
    try
    {
        perform(*device);
        success = true;
    }
    catch (const std::exception& failure)
    {
        failureText = failureTextFor(failure);
        return;
    }
    catch (...)
    {
        // Catches what does not derive from std::exception; an exception leaving run() would
        // otherwise escape the thread.
        failureText = unknownFailureText();
        return;
    }
    // Reached only after success, because both handlers return.
    if (op == FL_OP_UPLOAD)
        sendActionMessage("fw upload success");
}

void FWProgressBackgroundThread::perform(event_device& target)
{
    switch (op)
    {
    case FL_OP_IMAGE_DELETE: target.image_delete(sectorName.toStdString()); break;
    case FL_OP_IMAGE_CREATE:
        // An executable image gets 0x30000 and 0x30040, any other image 0 for both.
        target.image_create(sectorName.toStdString(), size, executable ? 0x30000u : 0u, executable ? 0x30040u : 0u);
        break;
    case FL_OP_UPLOAD: target.firmware_upload(file.toStdString(), sectorName.toStdString(), false); break;
    case FL_OP_MEMORY_READ: target.firmware_download(file.toStdString()); break;
    default: break;
    }
}

void FWProgressBackgroundThread::progress(uint32_t value, uint32_t)
{
    // A report of 45 sets the bar to 0.45; JUCE's window picks the stored value up on its own
    // timer.
    setProgress(barValue(value));
}
