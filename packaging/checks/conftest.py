"""What the release checks share: the release folder under check, what it
should hold by its own source archive (its version, table of targets,
behaviour table, packaging and docs), and the helpers that run its programs
and make Debian systems. Every key a check signs with is one it makes.

    pytest-3 packaging/checks/test_debs.py -k 'program and i386' --release DIR
"""
import contextlib
import fcntl
import json
import os
import pathlib
import re
import shutil
import subprocess
import tarfile
import tempfile

import pytest

TOP = pathlib.Path(__file__).resolve().parents[2]


def pytest_addoption(parser):
    group = parser.getgroup("release", "the release under check")
    group.addoption("--release", default=str(TOP / "build/dist"), help="the release folder (build/dist)")
    group.addoption("--previous", help="the folder of the release before, which the upgrade starts from")
    group.addoption("--fingerprint", help="the release key's primary fingerprint, where not the README's")


def run(*argv, check=False, **options):
    """A command's CompletedProcess, its output captured as bytes."""
    options.setdefault("stdout", subprocess.PIPE)
    options.setdefault("stderr", subprocess.PIPE)
    return subprocess.run([str(arg) for arg in argv], check=check, **options)


def text(*argv, **options):
    """A command's standard output, which must succeed, as text."""
    result = run(*argv, **options)
    assert result.returncode == 0, f"{' '.join(map(str, argv))}: status {result.returncode}: " \
                                   f"{result.stderr.decode(errors='replace')}"
    return result.stdout.decode()


def needs(*tools):
    """Fails the check, naming the package of each tool that is missing
    (tools/needs): a check that cannot run says so, and never passes."""
    result = run(TOP / "tools/needs", *tools)
    if result.returncode:
        pytest.fail(result.stderr.decode().strip(), pytrace=False)


def as_root(what):
    if os.geteuid() != 0:
        pytest.fail(f"{what}: run the release checks as root", pytrace=False)


def signed_only(release):
    """Skips, saying why, a check of signatures that an unsigned release has none of."""
    if not release.signed:
        pytest.skip("the release is not signed: it has no signature to check")


def gpgv(folder, home, listing=None, keyring=None):
    """gpgv's check of SHA256SUMS.asc over LISTING (SHA256SUMS unless given),
    with the folder's public key alone; its status lines on stdout."""
    home.mkdir(mode=0o700, exist_ok=True)
    return run("gpgv", "--homedir", home, "--status-fd", "1", "--keyring", keyring or folder / "hello-archive-keyring.pgp",
               folder / "SHA256SUMS.asc", listing or folder / "SHA256SUMS")


def corrupted_copy(source, copy):
    """A copy of a file with its middle byte changed, for a check to refuse."""
    data = bytearray(pathlib.Path(source).read_bytes())
    data[len(data) // 2] = (data[len(data) // 2] + 1) % 256
    pathlib.Path(copy).write_bytes(bytes(data))
    return pathlib.Path(copy)


def table(path, *asked):
    """The rows of one of the tree's tables (tools/table) that match the
    COLUMN=VALUE filters asked, as dicts of the columns asked, or of all."""
    columns = [word for word in asked if "=" not in word] or text(TOP / "tools/table", path, "--columns").split()
    rows = text(TOP / "tools/table", path, *[word for word in asked if "=" in word], *columns).splitlines()
    return [dict(zip(columns, row.split("\t"))) for row in rows]


def shown(data):
    return repr(bytes(data))[1:]


# The environment of a command in a root or system of its own: none of
# this machine's (its TMPDIR, for one, is not there).
INSIDE = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "LC_ALL": "C.UTF-8"}


def in_root(root, *argv, **options):
    """A command in a root file system as its own / (a foreign one under
    qemu, which binfmt_misc names)."""
    return run("chroot", root, *argv, env=INSIDE, **options)


def in_system(root, *argv, **options):
    """A command in a Debian system as its users' commands run: with /proc,
    /sys and terminals, in a mount namespace that goes with it."""
    script = 'root=$1 && shift && mount -t proc proc "$root/proc" && mount --rbind /sys "$root/sys" && ' \
             'mkdir -p "$root/dev/pts" && mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" && ' \
             'exec chroot "$root" "$@"'
    return run("unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", root, *argv, env=INSIDE,
               **options)


