/*
 * Changes the socket variable before resetting the default link, so the reset comes after the
 * environment holds the new path.
 */
#include "platform/user/SimHost.h"
#include "tests/pal/StandInDriver.h"

#include <stdlib.h>

namespace olbin::pal::test {

void point_default_link(const std::string& path) {
    if (path.empty())
        ::unsetenv("OLBIN_SIMHOST_SOCKET");
    else
        ::setenv("OLBIN_SIMHOST_SOCKET", path.c_str(), 1);
    olbin::user::reset_default_link();
}

} // namespace olbin::pal::test
