// EapPropertiesFile: the mixer settings file, a property set of string keys (compared without
// regard to case) and string values bound to one file, which it reads when created and writes in
// one of three forms: XML (option 8, the mixer's), plain binary "PROP", or compressed binary
// "CPRP" (option 4, one zlib stream of level 9).
//
// XML form: a PROPERTIES root with one VALUE per property, attribute "name" = the key, and the
// value either as the VALUE's only child element (when the value is the text of an XML element,
// as the mixer's descriptions are) or as the attribute "val".
// Binary forms: the 4-byte magic, then the count n and n pairs of key and value strings, every
// integer 32-bit little-endian, every string UTF-8 ended by one 0 byte.
//
// A file that exists but cannot be read as either form is moved aside (its name + ".unreadable")
// with a log line, so that the next save cannot overwrite the state it holds.
//
// Threads: the property set's lock guards every property read and write and every save, so the
// message thread and the device model's notification thread may both use it. Change messages and
// the save timer need the message thread.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <memory>

class EapPropertiesFile : public juce::PropertySet,
                          public juce::ChangeBroadcaster,
                          private juce::Timer {
public:
    enum StorageOptions {
        storeAsCompressedBinary = 4,
        storeAsXML = 8,
    };

    // A new object on the default file, or none when that file has no place.
    static std::unique_ptr<EapPropertiesFile> create(const juce::String& name,
                                                     const juce::String& suffix,
                                                     const juce::String& folder,
                                                     int msBeforeSaving, int options);
    // $HOME/.OlbinFirewire/<name><suffix>; the folder is created when missing. No file when it
    // cannot be created.
    static juce::File getDefaultFile(const juce::String& name, const juce::String& suffix);

    // Reads `file` when it exists. msBeforeSaving > 0 saves that long after a change, 0 at once,
    // below 0 only on explicit saves.
    EapPropertiesFile(const juce::File& file, int msBeforeSaving, int options);
    ~EapPropertiesFile() override;

    const juce::File& getFile() const { return file; }

    // Writes the whole set in the file's form; false when it could not be written (the set in
    // memory keeps its values).
    bool save();
    bool saveIfNeeded();

    // The XML form's text of one value that is an XML element: one line, with the declaration.
    static juce::String elementText(const juce::XmlElement& element);

private:
    // ^juce::PropertySet
    void propertyChanged() override;
    // ^juce::Timer
    void timerCallback() override;

    void read();
    bool readBinary(juce::InputStream& in);
    bool readXml();
    void keepAside();
    bool saveAsXml();
    bool saveAsBinary();

    juce::File file;
    int msBeforeSaving;
    int options;
    bool needsWriting = false;  // guarded by the property set's lock
};