class Release:
    """A release folder, and what it should hold by its own source archive."""

    def __init__(self, folder, work):
        self.folder = folder = pathlib.Path(folder).resolve()
        if not folder.is_dir():
            raise pytest.UsageError(f"no release folder {folder}: packaging/build makes it")
        archives = [path for path in folder.glob("hello-*.tar.gz") if re.fullmatch(r"hello-\d+\.\d+\.\d+\.tar\.gz", path.name)]
        if len(archives) != 1:
            raise pytest.UsageError(f"{folder} holds {len(archives)} source archives hello-VERSION.tar.gz, not one:"
                                    " the checks read what the release should hold from it")
        self.sources = archives[0]
        # git archive's: the commit in a pax header, and its time on every entry.
        with tarfile.open(self.sources) as tar:
            self.commit, self.time = tar.pax_headers.get("comment", ""), tar.next().mtime
            tar.extractall(work)
        self.tree = pathlib.Path(work) / self.sources.name[:-len(".tar.gz")]
        self.version = text(TOP / "tools/version", self.tree).strip()
        self.debian = self.tree / "packaging/debian"
        self.debian_version = text("dpkg-parsechangelog", "-l", self.debian / "changelog", "-S", "Version").strip()
        self.targets = table(self.tree / "linux/targets.txt")
        self.native = text("dpkg", "--print-architecture").strip()
        self.release = text("sh", "-c", ". /etc/os-release && echo $VERSION_CODENAME").strip()
        self.signed = (folder / "SHA256SUMS.asc").exists()
        self.keyring = folder / "hello-archive-keyring.pgp"
        version, debian = self.version, self.debian_version
        self.debs = {row["arch"]: f"hello-greeting_{debian}_{row['arch']}.deb" for row in self.targets}
        self.buildinfos = {arch: deb[:-len(".deb")] + ".buildinfo" for arch, deb in self.debs.items()}
        self.statics = {row["arch"]: f"hello-{version}-{row['archive']}" for row in self.targets if row["static"] == "yes"}
        self.images = {row["oci"]: row for row in self.targets if row["image"] != "-"}
        self.windows = f"hello-{version}-windows-x64"
        self.image = f"hello-{version}-oci.tar"
        self.dsc, self.orig = f"hello-greeting_{debian}.dsc", f"hello-greeting_{version}.orig.tar.gz"
        self.debian_tar = f"hello-greeting_{debian}.debian.tar.xz"

    def row(self, arch):
        return next(row for row in self.targets if row["arch"] == arch)

    def behaviour(self, situation, crlf=False):
        """What the release's behaviour table says a user sees: (stdout, stderr, ending, where)."""
        row, = table(self.tree / "tests/behaviour.txt", f"situation={situation}", "stdout", "stderr", "ending", "line")
        decoded = [b"" if row[name] == "-" else row[name].encode().decode("unicode_escape").encode() for name in
                   ("stdout", "stderr")]
        if crlf:
            decoded = [data.replace(b"\n", b"\r\n") for data in decoded]
        return (*decoded, row["ending"], f"tests/behaviour.txt:{row['line']} ({situation})")

    def systems(self):
        """The Debian systems that the table names: (suite, arch, how)."""
        return [(system.split(":")[0], row["arch"], system.split(":")[1])
                for row in self.targets if row["systems"] != "-" for system in row["systems"].split()]

    def __truediv__(self, name):
        return self.folder / name


def release_of(config, option="--release"):
    """The release that an option names, read once per run."""
    cache = config.__dict__.setdefault("_hello_releases", {})
    folder = config.getoption(option)
    if folder is not None and folder not in cache:
        work = tempfile.mkdtemp(prefix="release-")
        config.add_cleanup(lambda: shutil.rmtree(work, ignore_errors=True))
        cache[folder] = Release(folder, work)
    return cache.get(folder)


@pytest.fixture(scope="session")
def release(pytestconfig):
    return release_of(pytestconfig)


@pytest.fixture(scope="session")
def previous(pytestconfig):
    return release_of(pytestconfig, "--previous")


def readme_key(release):
    match = re.search(r"^Release key: ([0-9A-F]{40})$", (release.tree / "README.md").read_text(), re.M)
    return match and match.group(1)


@pytest.fixture(scope="session")
def release_key(release, pytestconfig):
    """The primary fingerprint that the users' commands compare with."""
    signed_only(release)
    key = pytestconfig.getoption("--fingerprint") or readme_key(release)
    if not key:
        pytest.fail("the README names no release key: give its fingerprint with --fingerprint", pytrace=False)
    return key.upper()


def assert_runs_as(release, result, situation, what, crlf=False):
    """A run that wrote and ended as the release's behaviour table says."""
    out, err, ending, where = release.behaviour(situation, crlf)
    got = f"exited {result.returncode}" if result.returncode >= 0 else f"killed by signal {-result.returncode}"
    stdout = result.stdout or b""  # (none where it went to a device)
    assert (stdout, result.stderr, got) == (out, err, ending), \
        f"{where}: {what} wrote {shown(stdout)}, {shown(result.stderr)} on standard error, and {got}"


