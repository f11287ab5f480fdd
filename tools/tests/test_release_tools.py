"""The release tools against what a shared machine can do to them: a build
folder that someone else can change, a signature that fails midway, a
signal in the middle of a build, a key file that holds another key's
secret. Each in a scratch clone.

    pytest-3 tools/tests/test_release_tools.py     (as root)
"""
import os
import pathlib
import signal
import subprocess
import time

import pytest

TOP = pathlib.Path(__file__).resolve().parents[2]
NOBODY = 65534


def run(*argv, **options):
    return subprocess.run([str(arg) for arg in argv], text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          **options)


@pytest.fixture
def clone(tmp_path):
    run("git", "clone", "-q", TOP, tmp_path / "hello", check=True)
    return tmp_path / "hello"


def contents(folder):
    return {path.name: path.read_bytes() for path in sorted(folder.iterdir())} if folder.is_dir() else None


@pytest.mark.parametrize("case", ["build, a link to another user's open folder", "build, a link to another user's "
                                  "empty folder", "build/dist, another user's", "build/dist, a link",
                                  "the checkout, writable by others"])
def test_build_refuses_a_folder_that_someone_else_could_change(clone, tmp_path, case):
    """It looks before it makes: nothing is made through a link, nor in another's folder."""
    other = tmp_path / "other"
    other.mkdir()
    if "empty" not in case:
        (other / "dist").mkdir()
        (other / "dist/SHA256SUMS").write_text("forged\n")
    for path in (other, other / "dist") if "empty" not in case else (other,):
        os.chown(path, NOBODY, NOBODY)
        path.chmod(0o777)
    if case.startswith("build,"):
        (clone / "build").symlink_to(other)
    elif case == "build/dist, another user's":
        (clone / "build/dist").mkdir(parents=True)
        os.chown(clone / "build/dist", NOBODY, NOBODY)
    elif case == "build/dist, a link":
        (clone / "build").mkdir()
        (clone / "build/dist").symlink_to(other / "dist")
    else:
        clone.chmod(0o777)
    before = contents(other / "dist")
    result = run(clone / "packaging/build", "sources")
    assert result.returncode == 1 and "someone else could change what is built here" in result.stderr, result.stderr
    assert contents(other / "dist") == before and not (clone / "build/packaging").exists()
    assert "empty" not in case or list(other.iterdir()) == [], "something was made through the link"


