// The streams' allocation: every receiver entry of an active device becomes a send stream and
// every transmitter entry a receive stream, each with a channel and bandwidth from the bus's
// resource manager, its DCL program and its CIP template; the channel is reported into the
// device's entry as the channel allocates the device's end (OlbinFirewireIsocPort).
//
// Work loop only, with streaming stopped. A stream that cannot be built is left out, its record
// reused for the next entry; the other streams go on.
#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudio.h"
#include "kext/VorlIsochFamily.h"
#include "kext/VorlIsochPort.h"
#include "kext/VorlMidiArea.h"
#include "kext/VorlStreamFormat.h"
#include "kext/VorlUtils.h"
#include "platform/firewire/FireWireIsochBus.h"
#include "platform/firewire/IOFWLocalIsochPort.h"
#include "platform/firewire/IOFireWireIsochChannel.h"
#include "platform/firewire/IOFireWireUnit.h"
#include "platform/kernel/IOLib.h"

#include <cstring>

using namespace vorl_regs;
using pelm::vorl::DEVICE_STATE_NORMAL;

namespace {

// Ticks in a tenth of one SYT interval: the phase error the transmit engine tolerates.
uint32_t PhaseThreshold(uint32_t sytInterval, uint32_t rate) {
    // Multiplying before dividing keeps the precision. With the FireWire clock's 24576000 ticks a
    // second, 8 samples at 48000 Hz give 196608000 / 480000, cut down to 409 ticks.
    return rate == 0 ? 0 : sytInterval * kTicksPerSecond / (rate * 10);
}

// The default phrase also serves other codes from setTalker and addListener, whose failures end in
// the same log line; the caller prints the code's name beside it.
const char* AllocationFailure(IOReturn result) {
    switch (result) {
    case kIOReturnNoResources:
        return "no channel left";
    case kIOReturnNoSpace:
        return "no bandwidth left";
    default:
        return "allocation failed";
    }
}

} // namespace

// Returns success even when no stream could be built, so the outcome shows only in the two stream
// counts and the timing reference. Slots are served in slot_order, which decides who goes first
// when records or bandwidth run short.
IOReturn OlbinFirewire::AllocateStreams() {
    ReleaseRetainedStreams();
    // Chosen again below, and only for a stream that was built.
    timing.timing_reference_stream = kNoReferenceStream;
    send_stream_count = 0;
    recv_stream_count = 0;
    for (uint32_t n = 0; n < kMaxDeviceSlots; ++n) {
        const uint32_t index = slot_order[n];
        if (!IsActive(index)) {
            continue;
        }
        VORL_DEVICE_STRUCT& slot = slots[index];
        IOFireWireUnit* unit = slot.unit->FireWireUnit();
        olbin::firewire::FireWireIsochBus* bus = VorlIsochBusOf(unit);
        if (bus == nullptr) {
            IOLog("OlbinFirewire::AllocateStreams: no isochronous bus for slot %u\n", index);
            continue;
        }
        const IOFWSpeed speed = VorlNodeSpeedOf(unit);
        // Only logged: the slot's streams are still built, at the node's speed. The bus check
        // above has already ruled out the invalid speed that VorlNodeSpeedOf gives for a missing
        // bus.
        if (speed < slot.global.bus_speed) {
            IOLog("OlbinFirewire::AllocateStreams: slot %u at speed %u below its bus speed %u\n",
                  index, static_cast<unsigned>(speed), slot.global.bus_speed);
        }
        // The slot's MIDI rings are numbered through its entries in order, per direction.
        uint32_t midiOutRings = 0;
        uint32_t midiInRings = 0;
        // The ring counter is passed by reference and moves on inside AssignMidiRings: entries
        // with 1 and 2 ports take ring 0, then rings 1 and 2.
        for (uint32_t e = 0; e < slot.rx_count; ++e) {
            AllocateStream(kStreamTypeSend, index, e, bus, speed, midiOutRings);
        }
        for (uint32_t e = 0; e < slot.tx_count; ++e) {
            AllocateStream(kStreamTypeReceive, index, e, bus, speed, midiInRings);
        }
    }
    // Only entry 0 of the master slot's transmitters can become the reference, so this is also
    // reached when that one stream failed and the master's other transmitters were built.
    if (!timing.HasReferenceStream()) {
        IOLog("OlbinFirewire::AllocateStreams: no transmitter of the clock master (slot %u); "
              "streaming without a timing reference\n",
              master_slot);
    }
    __atomic_store_n(&gCACOlbinFirewire, 0, __ATOMIC_SEQ_CST);
    gSAOlbinFirewire = 1;
    return kIOReturnSuccess;
}

