// The kernel log of one machine (what IOLog writes), captured so tests can read it. Lines are
// kept in order; the oldest are dropped beyond a bound, and the drop is counted.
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

    // Appends text; a line ends at '\n' (text without one continues the current line). Any
    // thread.
    void write(std::string_view text);

    // Complete lines, without their '\n', plus the unfinished line if any.
    std::vector<std::string> lines() const;
    // True when some line contains `needle`.
    bool contains(std::string_view needle) const;
    size_t dropped_lines() const;
    void clear();

    // Also copy every completed line to stderr, prefixed with `prefix` (for the real-time host).
    void set_echo(bool echo, std::string prefix = {});

private:
    void push_line_locked(std::string line);

    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::string partial_;
    size_t dropped_ = 0;
    bool echo_ = false;
    std::string echo_prefix_;
};

} // namespace olbin::kernel