@pytest.fixture
def keys(tmp_path):
    folder = tmp_path / "keys"
    folder.mkdir(mode=0o700)
    run(TOP / ".ci/throwaway-keys", folder, check=True)
    (folder / "wrong").write_text("not the passphrase\n")
    return {"HELLO_SIGNING_KEY": str(folder / "signing-key.pgp"), "HELLO_SIGNING_PASSPHRASE_FILE": str(folder / "passphrase"),
            "HELLO_SIGNING_FINGERPRINT": (folder / "signing-fingerprint").read_text().strip(),
            "PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}


def package(folder):
    """A small Debian package, for a folder to be a repository of."""
    tree = folder.parent / "package"
    (tree / "DEBIAN").mkdir(parents=True)
    (tree / "DEBIAN/control").write_text("Package: small\nVersion: 1\nArchitecture: all\nMaintainer: a <a@hello.invalid>\n"
                                         "Description: small\n")
    folder.mkdir()
    run("dpkg-deb", "-b", tree, folder / "small_1_all.deb", check=True)
    return folder


def test_a_failed_signature_leaves_the_index_as_it_was_and_a_retry_works(keys, tmp_path):
    folder = package(tmp_path / "repository")
    assert run(TOP / "packaging/apt/repository", folder, env=keys).returncode == 0
    signed = contents(folder)
    assert {"Packages", "Release", "InRelease", "Release.gpg"} <= set(signed)
    (folder / "small_1_all.deb").touch()  # (a new index would differ: its date)
    failed = run(TOP / "packaging/apt/repository", folder, env={**keys, "HELLO_SIGNING_PASSPHRASE_FILE": str(tmp_path / "keys/wrong")})
    assert failed.returncode == 1 and "the index is left as it was" in failed.stderr, failed.stderr
    assert contents(folder) == signed
    retried = run(TOP / "packaging/apt/repository", folder, env=keys)
    assert retried.returncode == 0 and contents(folder)["InRelease"] != signed["InRelease"], retried.stderr


def test_a_failed_signature_leaves_the_release_folder_as_it_was(clone, keys, tmp_path):
    built = run(clone / "packaging/build", "sources", env=keys)
    assert built.returncode == 0, built.stderr
    before = contents(clone / "build/dist")
    assert {"SHA256SUMS", "SHA256SUMS.asc", "hello-archive-keyring.pgp"} <= set(before)
    failed = run(clone / "packaging/build", "sources", env={**keys, "HELLO_SIGNING_PASSPHRASE_FILE": str(tmp_path / "keys/wrong")})
    assert failed.returncode == 1 and "the release folder is as it was" in failed.stderr, failed.stderr[-2000:]
    assert contents(clone / "build/dist") == before


def test_a_key_file_with_another_keys_secret_signs_nothing(keys, tmp_path):
    """gpg keeps what it can of a file: the check counts the file's own packets."""
    home = tmp_path / "other"
    home.mkdir(mode=0o700)
    environment = {"GNUPGHOME": str(home), "PATH": "/usr/bin:/bin"}
    run("gpg", "--batch", "--passphrase", "", "--quick-gen-key", "o <o@hello.invalid>", "ed25519", "sign", "1d",
        env=environment, check=True)
    secret = bytearray(subprocess.run(["gpg", "--batch", "--export-secret-keys"], env=environment, check=True,
                                      stdout=subprocess.PIPE).stdout)
    run("gpgconf", "--kill", "gpg-agent", env=environment)
    assert secret[0] & 0xFC == 0x94  # an old-format secret key packet: tag 5 ...
    secret[0] = 0x9C | secret[0] & 0x03  # ... made a secret subkey packet, tag 7
    mixed = tmp_path / "mixed.pgp"
    mixed.write_bytes(pathlib.Path(keys["HELLO_SIGNING_KEY"]).read_bytes() + bytes(secret))
    result = run(TOP / "packaging/apt/repository", package(tmp_path / "repository"), env={**keys, "HELLO_SIGNING_KEY": str(mixed)})
    assert result.returncode == 1 and "must hold the secret of" in result.stderr and "alone" in result.stderr, result.stderr
    assert not (tmp_path / "repository/InRelease").exists()


def test_a_stopped_build_stops(clone, tmp_path):
    """TERM to packaging/build's own process while it makes the packages:
    it ends, and so does all it started, and nothing is written after."""
    # Each package's build waits a while first, so that the signal comes while they run, however fast the machine.
    (tmp_path / "bin").mkdir()
    (tmp_path / "bin/dpkg-buildpackage").write_text('#!/bin/sh\nsleep 20\nexec /usr/bin/dpkg-buildpackage "$@"\n')
    (tmp_path / "bin/dpkg-buildpackage").chmod(0o755)
    build = subprocess.Popen([clone / "packaging/build", "sources", "debs"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, env={**os.environ, "HELLO_PACKAGE_TESTS": "no",
                                                          "PATH": f"{tmp_path / 'bin'}:{os.environ['PATH']}"})
    for _ in range(600):
        if list((clone / "build/packaging").glob("deb-*.log")) or build.poll() is not None:
            break
        time.sleep(0.5)
    time.sleep(1)
    assert build.poll() is None, build.stderr.read()
    listing = lambda: sorted((p.name, p.stat().st_mtime_ns) for p in (clone / "build/dist").iterdir())  # noqa: E731
    stopped = listing()
    build.send_signal(signal.SIGTERM)
    assert build.wait(timeout=10) == 143, "the build went on after the signal"
    time.sleep(15)
    left = [pid for pid in os.listdir("/proc") if pid.isdigit() and str(clone).encode() in
            (pathlib.Path(f"/proc/{pid}/cmdline").read_bytes() if os.path.exists(f"/proc/{pid}/cmdline") else b"")]
    assert (listing(), left) == (stopped, []), "written after the signal, or still running"


def slow(folder, tool, mark, when="*"):
    """A TOOL that, given arguments that match WHEN, waits a while first, having written MARK: a signal comes while it
    runs, however fast the machine."""
    folder.mkdir(exist_ok=True)
    (folder / tool).write_text(f'#!/bin/sh\ncase "$*" in {when}) touch {mark} && sleep 20 ;; esac\n'
                               f'exec /usr/bin/{tool} "$@"\n')
    (folder / tool).chmod(0o755)
    return {**os.environ, "PATH": f"{folder}:{os.environ['PATH']}"}


def of_this_run(tmp_path):
    return [pid for pid in os.listdir("/proc") if pid.isdigit() and str(tmp_path).encode() in
            (pathlib.Path(f"/proc/{pid}/cmdline").read_bytes() if os.path.exists(f"/proc/{pid}/cmdline") else b"")]


def test_a_build_killed_as_it_signs_leaves_no_process_no_signature_and_no_key(clone, keys, tmp_path):
    """kill -9 of packaging/build while gpg signs: what it started dies with it (the build has a PID namespace of
    its own), no signature is written after, and the keyring, on the build's own tmpfs, is gone."""
    signing = tmp_path / "signing"
    build = subprocess.Popen([clone / "packaging/build", "sources"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             env={**keys, **slow(tmp_path / "bin", "gpg", signing, "*--detach-sign*")})
    for _ in range(600):
        if signing.exists() or build.poll() is not None:
            break
        time.sleep(0.2)
    assert build.poll() is None, build.stderr.read()
    build.kill()
    build.wait()
    time.sleep(25)
    assert of_this_run(tmp_path) == [], "processes of the build outlived it"
    assert not (clone / "build/dist/SHA256SUMS.asc").exists(), "a signature was written after the build was killed"
    # (The keyrings' folders, any build's: from outside a build's own mounts, they are empty.)
    found = run(TOP / ".ci/find-keys", "--secret", keys["HELLO_SIGNING_PASSPHRASE_FILE"], clone / "build",
                *pathlib.Path("/tmp").glob("hello-keys.*"))
    assert found.returncode == 0, f"a copy of the key outlived the build: {found.stdout}"


def test_a_second_build_here_refuses_while_the_first_runs(clone, tmp_path):
    started = tmp_path / "started"
    first = subprocess.Popen([clone / "packaging/build", "sources"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             env=slow(tmp_path / "bin", "dpkg-source", started))
    try:
        for _ in range(600):
            if started.exists() or first.poll() is not None:
                break
            time.sleep(0.2)
        second = run(clone / "packaging/build", "sources")
        assert second.returncode == 1 and "another packaging/build builds here (started at" in second.stderr, \
            second.stderr
    finally:
        first.kill()
        first.wait()