// Builds one stream in the first uncounted record of its direction. Once the device port is
// requested, each failure goes through ReleaseStream, which undoes whatever part exists; the count
// rises only at the very end.
bool OlbinFirewire::AllocateStream(uint32_t type, uint32_t slotIndex, uint32_t entry,
                                   olbin::firewire::FireWireIsochBus* bus, IOFWSpeed speed,
                                   uint32_t& midiRings) {
    const bool send = type == kStreamTypeSend;
    uint32_t& count = send ? send_stream_count : recv_stream_count;
    if (count >= kMaxStreams) {
        IOLog(
            "OlbinFirewire::AllocateStreams: more than %u %s streams; slot %u entry %u left out\n",
            kMaxStreams, send ? "send" : "receive", slotIndex, entry);
        return false;
    }
    const VORL_DEVICE_STRUCT& slot = slots[slotIndex];
    const VORL_SEQUENCES& sequences = send ? slot.rx[entry].sequences : slot.tx[entry].sequences;
    _VORL_STREAM_STRUCT& s = send ? send_streams[count] : recv_streams[count];
    // Assignment releases nothing, so objects from an earlier use must be gone by now. The cleared
    // pointers let ReleaseStream run on a half-built record.
    s = _VORL_STREAM_STRUCT{};
    s.state = kStreamStateIdle;
    s.type = type;
    s.index = count;
    s.entry = entry;
    s.owner = this;
    s.device_slot = slotIndex;
    s.isoch_bus = bus;
    s.audio_channels = sequences.audio;
    s.has_midi = sequences.midi != 0 ? 1 : 0;
    // All MIDI ports of a stream share one data block position: 8 audio channels and 2 MIDI ports
    // give 9, not 10.
    s.dbs = s.audio_channels + s.has_midi;
    s.syt_interval = GetSYTIntervalBySampleRate(current_rate);
    // The limit is exclusive: at 96000 a device with the flag still gets a single-wire stream.
    s.dual_wire = current_rate > 96000 && (slot.global.device_flags & kDeviceFlagDualWire) != 0;
    s.midi_ports = sequences.midi;
    if (s.midi_ports > kMaxStreamMidiPorts) {
        IOLog("OlbinFirewire::AllocateStreams: slot %u entry %u has %u MIDI ports; %u used\n",
              slotIndex, entry, sequences.midi, kMaxStreamMidiPorts);
        s.midi_ports = kMaxStreamMidiPorts;
    }
    // The counter is not turned back if a later step fails, so the following entries keep the ring
    // numbers they would have had with this stream built.
    AssignMidiRings(&s, midiRings);
    if (send) {
        s.expected_send_time = kNoTime;
        s.next_presentation_time = kNoTime;
        s.send_time_slips = 0;
        s.phase_threshold = PhaseThreshold(s.syt_interval, current_rate);
        // The extremes start inverted so that the first measured phase can replace both.
        s.phase_min = INT32_MAX;
        s.phase_max = INT32_MIN;
    }

    s.isoc_port = OSTypeAlloc(OlbinFirewireIsocPort);
    if (s.isoc_port == nullptr || !s.isoc_port->init()) {
        IOLog("OlbinFirewire::AllocateStreams: no device port for slot %u entry %u\n", slotIndex,
              entry);
        ReleaseStream(&s);
        return false;
    }
    // Both must be set before allocateChannel: without a maximum speed the port's getSupported
    // fails, and without a stream its allocatePort does. The port keeps the bare address, so the
    // record must stay in place as long as the port is in use.
    s.isoc_port->SetStream(&s);
    s.isoc_port->SetMaxSpeed(speed);
    // The DCL program comes before the local port, which is created over its leader.
    if ((send ? PrepareSendDCLs(&s) : PrepareRecvDCLs(&s)) != kIOReturnSuccess) {
        ReleaseStream(&s);
        return false;
    }
    s.local_port = bus->createLocalIsochPort(send, &s.leader, &s.task_info);
    const VorlStreamGeometry geometry =
        StreamGeometry(current_rate, s.audio_channels, s.has_midi != 0, s.dual_wire != 0);
    // Without a local port no channel is requested, so the one null check below covers both
    // failures. The first argument has the channel reserve through the bus's resource manager.
    s.channel = s.local_port == nullptr
                    ? nullptr
                    : bus->createIsochChannel(true, geometry.bandwidth_bytes, speed);
    if (s.channel == nullptr) {
        IOLog("OlbinFirewire::AllocateStreams: no %s for slot %u entry %u\n",
              s.local_port == nullptr ? "local port" : "channel", slotIndex, entry);
        ReleaseStream(&s);
        return false;
    }
    // The talker is the end that transmits: the computer's local port for a send stream, the
    // device's port for a receive stream.
    IOFWIsochPort* talker = send ? static_cast<IOFWIsochPort*>(s.local_port) : s.isoc_port;
    IOFWIsochPort* listener = send ? static_cast<IOFWIsochPort*>(s.isoc_port) : s.local_port;
    // Both ends must be on the channel before it is allocated, since allocation negotiates with
    // them and calls the device port's allocatePort, which writes the device's registers. The
    // first failure skips the remaining steps and is the one logged.
    IOReturn result = s.channel->setTalker(talker);
    if (result == kIOReturnSuccess) {
        result = s.channel->addListener(listener);
    }
    if (result == kIOReturnSuccess) {
        result = s.channel->allocateChannel();
    }
    if (result != kIOReturnSuccess) {
        IOLog("OlbinFirewire::AllocateStreams: %s for slot %u entry %u (%u bytes): %s\n",
              AllocationFailure(result), slotIndex, entry, geometry.bandwidth_bytes,
              IOReturnName(result));
        ReleaseStream(&s);
        return false;
    }

    // The source ID names the sender of the packets, so a receive stream carries the device's
    // node. The block size is the geometry's wire_dbs, not s.dbs, to agree with the bandwidth
    // reserved from the same geometry.
    const uint16_t sid = send ? local_node_id : slot.phy_id;
    MakeCipTemplate(s.cip_template, sid, geometry.wire_dbs, geometry.fdf);
    s.position_valid = 0;
    if (!send) {
        s.expected_dbc = kNoExpectedDbc;
        s.packet_seen = 0;
        s.phase = 0xFFFFFFFF;
        // Reached only after the channel is allocated, so the reference never points to a stream
        // that was left out.
        if (slotIndex == master_slot && entry == 0) {
            timing.timing_reference_stream = s.index;
        }
    }
    // s.index was taken from the count before this step, so it equals the record's place in its
    // array.
    ++count;
    return true;
}

