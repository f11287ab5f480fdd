"""packaging/checks/rebuild against hostile release folders, made of a release's parts: a record of this machine's own
build system (dpkg-genbuildinfo's) and a source archive whose packaging/build is the attacker's. A field of the
record that is not in its format, a file that is a link, a FIFO or too large, a package the archive never had: each
refused, naming it, before any system is made. A build that leaves links and FIFOs, prints escape sequences, looks
for the machine's network and processes, and waits while a process of its uid outside tries to reach in: nothing of
the machine is read or reached, and each is named, safely. A zip bomb and a build that outlasts its time: stopped
at their limits, with the line. A stopped rebuild leaves no process of its own.

    pytest-3 tools/tests/test_rebuild.py     (as root; makes Debian systems)
"""
import functools
import io
import os
import pathlib
import re
import signal
import socket
import subprocess
import tarfile
import tempfile
import time
import urllib.parse
import zipfile

import pytest

TOP = pathlib.Path(__file__).resolve().parents[2]
SECRET = "ROOT-ONLY-SECRET-of-the-rebuild-test"
HOSTILE = """#!/bin/sh
mkdir -p build/dist && cd build/dist
ln -s /root/.hello-rebuild-secret SHA256SUMS
mkfifo fifo
ln -s ../../../../../../.. link-out
echo made >extra
printf 'screen\\033[2J\\033]0;title\\007\\033]52;c;Y2xpcGJvYXJk\\007\\n' >differs.txt
touch "$(printf 'name\\033[2Jhidden')"
tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d ' ' >interfaces
[ "$(ls /proc | grep -c '^[0-9]')" -lt 10 ] && echo own >processes || ls /proc >processes
[ -e /dev/console ] && echo "a console" >console || echo none >console
bash -c "exec 3<>/dev/tcp/$(cat ../../target)/80" 2>/dev/null && echo reached >network || echo unreachable >network
sleep 19.125
[ -e /build/planted ] && echo entered >intruder || echo kept out >intruder
printf 'the end\\033[2J\\033]0;title\\007\\n'
exit 3
"""
RELEASED = {"SHA256SUMS": "", "interfaces": "lo\n", "processes": "own\n", "console": "none\n",
            "network": "unreachable\n", "intruder": "kept out\n", "differs.txt": "released\n"}


@functools.cache
def installed():
    """Installed-Build-Depends of this machine's build system, as dpkg-genbuildinfo finds it."""
    with tempfile.TemporaryDirectory() as work:
        (pathlib.Path(work) / "debian").mkdir()
        for name, text in {"control": "Source: s\nBuild-Depends: coreutils\n\nPackage: s\nArchitecture: any\n"
                                      "Description: -\n",
                           "changelog": "s (1) unstable; urgency=medium\n\n  * -\n\n -- t <t@hello.invalid>  "
                                        "Thu, 01 Jan 2026 00:00:00 +0000\n", "files": "s - -\n"}.items():
            (pathlib.Path(work) / "debian" / name).write_text(text)
        (pathlib.Path(work) / "s").write_text("")  # (the file that debian/files names)
        subprocess.run(["dpkg-genbuildinfo", "--build=binary", "-u.", "-Os.buildinfo"], cwd=work, check=True,
                       capture_output=True)
        return re.search(r"^Installed-Build-Depends:\n((?: .*\n)+)", (pathlib.Path(work) / "s.buildinfo").read_text(),
                         re.M).group(1)


def release(folder, build=HOSTILE, **fields):
    """A release folder of version 9.9.9 whose source archive holds BUILD as its packaging/build; FIELDS change its
    record's."""
    folder.mkdir()
    mirror = subprocess.run([TOP / "tools/debian-mirror"], text=True, capture_output=True, check=True).stdout.strip()
    files = {"VERSION": "9.9.9\n", "packaging/build": build,
             "target": socket.gethostbyname(urllib.parse.urlparse(mirror).hostname)}
    with tarfile.open(folder / "hello-9.9.9.tar.gz", "w:gz") as tar:
        for name, text in files.items():
            member = tarfile.TarInfo(f"hello-9.9.9/{name}")
            member.size, member.mode = len(text.encode()), 0o755
            tar.addfile(member, io.BytesIO(text.encode()))
    record = {"Format": "1.0", "Source": "hello", "Version": "9.9.9", "Build-Architecture": "amd64",
              "Hello-Distribution": "bookworm", "Installed-Build-Depends": "\n" + installed().rstrip("\n"),
              "Hello-Libraries": "", **fields}
    (folder / "hello-9.9.9.buildinfo").write_text("".join(f"{name}: {value}\n" for name, value in record.items()))
    for name, text in RELEASED.items():
        (folder / name).write_text(text)
    return folder


def rebuild(folder, **environment):
    return subprocess.run([TOP / "packaging/checks/rebuild", folder], text=True, capture_output=True, timeout=900,
                          env={**os.environ, **environment})


