/*
 * Turns an EAP_DESC element into a MixerModel and back. Reading takes the rate modes first and the
 * mixers second, because a mixer with Direct Out on patches the active route tables that the modes
 * have just filled. The first failed check returns false up through the callers and leaves in
 * place what was already stored. Writing walks the same tree, but leaves out what reading derives
 * again: the active routes and the linear gains. Fixed-size text fields go through copyField on
 * the way in and fieldText on the way out.
 */
#include "mixer/MixerDescription.h"

#include "mixer/MixerNotices.h"
#include "mixer/MixerNumbers.h"
#include "mixer/MixerState.h"

#include <cstring>

namespace {

const char* const kDirOutRouteAttributes[kRateModes] = {
    "DIROUT_ROUTES_LOW", "DIROUT_ROUTES_MID", "DIROUT_ROUTES_HIGH"};

bool inRange(int32_t value, int32_t low, int32_t high)
{
    return value >= low && value <= high;
}

// A required number: present and within its limits.
bool requiredInt(const juce::XmlElement& e, const char* name, int32_t low, int32_t high,
                 int32_t& out)
{
    // A missing attribute takes the default -1, which fails the range check because each caller's
    // low limit is 0 or 1. The value is stored in out even when it is rejected.
    out = readIntAttribute(e, name, -1);
    return inRange(out, low, high);
}

bool requiredText(const juce::XmlElement& e, const char* name, juce::String& out)
{
    out = e.getStringAttribute(name);
    return out.isNotEmpty();
}

// NUM_ROUTES hex words, each ended by one blank; missing words read as 0.
void readRouteWords(const juce::String& text, uint32_t count, uint32_t* routes)
{
    int pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // With "0012 00ff " and count 3, the blanks at 4 and 9 give 0x12 and 0xff and move pos to
        // 10. The third search finds no blank, so the rest of the text, here empty, gives 0. Words
        // past count are ignored.
        const int blank = text.indexOfChar(pos, ' ');
        const int end = blank < 0 ? text.length() : blank;
        routes[i] = static_cast<uint32_t>(text.substring(pos, end).getHexValue32());
        pos = blank < 0 ? text.length() : blank + 1;
    }
}

bool readRouter(const juce::XmlElement& mode, RateModeConfig& config)
{
    const juce::XmlElement* router = mode.getChildByName("ROUTER");
    if (router == nullptr)
        return false;
    int32_t count = 0;
    juce::String routes, dirOutRoutes;
    if (!requiredInt(*router, "NUM_ROUTES", 0, kMaxRoutes, count)
        || !requiredText(*router, "ROUTES", routes)
        || !requiredText(*router, "DIROUT_ROUTES", dirOutRoutes))
        return false;
    const auto n = static_cast<uint32_t>(count);
    // The three tables share one count, so an index valid in the active table is also valid in
    // both tables that switchDirectOutRoutes copies from.
    config.active.count = config.normal.count = config.directOut.count = n;
    readRouteWords(routes, n, config.normal.routes);
    // The active table starts as a copy of the normal one, as if Direct Out were off for every
    // mixer. readMixer later replaces the words of the mixers that have it on.
    std::memcpy(config.active.routes, config.normal.routes, sizeof config.normal.routes);
    readRouteWords(dirOutRoutes, n, config.directOut.routes);
    return true;
}

