#!/usr/bin/python3
"""Runs a command as what comes in a download must run: in a container (systemd-nspawn) of an id range that nspawn
picks and locks for it alone, with no network, its own PID and mount namespaces and /dev, and no capability over the
machine; past a limit on processes, memory, bytes written or time, it is stopped with a line that names the limit.

    packaging/checks/confine.py [--root DIR] [--tools] [--admin] [--ro PATH[:INSIDE]]... -- COMMAND...

The root is an overlay of DIR (or of nothing) whose writes go to a tmpfs of the byte limit. --tools shows it the
machine's /usr and /etc, read-only, as nobody's; --admin keeps the capabilities of root inside its own user
namespace (to make and enter Debian systems), else it has none and cannot gain one. The limits, HELLO_LIMIT_*:
"""
import contextlib
import hashlib
import os
import pathlib
import re
import signal
import subprocess
import sys
import tempfile
import time

# Each can be overridden from the environment, HELLO_LIMIT_PROCESSES and so on.
DEFAULTS = {"PROCESSES": 4096, "MEMORY": 8192, "WRITTEN": 8192, "SECONDS": 3600}  # (MiB for memory and bytes)
UNITS = {"PROCESSES": "processes", "MEMORY": "MiB of memory", "WRITTEN": "MiB written", "SECONDS": "seconds"}
STOPPED = 125  # a run stopped at a limit ends so
RANGE = 65536  # the ids nspawn picks for a container
PRIVATE = "HELLO_PRIVATE_MOUNTS"  # yes in a mount namespace of its own, which its caller made


def limits():
    found = {}
    for name, default in DEFAULTS.items():
        value = os.environ.get(f"HELLO_LIMIT_{name}", str(default))
        if not value.isdigit() or int(value) == 0:
            raise SystemExit(f"packaging/checks/confine.py: HELLO_LIMIT_{name} is {value!r}, not a positive whole number")
        found[name] = int(value)
    return found


def mount(*argv):
    subprocess.run(["mount", *map(str, argv)], check=True)


@contextlib.contextmanager
def box():
    """A private folder on a tmpfs of the byte limit, for one run and what it leaves; in a mount namespace that is
    not the machine's, so no mount of it is seen outside."""
    if os.environ.get(PRIVATE) != "yes":
        raise SystemExit(f"packaging/checks/confine.py: {PRIVATE} is not yes: unshare --mount first, and say so there")
    # nspawn keeps per-container state there, which must not be on a disk file system.
    state = pathlib.Path("/run/systemd/nspawn")
    state.mkdir(parents=True, exist_ok=True)
    if subprocess.run(["mountpoint", "-q", state]).returncode:
        mount("-t", "tmpfs", "-o", "mode=0700", "tmpfs", state)
    folder = pathlib.Path(tempfile.mkdtemp(prefix="confine-"))
    mount("-t", "tmpfs", "-o", f"size={limits()['WRITTEN']}m,mode=0700", "tmpfs", folder)
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-R", "-l", folder])
        folder.rmdir()


def ours(base):
    """The machine's processes in the id range (those of the container alone: nspawn locks the range for it)."""
    for pid in os.listdir("/proc"):
        try:
            if pid.isdigit() and base <= os.stat(f"/proc/{pid}").st_uid < base + RANGE:
                yield pid
        except OSError:
            pass  # gone meanwhile


