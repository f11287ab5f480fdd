// Starts a program as a child process with full control of its standard
// streams, arguments and environment, and waits for it with a bound.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace child {

// An owned file descriptor, closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();

    [[nodiscard]] int get() const { return fd_; }
    void reset();

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// Both ends of a new pipe; they are close-on-exec, so no child inherits them
// unless it is given one as a standard stream.
Pipe makePipe();

// A pseudo-terminal pair with OPOST and ONLCR set, as a terminal normally has.
struct Pty {
    Fd master;
    Fd slave;
};
Pty makePty();

// Opens a path (a device such as /dev/null or /dev/full) close-on-exec.
Fd openPath(const char* path, int flags);

// A new, already unlinked regular file.
Fd makeTempFile();

// Everything the file holds, read from its start.
std::string readFile(int fd);

// Reads from fd until `size` bytes have come, it reports end of file or an
// error, or `timeout` has passed: whichever is first.
std::string readAvailable(int fd, std::size_t size, std::chrono::milliseconds timeout);

// What the child gets as one of its standard streams.
class Stream {
public:
    // A pipe whose bytes the runner collects until the child is done.
    static Stream capture() { return {Kind::Capture, -1}; }
    // No descriptor at all: the child starts with this stream closed.
    static Stream closed() { return {Kind::Closed, -1}; }
    // A descriptor the test owns and keeps open for as long as it likes.
    static Stream of(const Fd& fd) { return {Kind::Given, fd.get()}; }

    enum class Kind { Capture, Closed, Given };
    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] int fd() const { return fd_; }

private:
    Stream(Kind kind, int fd) : kind_(kind), fd_(fd) {}
    Kind kind_;
    int fd_;
};

struct Options {
    std::vector<std::string> args;               // argv[1] onwards
    std::optional<std::vector<std::string>> env; // "NAME=value"; unset: inherit
    std::optional<Stream> in;                    // unset: /dev/null
    Stream out = Stream::capture();
    Stream err = Stream::capture();
    bool ignoreSigpipe = false; // otherwise the child starts with the default
    std::chrono::milliseconds timeout{5000};
};

struct Result {
    std::string out; // bytes collected from a captured stdout
    std::string err; // bytes collected from a captured stderr
    bool timedOut = false;
    int exitCode = -1; // set when the child exited
    int signal = 0;    // set when a signal ended it

    // "exited N", "killed by SIGxxx" or "timed out": one value to compare
    // that also reads well in a failure message.
    [[nodiscard]] std::string ending() const;
};

// Runs `program` and waits for it to end. Past the timeout the child is
// killed and the result says so; this never blocks for longer.
Result run(const std::string& program, const Options& options = {});

} // namespace child