bool readStreams(const juce::XmlElement& mode, StreamConfig& streams)
{
    const juce::XmlElement* config = mode.getChildByName("STRM_CFG");
    if (config == nullptr)
        return false;
    int32_t numTx = 0, numRx = 0;
    // The limit for NUM_RX_ISOC_CH is what NUM_TX_ISOC_CH leaves of the six entries: with 4 of the
    // one, at most 2 of the other pass.
    if (!requiredInt(*config, "NUM_TX_ISOC_CH", 0, kMaxStreamEntries, numTx)
        || !requiredInt(*config, "NUM_RX_ISOC_CH", 0, kMaxStreamEntries - numTx, numRx))
        return false;
    streams.numTx = static_cast<uint32_t>(numTx);
    streams.numRx = static_cast<uint32_t>(numRx);
    for (const auto* channel : config->getChildWithTagNameIterator("CHANNEL")) {
        int32_t id = 0, audio = 0, midi = 0, ac3 = 0;
        juce::String names;
        if (!requiredInt(*channel, "ID", 0, kMaxStreamEntries - 1, id)
            || !requiredInt(*channel, "NUM_AUDIO_SEQ", 0, INT32_MAX, audio)
            || !requiredInt(*channel, "NUM_MIDI_SEQ", 0, INT32_MAX, midi)
            || !requiredInt(*channel, "AC3_CAPS", 0, INT32_MAX, ac3)
            || !requiredText(*channel, "NAMES", names))
            return false;
        // Entries are placed by ID, not by document order, and a repeated ID overwrites the
        // earlier entry. An ID without a CHANNEL keeps what the model held, which is zeros after
        // clearConfiguration.
        StreamEntry& entry = streams.entries[id];
        entry.numAudioSeq = static_cast<uint32_t>(audio);
        entry.numMidiSeq = static_cast<uint32_t>(midi);
        entry.ac3Caps = static_cast<uint32_t>(ac3);
        // Undoes the doubling of backslashes done by writeMode. This comes before the cut to the
        // field size, so each pair takes one byte of the field rather than two.
        copyField(entry.names, sizeof entry.names, names.replace("\\\\", "\\"));
    }
    return true;
}

bool readModes(const juce::XmlElement& eapDesc, MixerModel& model)
{
    const juce::XmlElement* current = eapDesc.getChildByName("CURR_CFG");
    if (current == nullptr)
        return false;
    // Each rate mode must appear exactly once: a second MODE with the same ID fails inside the
    // loop, and a mode left out fails at the return.
    bool seen[kRateModes] = {};
    for (const auto* mode : current->getChildWithTagNameIterator("MODE")) {
        int32_t id = 0;
        if (!requiredInt(*mode, "ID", 0, kRateModes - 1, id) || seen[id])
            return false;
        seen[id] = true;
        model.modeMask |= kModeMaskValid | modeFlag(id);
        if (!readRouter(*mode, model.modes[id]) || !readStreams(*mode, model.modes[id].streams))
            return false;
    }
    return seen[0] && seen[1] && seen[2];
}

// "a b": two decimal route indexes 0..255, the second after the first blank.
bool readDirOutPair(const juce::XmlElement& mixer, const char* name, int32_t* pair)
{
    juce::String text;
    if (!requiredText(mixer, name, text))
        return false;
    const int blank = text.indexOfChar(' ');
    // writeMixer ends the pair with a blank as well, so "12 13 " is split at its first blank into
    // "12" and "13 ".
    pair[0] = readSaturatedInt(blank < 0 ? text : text.substring(0, blank), true);
    pair[1] = readSaturatedInt(blank < 0 ? juce::String() : text.substring(blank + 1), true);
    // The limit here is the table size. An index past the mode's own route count still passes and
    // is skipped later by switchDirectOutRoutes.
    return inRange(pair[0], 0, kMaxRoutes - 1) && inRange(pair[1], 0, kMaxRoutes - 1);
}

void readGain(const juce::XmlElement& e, const std::array<float, kGainSteps>& factors,
              int32_t& index, float& linear)
{
    // An index outside the table is limited rather than rejected, which keeps the lookup below in
    // bounds: GAIN 140 becomes 130, with a factor of about 1.995. A missing GAIN gives 0, the
    // silent step.
    index = clampGainIndex(readIntAttribute(e, "GAIN", 0));
    linear = factors[index];
}

