/*
 * Collects log text into lines and keeps a bounded queue of the completed ones. Text gathers in
 * partial_ until a newline moves it to lines_, and dropped_ counts the lines pushed out at the
 * front. That count is also the sequence number of lines_.front(), which lets stamped_since resume
 * a reader's position. One mutex guards all of this state.
 */
#include "platform/kernel/KernelLog.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace olbin::kernel {

void KernelLog::write(std::string_view text, uint64_t uptime_ns) {
    std::string echo;
    {
        std::lock_guard lock(mutex_);
        for (char c : text) {
            // Tested before the newline check, so an empty line also gets the uptime of the write
            // that ends it.
            if (partial_.empty())
                partial_uptime_ns_ = uptime_ns;
            if (c == '\n') {
                if (echo_)
                    echo += echo_prefix_ + stamped_line(partial_uptime_ns_, partial_) + "\n";
                push_line_locked();
            } else {
                partial_.push_back(c);
            }
        }
    }
    // Outside the lock: a standard error nobody drains stalls this writer, not the log's readers.
    if (!echo.empty())
        std::fwrite(echo.data(), 1, echo.size(), stderr);
}

void KernelLog::push_line_locked() {
    lines_.push_back(Line{partial_uptime_ns_, std::move(partial_)});
    // A moved-from string has unspecified content; write relies on an empty partial_ to recognise
    // the start of a line.
    partial_.clear();
    if (lines_.size() > kMaxLines) {
        lines_.pop_front();
        ++dropped_;
    }
}

std::string KernelLog::stamped_line(uint64_t uptime_ns, std::string_view text) {
    char stamp[32];
    // 12345678901 ns prints as "[  12.345678] "; digits below a microsecond are cut off.
    std::snprintf(stamp, sizeof(stamp), "[%4" PRIu64 ".%06" PRIu64 "] ", uptime_ns / 1000000000,
                  uptime_ns / 1000 % 1000000);
    return stamp + std::string(text);
}

std::vector<std::string> KernelLog::lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    result.reserve(lines_.size() + 1);
    for (const Line& line : lines_)
        result.push_back(line.text);
    if (!partial_.empty())
        result.push_back(partial_);
    return result;
}

KernelLog::Stamped KernelLog::stamped_since(uint64_t first, size_t max_bytes) const {
    std::lock_guard lock(mutex_);
    Stamped out;
    // A reader that fell behind jumps to the oldest line kept: with first = 3 and dropped_ = 10 it
    // starts at 10, index 0.
    uint64_t next = std::max<uint64_t>(first, dropped_);
    const uint64_t end = dropped_ + lines_.size();
    for (; next < end; ++next) {
        const Line& line = lines_[next - dropped_];
        std::string text = stamped_line(line.uptime_ns, line.text) + "\n";
        if (out.text.size() + text.size() > max_bytes) {
            // Only a first line that is too long gets cut; a later one waits whole for the next
            // call.
            if (!out.text.empty())
                break;
            text.resize(max_bytes - 1);
            text.push_back('\n');
        }
        out.text += text;
    }
    out.next = next;
    return out;
}

bool KernelLog::contains(std::string_view needle) const {
    std::lock_guard lock(mutex_);
    for (const Line& line : lines_)
        if (line.text.find(needle) != std::string::npos)
            return true;
    return partial_.find(needle) != std::string::npos;
}

size_t KernelLog::dropped_lines() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void KernelLog::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    partial_.clear();
    dropped_ = 0;
}

void KernelLog::set_echo(bool echo, std::string prefix) {
    std::lock_guard lock(mutex_);
    echo_ = echo;
    echo_prefix_ = std::move(prefix);
}

} // namespace olbin::kernel
