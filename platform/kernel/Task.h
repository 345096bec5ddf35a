// A client task: the process on the other side of a user-client connection. The driver only
// passes it around; the platform (and tests) create one per client.
#pragma once

#include <string>

struct task {
    std::string name;
    int pid = 0;
};