bool readMixerChannels(const juce::XmlElement& element, MixerRecord& mixer,
                       const std::array<float, kGainSteps>& factors)
{
    for (const auto* e : element.getChildWithTagNameIterator("CHANNEL")) {
        int32_t id = 0;
        if (!requiredInt(*e, "ID", 0, kMaxChannels - 1, id))
            return false;
        // The ID may name any of the 32 slots, whatever NUM_CHANNELS says, while writeMixer writes
        // only the slots below numChannels. The meter scale is not part of the description and is
        // left alone.
        MixerChannel& channel = mixer.channels[id];
        copyField(channel.name, sizeof channel.name, e->getStringAttribute("NAME"));
        readGain(*e, factors, channel.gainIndex, channel.gainLinear);
        channel.pan = readIntAttribute(*e, "PAN", 0);
        channel.peakId = readIntAttribute(*e, "PEAK_ID", 0);
        channel.xOffset = readIntAttribute(*e, "X_OFFSET", 0);
    }
    return true;
}

bool readMasterAndLabels(const juce::XmlElement& element, MixerRecord& mixer,
                         const std::array<float, kGainSteps>& factors)
{
    const juce::XmlElement* e = element.getChildByName("MASTER");
    if (e == nullptr)
        return false;
    MixerMaster& master = mixer.master;
    copyField(master.name, sizeof master.name, e->getStringAttribute("NAME"));
    readGain(*e, factors, master.gainIndex, master.gainLinear);
    master.muting = readIntAttribute(*e, "MUTING", 0) != 0;
    master.peakId0 = readIntAttribute(*e, "PEAK_ID0", 0);
    master.peakId1 = readIntAttribute(*e, "PEAK_ID1", 0);
    master.xOffset = readIntAttribute(*e, "X_OFFSET", 0);
    master.labelCount = 0;
    for (const auto* label : element.getChildWithTagNameIterator("LABEL")) {
        const int32_t id = readIntAttribute(*label, "ID", 0);
        // Eight is the limit for the number of elements as well as for the IDs, so a ninth LABEL
        // fails even when it repeats an ID.
        if (!inRange(id, 0, kMaxLabels - 1) || master.labelCount == kMaxLabels)
            return false;
        copyField(mixer.labelNames[id], sizeof mixer.labelNames[id],
                  label->getStringAttribute("NAME"));
        mixer.labelX[id] = readIntAttribute(*label, "X_OFFSET", 0);
        ++master.labelCount;
    }
    return true;
}

bool readMixer(const juce::XmlElement& element, MixerModel& model,
               const std::array<float, kGainSteps>& factors)
{
    int32_t id = 0, numChannels = 0;
    juce::String name, description;
    if (!requiredInt(element, "ID", 0, kMaxMixers - 1, id)
        || !requiredText(element, "NAME", name) || !requiredText(element, "DESCRIPTION", description)
        || !requiredInt(element, "NUM_CHANNELS", 0, kMaxChannels, numChannels))
        return false;
    MixerRecord& mixer = model.mixers[id];
    // The pairs are read into a local array first, so the record stays untouched until the
    // attributes that can reject the MIXER element itself have passed.
    int32_t dirOutRoutes[kRateModes][2] = {};
    for (int r = 0; r < kRateModes; ++r)
        if (!readDirOutPair(element, kDirOutRouteAttributes[r], dirOutRoutes[r]))
            return false;
    copyField(mixer.name, sizeof mixer.name, name);
    copyField(mixer.description, sizeof mixer.description, description);
    mixer.numChannels = static_cast<uint16_t>(numChannels);
    // The masks are hex text with bit n for channel n, so "0005" stands for channels 0 and 2.
    mixer.mutes = static_cast<uint32_t>(element.getStringAttribute("MUTES").getHexValue32());
    mixer.wasMuted = static_cast<uint32_t>(element.getStringAttribute("WAS_MUTED").getHexValue32());
    mixer.solos = static_cast<uint32_t>(element.getStringAttribute("SOLOS").getHexValue32());
    mixer.directOut = readIntAttribute(element, "DIRECT_OUT", 0);
    std::memcpy(mixer.dirOutRoutes, dirOutRoutes, sizeof dirOutRoutes);
    // switchDirectOutRoutes reads directOut and dirOutRoutes from the record, so both must be
    // stored before this call. With Direct Out off nothing needs patching, as readRouter has
    // already filled the active table from the normal one.
    if (mixer.directOut != 0)
        switchDirectOutRoutes(model, id);
    return readMixerChannels(element, mixer, factors)
           && readMasterAndLabels(element, mixer, factors);
}

