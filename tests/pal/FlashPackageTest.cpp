// One flash-loader operation as the device object runs it (firmware_package), and the chunking,
// percentages and checksums of uploads, against a scripted loader block on a virtual clock: the
// script says, for the time since the opcode was written, what the opcode, error and progress
// quadlets read and whether the read is answered at all.
#include "PalSimDevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>

namespace pal_test {
namespace {

using namespace pelm::vorl;

// The defaults describe a busy loader: answered, no error, no progress, not done. LoaderState{}
// therefore stands for an operation that never ends. The scripts fill the fields by position, so
// their order matters.
struct LoaderState {
    bool done = false;
    uint32_t error = 0;
    uint32_t progress = 0;
    bool answered = true;
};
using Script = std::function<LoaderState(uint32_t elapsed_ms)>;

// An operation the host started: its opcode and the parameter quadlets written before it.
struct Started {
    // Kept without the execute bit, so tests can compare it with the plain FL_OP_ constants.
    uint32_t opcode;
    std::vector<uint32_t> params;
};

// Library, clock and device interface in one object, so that a sleep between polls directly
// changes what the next read answers. A written opcode starts an operation and notes the time;
// reads of the opcode block then ask the script for the state at the time elapsed since.
class ScriptedLoader final : public fw_library, public clock_source, public fw_interface {
public:
    explicit ScriptedLoader(Script script) : script_(std::move(script)) {
        // Both hooks are global, so the earlier ones are kept and put back by the destructor. Two
        // loaders may be alive at once only if they are destroyed in reverse order, as locals of
        // one test are.
        previous_library_ = set_fw_library(this);
        previous_clock_ = set_clock_source(this);
    }
    ~ScriptedLoader() override {
        set_fw_library(previous_library_);
        set_clock_source(previous_clock_);
    }

    std::unique_ptr<fw_interface> device_interface(uint64_t) override {
        return std::make_unique<Forward>(*this);
    }
    uint64_t now_us() override { return now_us_; }
    // Waiting only moves the virtual clock, so a 30 s operation takes no real time and the
    // measured durations come out the same on each run.
    void sleep_us(uint64_t us) override { now_us_ += us; }

    IOReturn Open() override { return kIOReturnSuccess; }
    void Close() override {}
    IOReturn Read(const FWAddress& address, void* buffer, uint32_t* size, bool,
                  uint32_t) override {
        const uint32_t offset = address.addressLo & 0x1FFFFFFF;
        std::vector<uint32_t> quadlets(*size / 4, 0);
        // The script is asked only when the read covers all three quadlets: opcode, error and
        // progress. The read may start earlier; the answer is then placed further into the buffer.
        if (offset <= kFlashOpcodeOffset && kFlashOpcodeOffset + 12 <= offset + *size) {
            // Before the first opcode started_ms_ is 0 while the clock already stands at 1000 ms.
            // A script such as t >= 5 therefore reads as idle until something is started.
            const LoaderState state = script_(uint32_t(now_us_ / 1000) - started_ms_);
            if (!state.answered) {
                *size = 0;
                return kIOReturnTimeout;
            }
            const uint32_t first = (kFlashOpcodeOffset - offset) / 4;
            // The execute bit stays set beside the opcode until the script says done; its clearing
            // is how the loader shows completion.
            quadlets[first] = opcode_ | (state.done ? 0 : FL_OP_EXECUTE);
            quadlets[first + 1] = state.error;
            quadlets[first + 2] = state.progress;
        } else if (offset == kFlashDataOffset && opcode_ == FL_OP_FLASH_INFO) {
            // The shorter of the two lengths is copied, so a short read is not overrun and a long
            // one keeps zeros at its end.
            std::copy_n(flash_info.begin(), std::min(flash_info.size(), quadlets.size()),
                        quadlets.begin());
        } else if (offset == kFlashDataOffset && !quadlets.empty()) {
            // For operations other than flash info the first data quadlet holds the checksum
            // answer and the rest read as zero.
            quadlets[0] = checksum_answer;
        }
        // Reads and writes both pass through the same swap, so scripts and tests deal in plain
        // host values.
        swap_copy_quadlets(static_cast<uint32_t*>(buffer), quadlets.data(), int(quadlets.size()));
        return kIOReturnSuccess;
    }
    IOReturn Write(const FWAddress& address, const void* buffer, uint32_t* size, bool,
                   uint32_t) override {
        const uint32_t offset = address.addressLo & 0x1FFFFFFF;
        std::vector<uint32_t> quadlets(*size / 4);
        swap_copy_quadlets(quadlets.data(), static_cast<const uint32_t*>(buffer),
                           int(quadlets.size()));
        if (offset == kFlashOpcodeOffset) {
            opcode_ = quadlets[0] & ~FL_OP_EXECUTE;
            started_ms_ = uint32_t(now_us_ / 1000);
            // The parameters gathered so far belong to this opcode. Clearing them afterwards keeps
            // them from showing up in the next operation.
            started.push_back({opcode_, params_});
            params_.clear();
        } else if (offset >= kFlashDataOffset) {
            // Cuts or pads the parameters to the write's position before appending. A write 8
            // bytes into the data area keeps the first two quadlets, and one at its start replaces
            // them all, so nothing written after that position survives.
            params_.resize((offset - kFlashDataOffset) / 4);
            params_.insert(params_.end(), quadlets.begin(), quadlets.end());
        }
        return kIOReturnSuccess;
    }

