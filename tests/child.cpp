/*
 * Runs a program in a forked child and gathers its output, with helpers for the descriptors a test
 * hands it. run() turns each stream choice into a descriptor number, forks, and becomeChild() puts
 * those numbers in place as 0, 1 and 2 before exec. The parent then loops: Collector empties the
 * captured pipes, and once both have ended waitpid() is polled, until the child is reaped or the
 * deadline passes. Failures in the parent surface as exceptions through check(), while those in
 * the child can only show as an exit status.
 */
#include "child.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ; // NOLINT(readability-redundant-declaration): not in every libc's headers

namespace child {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(std::string_view what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Passes a non-negative result straight through, so a call can be checked and its descriptor
// wrapped in an Fd in one expression. It fits only calls that signal failure by a negative value
// and set errno.
int check(int result, std::string_view what)
{
    if (result < 0) {
        fail(what);
    }
    return result;
}

// Milliseconds left until the deadline, for poll(); never negative.
int millisecondsUntil(Clock::time_point deadline)
{
    // Rounded up, since 0.4 ms cut down to 0 would make poll() return at once and its callers spin
    // until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A NULL-terminated vector of C strings that point into `strings`.
std::vector<char*> cStrings(std::vector<std::string>& strings)
{
    // The pointers hold only while `strings` is neither resized nor destroyed, so the caller keeps
    // it alive until exec.
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// In the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void becomeChild(const std::array<int, 3>& sources, int openMax, bool ignoreSigpipe,
                              const char* program, char* const* argv, char* const* envp)
{
    // Lift every source above 2 first, so that placing one stream cannot
    // overwrite the source of another.
    std::array<int, 3> lifted{};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // F_DUPFD picks the lowest free descriptor from 3 up. With sources {1, 0, 2}, placing 1 on
        // 0 directly would destroy the 0 that stream 1 still needs. A source of -1 stays -1 and
        // means closed.
        lifted.at(i) = sources.at(i) < 0 ? -1 : fcntl(sources.at(i), F_DUPFD, 3);
        if (sources.at(i) >= 0 && lifted.at(i) < 0) {
            _exit(126);
        }
    }
    for (int target = 0; target < 3; ++target) {
        const int source = lifted.at(static_cast<std::size_t>(target));
        if (source < 0) {
            close(target);
        } else if (dup2(source, target) < 0) {
            // 126 marks a failure to set up the streams, apart from the 127 of a failed exec.
            _exit(126);
        }
    }
    // Nothing but the three streams: not the lifted copies, nor whatever
    // the test runner itself inherited without close-on-exec.
    if (close_range(3, ~0U, 0) != 0) {
        // Fallback for when close_range() fails, as on a kernel that lacks it.
        for (int fd = 3; fd < openMax; ++fd) {
            close(fd);
        }
    }

    struct sigaction action {};
    // An ignored signal stays ignored across exec, so the disposition is set either way rather
    // than inherited from the test runner.
    action.sa_handler = ignoreSigpipe ? SIG_IGN : SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives exec too; a SIGPIPE blocked in the runner would otherwise not kill
    // the child.
    sigprocmask(SIG_SETMASK, &none, nullptr);

    execve(program, argv, envp);
    // Reached only if execve() failed. _exit() skips the exit handlers and the stdio buffers
    // copied from the parent, which would otherwise run or be flushed twice.
    _exit(127);
}

// Reads whatever is ready on `fd` into `into`; false once the pipe is done.
bool drain(int fd, std::string& into)
{
    std::array<char, 4096> buffer{};
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n > 0) {
        into.append(buffer.data(), static_cast<std::size_t>(n));
        return true;
    }
    // An interrupted or empty read leaves the stream open; end of file (0) or another error ends
    // it.
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Reads a child's captured streams as their bytes come, so that a chatty child
// never blocks on a full pipe, until each of them ends.
class Collector {
public:
    void add(int fd, std::string& into)
    {
        // There is room for two streams, and at() throws on a third. `into` is kept by address, so
        // the string must stay in place while collecting goes on.
        reading_.at(open_) = pollfd{fd, POLLIN, 0};
        into_.at(open_) = &into;
        ++open_;
    }

    [[nodiscard]] bool done() const { return open_ == 0; }

    // Waits up to the deadline for bytes, and takes whatever has come.
    void collect(Clock::time_point deadline)
    {
        if (done()) {
            // With no stream left to poll, this short sleep paces the waitpid() loop in run().
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        if (poll(reading_.data(), open_, millisecondsUntil(deadline)) <= 0) {
            return;
        }
        // Backwards, because a finished entry is replaced by the last open one, which has then
        // already been handled. Any revents counts, not just POLLIN: a hang-up without data must
        // reach read() to be seen as end of file.
        for (nfds_t i = open_; i-- > 0;) {
            if (reading_.at(i).revents != 0 && !drain(reading_.at(i).fd, *into_.at(i))) {
                --open_;
                reading_.at(i) = reading_.at(open_);
                into_.at(i) = into_.at(open_);
            }
        }
    }

private:
    std::array<pollfd, 2> reading_{};
    std::array<std::string*, 2> into_{};
    nfds_t open_ = 0;
};

} // namespace

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd()
{
    reset();
}

void Fd::reset()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

Pipe makePipe()
{
    std::array<int, 2> ends{};
    check(pipe2(ends.data(), O_CLOEXEC), "pipe2");
    return Pipe{Fd(ends[0]), Fd(ends[1])};
}

Pty makePty()
{
    // O_NOCTTY keeps the terminal from becoming the test runner's controlling terminal.
    Fd master(check(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt"));
    check(grantpt(master.get()), "grantpt");
    check(unlockpt(master.get()), "unlockpt");
    std::array<char, 128> name{};
    if (const int error = ptsname_r(master.get(), name.data(), name.size()); error != 0) {
        // ptsname_r() returns its error number, and fail() takes its text from errno.
        errno = error;
        fail("ptsname_r");
    }
    Fd slave = openPath(name.data(), O_RDWR | O_NOCTTY);

    termios modes{};
    check(tcgetattr(slave.get(), &modes), "tcgetattr");
    // ONLCR works only under OPOST. Together they turn the 14 bytes of "Hello, World!\n" into 15,
    // ending in CR LF.
    modes.c_oflag |= OPOST | ONLCR;
    check(tcsetattr(slave.get(), TCSANOW, &modes), "tcsetattr");
    return Pty{std::move(master), std::move(slave)};
}

Fd openPath(const char* path, int flags)
{
    return Fd(check(open(path, flags | O_CLOEXEC), path));
}

Fd makeTempFile()
{
    const char* dir = std::getenv("TMPDIR");
    std::string path =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/hello-test-XXXXXX";
    Fd file(check(mkostemp(path.data(), O_CLOEXEC), "mkostemp"));
    // The file lives on without a name until its last descriptor is closed, so nothing is left to
    // clean up.
    check(unlink(path.c_str()), "unlink");
    return file;
}

std::string readFile(int fd)
{
    std::string contents;
    std::array<char, 4096> buffer{};
    for (off_t offset = 0;;) {
        // pread() leaves alone the file offset, which a child given this descriptor shares.
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
        if (n <= 0) {
            check(static_cast<int>(n), "pread");
            return contents;
        }
        contents.append(buffer.data(), static_cast<std::size_t>(n));
        offset += n;
    }
}

std::string readAvailable(int fd, std::size_t size, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    std::string bytes;
    // `size` is when to stop, not a cap: one drain() can append up to 4096 bytes and overshoot it.
    while (bytes.size() < size) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, millisecondsUntil(deadline)) <= 0 || !drain(fd, bytes)) {
            break;
        }
    }
    return bytes;
}

std::string Result::ending() const
{
    // Tested first because a timed-out result keeps the default exitCode and signal.
    if (timedOut) {
        return "timed out";
    }
    if (signal != 0) {
        const char* name = sigabbrev_np(signal);
        return "killed by SIG" + (name != nullptr ? std::string(name) : std::to_string(signal));
    }
    return "exited " + std::to_string(exitCode);
}

Result run(const std::string& program, const Options& options)
{
    const auto deadline = Clock::now() + options.timeout;

    // Everything the child needs is built before fork, which leaves it only
    // async-signal-safe work to do.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv = cStrings(argStrings);
    std::vector<std::string> envStrings = options.env.value_or(std::vector<std::string>{});
    std::vector<char*> envp = cStrings(envStrings);
    // An empty list gives the child an empty environment; only an unset one passes on the runner's
    // own.
    char* const* environment = options.env ? envp.data() : environ;

    const Fd devNull = openPath("/dev/null", O_RDONLY);
    const Stream in = options.in.value_or(Stream::of(devNull));
    std::array<Pipe, 3> captures;
    std::array<int, 3> sources{};
    const std::array<const Stream*, 3> streams{&in, &options.out, &options.err};
    for (std::size_t i = 0; i < streams.size(); ++i) {
        switch (streams.at(i)->kind()) {
        case Stream::Kind::Capture:
            captures.at(i) = makePipe();
            sources.at(i) = captures.at(i).write.get();
            break;
        case Stream::Kind::Closed:
            sources.at(i) = -1;
            break;
        case Stream::Kind::Given:
            sources.at(i) = streams.at(i)->fd();
            break;
        }
    }

    const int openMax = static_cast<int>(sysconf(_SC_OPEN_MAX));
    const pid_t pid = check(fork(), "fork");
    if (pid == 0) {
        becomeChild(sources, openMax, options.ignoreSigpipe, program.c_str(), argv.data(),
                    environment);
    }

    // Only the child may hold the write ends now, so end of file on a capture
    // means it (and anything it started) is done with that stream.
    Result result;
    Collector collector;
    for (std::size_t i = 1; i < captures.size(); ++i) {
        captures.at(i).write.reset();
        // A stream that is not captured has a default Pipe, whose read end is -1.
        if (captures.at(i).read.get() >= 0) {
            collector.add(captures.at(i).read.get(), i == 1 ? result.out : result.err);
        }
    }

    int status = 0;
    for (;;) {
        collector.collect(deadline);
        // WNOHANG yields 0 while the child still runs. If the child exits but a process it started
        // holds a captured stream open, the loop goes on until the deadline and the run counts as
        // timed out.
        if (collector.done() && check(waitpid(pid, &status, WNOHANG), "waitpid") == pid) {
            break;
        }
        if (Clock::now() >= deadline) {
            // The child has not been reaped yet, so its pid cannot have passed to another process.
            // Output collected so far stays in the result.
            kill(pid, SIGKILL);
            check(waitpid(pid, &status, 0), "waitpid");
            result.timedOut = true;
            return result;
        }
    }

    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

} // namespace child