// Each word gets at least four hex digits and a closing blank, the form readRouteWords splits:
// 0x12 becomes "0012 ". Larger words use as many digits as they need.
juce::String routeWords(const RouteTable& table, uint32_t count)
{
    juce::String text;
    for (uint32_t i = 0; i < count; ++i)
        text << juce::String::formatted("%04x ", table.routes[i]);
    return text;
}

void writeMode(juce::XmlElement& current, int id, const RateModeConfig& config)
{
    auto* mode = current.createNewChildElement("MODE");
    mode->setAttribute("ID", id);
    auto* router = mode->createNewChildElement("ROUTER");
    const uint32_t count = std::min<uint32_t>(config.normal.count, kMaxRoutes);
    router->setAttribute("NUM_ROUTES", static_cast<int>(count));
    // The normal routes are written, not the active ones, which may hold Direct Out words. Parsing
    // rebuilds the active table from DIRECT_OUT and the index pairs.
    router->setAttribute("ROUTES", routeWords(config.normal, count));
    router->setAttribute("DIROUT_ROUTES", routeWords(config.directOut, count));

    const StreamConfig& streams = config.streams;
    auto* strm = mode->createNewChildElement("STRM_CFG");
    strm->setAttribute("NUM_TX_ISOC_CH", static_cast<int>(streams.numTx));
    strm->setAttribute("NUM_RX_ISOC_CH", static_cast<int>(streams.numRx));
    // The sum is taken in 64 bits because two large 32-bit counts could wrap to a small total and
    // slip past the limit below.
    const uint64_t entries = uint64_t{streams.numTx} + streams.numRx;
    if (entries > kMaxStreamEntries) {
        logMixerLine("Invalid channel count found in mixer description:");
        logMixerLine(juce::String::formatted("  tx: %d, rx: %d", static_cast<int>(streams.numTx),
                                             static_cast<int>(streams.numRx)));
    }
    for (uint64_t n = 0; n < std::min<uint64_t>(entries, kMaxStreamEntries); ++n) {
        const StreamEntry& entry = streams.entries[n];
        auto* channel = strm->createNewChildElement("CHANNEL");
        channel->setAttribute("ID", static_cast<int>(n));
        channel->setAttribute("NUM_AUDIO_SEQ", static_cast<int>(entry.numAudioSeq));
        channel->setAttribute("NUM_MIDI_SEQ", static_cast<int>(entry.numMidiSeq));
        channel->setAttribute("NAMES",
                              fieldText(entry.names, sizeof entry.names).replace("\\", "\\\\"));
        channel->setAttribute("AC3_CAPS", static_cast<int>(entry.ac3Caps));
    }
}

