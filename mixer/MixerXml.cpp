#include "mixer/MixerXml.h"

#include <limits>

namespace {

// Whether the element nesting of `text`, counted from its tags, stays within `limit`. Comments,
// declarations and end tags do not open a level. The scan runs over the UTF-8 bytes: the
// characters it looks for never occur inside a multi-byte sequence.
bool nestsWithin(const juce::String& text, int limit)
{
    int depth = 0;
    for (const char* p = text.toRawUTF8(); *p != 0; ++p) {
        if (*p != '<')
            continue;
        const char first = p[1];
        if (first == '/') {
            if (depth > 0)
                --depth;
            continue;
        }
        if (first == '?' || first == '!' || first == 0)
            continue;
        // Find the tag's end to see whether it closes itself.
        char previous = 0;
        while (p[1] != 0 && p[1] != '>')
            previous = *++p;
        if (previous != '/' && ++depth > limit)
            return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<juce::XmlElement> parseXmlText(const juce::String& text)
{
    if (!nestsWithin(text, kMaxXmlNesting))
        return nullptr;
    juce::XmlDocument document(text);
    return document.getDocumentElement();
}

juce::String oneLineText(const juce::XmlElement& element)
{
    juce::XmlElement::TextFormat format;
    format.customEncoding = "UTF-8";
    format.newLineChars = "";
    format.lineWrapLength = std::numeric_limits<int>::max();
    return element.toString(format);
}
