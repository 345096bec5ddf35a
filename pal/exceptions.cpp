/*
 * Records where and why a failure was raised and, if the filter selects its class chain, prints it
 * on construction.
 */
#include "pal/exceptions.h"

#include <algorithm>
#include <iostream>

namespace {

std::vector<std::string>& trace_filter() {
    // A function-local static is built on first use, so an exception raised during static
    // initialisation still finds a valid filter.
    static std::vector<std::string> filter;
    return filter;
}

} // namespace

namespace pelm::exception {

base::base(std::string file, int32_t line, std::string function, std::string description,
           std::string chain)
    : m_file(std::move(file)), m_chain(std::move(chain)), m_function(std::move(function)),
      m_description(std::move(description)), m_line(line) {
    const auto& filter = trace_filter();
    if (filter.empty())
        return;
    // Compares `m_chain` because the parameter `chain` has already been moved from.
    const bool listed = std::find(filter.begin(), filter.end(), "*") != filter.end() ||
                        std::find(filter.begin(), filter.end(), m_chain) != filter.end();
    if (listed)
        std::cerr << m_description << ' ' << m_chain << '\n' << m_function << ' ' << m_file << '\n';
}

} // namespace pelm::exception

namespace pelm::vorl {

void set_trace_filter(const std::vector<std::string>& chains) {
    auto& filter = trace_filter();
    filter.clear();
    for (const auto& chain : chains) {
        // {"a", "", "b"} keeps just "a".
        if (chain.empty())
            break;
        filter.push_back(chain);
    }
}

} // namespace pelm::vorl
