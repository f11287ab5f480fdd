#include "trace.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>
#include <utility>

namespace trace {

namespace {
const std::string kHello = HELLO_PATH;
const std::string kStrace = STRACE_PATH; // empty under qemu, or where strace is missing
} // namespace

bool underQemu()
{
    return HELLO_UNDER_QEMU;
}

const char* skipReason()
{
    return STRACE_SKIP_REASON;
}

Trace run(const std::vector<std::string>& straceArgs)
{
    // One log per process, as CTest may run these tests side by side.
    const std::string log = testing::TempDir() + "hello-calls-" + std::to_string(getpid()) + ".log";
    child::Options options;
    options.timeout = std::chrono::seconds(20);
    Trace traced;
    if (underQemu()) {
        // The kernel starts hello through qemu (binfmt_misc), as everywhere
        // else in the tests; qemu reads these from hello's environment.
        options.env = {"QEMU_STRACE=1", "QEMU_LOG_FILENAME=" + log};
        traced.result = child::run(kHello, options);
    } else {
        options.args = {"-f", "-qq", "-s", "256", "-o", log};
        options.args.insert(options.args.end(), straceArgs.begin(), straceArgs.end());
        options.args.insert(options.args.end(), {"--", kHello});
        // LeakSanitizer needs ptrace to scan for leaks, and strace already
        // has it; this only matters in sanitizer builds.
        options.env = {"ASAN_OPTIONS=detect_leaks=0"};
        traced.result = child::run(kStrace, options);
    }

    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (auto parsed = parse(line)) {
            traced.calls.push_back(std::move(*parsed));
        }
    }
    unlink(log.c_str());
    return traced;
}

std::optional<Call> parse(const std::string& line)
{
    // The arguments run to the last ") = ", as a logged string may hold one;
    // qemu gives exit_group no result. Signals, exits and strace's split
    // "unfinished"/"resumed" lines are no calls of hello's single thread.
    static const std::regex call(R"(^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(\S+).*$)");
    static const std::regex exit(R"(^(?:\d+\s+)?(exit_group)\((.*)\)$)");
    std::smatch m;
    if (std::regex_match(line, m, call)) {
        return Call{m[1], m[2], m[3], line};
    }
    if (std::regex_match(line, m, exit)) {
        return Call{m[1], m[2], "", line};
    }
    return std::nullopt;
}

void Traced::SetUp()
{
    if (*skipReason() != '\0') {
        GTEST_SKIP() << skipReason();
    }
    traced_ = run();
    ASSERT_EQ(traced_.result.ending(), "exited 0") << traced_.result.err;
    ASSERT_FALSE(traced_.calls.empty()) << "no system calls were logged";
    // qemu logs hello's calls from its first instruction on.
    if (!underQemu()) {
        ASSERT_EQ(traced_.calls.front().name, "execve");
    }
}

bool onFd(const Call& call, int fd)
{
    const std::string number = std::to_string(fd);
    return call.args == number || call.args.rfind(number + ",", 0) == 0;
}

} // namespace trace
