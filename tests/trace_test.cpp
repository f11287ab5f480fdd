// The reading of a system-call log, on lines as strace and qemu write them:
// the system-call tests see hello only through it, so a parser that took
// any line for a call, or garbled its name, its descriptor or its result,
// would let every check of what hello never does pass.
#include "trace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Line {
    const char* text;
    const char* name; // nullptr: the line records no call
    const char* args;
    const char* result;
};

const std::vector<Line> kLines = {
    // strace -f: a pid before each call, strings shown, errors named.
    {R"(6899  execve("/usr/bin/hello", ["/usr/bin/hello"], 0x7ffe5dc95108 /* 41 vars */) = 0)",
     "execve", R"("/usr/bin/hello", ["/usr/bin/hello"], 0x7ffe5dc95108 /* 41 vars */)", "0"},
    {R"(6899  write(1, "Hello, World!\n", 14)      = 14)", "write", R"(1, "Hello, World!\n", 14)",
     "14"},
    {R"(6899  write(1, "a) = 3", 6)               = 6)", "write", R"(1, "a) = 3", 6)", "6"},
    {R"(6899  close(1)                          = -1 EIO (Input/output error) (INJECTED))", "close",
     "1", "-1"},
    {R"(6899  write(2, "hello: write error: No space "..., 48) = 48)", "write",
     R"(2, "hello: write error: No space "..., 48)", "48"},
    {R"(6899  read(0, "", 4096)                   = 0)", "read", R"(0, "", 4096)", "0"},
    {R"(6899  openat(AT_FDCWD, "out", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 3)", "openat",
     R"(AT_FDCWD, "out", O_WRONLY|O_CREAT|O_TRUNC, 0666)", "3"},
    {R"(6899  socket(AF_UNIX, SOCK_STREAM|SOCK_CLOEXEC|SOCK_NONBLOCK, 0) = 3)", "socket",
     "AF_UNIX, SOCK_STREAM|SOCK_CLOEXEC|SOCK_NONBLOCK, 0", "3"},
    {R"(6899  exit_group(0)                     = ?)", "exit_group", "0", "?"},
    // strace without a pid, as when it follows one process.
    {R"(close(1)                                = 0)", "close", "1", "0"},
    // qemu: no spaces, buffers as addresses, errno as a number, and no
    // result for exit_group.
    {"6892 write(1,0x14eb0,14) = 14", "write", "1,0x14eb0,14", "14"},
    {"6892 close(1) = 0", "close", "1", "0"},
    {R"(6892 faccessat(AT_FDCWD,"/etc/ld.so.preload",R_OK,AT_EACCESS|0x1c90) = -1 errno=2 (No such file or directory))",
     "faccessat", R"(AT_FDCWD,"/etc/ld.so.preload",R_OK,AT_EACCESS|0x1c90)", "-1"},
    {R"(6892 openat(AT_FDCWD,"/etc/ld.so.cache",O_RDONLY|O_CLOEXEC) = 4)", "openat",
     R"(AT_FDCWD,"/etc/ld.so.cache",O_RDONLY|O_CLOEXEC)", "4"},
    {"6892 exit_group(0)", "exit_group", "0", ""},
    // Lines that record no call of hello's.
    {"6899  --- SIGPIPE {si_signo=SIGPIPE, si_code=SI_USER, si_pid=6899, si_uid=0} ---", nullptr,
     "", ""},
    {"6899  +++ killed by SIGPIPE +++", nullptr, "", ""},
    {"6899  +++ exited with 1 +++", nullptr, "", ""},
    {"6926  rt_sigprocmask(SIG_BLOCK, [CHLD],  <unfinished ...>", nullptr, "", ""},
    {"6926  <... rt_sigprocmask resumed>NULL, 8) = 0", nullptr, "", ""},
    {"6892 exit_group(0", nullptr, "", ""},
    {"", nullptr, "", ""},
};

// What trace::parse made of one line, against what it records.
testing::AssertionResult readsAsItRecords(const Line& line)
{
    const auto call = trace::parse(line.text);
    if (line.name == nullptr) {
        if (call) {
            return testing::AssertionFailure() << "read as a call of '" << call->name << "'";
        }
        return testing::AssertionSuccess();
    }
    if (!call) {
        return testing::AssertionFailure() << "read as no call, not one of " << line.name;
    }
    if (call->name != line.name || call->args != line.args || call->result != line.result ||
        call->line != line.text) {
        return testing::AssertionFailure()
               << "read as name '" << call->name << "', args '" << call->args << "', result '"
               << call->result << "', not '" << line.name << "', '" << line.args << "', '"
               << line.result << "'";
    }
    return testing::AssertionSuccess();
}

TEST(TraceLog, EachLineIsReadAsTheCallItRecordsOrAsNone)
{
    for (const Line& line : kLines) {
        EXPECT_TRUE(readsAsItRecords(line)) << line.text;
    }
}

// The descriptor a call works on, as the checks of stdin, stdout and
// stderr ask it, in both logs' spellings.
TEST(TraceLog, TheFirstArgumentIsTheDescriptor)
{
    struct Case {
        const char* text;
        int fd;
        bool on;
    };
    const std::vector<Case> cases = {
        {"6892 write(1,0x14eb0,14) = 14", 1, true},
        {R"(6899  write(1, "Hello, World!\n", 14) = 14)", 1, true},
        {"6892 close(1) = 0", 1, true},
        {"6892 write(1,0x14eb0,14) = 14", 2, false},
        {R"(6899  write(12, "x", 1) = 1)", 1, false},
        {"6892 close(10) = 0", 1, false},
        {"6892 dup2(3,1) = 1", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto call = trace::parse(c.text);
        ASSERT_TRUE(call.has_value());
        EXPECT_EQ(trace::onFd(*call, c.fd), c.on) << "descriptor " << c.fd;
    }
}

} // namespace