def lines(said):
    return {line.split()[0]: line.split(None, 1)[1] for line in said.splitlines() if line[:1].isalpha() and " " in line
            and not line.startswith("packaging/")}


def descendants(pid):
    """(pid, start time) of each process below PID."""
    children = {}
    for child in filter(str.isdigit, os.listdir("/proc")):
        try:
            fields = pathlib.Path(f"/proc/{child}/stat").read_text().rpartition(")")[2].split()
            children.setdefault(int(fields[1]), []).append((int(child), fields[19]))
        except OSError:
            pass
    found, queue = [], [pid]
    while queue:
        found += children.get(queue[0], [])
        queue += [child for child, _ in children.get(queue.pop(0), [])]
    return found


def cmdline(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return b""  # gone meanwhile


def alive(process):
    pid, start = process
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()[19] == start
    except OSError:
        return False


def test_a_hostile_build_reads_and_reaches_nothing_of_the_machine_and_is_told_safely(tmp_path):
    secret = pathlib.Path("/root/.hello-rebuild-secret")
    secret.write_text(SECRET + "\n")
    secret.chmod(0o600)
    try:
        started = subprocess.Popen([TOP / "packaging/checks/rebuild", release(tmp_path / "release")], text=True,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        # The build's sleep, below the rebuild, and a process of its uid outside that tries to reach into it.
        tries = []
        for _ in range(3000):
            found = [pid for pid, _ in descendants(started.pid) if cmdline(pid) == b"sleep\x0019.125\x00"]
            if started.poll() is not None or found:
                break
            time.sleep(0.2)
        for pid in found[:1]:
            uid = os.stat(f"/proc/{pid}").st_uid
            for command in (f"ls /proc/{pid}/root/", f"echo planted >/proc/{pid}/root/build/planted"):
                tries.append(subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "sh",
                                             "-c", command], capture_output=True, text=True))
        said = started.communicate(timeout=900)[0]
    finally:
        secret.unlink()
    assert SECRET not in said, "the rebuild read a file of the machine's through the build's link:\n" + said
    assert tries and all(result.returncode != 0 for result in tries), \
        f"a process of the build's uid reached into it: {[(r.returncode, r.stdout, r.stderr) for r in tries]}\n{said}"
    assert not re.search(r"[\x00-\x09\x0b-\x1f\x7f-\x9f]", said), "the rebuild printed a control character:\n" + said
    found = lines(said)
    assert found.get("SHA256SUMS") == "differs: the rebuild's is a symbolic link", said
    for name, kind in (("fifo", " (a FIFO)"), ("link-out", " (a symbolic link)"), ("extra", ""),
                       (r"name\x1b[2Jhidden", "")):
        assert found.get(name) == f"differs: the rebuild made it, and the release has none{kind}", said
    for name in ("interfaces", "processes", "console", "network", "intruder"):
        assert found.get(name) == "the same", f"the build saw, or reached, more than its own ({name}):\n{said}"
    assert found.get("differs.txt") == "differs" and "the build ended with status 3" in said, said
    report = pathlib.Path(re.search(r"its differences, as diffoscope shows them: (\S+)", said).group(1)).read_text()
    assert "\\x1b]52;c;" in report and not re.search(r"[\x00-\x09\x0b-\x1f\x7f-\x9f]", report), report
    assert started.returncode == 1


# A field of the record, and a value of it that the rebuild must refuse, naming the field, before it makes a system.
BAD = {"a second line": "bookworm\n deb [trusted=yes] http://attacker.invalid/ ./", "a slash": "book/worm",
       "..": "..", "a control character": "book\x1b[2Jworm", "1 MB": "b" * 1000000}
FIELDS = {"Hello-Distribution": lambda bad: bad, "Build-Architecture": lambda bad: bad.replace("book", "amd"),
          "Installed-Build-Depends, a package": lambda bad: f"\n coreutils (= 9.1-1),\n {bad} (= 1.0)",
          "Installed-Build-Depends, coreutils's version": lambda bad: f"\n coreutils (= {bad})",
          "Installed-Build-Depends, coreutils's architecture": lambda bad: f"\n coreutils:{bad} (= 9.1-1)",
          "Hello-Libraries, a suite": lambda bad: f"\n {bad}/libc6:arm64 (= 2.36-9)",
          "Hello-Libraries, an architecture": lambda bad: f"\n bookworm/libc6:{bad} (= 2.36-9)"}


@pytest.mark.parametrize("bad", BAD)
@pytest.mark.parametrize("field", FIELDS)
def test_a_field_not_in_its_format_is_refused_naming_it_before_any_system_is_made(tmp_path, field, bad):
    record = field.split(",")[0]
    started = time.monotonic()
    result = rebuild(release(tmp_path / "release", **{record: FIELDS[field](BAD[bad])}))
    said = result.stdout + result.stderr
    assert result.returncode != 0 and "making a Debian" not in said, said[-2000:]
    assert said.startswith("packaging/checks/rebuild: refused") and record in said.splitlines()[0], said[-2000:]
    assert time.monotonic() - started < 60 and not re.search(r"[\x00-\x09\x0b-\x1f\x7f-\x9f]", said), said[-2000:]


