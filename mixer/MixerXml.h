// XML text in and out for the mixer's documents (descriptions, settings), the safe way for text
// from outside: parsed without a file behind it, so that a document cannot make the parser open
// other files through external entities; refused when its elements nest deeper than any mixer
// document does (the parser recurses once per level), when it has a document type (entities to
// expand) or other "<!" markup than comments, or a processing instruction after the start (on
// some of those JUCE's parser never ends).
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Deeper than the mixer's documents (PROPERTIES, VALUE, EAP_DESC, MIXERS, MIXER, CHANNEL) need.
constexpr int kMaxXmlNesting = 64;

// The document's root element; null when the text is no XML or not of the mixer's shape.
std::unique_ptr<juce::XmlElement> parseXmlText(const juce::String& text);

// `element` as one line of text with the XML declaration. (JUCE's own one-line form breaks on
// an element with text before a child element; this one keeps the blanks of the indentation
// instead of line breaks, which reading ignores.)
juce::String oneLineText(const juce::XmlElement& element);
