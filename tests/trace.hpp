// Runs hello with its system calls logged, and reads the log: strace's on
// the machine's own architecture, and qemu's own (QEMU_STRACE) where hello
// runs under qemu, as strace there would trace the emulator instead.
#pragma once

#include "child.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace trace {

struct Call {
    std::string name;
    std::string args;   // as logged: strace shows strings, qemu addresses
    std::string result; // "" where the log gives none (qemu's exit_group)
    std::string line;
};

struct Trace {
    child::Result result;
    std::vector<Call> calls;
};

// The call that one line of strace's or qemu's log records, if it records
// one: "[pid] name(args) = result", and qemu's "pid exit_group(status)".
std::optional<Call> parse(const std::string& line);

// True under qemu, where the log has no execve and shows no buffers.
bool underQemu();

// Why the calls cannot be traced here (strace missing), or "".
const char* skipReason();

// Runs hello with its calls logged and `straceArgs` added to strace's own
// (under qemu there must be none).
Trace run(const std::vector<std::string>& straceArgs = {});

// True when the call's first argument is the descriptor `fd`.
bool onFd(const Call& call, int fd);

inline bool isAny(const Call& call, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(),
                       [&](const char* name) { return call.name == name; });
}

// Calls whose first argument is the descriptor they write to or read from.
inline const auto kWrites = {"write",    "writev", "pwrite64", "pwritev", "pwritev2",
                             "sendfile", "send",   "sendto",   "sendmsg", "vmsplice"};
inline const auto kReads = {"read", "readv", "pread64", "preadv", "preadv2", "recvfrom", "recvmsg"};
// Calls that give the process a new descriptor.
inline const auto kNewFds = {"open",   "openat",  "openat2",      "creat",    "dup",
                             "dup2",   "dup3",    "pipe",         "pipe2",    "socket",
                             "accept", "accept4", "memfd_create", "eventfd2", "epoll_create1"};

// A fixture that runs hello once, traced, before each test: it skips where
// the calls cannot be traced, and fails unless hello exited 0 and its calls
// were logged.
class Traced : public testing::Test {
protected:
    void SetUp() override;

    Trace traced_;
};

// Every logged line of the calls that match, for a readable failure.
template <typename Predicate>
std::vector<std::string> lines(const std::vector<Call>& calls, Predicate predicate)
{
    std::vector<std::string> found;
    for (const Call& call : calls) {
        if (predicate(call)) {
            found.push_back(call.line);
        }
    }
    return found;
}

} // namespace trace
