// The kernel log of one machine (what IOLog writes), captured so tests and the simulated
// computer's clients can read it. Lines are kept in order with the machine uptime at which each
// began; the oldest are dropped beyond a bound, and the drop is counted. Every line ever
// completed has a sequence number (0 for the first), which stays its own after older lines go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace olbin::kernel {

class KernelLog {
public:
    static constexpr size_t kMaxLines = 20000;

    // Appends text written at machine uptime `uptime_ns`; a line ends at '\n' (text without
    // one continues the current line, which keeps the uptime it began at). Any thread.
    void write(std::string_view text, uint64_t uptime_ns = 0);

    // Complete lines, without their '\n', plus the unfinished line if any.
    std::vector<std::string> lines() const;
    // True when some line contains `needle`.
    bool contains(std::string_view needle) const;
    size_t dropped_lines() const;
    void clear();

    // Completed lines from sequence number `first` on, each as stamped_line() writes it with
    // its '\n', as many whole lines as fit in `max_bytes` (at least one, cut to fit). `next`:
    // the sequence number to ask for next. Lines already dropped are skipped.
    struct Stamped {
        std::string text;
        uint64_t next = 0;
    };
    Stamped stamped_since(uint64_t first, size_t max_bytes) const;

    // Also copy every completed line to stderr as stamped_line() writes it, after `prefix`
    // (the lines of one write() in one piece, written after the log's lock is released; the
    // machine's writers run one at a time, so stderr keeps the log's order).
    void set_echo(bool echo, std::string prefix = {});

    // "[  12.345678] text": the uptime in seconds, as a person reads a kernel log.
    static std::string stamped_line(uint64_t uptime_ns, std::string_view text);

private:
    struct Line {
        uint64_t uptime_ns = 0;
        std::string text;
    };
    void push_line_locked();

    mutable std::mutex mutex_;
    std::deque<Line> lines_;
    std::string partial_;
    uint64_t partial_uptime_ns_ = 0;
    size_t dropped_ = 0;
    bool echo_ = false;
    std::string echo_prefix_;
};

} // namespace olbin::kernel