def assert_reports_full(release, argv, what, crlf=False, **options):
    """On a full device, the program says so as the table says."""
    with open("/dev/full", "wb") as full:
        result = run(*argv, stdout=full, **options)
    assert_runs_as(release, result, "full", f"{what} on /dev/full", crlf)


def pytest_generate_tests(metafunc):
    """A test for each thing of a kind: each architecture (arch), static
    archive (static), SBOM, image platform, Debian system."""
    release = release_of(metafunc.config)
    names = metafunc.fixturenames
    if "arch" in names:
        metafunc.parametrize("arch", [row["arch"] for row in release.targets])
    if "static" in names:
        metafunc.parametrize("static", sorted(release.statics))
    if "sbom" in names:
        metafunc.parametrize("sbom", [f"{name}.cdx.json" for name in [*release.statics.values(), release.windows]])
    if "platform" in names:
        metafunc.parametrize("platform", sorted(release.images))
    # This machine's architecture's systems, which piuparts tests; the
    # foreign ones; those that must refuse the package. (A system's tests
    # share it, one after another, on one worker.)
    systems = {"native_system": [s for s in release.systems() if s[1] == release.native and s[2] != "refused"],
               "foreign_system": [s for s in release.systems() if s[1] != release.native and s[2] != "refused"],
               "refused_system": [s for s in release.systems() if s[2] == "refused"]}
    for name, found in systems.items():
        if name in names:
            metafunc.parametrize(name, [pytest.param(s, id=f"{s[0]}-{s[1]}", marks=pytest.mark.xdist_group(f"{s[0]}-{s[1]}"))
                                        for s in found], scope="module")


def pytest_collection_modifyitems(config, items):
    """The slow checks first, beside the rest; the upgrade's only where the
    release before is given."""
    if config.getoption("--previous") is None:
        upgrades = [item for item in items if item.get_closest_marker("upgrade") is not None]
        config.hook.pytest_deselected(items=upgrades)
        items[:] = [item for item in items if item not in upgrades]
    items.sort(key=lambda item: item.get_closest_marker("slow") is None)


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: takes minutes; run first, beside the rest")
    config.addinivalue_line("markers", "upgrade: needs the release before (--previous)")


