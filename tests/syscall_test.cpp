// What the program asks of the kernel, read from an strace log: one write of
// the greeting, the close of standard output, and nothing else that touches
// the outside world; and, with faults injected into those calls, how it
// reports them.
#include "child.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::string kHello = HELLO_PATH;
const std::string kStrace = STRACE_PATH;
constexpr const char* kSkipReason = STRACE_SKIP_REASON; // empty where strace runs

struct Call {
    std::string name;
    std::string args;
    std::string result;
    std::string line;
};

// True when the call's first argument is the descriptor `fd`.
bool onFd(const Call& call, int fd)
{
    const std::string number = std::to_string(fd);
    return call.args == number || call.args.rfind(number + ",", 0) == 0;
}

bool isAny(const Call& call, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(),
                       [&](const char* name) { return call.name == name; });
}

// Calls whose first argument is the descriptor they write to or read from.
const auto kWrites = {"write",    "writev", "pwrite64", "pwritev", "pwritev2",
                      "sendfile", "send",   "sendto",   "sendmsg", "vmsplice"};
const auto kReads = {"read", "readv", "pread64", "preadv", "preadv2", "recvfrom", "recvmsg"};
// Calls that give the process a new descriptor.
const auto kNewFds = {"open",   "openat",  "openat2",      "creat",    "dup",
                      "dup2",   "dup3",    "pipe",         "pipe2",    "socket",
                      "accept", "accept4", "memfd_create", "eventfd2", "epoll_create1"};

struct Trace {
    child::Result result;
    std::vector<Call> calls;
};

// Runs hello under strace with `straceArgs` added, and parses the log.
Trace trace(const std::vector<std::string>& straceArgs = {})
{
    // One log per process, as CTest may run these tests side by side.
    const std::string log =
        testing::TempDir() + "hello-strace-" + std::to_string(getpid()) + ".log";
    child::Options options;
    options.args = {"-f", "-qq", "-s", "256", "-o", log};
    options.args.insert(options.args.end(), straceArgs.begin(), straceArgs.end());
    options.args.insert(options.args.end(), {"--", kHello});
    // LeakSanitizer needs ptrace to scan for leaks, and strace already has
    // it; this only matters in sanitizer builds.
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    options.timeout = std::chrono::seconds(20);

    Trace traced;
    traced.result = child::run(kStrace, options);
    std::ifstream in(log);
    // "[pid] name(args) = result", the pid only where strace follows more
    // than one process.
    const std::regex shape(R"(^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(\S+).*$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, shape)) {
            traced.calls.push_back(Call{m[1], m[2], m[3], line});
        }
    }
    unlink(log.c_str());
    return traced;
}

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

const auto kWriteToStdout = [](const Call& c) { return isAny(c, kWrites) && onFd(c, 1); };
const auto kCloseOfStdout = [](const Call& c) { return c.name == "close" && onFd(c, 1); };
const auto kExit = [](const Call& c) { return c.name == "exit_group"; };

class Syscalls : public testing::Test {
protected:
    void SetUp() override
    {
        if (*kSkipReason != '\0') {
            GTEST_SKIP() << kSkipReason;
        }
        traced_ = trace();
        ASSERT_EQ(traced_.result.ending(), "exited 0") << traced_.result.err;
        ASSERT_FALSE(traced_.calls.empty()) << "strace logged no system calls";
        ASSERT_EQ(traced_.calls.front().name, "execve");
    }

    template <typename Predicate>
    [[nodiscard]] std::vector<std::string> lines(Predicate predicate) const
    {
        return ::lines(traced_.calls, predicate);
    }

    Trace traced_;
};

