/*
 * Runs a program as a child process and collects its exit status and output. The constructor
 * merges the environment, builds the argument list and spawns the child with its output sent to
 * files, which read_text reads back. Both wait and running may reap the child; whichever does sets
 * pid_ to -1 and keeps the result in status_, so a later wait returns the stored value. kill_now
 * only sends a signal, so a wait or running call must follow to reap the child.
 */
#include "tests/cpl/ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace olbin::cpl::test {

Process::Process(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const std::string& out_path,
                 const std::string& err_path) {
    // A map keeps one entry per name, so the test's values replace the inherited ones instead of
    // standing beside them.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c".
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) {
        if (value.empty())
            variables.erase(name);
        else
            variables[name] = value;
    }
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : variables)
        env_texts.push_back(name + "=" + value);
    // These pointers lead into env_texts, which must be complete before they are taken and must
    // live until the spawn; growing it later could move the strings.
    std::vector<char*> envp;
    for (auto& text : env_texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn returns the error number itself, and it takes the program as a path without
    // searching PATH.
    const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("cannot start " + program);
}

Process::~Process() {
    if (running()) {
        kill_now(SIGKILL);
        wait(5000);
    }
}

int Process::wait(int limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    // Once the child has been reaped the loop is skipped, and the stored status is returned at
    // once.
    while (pid_ > 0) {
        int status = 0;
        // With WNOHANG the call returns 0 while the child still runs.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill_now(SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            status_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

bool Process::running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

void Process::kill_now(int signal) {
    // The check matters: kill with pid -1 would signal every process the user may signal.
    if (pid_ > 0)
        ::kill(pid_, signal);
}

// A file that can't be opened gives an empty string, so callers can poll for output that doesn't
// exist yet.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace olbin::cpl::test
