// OlbinFirewireCpl and olbin-simhost run as processes of their own, with their environment and
// output files chosen by the test.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace olbin::cpl::test {

class Process {
public:
    // Starts `program` with `arguments`; `environment` replaces or adds variables (an empty value
    // removes one); standard output and error go to out_path and err_path.
    Process(const std::string& program, const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& environment, const std::string& out_path,
            const std::string& err_path);
    ~Process(); // kills the process if it still runs

    // Waits at most limit_ms for the exit; the exit status, or -1 when it still runs (then it
    // is killed) or ended by a signal.
    int wait(int limit_ms);
    bool running();
    void kill_now(int signal);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

std::string read_text(const std::string& path);

} // namespace olbin::cpl::test
