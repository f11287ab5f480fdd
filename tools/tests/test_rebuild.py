"""packaging/rebuild against a hostile download: a source archive whose
build leaves a link to a file only root may read where SHA256SUMS should
be, a FIFO, a link out of its tree and a file the release lacks; looks for
the machine's network interfaces and processes and reaches for its network;
and sleeps while a process of its uid outside tries to reach into it.
Nothing of the machine is read or reached, and each of these is named.
Where the build cannot be confined, the rebuild says so and ends.

    pytest-3 tools/tests/test_rebuild.py     (as root; makes a Debian system)
"""
import io
import os
import pathlib
import re
import socket
import subprocess
import tarfile
import time
import urllib.parse

TOP = pathlib.Path(__file__).resolve().parents[2]
SECRET = "ROOT-ONLY-SECRET-of-the-rebuild-test"
BUILD = """#!/bin/sh
mkdir -p build/dist && cd build/dist
ln -s /root/.hello-rebuild-secret SHA256SUMS
mkfifo fifo
ln -s ../../../../../../.. link-out
echo made >extra
tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d ' ' >interfaces
[ "$(ls /proc | grep -c '^[0-9]')" -lt 10 ] && echo own >processes || ls /proc >processes
bash -c "exec 3<>/dev/tcp/$(cat ../../target)/80" 2>/dev/null && echo reached >network || echo unreachable >network
sleep 19.125
[ -e /build/planted ] && echo entered >intruder || echo kept out >intruder
"""
RELEASED = {"SHA256SUMS": "the released sums\n", "interfaces": "lo\n", "processes": "own\n", "network": "unreachable\n",
            "intruder": "kept out\n"}


def release(folder):
    """A release folder of version 9.9.9 whose source archive holds BUILD."""
    folder.mkdir()
    mirror = subprocess.run([TOP / "tools/debian-mirror"], text=True, capture_output=True, check=True).stdout.strip()
    files = {"VERSION": "9.9.9\n", "packaging/build": BUILD, "target": socket.gethostbyname(urllib.parse.urlparse(mirror).hostname)}
    with tarfile.open(folder / "hello-9.9.9.tar.gz", "w:gz") as tar:
        for name, text in files.items():
            member = tarfile.TarInfo(f"hello-9.9.9/{name}")
            member.size, member.mode = len(text.encode()), 0o755
            tar.addfile(member, io.BytesIO(text.encode()))
    coreutils = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "coreutils"], text=True, capture_output=True).stdout
    (folder / "hello-9.9.9.buildinfo").write_text(
        "Format: 1.0\nSource: hello\nVersion: 9.9.9\nBuild-Architecture: amd64\nHello-Distribution: bookworm\n"
        f"Installed-Build-Depends:\n coreutils (= {coreutils})\n")
    for name, text in RELEASED.items():
        (folder / name).write_text(text)
    return folder


def cmdline(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return b""  # gone meanwhile


def test_a_hostile_build_reads_and_reaches_nothing_of_the_machine_and_is_told(tmp_path):
    secret = pathlib.Path("/root/.hello-rebuild-secret")
    secret.write_text(SECRET + "\n")
    secret.chmod(0o600)
    try:
        rebuild = subprocess.Popen([TOP / "packaging/rebuild", release(tmp_path / "release")], text=True,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        # The build's sleep, found from outside, and a process of its uid that tries to reach into it.
        tries = []
        for _ in range(600):
            found = [pid for pid in os.listdir("/proc") if pid.isdigit() and cmdline(pid) == b"sleep\x0019.125\x00"]
            if rebuild.poll() is not None:
                break
            if found:
                pid = found[0]
                uid = re.search(r"^Uid:\s+(\d+)", pathlib.Path(f"/proc/{pid}/status").read_text(), re.M).group(1)
                for command in (f"ls /proc/{pid}/root/", f"echo planted >/proc/{pid}/root/build/planted"):
                    tries.append(subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "sh",
                                                 "-c", command], capture_output=True, text=True))
                break
            time.sleep(0.2)
        said = rebuild.communicate(timeout=900)[0]
    finally:
        secret.unlink()
    assert SECRET not in said, "the rebuild read a file of the machine's through the build's link:\n" + said
    assert tries and all(result.returncode != 0 for result in tries), \
        f"a process of the build's uid reached into it: {[(r.returncode, r.stdout, r.stderr) for r in tries]}\n{said}"
    lines = {line.split()[0]: line.split(None, 1)[1] for line in said.splitlines() if line[:1].isalpha() and " " in line
             and not line.startswith("packaging/")}
    assert lines.get("SHA256SUMS") == "differs: the rebuild's is a symbolic link", said
    for name, kind in (("fifo", " (a FIFO)"), ("link-out", " (a symbolic link)"), ("extra", "")):
        assert lines.get(name) == f"differs: the rebuild made it, and the release has none{kind}", said
    for name in ("interfaces", "processes", "network", "intruder"):
        assert lines.get(name) == "the same", f"the build saw, or reached, more than its own ({name}):\n{said}"
    assert rebuild.returncode == 1


def test_a_stopped_rebuild_stops_within_seconds_and_leaves_no_process(tmp_path):
    """TERM while mmdebstrap makes the system, its longest step."""
    rebuild = subprocess.Popen([TOP / "packaging/rebuild", release(tmp_path / "release")], text=True,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    making = []
    for _ in range(300):
        making = [pid for pid in os.listdir("/proc") if pid.isdigit() and cmdline(pid).startswith(b"/usr/bin/perl")
                  and b"mmdebstrap" in cmdline(pid)]
        if making or rebuild.poll() is not None:
            break
        time.sleep(0.2)
    assert making, "no mmdebstrap started:\n" + rebuild.communicate()[0]
    time.sleep(2)
    stopped = time.monotonic()
    rebuild.terminate()
    said = rebuild.communicate(timeout=60)[0]
    assert time.monotonic() - stopped < 10 and rebuild.returncode != 0, said
    assert not [pid for pid in making if cmdline(pid)], f"mmdebstrap outlived the rebuild:\n{said}"


def test_a_rebuild_that_cannot_confine_its_build_says_why_and_ends(tmp_path):
    """In a chroot, where the kernel makes no user namespace."""
    root = tmp_path / "root"
    root.mkdir()
    chroot = 'mount --rbind / "$1" && exec chroot "$1" "$2" "$3"'
    rebuild = subprocess.run(["unshare", "--mount", "sh", "-c", chroot, "sh", root, TOP / "packaging/rebuild",
                              release(tmp_path / "release")], text=True, capture_output=True, timeout=600)
    said = rebuild.stdout + rebuild.stderr
    assert rebuild.returncode == 1 and "namespaces could not be made" in said and "unshare failed" in said, said
    assert "the same" not in said, said