// VorlMidiArea refuses a length below kMidiAreaSize; if the two constants drifted apart, the area
// could be rejected and leave every port without a ring.
static_assert(kMidiAreaBytes == kMidiAreaSize);

// A null area is passed with length 0 and gives no rings; the stream is still built and the
// shortfall logged. Only send streams take a pacing factor.
void OlbinFirewire::AssignMidiRings(_VORL_STREAM_STRUCT* s, uint32_t& midiRings) {
    const VorlMidiArea area(midi_area, midi_area == nullptr ? 0 : kMidiAreaBytes);
    const bool send = s->type == kStreamTypeSend;
    const VORL_DEVICE_STRUCT& slot = slots[s->device_slot];
    const uint32_t assigned =
        send ? area.AssignOutRings(s->device_slot, midiRings, s->midi_ports,
                                   slot.midi_pacing_factor, s->midi_buffers)
             : area.AssignInRings(s->device_slot, midiRings, s->midi_ports, s->midi_buffers);
    if (assigned < s->midi_ports) {
        IOLog("OlbinFirewire::AllocateStreams: slot %u entry %u: %u of %u MIDI ports get a "
              "ring\n",
              s->device_slot, s->entry, assigned, s->midi_ports);
    }
    midiRings += assigned;
}

// Also works on a partly built stream. The order matters: the channel uses both ports, and the
// local port uses the DCL program, so each goes before what it depends on.
void OlbinFirewire::ReleaseStream(_VORL_STREAM_STRUCT* s) {
    if (s->channel != nullptr) {
        // Releasing the channel calls the device port's releasePort, which reads this record and
        // may write the channel back as unused, so the port and the record's owner and slot must
        // still be intact.
        s->channel->releaseChannel();
        OSSafeReleaseNULL(s->channel);
    }
    OSSafeReleaseNULL(s->local_port);
    CleanupDCLs(s);
    OSSafeReleaseNULL(s->isoc_port);
}