TEST_F(Syscalls, OneWriteOfTheGreetingThenCloseOfStdoutThenExit)
{
    const std::vector<Call>& calls = traced_.calls;
    EXPECT_EQ(traced_.result.out, "Hello, World!\n");
    ASSERT_EQ(lines(kWriteToStdout).size(), 1U) << testing::PrintToString(lines(kWriteToStdout));
    ASSERT_EQ(lines(kCloseOfStdout).size(), 1U) << testing::PrintToString(lines(kCloseOfStdout));

    const auto write = std::find_if(calls.begin(), calls.end(), kWriteToStdout);
    EXPECT_EQ(write->name, "write");
    EXPECT_EQ(write->args, R"(1, "Hello, World!\n", 14)");
    EXPECT_EQ(write->result, "14");
    const auto close = std::find_if(calls.begin(), calls.end(), kCloseOfStdout);
    EXPECT_EQ(close->result, "0");
    const auto exit = std::find_if(calls.begin(), calls.end(), kExit);
    ASSERT_NE(exit, calls.end()) << "no exit_group logged";
    EXPECT_LT(write, close) << "stdout was closed before the line was written";
    EXPECT_LT(close, exit) << "stdout was not closed before exit_group";

    // Nothing may reach, or be opened behind, descriptor 1 once it is closed.
    const std::vector<Call> after(close + 1, calls.end());
    EXPECT_EQ(::lines(after, [](const Call& c) { return onFd(c, 1) || isAny(c, kNewFds); }),
              std::vector<std::string>{});
}

TEST_F(Syscalls, NeverReadsStdin)
{
    EXPECT_EQ(lines([](const Call& c) { return isAny(c, kReads) && onFd(c, 0); }),
              std::vector<std::string>{});
}

TEST_F(Syscalls, WritesNothingToStderr)
{
    EXPECT_EQ(traced_.result.err, "");
    EXPECT_EQ(lines([](const Call& c) { return isAny(c, kWrites) && onFd(c, 2); }),
              std::vector<std::string>{});
}

TEST_F(Syscalls, OpensNothingForWriting)
{
    const std::regex writable(R"(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND)");
    EXPECT_EQ(lines([&](const Call& c) {
                  return c.name == "creat" || (isAny(c, {"open", "openat", "openat2"}) &&
                                               std::regex_search(c.args, writable));
              }),
              std::vector<std::string>{});
}

TEST_F(Syscalls, CreatesNoSocket)
{
    EXPECT_EQ(lines([](const Call& c) {
                  return isAny(c, {"socket", "socketpair", "connect"});
              }),
              std::vector<std::string>{});
}

// The kernel refuses the write or the close of standard output: the
// failure is reported with the system's own words, and the status says so.

struct FaultCase {
    const char* name;
    const char* call; // "write" or "close", of descriptor 1
    const char* error;
    const char* reason; // the system's text for `error`

    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class InjectedFault : public Syscalls, public testing::WithParamInterface<FaultCase> {};

TEST_P(InjectedFault, IsReported)
{
    const FaultCase& c = GetParam();
    const auto target = [&](const Call& call) { return call.name == c.call && onFd(call, 1); };
    // strace counts the calls of one name; aim at the one on descriptor 1,
    // wherever start-up code put others of that name before it.
    const auto first = std::find_if(traced_.calls.begin(), traced_.calls.end(), target);
    ASSERT_NE(first, traced_.calls.end()) << "no " << c.call << " of stdout to inject into";
    const auto nth = std::count_if(traced_.calls.begin(), first + 1,
                                   [&](const Call& call) { return call.name == c.call; });

    const Trace faulted = trace({"-e", std::string("inject=") + c.call + ":error=" + c.error +
                                           ":when=" + std::to_string(nth)});

    const auto hit = ::lines(faulted.calls, target);
    ASSERT_EQ(hit.size(), 1U) << testing::PrintToString(hit);
    EXPECT_NE(hit.front().find("(INJECTED)"), std::string::npos) << hit.front();
    EXPECT_EQ(faulted.result.ending(), "exited 1");
    EXPECT_EQ(faulted.result.err, std::string("hello: write error: ") + c.reason + "\n");
    // A refused write delivered nothing; a refused close comes after the line.
    EXPECT_EQ(faulted.result.out, std::string(c.call) == "write" ? "" : "Hello, World!\n");
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, InjectedFault,
    testing::Values(FaultCase{"WriteEIO", "write", "EIO", "Input/output error"},
                    FaultCase{"WriteENOSPC", "write", "ENOSPC", "No space left on device"},
                    FaultCase{"WriteEDQUOT", "write", "EDQUOT", "Disk quota exceeded"},
                    FaultCase{"WriteEFBIG", "write", "EFBIG", "File too large"},
                    FaultCase{"CloseEIO", "close", "EIO", "Input/output error"},
                    FaultCase{"CloseENOSPC", "close", "ENOSPC", "No space left on device"}),
    [](const testing::TestParamInfo<FaultCase>& param) { return param.param.name; });

} // namespace
