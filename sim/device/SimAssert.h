// Programmer-error check of the simulator that stays on in every build type, tests included:
// a broken invariant stops the run at the place it broke instead of corrupting later results.
#pragma once

#include <cstdio>
#include <cstdlib>

#define OLBIN_SIM_ASSERT(condition)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: simulator invariant broken: %s\n", __FILE__, __LINE__,    \
                         #condition);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