// Called by the device port on allocation and on release. It returns nothing, so a failed register
// access is logged but does not make the channel's allocation fail.
void OlbinFirewire::ReportChannelAndSpeedToHardware(_VORL_STREAM_STRUCT* s, int speed,
                                                    int channel) {
    if (s == nullptr || s->device_slot >= kMaxDeviceSlots) {
        return;
    }
    VORL_DEVICE_STRUCT& slot = slots[s->device_slot];
    const bool send = s->type == kStreamTypeSend;
    const uint32_t e = s->entry;
    if (slot.unit == nullptr || e >= (send ? kMaxReceivers : kMaxTransmitters)) {
        IOLog("OlbinFirewire::ReportChannelAndSpeedToHardware: no device for slot %u\n",
              s->device_slot);
        return;
    }
    // The unused channel 0xFFFFFFFF arrives as the int -1, and this cast restores the same 32
    // bits.
    const uint32_t value = static_cast<uint32_t>(channel);
    // The driver's own copy changes before any register access, so it holds the new channel even
    // if the device cannot be reached.
    if (send) {
        slot.rx[e].channel_number = value;
    } else {
        slot.tx[e].channel_number = value;
    }
    // The section table counts in quadlets: an offset of 100 lies 400 bytes into the device's
    // space.
    const uint32_t section = kDeviceSpaceLo + slot.section_table[send ? kRxOffset : kTxOffset] * 4;
    uint32_t entrySize = 0;
    // The entry size is read from the device, in quadlets, because it sets the stride between
    // entries: with size 70, entry 1 starts 280 bytes after entry 0.
    if (!slot.unit->AsyncRead(sizeof(entrySize), &entrySize, kDeviceSpaceHi,
                              section + kEntrySizeOffset)) {
        IOLog("OlbinFirewire::ReportChannelAndSpeedToHardware: entry size of slot %u unread\n",
              s->device_slot);
        return;
    }
    const uint32_t entryBase = section + kFirstEntryOffset + e * entrySize * 4;
    // A receiver takes the channel and its first sequence (0); a transmitter the channel and
    // the speed it sends at.
    const uint32_t second = send ? 0 : static_cast<uint32_t>(speed);
    const uint32_t channelQuadlet = send ? uint32_t{kRxChannelNumber} : uint32_t{kTxChannelNumber};
    const uint32_t secondQuadlet = send ? uint32_t{kRxFirstSequence} : uint32_t{kTxSpeed};
    // The second quadlet is written only if the channel write succeeded.
    if (!slot.unit->AsyncWrite(sizeof(value), &value, kDeviceSpaceHi,
                               entryBase + channelQuadlet * 4) ||
        !slot.unit->AsyncWrite(sizeof(second), &second, kDeviceSpaceHi,
                               entryBase + secondQuadlet * 4)) {
        IOLog("OlbinFirewire::ReportChannelAndSpeedToHardware: channel %d of slot %u entry %u "
              "not written\n",
              channel, s->device_slot, e);
    }
}
