// What the program asks of the kernel, read from an strace log: one write of
// the greeting, and nothing else that touches the outside world.
#include "child.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::string kHello = HELLO_PATH;
const std::string kStrace = STRACE_PATH; // empty when the build found none

struct Call {
    std::string name;
    std::string args;
    std::string result;
    std::string line;
};

bool startsWithFd(const Call& call, int fd)
{
    return call.args.rfind(std::to_string(fd) + ",", 0) == 0;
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

class Syscalls : public testing::Test {
protected:
    void SetUp() override
    {
        if (kStrace.empty()) {
            GTEST_SKIP() << "strace was not found when the build was configured";
        }
        // One log per process, as CTest may run these tests side by side.
        const std::string log =
            testing::TempDir() + "hello-strace-" + std::to_string(getpid()) + ".log";
        child::Options options;
        options.args = {"-f", "-qq", "-s", "256", "-o", log, "--", kHello};
        // LeakSanitizer needs ptrace to scan for leaks, and strace already has
        // it; this only matters in sanitizer builds.
        options.env = {"ASAN_OPTIONS=detect_leaks=0"};
        options.timeout = std::chrono::seconds(20);
        result_ = child::run(kStrace, options);
        ASSERT_EQ(result_.ending(), "exited 0") << result_.err;

        std::ifstream in(log);
        ASSERT_TRUE(in) << "no strace log at " << log;
        // "[pid] name(args) = result", the pid only where strace follows more
        // than one process.
        const std::regex shape(R"(^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(\S+).*$)");
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_match(line, m, shape)) {
                calls_.push_back(Call{m[1], m[2], m[3], line});
            }
        }
        unlink(log.c_str());
        ASSERT_FALSE(calls_.empty()) << "strace logged no system calls";
        ASSERT_EQ(calls_.front().name, "execve");
    }

    // Every logged line of the calls that match, for a readable failure.
    template <typename Predicate>
    [[nodiscard]] std::vector<std::string> lines(Predicate predicate) const
    {
        std::vector<std::string> found;
        for (const Call& call : calls_) {
            if (predicate(call)) {
                found.push_back(call.line);
            }
        }
        return found;
    }

    child::Result result_;
    std::vector<Call> calls_;
};

TEST_F(Syscalls, OneWriteOfTheGreetingToStdoutBeforeExit)
{
    EXPECT_EQ(result_.out, "Hello, World!\n");
    const auto toStdout = [](const Call& c) { return isAny(c, kWrites) && startsWithFd(c, 1); };
    ASSERT_EQ(lines(toStdout).size(), 1U) << testing::PrintToString(lines(toStdout));

    const auto write = std::find_if(calls_.begin(), calls_.end(), toStdout);
    EXPECT_EQ(write->name, "write");
    EXPECT_EQ(write->args, R"(1, "Hello, World!\n", 14)");
    EXPECT_EQ(write->result, "14");
    const auto exit = std::find_if(calls_.begin(), calls_.end(),
                                   [](const Call& c) { return c.name == "exit_group"; });
    EXPECT_LT(write - calls_.begin(), exit - calls_.begin())
        << "the line was written after exit_group";
}

TEST_F(Syscalls, NeverReadsStdin)
{
    EXPECT_EQ(lines([](const Call& c) { return isAny(c, kReads) && startsWithFd(c, 0); }),
              std::vector<std::string>{});
}

TEST_F(Syscalls, WritesNothingToStderr)
{
    EXPECT_EQ(result_.err, "");
    EXPECT_EQ(lines([](const Call& c) { return isAny(c, kWrites) && startsWithFd(c, 2); }),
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

} // namespace