@contextlib.contextmanager
def locked(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


@pytest.fixture(scope="session")
def libraries(release):
    """The folder of an architecture's libraries of a Debian release, shared
    with the build (packaging/lib/libraries.py, which keeps them current)."""
    def of(suite, arch):
        result = run(TOP / "packaging/lib/libraries.py", TOP / "build/libraries", f"{suite}/{arch}")
        assert result.returncode == 0, result.stderr.decode()
        return sorted(str(path) for path in (TOP / "build/libraries" / suite / arch).iterdir() if path.is_dir())
    return of


@pytest.fixture(scope="session")
def debian_system(release, tmp_path_factory):
    """A Debian system of the table, made once into build/systems
    (packaging/lib/systems, which CI runs early): itself, for a tool that
    copies it (piuparts), or a copy of it to use once."""
    def system(suite, arch, copy=True):
        as_root("Debian systems are made and entered as root")
        name = f"{suite}-{arch}"
        result = run(TOP / "packaging/lib/systems", "--table", release.tree / "linux/targets.txt", name)
        assert result.returncode == 0, f"the Debian system {name} could not be made: {result.stderr.decode()}"
        if not copy:
            return TOP / "build/systems" / name
        root = tmp_path_factory.mktemp(name) / "root"
        text("cp", "-a", TOP / "build/systems" / name, root)
        return root
    return system


def sources_of(suite):
    """The archive's sources.list lines for a Debian release, its security
    updates included (tools/debian-mirror)."""
    return text(TOP / "tools/debian-mirror", "--sources", suite).splitlines()


def overrides(debian):
    """The tags that a Debian packaging folder overrides, by package."""
    found = {}
    files = [(debian / "source/lintian-overrides", None),
             *((path, path.name.split(".")[0]) for path in debian.glob("*.lintian-overrides"))]
    for path, package in files:
        for line in path.read_text().splitlines() if path.exists() else []:
            if line.strip() and not line.startswith("#"):
                match = re.match(r"(?:(\S+?)(?: source)?: )?(\S+)", line.strip())
                found.setdefault(match.group(1) or package, set()).add(match.group(2))
    return found


def assert_lintian_clean(release, *files):
    """lintian --pedantic reports nothing, and overrides only what the
    override files say (one that is not used, it reports itself)."""
    needs("lintian")
    result = run("lintian", "--pedantic", "--display-info", "--display-experimental", "--show-overrides",
                 "--fail-on", "none", *files)
    assert result.returncode == 0, f"lintian could not check {files}: {result.stderr.decode()}"
    tags = [match.groups() for line in result.stdout.decode().splitlines()
            if (match := re.match(r"([EWIPXO]): (\S+?)(?: \S+)?: (\S+) ?(.*)", line))]
    reported = [f"{level}: {package}: {tag} {rest}" for level, package, tag, rest in tags if level != "O"]
    assert not reported, "lintian reports:\n" + "\n".join(reported)
    allowed = overrides(release.debian)
    stray = [f"{package}: {tag}" for level, package, tag, _ in tags if level == "O" and tag not in allowed.get(package, set())]
    assert not stray, "lintian overrides tags that no override file of the release names: " + ", ".join(stray)


def mmdebstrap(suite, target, *options, arch=None):
    """A minimal Debian system of a release, its security updates included."""
    needs("mmdebstrap", "arch-test")
    return run("mmdebstrap", "--quiet", *options, *([f"--architectures={arch}"] if arch else []), suite, target,
               *sources_of(suite))


@pytest.fixture(scope="module")
def containers(request):
    """podman's and skopeo's environment: a store of the check's own
    (packaging/image/store), which goes with it."""
    as_root("podman runs the images as root")
    needs("podman", "runc", "skopeo", "jq")
    store = tempfile.mkdtemp(prefix="podman-")  # (podman takes a run root of 50 characters at most)
    request.addfinalizer(lambda: shutil.rmtree(store, ignore_errors=True))
    environment = dict(line.split("=", 1) for line in text(TOP / "packaging/image/store", store).splitlines())
    return {**environment, "PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": store}


@pytest.fixture(scope="module")
def layout(release, tmp_path_factory):
    """The container image archive, unpacked."""
    folder = tmp_path_factory.mktemp("oci")
    with tarfile.open(release / release.image) as tar:
        tar.extractall(folder)
    return folder


def blob(layout, digest):
    return json.loads((layout / "blobs/sha256" / digest.split(":", 1)[1]).read_text())


def platform_of(descriptor):
    platform = descriptor["platform"]
    return platform["architecture"] + (f"/{platform['variant']}" if platform.get("variant") else "")


@pytest.fixture(scope="module")
def index(release, layout):
    """The image index that the layout names hello:VERSION."""
    named = [m for m in json.loads((layout / "index.json").read_text())["manifests"]
             if m.get("annotations", {}).get("org.opencontainers.image.ref.name") == f"hello:{release.version}"]
    assert len(named) == 1, f"{release.image} names no index hello:{release.version}"
    return blob(layout, named[0]["digest"])


@pytest.fixture
def image(layout, index, platform, tmp_path):
    """An image platform's manifest, config and unpacked layer."""
    found = [m for m in index["manifests"] if platform_of(m) == platform]
    assert len(found) == 1, f"the index has {len(found)} images for {platform}"
    manifest = blob(layout, found[0]["digest"])
    assert len(manifest["layers"]) == 1, "not one layer"
    with tarfile.open(layout / "blobs/sha256" / manifest["layers"][0]["digest"].split(":", 1)[1]) as tar:
        tar.extractall(tmp_path / "layer")
    return found[0], manifest, blob(layout, manifest["config"]["digest"]), tmp_path / "layer"


def make_key(folder, who, *options):
    """An OpenPGP key of the check's own, its secret and public keys as
    files in FOLDER, made with gpg's OPTIONS (--faked-system-time, say):
    (secret file, fingerprint, public file, its keyring). The keyring's path
    is short: gpg-agent's socket, which a socket's 107 characters must hold,
    is there."""
    needs("gpg", "gpg-agent")
    # (The secret's folder and file are the owner's alone from the start.)
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    folder.chmod(0o700)
    home = pathlib.Path(tempfile.mkdtemp(prefix="g"))
    environment = {"GNUPGHOME": str(home), "PATH": "/usr/bin:/bin"}
    text("gpg", "--batch", "--quiet", *options, "--passphrase", "", "--quick-gen-key", who, "ed25519", "sign", "1d",
         env=environment)
    fingerprint = next(line.split(":")[9] for line in text("gpg", "--batch", "--with-colons", "--list-secret-keys",
                                                          env=environment).splitlines() if line.startswith("fpr:"))
    secret, public = folder / "secret.pgp", folder / "public.pgp"
    with open(os.open(secret, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600), "wb") as file:
        file.write(run("gpg", "--batch", "--export-secret-keys", fingerprint, env=environment).stdout)
    public.write_bytes(run("gpg", "--batch", "--export", fingerprint, env=environment).stdout)
    run("gpgconf", "--kill", "gpg-agent", env=environment)
    return secret, fingerprint, public, home
