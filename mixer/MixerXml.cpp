#include "mixer/MixerXml.h"

#include <limits>

namespace {

// Whether `text` is of the shape the mixer's documents have: at most one processing instruction,
// the XML declaration, and that before anything else; no document type or other "<!" markup
// than comments (so no entity definitions to expand, and none of the malformed processing
// instructions inside content on which JUCE's parser does not come to an end); elements nested
// at most `limit` deep, counted from their tags; no "<" inside a tag. The scan runs over the UTF-8 bytes: the
// characters it looks for never occur inside a multi-byte sequence.
bool hasMixerShape(const juce::String& text, int limit)
{
    int depth = 0;
    bool seenMarkup = false;
    for (const char* p = text.toRawUTF8(); *p != 0; ++p) {
        if (*p != '<')
            continue;
        const char first = p[1];
        if (first == '?') {
            if (seenMarkup)
                return false;
            seenMarkup = true;
            continue;
        }
        seenMarkup = true;
        if (first == '!') {
            if (p[2] != '-' || p[3] != '-')
                return false;
            continue;
        }
        if (first == '/') {
            if (depth > 0)
                --depth;
            continue;
        }
        if (first == 0)
            continue;
        // Find the tag's end to see whether it closes itself; a "<" before it (in an attribute
        // value, where XML allows none) is refused too.
        char previous = 0;
        while (p[1] != 0 && p[1] != '>') {
            previous = *++p;
            if (previous == '<')
                return false;
        }
        if (previous != '/' && ++depth > limit)
            return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<juce::XmlElement> parseXmlText(const juce::String& text)
{
    if (!hasMixerShape(text, kMaxXmlNesting))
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
