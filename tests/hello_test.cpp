// The program as a user meets it: bytes on each stream and how it ends.
#include "behaviour.hpp"
#include "child.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using child::Fd;
using child::Options;
using child::Result;
using child::Stream;

const std::string kHello = HELLO_PATH;

// Names each case of a table after its `name` field.
struct ByName {
    template <typename Case> std::string operator()(const testing::TestParamInfo<Case>& param) const
    {
        return param.param.name;
    }
};

// What the behaviour table's row for a situation says of a run.
void expectRow(const Result& result, const std::string& situation)
{
    const behaviour::Row row(situation);
    EXPECT_EQ(result.ending(), row.want.ending);
    EXPECT_EQ(result.out, row.want.out);
    EXPECT_EQ(result.err, row.want.err);
}

// Standard output on each kind of file a user gives it, and the bytes that
// arrive there. A case gives the stream (what backs it stays in `keep`) and
// reads back what arrived.

struct OutputCase {
    const char* name;
    const char* situation;
    std::function<Stream(std::vector<Fd>& keep)> makeOut;
    std::function<std::string(const std::vector<Fd>& keep, const Result& result)> arrived;

    friend void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }
};

class Output : public testing::TestWithParam<OutputCase> {};

TEST_P(Output, GetsExactlyTheGreeting)
{
    std::vector<Fd> keep;
    Options options;
    options.out = GetParam().makeOut(keep);
    const Result result = child::run(kHello, options);

    const behaviour::Row row(GetParam().situation);
    EXPECT_EQ(result.ending(), row.want.ending);
    EXPECT_EQ(result.err, row.want.err);
    EXPECT_EQ(GetParam().arrived(keep, result), row.want.out);
}

INSTANTIATE_TEST_SUITE_P(
    Any, Output,
    testing::Values(OutputCase{"Pipe", "pipe", [](auto&) { return Stream::capture(); },
                               [](const auto&, const Result& result) { return result.out; }},
                    OutputCase{"RegularFile", "file",
                               [](auto& keep) {
                                   keep.push_back(child::makeTempFile());
                                   return Stream::of(keep.back());
                               },
                               [](const auto& keep, const Result&) {
                                   return child::readFile(keep[0].get());
                               }},
                    // The line passes through the terminal's own output processing,
                    // which turns the newline into CR LF.
                    OutputCase{"Terminal", "terminal",
                               [](auto& keep) {
                                   auto pty = child::makePty();
                                   keep.push_back(std::move(pty.master));
                                   keep.push_back(std::move(pty.slave));
                                   return Stream::of(keep.back());
                               },
                               [](const auto& keep, const Result&) {
                                   return child::readAvailable(keep[0].get(), 15,
                                                               std::chrono::seconds(3));
                               }}),
    ByName());

TEST(Output, RunsAfterEachOtherGiveIdenticalLines)
{
    const Fd file = child::makeTempFile();
    Options options;
    options.out = Stream::of(file);
    const behaviour::Row row("file");
    EXPECT_EQ(child::run(kHello, options).ending(), row.want.ending);
    EXPECT_EQ(child::run(kHello, options).ending(), row.want.ending);
    EXPECT_EQ(child::readFile(file.get()), row.want.out + row.want.out);
}

// A named list of strings: the arguments or the environment of one case.
struct StringsCase {
    const char* name;
    std::vector<std::string> strings;

    friend void PrintTo(const StringsCase& c, std::ostream* os) { *os << c.name; }
};

// Arguments are accepted and ignored, whatever they are.

class Arguments : public testing::TestWithParam<StringsCase> {};

TEST_P(Arguments, ChangeNothing)
{
    Options options;
    options.args = GetParam().strings;
    expectRow(child::run(kHello, options), "arguments");
}

std::vector<std::string> numbered(int count)
{
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        args.push_back("arg" + std::to_string(i));
    }
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    Any, Arguments,
    testing::Values(StringsCase{"None", {}}, StringsCase{"Hundreds", numbered(500)},
                    StringsCase{"EmptyString", {""}}, StringsCase{"Help", {"--help"}},
                    StringsCase{"Version", {"--version"}}, StringsCase{"Dash", {"-"}},
                    StringsCase{"DoubleDash", {"--", "-x"}},
                    StringsCase{"InvalidUtf8", {"\xff\xfe", "\xc3\x28", "\x80"}},
                    // Linux caps one argument at 128 KiB.
                    StringsCase{"HundredKiB", {std::string(std::size_t{100} * 1024, 'x')}}),
    ByName());

// The environment is not read, so no value in it changes the output.

class Environment : public testing::TestWithParam<StringsCase> {};

TEST_P(Environment, ChangesNothing)
{
    Options options;
    options.env = GetParam().strings;
    expectRow(child::run(kHello, options), "environment");
}

INSTANTIATE_TEST_SUITE_P(
    Any, Environment,
    testing::Values(StringsCase{"Empty", {}},
                    StringsCase{"MissingLocale", {"LANG=xx_XX.NOPE", "LC_ALL=xx_XX.NOPE"}},
                    StringsCase{"Utf8Locale", {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}}),
    ByName());

