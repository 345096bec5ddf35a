#include "platform/kernel/KernelLog.h"

#include <cstdio>

namespace olbin::kernel {

void KernelLog::write(std::string_view text) {
    std::lock_guard lock(mutex_);
    for (char c : text) {
        if (c == '\n') {
            push_line_locked(std::move(partial_));
            partial_.clear();
        } else {
            partial_.push_back(c);
        }
    }
}

void KernelLog::push_line_locked(std::string line) {
    if (echo_)
        std::fprintf(stderr, "%s%s\n", echo_prefix_.c_str(), line.c_str());
    lines_.push_back(std::move(line));
    if (lines_.size() > kMaxLines) {
        lines_.pop_front();
        ++dropped_;
    }
}

std::vector<std::string> KernelLog::lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result(lines_.begin(), lines_.end());
    if (!partial_.empty())
        result.push_back(partial_);
    return result;
}

bool KernelLog::contains(std::string_view needle) const {
    std::lock_guard lock(mutex_);
    for (const std::string& line : lines_)
        if (line.find(needle) != std::string::npos)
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