void writeMixer(juce::XmlElement& mixers, int id, const MixerRecord& mixer)
{
    auto* e = mixers.createNewChildElement("MIXER");
    e->setAttribute("ID", id);
    e->setAttribute("NAME", fieldText(mixer.name, sizeof mixer.name));
    e->setAttribute("DESCRIPTION", fieldText(mixer.description, sizeof mixer.description));
    e->setAttribute("NUM_CHANNELS", mixer.numChannels);
    e->setAttribute("MUTES", juce::String::formatted("%04x", mixer.mutes));
    e->setAttribute("WAS_MUTED", juce::String::formatted("%04x", mixer.wasMuted));
    e->setAttribute("SOLOS", juce::String::formatted("%04x", mixer.solos));
    e->setAttribute("DIRECT_OUT", mixer.directOut);
    for (int r = 0; r < kRateModes; ++r)
        e->setAttribute(kDirOutRouteAttributes[r],
                        juce::String::formatted("%d %d ", mixer.dirOutRoutes[r][0],
                                                mixer.dirOutRoutes[r][1]));
    for (int j = 0; j < mixer.numChannels; ++j) {
        const MixerChannel& channel = mixer.channels[j];
        auto* c = e->createNewChildElement("CHANNEL");
        c->setAttribute("ID", j);
        c->setAttribute("NAME", fieldText(channel.name, sizeof channel.name));
        c->setAttribute("GAIN", channel.gainIndex);
        c->setAttribute("PAN", channel.pan);
        c->setAttribute("PEAK_ID", channel.peakId);
        c->setAttribute("X_OFFSET", channel.xOffset);
    }
    const MixerMaster& master = mixer.master;
    auto* m = e->createNewChildElement("MASTER");
    m->setAttribute("NAME", fieldText(master.name, sizeof master.name));
    m->setAttribute("GAIN", master.gainIndex);
    m->setAttribute("MUTING", master.muting ? 1 : 0);
    m->setAttribute("PEAK_ID0", master.peakId0);
    m->setAttribute("PEAK_ID1", master.peakId1);
    m->setAttribute("X_OFFSET", master.xOffset);
    for (int k = 0; k < std::min(master.labelCount, kMaxLabels); ++k) {
        auto* label = e->createNewChildElement("LABEL");
        label->setAttribute("ID", k);
        label->setAttribute("NAME", fieldText(mixer.labelNames[k], sizeof mixer.labelNames[k]));
        label->setAttribute("X_OFFSET", mixer.labelX[k]);
    }
}

}  // namespace

void copyField(char* field, size_t size, const juce::String& text)
{
    // Clearing the whole field first supplies the terminator and leaves no bytes of a longer
    // earlier text behind the new one.
    std::memset(field, 0, size);
    size_t length = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        juce::juce_wchar c = p.getAndAdvance();
        // What no UTF-8 text may hold (a surrogate, a value past U+10FFFF, as character
        // references and broken byte sequences bring them) is stored as U+FFFD, so the field is
        // always valid UTF-8 and writes back the same text.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            c = 0xFFFD;
        char bytes[4];
        // n is 1 to 4 bytes. In a 16-byte name, 14 ASCII letters followed by a two-byte character
        // would need 16 bytes, one more than the 15 usable, so copying stops with 14 stored and
        // takes no later, shorter character either.
        const size_t n = juce::CharPointer_UTF8::getBytesRequiredFor(c);
        juce::CharPointer_UTF8 out(bytes);
        out.write(c);
        // Only whole characters, so a multi-byte character is never split at the field's end.
        if (length + n > size - 1)
            break;
        std::memcpy(field + length, bytes, n);
        length += n;
    }
}

bool parseDescription(const juce::XmlElement& eapDesc, MixerModel& model,
                      const std::array<float, kGainSteps>& gainFactors)
{
    if (!readModes(eapDesc, model))
        return false;
    const juce::XmlElement* mixers = eapDesc.getChildByName("MIXERS");
    if (mixers == nullptr)
        return false;
    int32_t numMixers = 0;
    if (!requiredInt(*mixers, "NUM_MIXERS", 1, kMaxMixers, numMixers))
        return false;
    model.numMixers = numMixers;
    for (const auto* mixer : mixers->getChildWithTagNameIterator("MIXER"))
        if (!readMixer(*mixer, model, gainFactors))
            return false;
    return true;
}

std::unique_ptr<juce::XmlElement> writeDescription(const MixerModel& model)
{
    auto eapDesc = std::make_unique<juce::XmlElement>("EAP_DESC");
    eapDesc->createNewChildElement("VER")->setAttribute("VERSION", "1");
    auto* current = eapDesc->createNewChildElement("CURR_CFG");
    // A mode without its flag gets no MODE element. readModes needs all three, so a model must
    // have all three flags set for its description to parse again.
    for (int r = 0; r < kRateModes; ++r)
        if (model.modeMask & modeFlag(r))
            writeMode(*current, r, model.modes[r]);
    auto* mixers = eapDesc->createNewChildElement("MIXERS");
    mixers->setAttribute("NUM_MIXERS", model.numMixers);
    for (int i = 0; i < std::min<int32_t>(model.numMixers, kMaxMixers); ++i)
        writeMixer(*mixers, i, model.mixers[i]);
    return eapDesc;
}