def anonymous(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            return next((int(line.split()[1]) << 10 for line in status if line.startswith("RssAnon:")), 0)
    except OSError:
        return 0


def base_of(nspawn):
    """The id range's first id, from the container's first process, the one nspawn's child starts."""
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/status") as status:
                fields = dict(line.split(":", 1) for line in status)
            if fields["PPid"].strip() == str(nspawn) and int(fields["Uid"].split()[0]) >= RANGE:
                return int(fields["Uid"].split()[0]) // RANGE * RANGE
        except (OSError, KeyError, ValueError):
            pass
    return None


def shown(data, lines=True):
    """Bytes or text that came from a download, safe to print: each control character (but a newline, where LINES),
    DEL and C1 as \\xNN, so that nothing it holds can move the cursor, retitle a window or reach the clipboard."""
    text = data.decode(errors="replace") if isinstance(data, bytes) else str(data)
    return re.sub(r"[\x00-\x09\x0b-\x1f\x7f-\x9f]" if lines else r"[\x00-\x1f\x7f-\x9f]",
                  lambda match: f"\\x{ord(match.group()):02x}", text)


def run(folder, argv, root=None, tools=False, admin=False, ro=(), env=None, cwd=None, stdin=None, stdout=None,
        stderr=None):
    """ARGV confined, with FOLDER (a box()) its storage, whose root's overlay is FOLDER/root, readable after; another
    run in FOLDER sees what this one left. Its standard input is nothing, the bytes or the file given; its output
    and errors FOLDER's files, or the files given; the result's limit, the line that names the limit it was stopped
    at (status STOPPED), or None."""
    limit = limits()
    folder = pathlib.Path(folder)
    if not (folder / "root").exists():
        for name in ("upper/usr", "upper/tmp", "upper/var/tmp", "work", "root", "empty"):  # (nspawn takes a root with /usr)
            (folder / name).mkdir(parents=True)
        (folder / "upper/tmp").chmod(0o1777)
        (folder / "upper/var/tmp").chmod(0o1777)
        mount("-t", "overlay", "-o", f"lowerdir={root or folder / 'empty'},upperdir={folder}/upper,"
              f"workdir={folder}/work", "overlay", folder / "root")
    command = ["systemd-nspawn", "--quiet", "--register=no", "--keep-unit", "--private-users=pick",
               "--private-network", "--console=pipe", "--resolv-conf=off", "--timezone=off", "--link-journal=no",
               "--hostname=localhost", f"--rlimit=RLIMIT_NPROC={limit['PROCESSES']}", f"--directory={folder}/root",
               # (A name of its own: nspawn's state for one, named after the folder's "root", would be others' too.)
               f"--machine=confine-{hashlib.sha256(bytes(folder)).hexdigest()[:16]}"]
    command += [] if admin else ["--drop-capability=all", "--no-new-privileges=yes"]
    if tools:
        for name in ("bin", "sbin", "lib", "lib64"):
            if not os.path.lexists(folder / "root" / name):
                (folder / "root" / name).symlink_to(f"usr/{name}")
        command += ["--bind-ro=/usr", "--bind-ro=/etc"]
    command += [f"--bind-ro={path}" for path in ro]
    command += [f"--setenv={name}={value}" for name, value in (env or {}).items()]
    command += [f"--chdir={cwd}"] if cwd else []
    with contextlib.ExitStack() as files:
        if isinstance(stdin, bytes):
            (folder / "stdin").write_bytes(stdin)
            stdin = files.enter_context(open(folder / "stdin", "rb"))
        # A terminal given to the container could be written to as its input (TIOCSTI): a file instead.
        captured = [name for name, given in (("stdout", stdout), ("stderr", stderr)) if given is None or
                    given != subprocess.STDOUT and os.isatty(given if isinstance(given, int) else given.fileno())]
        streams = {name: files.enter_context(open(folder / name, "wb")) for name in captured}
        if stderr == subprocess.STDOUT:  # (both in the one file, in the order written)
            streams["stderr"] = streams.get("stdout", stdout)
        # (No tmpfs on /tmp: the container's writes all go to the storage.)
        nspawn = subprocess.Popen([*map(str, command), "--", *map(str, argv)], stdin=stdin or subprocess.DEVNULL,
                                  stdout=streams.get("stdout", stdout), stderr=streams.get("stderr", stderr),
                                  env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "SYSTEMD_NSPAWN_TMPFS_TMP": "0"})
        try:
            reached = watch(nspawn, folder, limit)
        except BaseException:  # (a signal: the container goes with its caller)
            nspawn.terminate()
            nspawn.wait()
            raise
    output = [(folder / name).read_bytes()[:1 << 20] if name in captured else b"" for name in ("stdout", "stderr")]
    result = subprocess.CompletedProcess(argv, STOPPED if reached else nspawn.returncode, *output)
    result.limit = reached and f"packaging/checks/confine.py: stopped, at its limit of {limit[reached]} {UNITS[reached]} " \
                               f"(HELLO_LIMIT_{reached})"
    return result


def watch(nspawn, folder, limit):
    """Waits for NSPAWN, and stops it at the first limit its container reaches, which it returns."""
    start, base, reached = time.monotonic(), None, None
    while nspawn.poll() is None and not reached:
        time.sleep(0.1)
        base = base or base_of(nspawn.pid)
        if base is None:
            continue
        pids = list(ours(base))
        disk = os.statvfs(folder)
        found = {"PROCESSES": len(pids), "MEMORY": sum(map(anonymous, pids)) >> 20,
                 "WRITTEN": (disk.f_blocks - disk.f_bfree) * disk.f_frsize >> 20,
                 "SECONDS": int(time.monotonic() - start)}
        # (The storage is full a block short of its size.)
        reached = next((name for name, value in found.items() if value >= limit[name] - (name == "WRITTEN")), None)
    if reached:
        nspawn.send_signal(signal.SIGTERM)  # nspawn then kills the container's processes
        try:
            nspawn.wait(timeout=10)
        except subprocess.TimeoutExpired:
            nspawn.kill()
    nspawn.wait()
    # (What filled its storage and then ended, on its error, before a look found it full, reached the limit too.)
    disk = os.statvfs(folder)
    return reached or ("WRITTEN" if (disk.f_blocks - disk.f_bfree) * disk.f_frsize >> 20 >= limit["WRITTEN"] - 1 else None)


def main(args):
    options = {"ro": []}
    while args and args[0] != "--":
        option = args.pop(0)
        if option in ("--tools", "--admin"):
            options[option[2:]] = True
        elif option in ("--root", "--ro") and args:
            value = args.pop(0)
            options["ro"].append(value) if option == "--ro" else options.update(root=value)
        else:
            sys.exit(__doc__ + " ".join(f"HELLO_LIMIT_{name}={value}" for name, value in DEFAULTS.items()))
    if len(args) < 2:
        sys.exit(__doc__)
    if os.environ.get(PRIVATE) != "yes":
        os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable, *sys.argv],
                   {**os.environ, PRIVATE: "yes"})
    with box() as folder:
        result = run(folder, args[1:], stdout=sys.stdout, stderr=sys.stderr, **options)
    for data, stream in ((result.stdout, sys.stdout), (result.stderr, sys.stderr)):
        stream.write(shown(data))
    if result.limit:
        print(result.limit, file=sys.stderr)
    return result.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