@pytest.mark.parametrize("case", ["a link to a root-only file", "a link to a device", "a FIFO", "2 MiB"])
@pytest.mark.parametrize("name", ["hello-9.9.9.buildinfo", "SHA256SUMS"])
def test_a_record_or_list_that_is_no_small_regular_file_is_refused_naming_it(tmp_path, name, case):
    folder = release(tmp_path / "release")
    (folder / name).unlink()
    if case == "a link to a root-only file":
        (folder / name).symlink_to("/etc/shadow")
    elif case == "a link to a device":
        (folder / name).symlink_to("/dev/zero")
    elif case == "a FIFO":
        os.mkfifo(folder / name)
    else:
        (folder / name).write_text("x" * (2 << 20))
    result = rebuild(folder)
    said = result.stdout + result.stderr
    kind = "over 1 MiB" if case == "2 MiB" else "a FIFO" if case == "a FIFO" else "a symbolic link"
    assert result.returncode != 0 and f"refused, as a release holds no such thing: {name}: {kind}" in said, said


def test_a_package_the_archive_never_had_is_refused_by_name(tmp_path):
    depends = "\n" + installed().rstrip("\n") + ",\n hello-no-such-package (= 1.0)"
    result = rebuild(release(tmp_path / "release", **{"Installed-Build-Depends": depends}))
    said = result.stdout + result.stderr
    assert result.returncode != 0 and "does not carry: hello-no-such-package" in said and "making a" not in said, said


def test_the_release_folders_path_reaches_no_shell_and_a_zip_bomb_stops_at_its_limit(tmp_path):
    folder = release(tmp_path / "re'lease$(touch hello-rebuild-ran)`touch ran`;touch ran")
    (folder / "hello-authenticode-ca.pem").write_text("-----BEGIN CERTIFICATE-----\n")
    with zipfile.ZipFile(folder / "hello-9.9.9-windows-x64.zip", "w", zipfile.ZIP_DEFLATED) as bomb:
        with bomb.open("hello-9.9.9-windows-x64/bin/hello.exe", "w", force_zip64=True) as exe:
            for _ in range(256):
                exe.write(bytes(1 << 20))
    result = rebuild(folder, HELLO_LIMIT_WRITTEN="128")
    said = result.stdout + result.stderr
    assert "stopped, at its limit of 128 MiB written (HELLO_LIMIT_WRITTEN)" in said and result.returncode != 0, said
    assert not [folder for folder in (TOP, tmp_path, pathlib.Path.cwd()) if (folder / "ran").exists() or
                (folder / "hello-rebuild-ran").exists()], said


def test_a_build_past_its_time_is_stopped_and_a_stopped_rebuild_leaves_no_process(tmp_path):
    """TERM while the confined run makes the system; and the same run past its time limit. Each rebuild's processes
    are those below it (it is their subreaper, so none can leave), followed until it ends."""
    for stop in ("TERM", "its time"):
        started = subprocess.Popen([TOP / "packaging/checks/rebuild", release(tmp_path / stop)], text=True,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   env={**os.environ, "HELLO_LIMIT_SECONDS": "600" if stop == "TERM" else "3"})
        seen, stopped = set(), None
        while started.poll() is None:
            seen |= set(descendants(started.pid))
            if stop == "TERM" and stopped is None and any(b"nspawn" in cmdline(pid) for pid, _ in seen):
                time.sleep(2)
                stopped = time.monotonic()
                started.send_signal(signal.SIGTERM)
            time.sleep(0.05)
        said = started.communicate()[0]
        assert seen and not [process for process in seen if alive(process)], f"processes outlived it:\n{said}"
        if stop == "TERM":
            assert stopped and time.monotonic() - stopped < 30 and started.returncode == 128 + 15, said
        else:
            assert "stopped, at its limit of 3 seconds (HELLO_LIMIT_SECONDS)" in said and started.returncode == 1, said


def test_a_rebuild_that_cannot_confine_its_build_says_why_and_ends(tmp_path):
    """In a chroot, where the kernel makes no user namespace."""
    root = tmp_path / "root"
    root.mkdir()
    chroot = 'mount --rbind / "$1" && exec chroot "$1" "$2" "$3"'
    result = subprocess.run(["unshare", "--mount", "sh", "-c", chroot, "sh", root, TOP / "packaging/checks/rebuild",
                             release(tmp_path / "release")], text=True, capture_output=True, timeout=600)
    said = result.stdout + result.stderr
    assert result.returncode == 1 and "could not make the system or run the build" in said, said
    assert "the same" not in said, said
