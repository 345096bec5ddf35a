// Shared by the package-tool stand-ins: both print a text file of paths as it stands.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace olbin::tools {

// Copies FILE to standard output, adding a line feed to a last line that lacks one.
// Returns 0, or 1 after a message naming the file when it cannot be read. `tool` names the
// program in that message.
inline int copy_lines(const char* tool, const char* file) {
    std::FILE* in = std::fopen(file, "rb");
    int error = in == nullptr ? errno : 0;
    char last = '\n';
    if (in != nullptr) {
        char buffer[4096];
        std::size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
            std::fwrite(buffer, 1, count, stdout);
            last = buffer[count - 1];
        }
        error = std::ferror(in) ? errno : 0;
        std::fclose(in);
    }
    if (error != 0) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", tool, file, std::strerror(error));
        return 1;
    }
    if (last != '\n') {
        std::fputc('\n', stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace olbin::tools
