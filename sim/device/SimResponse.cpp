/*
 * Turns a response value into fixed lower-case text through one switch, with no state.
 */
#include "sim/device/SimResponse.h"

namespace olbin::sim {

std::string_view to_string(SimResponse response) {
    switch (response) {
    case SimResponse::complete:
        return "complete";
    case SimResponse::conflict_error:
        return "conflict_error";
    case SimResponse::data_error:
        return "data_error";
    case SimResponse::type_error:
        return "type_error";
    case SimResponse::address_error:
        return "address_error";
    case SimResponse::none:
        return "none";
    }
    // With no default label, compilers can warn when an enumerator lacks a case.
    return "unknown";
}

} // namespace olbin::sim