// Standard input is never read: whatever it is, the program ends at once.
// Each case returns the stream to give and keeps what backs it alive.

struct InputCase {
    const char* name;
    std::function<Stream(std::vector<Fd>& keep)> make;

    friend void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
};

class Input : public testing::TestWithParam<InputCase> {};

TEST_P(Input, IsNeverWaitedFor)
{
    std::vector<Fd> keep;
    Options options;
    options.in = GetParam().make(keep);
    options.timeout = std::chrono::seconds(3);
    expectRow(child::run(kHello, options), "stdin");
}

INSTANTIATE_TEST_SUITE_P(
    Any, Input,
    testing::Values(InputCase{"Closed", [](auto&) { return Stream::closed(); }},
                    InputCase{"DevNull",
                              [](auto& keep) {
                                  keep.push_back(child::openPath("/dev/null", O_RDONLY));
                                  return Stream::of(keep.back());
                              }},
                    // The write end stays open here, so a read would block.
                    InputCase{"OpenEmptyPipe",
                              [](auto& keep) {
                                  auto pipe = child::makePipe();
                                  keep.push_back(std::move(pipe.write));
                                  keep.push_back(std::move(pipe.read));
                                  return Stream::of(keep.back());
                              }},
                    InputCase{"Terminal",
                              [](auto& keep) {
                                  auto pty = child::makePty();
                                  keep.push_back(std::move(pty.master));
                                  keep.push_back(std::move(pty.slave));
                                  return Stream::of(keep.back());
                              }}),
    ByName());

TEST(Input, WaitingBytesAreLeftUnread)
{
    const std::string waiting = "these bytes belong to whoever reads next\n";
    auto pipe = child::makePipe();
    ASSERT_EQ(write(pipe.write.get(), waiting.data(), waiting.size()),
              static_cast<ssize_t>(waiting.size()));
    pipe.write.reset();

    Options options;
    options.in = Stream::of(pipe.read);
    expectRow(child::run(kHello, options), "stdin");
    EXPECT_EQ(child::readAvailable(pipe.read.get(), waiting.size() + 1, std::chrono::seconds(1)),
              waiting);
}

// A greeting that could not be written is reported, never passed off as
// success.

struct FailureCase {
    const char* name;
    const char* situation;
    std::function<Stream(std::vector<Fd>& keep)> makeOut;
    bool ignoreSigpipe;
    bool stderrClosed; // nowhere to say it: only the status can tell

    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class WriteFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(WriteFailure, IsReported)
{
    const FailureCase& c = GetParam();
    std::vector<Fd> keep;
    Options options;
    options.out = c.makeOut(keep);
    if (c.stderrClosed) {
        options.err = Stream::closed();
    }
    options.ignoreSigpipe = c.ignoreSigpipe;
    const Result result = child::run(kHello, options);

    const behaviour::Row row(c.situation);
    EXPECT_EQ(result.ending(), row.want.ending);
    if (!c.stderrClosed) {
        EXPECT_EQ(result.err, row.want.err);
    }
}

Stream devFull(std::vector<Fd>& keep)
{
    keep.push_back(child::openPath("/dev/full", O_WRONLY));
    return Stream::of(keep.back());
}

Stream pipeWithoutReader(std::vector<Fd>& keep)
{
    auto pipe = child::makePipe();
    keep.push_back(std::move(pipe.write));
    return Stream::of(keep.back());
}

Stream closedStream(std::vector<Fd>& /*keep*/)
{
    return Stream::closed();
}

INSTANTIATE_TEST_SUITE_P(
    Any, WriteFailure,
    testing::Values(FailureCase{"StdoutClosed", "closed", closedStream, false, false},
                    FailureCase{"DeviceFull", "full", devFull, false, false},
                    FailureCase{"ReaderGone", "reader-gone", pipeWithoutReader, false, false},
                    FailureCase{"ReaderGoneSigpipeIgnored", "reader-gone-sigpipe-ignored",
                                pipeWithoutReader, true, false},
                    FailureCase{"StdoutAndStderrClosed", "closed", closedStream, false, true},
                    FailureCase{"DeviceFullStderrClosed", "full", devFull, false, true}),
    ByName());

// The runner itself: a child gets its three streams and nothing else, even
// where the test process holds descriptors that are not close-on-exec.

TEST(Harness, ChildInheritsOnlyItsStandardStreams)
{
    const Fd devNull = child::openPath("/dev/null", O_RDONLY);
    const Fd inheritable(dup(devNull.get())); // dup drops close-on-exec
    ASSERT_GE(inheritable.get(), 0);
    Options options;
    options.args = {"-c", "ls /proc/$$/fd"};
    const Result result = child::run("/bin/sh", options);
    EXPECT_EQ(result.ending(), "exited 0") << result.err;
    EXPECT_EQ(result.out, "0\n1\n2\n");
}

} // namespace
