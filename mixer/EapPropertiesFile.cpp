/*
 * Keeps a set of named texts in one file under the user's home folder, as XML or as plain or
 * compressed binary. The constructor reads the file and tells its format from the first four
 * bytes; the options decide only how it is saved. Later changes arrive in propertyChanged, which
 * marks the set for writing and may save at once or start a timer. Reading and saving hold the
 * property set's lock, which is re-entrant, so saveIfNeeded can call save.
 */
#include "mixer/EapPropertiesFile.h"

#include "mixer/MixerNotices.h"
#include "mixer/MixerXml.h"

namespace {

// readInt and writeInt are little-endian, so 0x504F5250 lies in the file as 50 52 4F 50, which
// spells the word in reading order.
constexpr int kMagicPlain = 0x504F5250;       // "PROP"
constexpr int kMagicCompressed = 0x50525043;  // "CPRP"
constexpr int kReadBufferBytes = 2048;
constexpr int kWriteBufferBytes = 32768;

juce::XmlElement::TextFormat fileFormat()
{
    juce::XmlElement::TextFormat format;
    format.customEncoding = "UTF-8";
    format.lineWrapLength = 60;
    return format;
}

// One 0-ended UTF-8 string; false when the data ends before its 0 byte.
bool readTerminated(juce::InputStream& in, juce::String& out)
{
    juce::MemoryOutputStream bytes;
    for (;;) {
        char c = 0;
        if (in.read(&c, 1) != 1)
            return false;
        if (c == 0)
            break;
        bytes.writeByte(c);
    }
    out = juce::String::fromUTF8(static_cast<const char*>(bytes.getData()),
                                 static_cast<int>(bytes.getDataSize()));
    return true;
}

}  // namespace

std::unique_ptr<EapPropertiesFile> EapPropertiesFile::create(const juce::String& name,
                                                             const juce::String& suffix,
                                                             const juce::String&,
                                                             int msBeforeSaving, int options)
{
    const juce::File file = getDefaultFile(name, suffix);
    if (file == juce::File())
        return nullptr;
    return std::make_unique<EapPropertiesFile>(file, msBeforeSaving, options);
}

juce::File EapPropertiesFile::getDefaultFile(const juce::String& name, const juce::String& suffix)
{
    // For "OlbinFirewire" and ".eap.settings" the result is
    // .OlbinFirewire/OlbinFirewire.eap.settings in the home folder. An empty File reports that the
    // folder could not be made, and create then returns null.
    const juce::File folder = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                                  .getChildFile(".OlbinFirewire");
    if (!folder.createDirectory())
        return {};
    return folder.getChildFile(name + suffix);
}

EapPropertiesFile::EapPropertiesFile(const juce::File& f, int ms, int opts)
    : juce::PropertySet(true), file(f), msBeforeSaving(ms), options(opts)
{
    read();
}

EapPropertiesFile::~EapPropertiesFile()
{
    // Pending changes are written while the members are still alive; the message manager lock is
    // needed only for removing the listeners.
    saveIfNeeded();
    const juce::MessageManagerLock hold;
    removeAllChangeListeners();
}

juce::String EapPropertiesFile::elementText(const juce::XmlElement& element)
{
    return oneLineText(element);
}

// --- Reading

void EapPropertiesFile::read()
{
    const juce::ScopedLock hold(getLock());
    if (!file.existsAsFile())
        return;
    // An empty file counts as having no settings and is not kept aside.
    if (file.getSize() == 0)
        return;
    bool readable = false;
    if (auto in = file.createInputStream()) {
        const int magic = in->readInt();
        if (magic == kMagicCompressed) {
            // The false leaves the file stream owned by in. The magic number itself is not
            // compressed, so it can be read before the decompressor is chosen.
            juce::GZIPDecompressorInputStream unzipped(in.get(), false);
            readable = readBinary(unzipped);
        } else if (magic == kMagicPlain) {
            readable = readBinary(*in);
        } else {
            // readXml loads the file again from its start, so this stream, already four bytes in,
            // is closed first.
            in.reset();
            readable = readXml();
        }
    }
    // The stream's scope has ended here, so the file is closed before it is moved.
    if (!readable)
        keepAside();
}

// Up to n pairs, stopping early at the end of the data; pairs read so far stay, a pair with an
// empty key is skipped. Reading fills the set without counting as a change.
bool EapPropertiesFile::readBinary(juce::InputStream& source)
{
    // readTerminated asks for one byte at a time; the buffer spares the source a read for each.
    juce::BufferedInputStream in(source, kReadBufferBytes);
    const int count = in.readInt();
    for (int i = 0; i < count; ++i) {
        juce::String key, value;
        if (!readTerminated(in, key) || !readTerminated(in, value))
            break;
        if (key.isNotEmpty())
            getAllProperties().set(key, value);
    }
    return true;
}