    std::vector<Started> started;
    uint32_t checksum_answer = 0;
    // start, end, sector size, sector count
    std::vector<uint32_t> flash_info = {0, 0x10000, 0x10000, 1};

private:
    // One device interface per device object, all answered by the loader.
    struct Forward final : fw_interface {
        explicit Forward(ScriptedLoader& loader) : loader(loader) {}
        IOReturn Open() override { return loader.Open(); }
        void Close() override { loader.Close(); }
        IOReturn Read(const FWAddress& a, void* b, uint32_t* s, bool f, uint32_t g) override {
            return loader.Read(a, b, s, f, g);
        }
        IOReturn Write(const FWAddress& a, const void* b, uint32_t* s, bool f,
                       uint32_t g) override {
            return loader.Write(a, b, s, f, g);
        }
        ScriptedLoader& loader;
    };

    Script script_;
    uint64_t now_us_ = 1'000'000;
    uint32_t started_ms_ = 0;
    uint32_t opcode_ = 0;
    std::vector<uint32_t> params_;
    fw_library* previous_library_ = nullptr;
    clock_source* previous_clock_ = nullptr;
};

// A device object bound to the scripted loader without a register-space open.
struct ScriptedDevice {
    explicit ScriptedDevice(Script script) : loader(std::move(script)) {
        device = new RecordingDevice;
        device->bind(loader.device_interface(0));
    }
    // Declared before the device so that it is destroyed after it: the device's interface refers
    // to the loader until the end.
    ScriptedLoader loader;
    reference<RecordingDevice> device;
};

// Packs the step time-out from bit 24, the total from bit 12 and the current step in the low 12
// bits. For example (2, 30, 5) gives 0x0201E005 plus the valid flag. Total and current must stay
// below 4096 or they spill into the next field.
uint32_t progress_word(uint32_t step_timeout_s, uint32_t total, uint32_t current) {
    return kFlashProgressValid | step_timeout_s << 24 | total << 12 | current;
}

enum class Outcome { success, firmware_error, timeout };

// Turns the way firmware_package ends into a value a table can hold. Exceptions of other types
// pass through and fail the test.
Outcome run_package(ScriptedDevice& world, uint32_t timeout, uint32_t end = 100,
                    uint32_t begin = 0) {
    try {
        world.device->firmware_package(FL_OP_IMAGE_CREATE, timeout, nullptr, 0, end, begin);
        // Handlers are tried in order, so the time-out one stands first; behind a handler that
        // also matched it, a time-out would be reported as firmware_error.
        return Outcome::success;
    } catch (const xptn_device_firmware_timeout&) {
        return Outcome::timeout;
    } catch (const xptn_device_firmware&) {
        return Outcome::firmware_error;
    }
}

TEST(FirmwarePackage, HowAnOperationEnds) {
    struct Case {
        const char* name;
        uint32_t timeout;
        Script script;
        Outcome outcome;
        // Bounds in virtual milliseconds. They are a little apart because the end is seen only at
        // the next poll.
        uint32_t ends_after_ms_min;
        uint32_t ends_after_ms_max;
    };
    // In the first case the script reports error 3 from the start, yet the operation must run
    // until done at 50 ms: an error counts only after completion. In failing_poll_reads the reads
    // go unanswered for 250 ms, which must not end the operation.
    const Case cases[] = {
        {"error_after_completion", 1000,
         [](uint32_t t) { return LoaderState{t >= 50, 3}; }, Outcome::firmware_error, 50, 70},
        {"stuck", 1000, [](uint32_t) { return LoaderState{}; }, Outcome::timeout, 1000, 1020},
        {"progress_each_second_for_30s", 1000,
         [](uint32_t t) {
             // The step count rises each second, within the 2 s step time-out, so the operation
             // may run 30 times longer than its own time-out of 1000 ms.
             return LoaderState{t >= 30000, 0, progress_word(2, 30, t / 1000)};
         },
         Outcome::success, 30000, 30020},
        {"one_step_then_stalled", 20000,
         [](uint32_t t) {
             // Once the step at 100 ms is reported, its 2 s replace the 20 s of the call: with no
             // further step the time-out comes at about 2100 ms.
             return LoaderState{false, 0, t >= 100 ? progress_word(2, 10, 1) : 0};
         },
         Outcome::timeout, 2100, 2130},
        // The poll at 1000 ms sees it busy; the next, past the time-out, sees it done.
        {"finish_seen_late", 1000, [](uint32_t t) { return LoaderState{t >= 1005}; },
         Outcome::success, 1010, 1030},
        {"failing_poll_reads", 1000,
         [](uint32_t t) { return LoaderState{t >= 300, 0, 0, t >= 250}; }, Outcome::success,
         250, 500},
        {"total_of_zero", 1000,
         [](uint32_t t) { return LoaderState{t >= 30, 0, progress_word(2, 0, 0)}; },
         Outcome::success, 30, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice world(c.script);
        const uint64_t start = world.loader.now_us();
        EXPECT_EQ(run_package(world, c.timeout), c.outcome);
        const uint64_t took_ms = (world.loader.now_us() - start) / 1000;
        EXPECT_GE(took_ms, c.ends_after_ms_min);
        EXPECT_LE(took_ms, c.ends_after_ms_max);
    }
}

TEST(FirmwarePackage, ProgressReports) {
    // The range runs from begin to end. With both at 0 nothing is reported, and with both at 40
    // the value stays 40.
    struct Case {
        const char* name;
        uint32_t end;
        uint32_t begin;
        Script script;
        std::vector<uint32_t> values; // distinct values reported, in order
    };
    // Without a device count the value follows the elapsed share of the 2500 ms time-out: 240 ms
    // gives 9. The poll at 250 ms finds the operation done, so 10 is not reported.
    const Case cases[] = {
        {"none_without_a_range", 0, 0, [](uint32_t t) { return LoaderState{t >= 30}; }, {}},
        {"forty_on_every_poll", 40, 40, [](uint32_t t) { return LoaderState{t >= 30}; }, {40}},
        {"by_time_without_a_device_report", 100, 0,
         [](uint32_t t) { return LoaderState{t >= 250}; }, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"by_the_devices_count", 100, 0,
         [](uint32_t t) {
             // One step each 10 ms, capped at the total of 4. Steps 0 to 3 give 0, 25, 50 and 75;
             // step 4 comes together with done and so adds no 100.
             return LoaderState{t >= 40, 0, progress_word(2, 4, std::min(t / 10, 4u))};
         },
         {0, 25, 50, 75}},
        {"total_of_zero_reports_the_beginning", 80, 20,
         [](uint32_t t) { return LoaderState{t >= 30, 0, progress_word(2, 0, 0)}; }, {20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice world(c.script);
        EXPECT_EQ(run_package(world, 2500, c.end, c.begin), Outcome::success);
        std::vector<uint32_t> values;
        for (const auto& [value, op] : world.device->progress_calls) {
            EXPECT_EQ(op, uint32_t(FL_OP_IMAGE_CREATE));
            // Only repeats of the previous value are dropped, so a percentage that falls back
            // would still appear and fail the comparison.
            if (values.empty() || values.back() != value)
                values.push_back(value);
        }
        EXPECT_EQ(values, c.values);
    }
}

// Every operation needs one poll to finish, so each upload chunk reports its percentage once.
LoaderState one_poll(uint32_t t) { return LoaderState{t >= 5}; }

// Chunks hold at most 1024 bytes. The file form goes on until a short chunk, so an exact multiple
// ends with an empty one, while the memory form knows its length and stops. In the 1030 case the
// first chunk reports 1024 x 100 / 1030 = 99 and the short last one nothing.
TEST(FirmwareUpload, ChunksAndPercentagesOfBothForms) {
    struct Case {
        size_t bytes;
        std::vector<uint32_t> file_chunks;
        std::vector<uint32_t> memory_chunks;
        // Percentages passed to each chunk's operation; 0 reports nothing (no range).
        std::vector<uint32_t> file_percentages;
    };
    const Case cases[] = {
        {0, {}, {}, {}},
        {6, {6}, {6}, {}},
        {1024, {1024, 0}, {1024}, {100}},
        {1030, {1024, 6}, {1024, 6}, {99}},
        {2048, {1024, 1024, 0}, {1024, 1024}, {50, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string bytes(c.bytes, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7);
        // The byte sum modulo 256, which the loader must answer for the upload to pass.
        uint8_t sum = 0;
        for (char b : bytes)
            sum = uint8_t(sum + uint8_t(b));
        // The files stay in the temporary directory; the busy-loader test names upload_6 again.
        const std::string file = ::testing::TempDir() + "upload_" + std::to_string(c.bytes);
        {
            // The block closes the stream, so all bytes are written before the upload opens the
            // file.
            std::ofstream out(file, std::ios::binary);
            out << bytes;
        }
        for (bool from_file : {true, false}) {
            SCOPED_TRACE(from_file ? "file" : "memory");
            // A fresh world for each form, so that started and progress_calls hold this upload
            // only.
            ScriptedDevice world(one_poll);
            world.loader.checksum_answer = sum;
            const uint32_t length =
                from_file ? world.device->firmware_upload(file, "app", false)
                          : world.device->firmware_upload(
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                uint32_t(bytes.size()), "app", false);
            EXPECT_EQ(length, c.bytes);
            std::vector<uint32_t> chunks;
            for (const Started& op : world.loader.started) {
                if (op.opcode == FL_OP_UPLOAD) {
                    chunks.push_back(op.params[1]);
                    // Two quadlets precede the data, which is rounded up to whole quadlets: 6
                    // bytes give (6 + 11) / 4 = 4, and an empty chunk gives 2.
                    EXPECT_EQ(op.params.size(), (op.params[1] + 11) / 4);
                }
            }
            EXPECT_EQ(chunks, from_file ? c.file_chunks : c.memory_chunks);
            // Verification comes last, with the total length as its only parameter, even for an
            // upload of 0 bytes.
            EXPECT_EQ(world.loader.started.back().opcode, uint32_t(FL_OP_UPLOAD_VERIFY));
            EXPECT_EQ(world.loader.started.back().params, std::vector<uint32_t>{uint32_t(c.bytes)});
            std::vector<uint32_t> percentages;
            for (const auto& [value, op] : world.device->progress_calls)
                if (op == FL_OP_UPLOAD)
                    percentages.push_back(value);
            if (from_file) {
                EXPECT_EQ(percentages, c.file_percentages);
            }
            EXPECT_EQ(world.device->progress_calls.back(),
                      (std::pair<uint32_t, uint32_t>{100, FL_OP_UPLOAD_VERIFY}));
        }
    }
}

TEST(FirmwareUpload, ChecksumAnswers) {
    // The length is given because the data contains zero bytes, which would end a plain C string.
    const std::string bytes("\x10\x20\x30\x40\x01\x00\x00\x00\x07", 9);
    // 0xA8, which fits in one byte. Adding 0x100 leaves the low byte the same and must still pass.
    const uint32_t sum8 = 0x10 + 0x20 + 0x30 + 0x40 + 0x01 + 0x07;
    // Words are taken low byte first, giving 0x40302011. The ninth byte does not fill a word and
    // is left out.
    const uint32_t sum32 = 0x40302010 + 0x00000001;
    struct Case {
        const char* name;
        bool checksum32;
        uint32_t answer;
        bool passes;
    };
    const Case cases[] = {
        {"byte_sum", false, sum8, true},
        {"upper_bytes_ignored", false, sum8 + 0x100, true},
        {"one_higher_fails", false, sum8 + 1, false},
        {"whole_words", true, sum32, true},
        {"words_one_higher_fails", true, sum32 + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice world(one_poll);
        world.loader.checksum_answer = c.answer;
        const auto upload = [&] {
            world.device->firmware_upload(reinterpret_cast<const unsigned char*>(bytes.data()),
                                          uint32_t(bytes.size()), "app", c.checksum32);
        };
        if (c.passes)
            EXPECT_NO_THROW(upload());
        else
            EXPECT_THROW(upload(), xptn_device_firmware);
    }
}

TEST(FirmwareUpload, BusyLoaderOrMissingFileIsRefusedBeforeAnyChunk) {
    ScriptedDevice busy([](uint32_t) { return LoaderState{}; });
    // Returns although the script never says done, so a reset is not waited for. It leaves the
    // loader busy for the upload that follows.
    busy.device->firmware_package(FL_OP_RESET, 5000, nullptr, 0, 0, 0);
    EXPECT_THROW(busy.device->firmware_upload(::testing::TempDir() + "upload_6", "app", false),
                 xptn_device_firmware);
    ScriptedDevice idle(one_poll);
    EXPECT_THROW(idle.device->firmware_upload("/nonexistent/file.bin", "app", false),
                 xptn_resource_file);
    // The missing file is found before an opcode is written, so the loader has seen no operation.
    EXPECT_TRUE(idle.loader.started.empty());
}

TEST(FirmwareDownload, FlashWithoutSectorsReportsNoPercentageAndNoDivision) {
    ScriptedDevice world([](uint32_t t) { return LoaderState{t >= 5}; });
    // The end address says 8000, but with no sectors the download must come to 0 bytes, and that
    // zero must not become a divisor.
    world.loader.flash_info = {0, 8000, 0, 0};
    EXPECT_EQ(world.device->firmware_download(::testing::TempDir() + "no_sectors.bin"), 0u);
    for (const auto& [value, op] : world.device->progress_calls)
        EXPECT_TRUE(value == 0 || value == 100) << value;
}

TEST(FirmwareDownload, PercentagesOfAFlashOver42MBDoNotOverflow) {
    ScriptedDevice world([](uint32_t t) { return LoaderState{t >= 5}; });
    // 64 MiB: pos x 100 passes 2^32 from 42.9 MB on.
    world.loader.flash_info = {0, 0x4000000, 0x10000, 1024};
    const std::string file = ::testing::TempDir() + "big_flash.bin";
    EXPECT_EQ(world.device->firmware_download(file), 0x4000000u);
    uint32_t previous = 0;
    for (const auto& [value, op] : world.device->progress_calls) {
        // A product wrapped at 32 bits would show as a falling percentage: at the full 64 MiB it
        // would give 36 instead of 100.
        EXPECT_GE(value, previous);
        EXPECT_LE(value, 100u);
        previous = value;
    }
    EXPECT_EQ(previous, 100u);
    std::remove(file.c_str());
}

} // namespace
} // namespace pal_test
