// Our stand-in for the system's lsbom: a bill of materials here is a text file that already holds
// one path per line exactly as "lsbom -s" prints them, so the paths-only listing is the file
// itself. Nothing else of the real tool is offered.
//
//   lsbom -s FILE   print FILE's paths, one per line (exit 0)
// Any other option or argument count: a usage line, exit 2. An unreadable FILE: a message naming
// it, exit 1.

#include "platform/tools/CopyLines.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "-s") != 0) {
        std::fputs("usage: lsbom -s FILE\n", stderr);
        return 2;
    }
    return olbin::tools::copy_lines("lsbom", argv[2]);
}