// A VALUE with a child element is stored as that element's text and its val attribute is ignored.
// This is the reverse of saveAsXml. When a name occurs twice the later one wins.
bool EapPropertiesFile::readXml()
{
    const auto root = parseXmlText(file.loadFileAsString());
    if (root == nullptr || !root->getTagName().equalsIgnoreCase("PROPERTIES"))
        return false;
    for (const auto* value : root->getChildWithTagNameIterator("VALUE")) {
        const juce::String name = value->getStringAttribute("name");
        if (name.isEmpty())
            continue;
        if (const auto* child = value->getFirstChildElement())
            getAllProperties().set(name, elementText(*child));
        else
            getAllProperties().set(name, value->getStringAttribute("val"));
    }
    return true;
}

// Moving the file away preserves its content, since the next save would otherwise overwrite it. If
// the .unreadable name is taken, a free sibling name is used.
void EapPropertiesFile::keepAside()
{
    juce::File aside = file.getSiblingFile(file.getFileName() + ".unreadable");
    if (aside.exists())
        aside = aside.getNonexistentSibling();
    if (file.moveFileTo(aside))
        logMixerLine("The mixer settings file could not be read and was kept as "
                     + aside.getFullPathName());
    else
        logMixerLine("The mixer settings file " + file.getFullPathName()
                     + " could not be read nor kept aside");
}

// --- Saving

bool EapPropertiesFile::saveIfNeeded()
{
    const juce::ScopedLock hold(getLock());
    return needsWriting ? save() : true;
}

bool EapPropertiesFile::save()
{
    const juce::ScopedLock hold(getLock());
    // This save covers whatever a delayed one was waiting to write.
    stopTimer();
    if (file == juce::File() || file.isDirectory() || !file.getParentDirectory().createDirectory())
        return false;
    // storeAsXML wins when it is combined with the compressed option; with neither, the plain
    // binary form is written.
    if (options & storeAsXML)
        return saveAsXml();
    return saveAsBinary();
}

bool EapPropertiesFile::saveAsXml()
{
    juce::XmlElement root("PROPERTIES");
    const juce::StringPairArray& all = getAllProperties();
    for (int i = 0; i < all.size(); ++i) {
        auto* value = root.createNewChildElement("VALUE");
        value->setAttribute("name", all.getAllKeys()[i]);
        const juce::String text = all.getAllValues()[i];
        // Text that parses as XML becomes a child element, anything else the val attribute, so a
        // stored description stays readable in the file.
        if (auto element = parseXmlText(text))
            value->addChildElement(element.release());
        else
            value->setAttribute("val", text);
    }
    return root.writeTo(file, fileFormat());
}

bool EapPropertiesFile::saveAsBinary()
{
    // The data goes to a new sibling file first, so a failed write leaves the old settings as they
    // were.
    const juce::File temp = file.getNonexistentSibling(false);
    {
        juce::FileOutputStream out(temp, kWriteBufferBytes);
        if (!out.openedOk())
            return false;
        const juce::StringPairArray& all = getAllProperties();
        auto writePayload = [&all](juce::OutputStream& stream) {
            stream.writeInt(all.size());
            for (int i = 0; i < all.size(); ++i) {
                stream.writeString(all.getAllKeys()[i]);
                stream.writeString(all.getAllValues()[i]);
            }
        };
        if (options & storeAsCompressedBinary) {
            out.writeInt(kMagicCompressed);
            out.flush();
            // The compressor is destroyed at the end of this branch, which writes out its
            // remaining data before the flush and status check below.
            juce::GZIPCompressorOutputStream zipped(out, 9);
            writePayload(zipped);
        } else {
            out.writeInt(kMagicPlain);
            writePayload(out);
        }
        out.flush();
        if (out.getStatus().failed()) {
            temp.deleteFile();
            return false;
        }
    }
    // The output stream's block has ended, so the temporary file is closed before the move.
    if (!temp.moveFileTo(file)) {
        temp.deleteFile();
        return false;
    }
    needsWriting = false;
    return true;
}

// --- Changes

void EapPropertiesFile::propertyChanged()
{
    sendChangeMessage();
    needsWriting = true;
    // With a positive delay each change restarts the timer, so a burst of changes is saved once,
    // that long after the last. Zero saves inside the change itself. A negative delay, such as the
    // mixer's -1, starts nothing, and the caller must save.
    if (msBeforeSaving > 0)
        startTimer(msBeforeSaving);
    else if (msBeforeSaving == 0)
        saveIfNeeded();
}

void EapPropertiesFile::timerCallback()
{
    saveIfNeeded();
}
