// What the program asks of the kernel, read from a log of its system calls:
// one write of the greeting, the close of standard output, and nothing else
// that touches the outside world.
#include "behaviour.hpp"
#include "trace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

using trace::Call;
using trace::isAny;
using trace::onFd;

const auto kWriteToStdout = [](const Call& c) { return isAny(c, trace::kWrites) && onFd(c, 1); };
const auto kCloseOfStdout = [](const Call& c) { return c.name == "close" && onFd(c, 1); };
const auto kExit = [](const Call& c) { return c.name == "exit_group"; };

// The arguments of the write of the line, as logged: strace quotes the
// bytes, qemu shows the buffer's address (the bytes are on stdout all the same).
std::regex writeOf(const std::string& line)
{
    const std::string size = std::to_string(line.size());
    std::string quoted;
    for (const char c : line) {
        const bool special = std::string(R"(\^$.|?*+()[]{})").find(c) != std::string::npos;
        quoted += c == '\n' ? R"(\\n)" : std::string(special ? "\\" : "") + c;
    }
    return std::regex(trace::underQemu() ? "1,0x[0-9a-f]+," + size
                                         : "1, \"" + quoted + "\", " + size);
}

class Syscalls : public trace::Traced {
protected:
    template <typename Predicate>
    [[nodiscard]] std::vector<std::string> lines(Predicate predicate) const
    {
        return trace::lines(traced_.calls, predicate);
    }
};

TEST_F(Syscalls, OneWriteOfTheGreetingThenCloseOfStdoutThenExit)
{
    const std::vector<Call>& calls = traced_.calls;
    const behaviour::Row row("pipe");
    EXPECT_EQ(traced_.result.out, row.want.out);
    ASSERT_EQ(lines(kWriteToStdout).size(), 1U) << testing::PrintToString(lines(kWriteToStdout));
    ASSERT_EQ(lines(kCloseOfStdout).size(), 1U) << testing::PrintToString(lines(kCloseOfStdout));

    const auto write = std::find_if(calls.begin(), calls.end(), kWriteToStdout);
    EXPECT_EQ(write->name, "write");
    EXPECT_TRUE(std::regex_match(write->args, writeOf(row.want.out))) << write->line;
    EXPECT_EQ(write->result, std::to_string(row.want.out.size()));
    const auto close = std::find_if(calls.begin(), calls.end(), kCloseOfStdout);
    EXPECT_EQ(close->result, "0");
    const auto exit = std::find_if(calls.begin(), calls.end(), kExit);
    ASSERT_NE(exit, calls.end()) << "no exit_group logged";
    EXPECT_LT(write, close) << "stdout was closed before the line was written";
    EXPECT_LT(close, exit) << "stdout was not closed before exit_group";

    // Nothing may reach, or be opened behind, descriptor 1 once it is closed.
    const std::vector<Call> after(close + 1, calls.end());
    EXPECT_EQ(
        trace::lines(after, [](const Call& c) { return onFd(c, 1) || isAny(c, trace::kNewFds); }),
        std::vector<std::string>{});
}

TEST_F(Syscalls, NeverReadsStdin)
{
    EXPECT_EQ(lines([](const Call& c) { return isAny(c, trace::kReads) && onFd(c, 0); }),
              std::vector<std::string>{});
}

TEST_F(Syscalls, WritesNothingToStderr)
{
    EXPECT_EQ(traced_.result.err, "");
    EXPECT_EQ(lines([](const Call& c) { return isAny(c, trace::kWrites) && onFd(c, 2); }),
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
