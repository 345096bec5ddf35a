/*
 * Builds a bus manager and its audio engine by hand, filling in the fields that tests of the
 * engine depend on. The manager's current settings are shared by everything here: set_rate changes
 * them, and each added stream takes its packet sizes and ring layout from them at that moment. Set
 * the rate first, then add streams, then call create_streams to have the engine rebuild its own
 * from the records. A rate change does not reshape records that already exist.
 */
#include "tests/kext/audio/DriverEngineFixture.h"

#include "kext/VorlStreamFormat.h"
#include "kext/VorlUtils.h"
#include "platform/audio/IOAudioEngineUserClient.h"
#include "platform/kernel/OSSet.h"

#include <gtest/gtest.h>

OSDefineMetaClassAndStructors(audio_test::BusNotificationRecorder, OlbinFirewireUserClient)

    namespace audio_test {

    DriverEngineFixture::DriverEngineFixture() {
        manager_ = new OlbinFirewire();
        manager_->interface_ready = &interface_ready_;
        manager_->clock_caps = 0x7F;
        manager_->sync_caps = 0x10FF;
        manager_->requested_sync = 12;
        manager_->current_sync = 12;
        for (uint32_t i = 0; i < pelm::vorl::kSyncCount; ++i) {
            std::snprintf(manager_->sync_names[i], kSyncNameBytes, "%s",
                          ClockSourceIndexToDefaultName(i));
        }
        std::snprintf(manager_->device_name, kDeviceNameBytes, "Desk Model A");
        manager_->user_clients = OSSet::withCapacity(1);
        bus_client_ = new BusNotificationRecorder();
        manager_->user_clients->setObject(bus_client_);
        // The engine does not exist yet, so this only sets the manager's streaming settings, ready
        // for the engine's init below.
        set_rate(48000);

        engine_ = OSTypeAlloc(OlbinFirewireAudioEngine);
        EXPECT_TRUE(engine_->init(nullptr, manager_));
        engine_->updateAudioEngineSettings();
        manager_->engine = engine_;
        engine_client_ = IOAudioEngineUserClient::withAudioEngine(engine_, kernel_task, nullptr, 0);
        engine_client_->setNotificationHandler(
            [this](UInt32 type, IOAudioStream*) { engine_notifications_.push_back(type); });
        engine_->addUserClient(engine_client_);
    }

    DriverEngineFixture::~DriverEngineFixture() {
        // Teardown undoes the links before the objects go: the client leaves the engine before its
        // release, and the manager forgets the engine before the engine is released.
        engine_->removeUserClient(engine_client_);
        engine_client_->release();
        manager_->engine = nullptr;
        engine_->detachAudioStreams();
        engine_->release();
        manager_->user_clients->release();
        manager_->user_clients = nullptr;
        bus_client_->release();
        // Points into this fixture, so it is cleared before the manager is released.
        manager_->interface_ready = nullptr;
        manager_->release();
    }

    void DriverEngineFixture::set_rate(uint32_t rate, uint32_t mode) {
        OlbinFirewire& m = *manager_;
        m.requested_rate = rate;
        m.requested_clock = SampleRateToIndex(rate);
        m.op_mode = mode;
        // Must come after the requested fields are set and before the engine updates its settings
        // from the manager.
        m.AdoptRequestedStreaming();
        if (engine_ != nullptr) {
            engine_->updateAudioEngineSettings();
        }
    }

    void DriverEngineFixture::shape(_VORL_STREAM_STRUCT & s, uint32_t type, uint32_t index,
                                    const StreamShape& shape) {
        OlbinFirewire& m = *manager_;
        // Starts from an empty record, so nothing remains from an earlier stream in the same table
        // slot.
        s = _VORL_STREAM_STRUCT{};
        s.type = type;
        s.index = index;
        s.entry = shape.entry;
        s.device_slot = shape.device_slot;
        s.owner = &m;
        s.audio_channels = shape.audio;
        s.has_midi = shape.midi != 0;
        s.midi_ports = shape.midi;
        // MIDI adds a single slot however many ports there are: 8 audio channels with 2 MIDI ports
        // give 9. Dual wire does not enter here, only in the geometry below.
        s.dbs = shape.audio + s.has_midi;
        s.dual_wire = shape.dual_wire;
        s.syt_interval = GetSYTIntervalBySampleRate(m.current_rate);
        s.frames_per_packet = SamplingRateToSamplesPerFrameMax(m.current_rate);
        const VorlStreamGeometry g =
            StreamGeometry(m.current_rate, shape.audio, shape.midi != 0, shape.dual_wire);
        s.packet_size = type == kStreamTypeSend ? g.send_payload_bytes : g.receive_slot_bytes;
        s.group_count = type == kStreamTypeSend ? m.current_send_groups : m.current_recv_groups;
        s.packets_per_group = type == kStreamTypeSend ? m.current_send_packets_per_group
                                                      : m.current_recv_packets_per_group;
        s.packet_count = s.group_count * s.packets_per_group;
        s.phase = 0xFFFFFFFF;
        s.expected_dbc = kNoExpectedDbc;
        // The arrays live on the heap and are kept by the fixture, because the record holds only
        // raw pointers to them. The size_t factor keeps the product from wrapping at 32 bits.
        auto payload =
            std::make_unique<std::vector<uint8_t>>(size_t{s.packet_count} * s.packet_size);
        auto packets = std::make_unique<std::vector<ISOCH_PACKET_INFO>>(s.packet_count);
        auto data = std::make_unique<std::vector<uint8_t*>>(s.packet_count, nullptr);
        // Slot p starts at p times the packet size, so with 100-byte packets slot 3 begins at byte
        // 300. Data packet p uses the same slot.
        for (uint32_t p = 0; p < s.packet_count; ++p) {
            (*packets)[p].payload = payload->data() + size_t{p} * s.packet_size;
            (*data)[p] = (*packets)[p].payload;
        }
        s.packets = packets->data();
        // Receive records keep the value the reset gave this field.
        if (type == kStreamTypeSend) {
            s.data_packet_buffers = data->data();
        }
        payloads_.push_back(std::move(payload));
        packets_.push_back(std::move(packets));
        data_packets_.push_back(std::move(data));
    }

    _VORL_STREAM_STRUCT& DriverEngineFixture::add_send_stream(StreamShape streamShape) {
        OlbinFirewire& m = *manager_;
        // The count is also the next free index, so it must be below kMaxStreams on entry. The
        // returned reference points into the manager's table, and clear_streams resets that record
        // in place.
        _VORL_STREAM_STRUCT& s = m.send_streams[m.send_stream_count];
        shape(s, kStreamTypeSend, m.send_stream_count, streamShape);
        ++m.send_stream_count;
        return s;
    }

    _VORL_STREAM_STRUCT& DriverEngineFixture::add_recv_stream(StreamShape streamShape) {
        OlbinFirewire& m = *manager_;
        _VORL_STREAM_STRUCT& s = m.recv_streams[m.recv_stream_count];
        shape(s, kStreamTypeReceive, m.recv_stream_count, streamShape);
        ++m.recv_stream_count;
        return s;
    }

    void DriverEngineFixture::clear_streams() {
        OlbinFirewire& m = *manager_;
        // Covers the whole table rather than the counted part, so records beyond the counts are
        // emptied too.
        for (uint32_t i = 0; i < kMaxStreams; ++i) {
            m.send_streams[i] = _VORL_STREAM_STRUCT{};
            m.recv_streams[i] = _VORL_STREAM_STRUCT{};
        }
        m.send_stream_count = 0;
        m.recv_stream_count = 0;
    }

    void DriverEngineFixture::on_thread(const std::function<void()>& body) {
        // The body must finish within five seconds. A failed ASSERT returns from this function
        // only; the calling test carries on.
        ASSERT_TRUE(machine_.run_thread("test", body, std::chrono::seconds(5)));
    }

    void DriverEngineFixture::create_streams() {
        on_thread([this] {
            // Old streams go first, so repeated calls rebuild the engine's set instead of adding
            // to it.
            engine_->RemoveStreams();
            engine_->CreateStreams();
        });
    }

} // namespace audio_test
