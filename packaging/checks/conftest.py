"""What the release checks share: the release folder under check, what it
should hold by its own source archive (its version, table of targets,
behaviour table, packaging and docs), read as an attacker's, and the
helpers that unpack its archives and run its programs. What comes in the
download runs only confined (packaging/checks/confine.py); what the checks
trust, the release key and the commands users are given, is this checkout's.
Every key a check signs with is one it makes.

    pytest-3 packaging/checks/test_debs.py -k 'program and i386' --release DIR
"""
import contextlib
import fcntl
import functools
import json
import os
import pathlib
import posixpath
import re
import shutil
import stat
import subprocess
import tarfile
import tempfile
import zipfile

import pytest

TOP = pathlib.Path(__file__).resolve().parents[2]
import confine  # noqa: E402
import fields  # noqa: E402

UNPACKED = 1 << 30  # what an archive of the release may hold, unpacked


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


def confined(argv, box=None, **options):
    """ARGV run as what comes in the download runs, in a container of its
    own or in BOX's (packaging/checks/confine.py's run, its options); the
    limit it was stopped at, if any, ends its errors."""
    as_root("what the release holds runs confined")
    for source in options.get("ro", []):  # (what is shown it, it reads as nobody's)
        if os.path.isdir(source.split(":")[0]):
            os.chmod(source.split(":")[0], 0o755)
    if box is None:
        with confine.box() as box:
            return confined(argv, box, **options)
    result = confine.run(box, argv, **options)
    result.stderr += (result.limit or "").encode()
    return result


def program(root, *argv, **options):
    """A program in a root file system as its own / (a foreign one under
    qemu, which binfmt_misc names)."""
    return confined(argv, root=root, **options)


@contextlib.contextmanager
def system(root):
    """A container of a Debian system (a root: build/systems' are never
    written), offline, so with no source of Debian's; admin in it."""
    with confine.box() as box:
        result = confined(["sh", "-c", "rm -f /etc/apt/sources.list /etc/apt/sources.list.d/*"], box, root=root,
                          admin=True)
        assert result.returncode == 0, result.stderr.decode()
        yield box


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


def small(path):
    """The text of a small file (a record, an SBOM, a list) of the release or of what it unpacked, read as no link
    and refused over fields.LARGEST."""
    path = pathlib.Path(path)
    return fields.read(os.open(path.parent, os.O_RDONLY | os.O_DIRECTORY), path.name)


def members(archive):
    """(NAME, KIND, SIZE, LINK) of each member of a tar or zip archive (a file
    object), KIND one of dir, file, link or what else it is."""
    if zipfile.is_zipfile(archive):
        archive.seek(0)
        with zipfile.ZipFile(archive) as zip:
            for info in zip.infolist():
                mode = info.external_attr >> 16
                kind = "dir" if info.is_dir() else "file" if not mode or stat.S_ISREG(mode) else "special"
                yield info.filename.rstrip("/"), kind, info.file_size, None
        return
    archive.seek(0)
    with tarfile.open(fileobj=archive) as tar:
        for info in tar:
            kind = "dir" if info.isdir() else "file" if info.isreg() else "link" if info.issym() else \
                "a hard link" if info.islnk() else "special"
            yield info.name, kind, info.size, info.linkname if info.issym() else None


def unpack(archive, into, largest=UNPACKED):
    """Unpacks a tar or zip archive (a path, or a file object) into INTO, as
    an attacker's: nothing is written before every member is known to be a
    folder, a regular file, or a link that stays in the folder, none below a
    link, none absolute nor with a .. part, all of them at most LARGEST bytes.
    Files are the owner's, mode 644 or 755."""
    with contextlib.ExitStack() as stack:
        if not hasattr(archive, "read"):
            archive = stack.enter_context(open(archive, "rb"))
        listed, links, total = [], set(), 0
        for name, kind, size, link in members(archive):
            parts = pathlib.PurePosixPath(name).parts
            where = f"{getattr(archive, 'name', 'the archive')}: {fields.shown(name)}"
            assert name and not name.startswith("/") and ".." not in parts and "\0" not in name, f"{where}: a name out of it"
            assert kind in ("dir", "file", "link"), f"{where}: {kind if kind != 'special' else 'a device or FIFO'}"
            assert not any(posixpath.join(*parts[:i]) in links for i in range(1, len(parts))), f"{where}: below a link"
            if kind == "link":
                target = posixpath.normpath(posixpath.join(posixpath.dirname(name), link))
                assert not link.startswith("/") and not target.startswith(".."), f"{where}: a link out of it"
                links.add(posixpath.normpath(name))
            total += size
            assert total <= largest, f"{where}: over {largest >> 20} MiB unpacked"
            listed.append((posixpath.normpath(name), kind, link))
        into = pathlib.Path(into)
        into.mkdir(parents=True, exist_ok=True)
        into.chmod(0o755)
        opened = zipfile.ZipFile(archive) if zipfile.is_zipfile(archive) else archive.seek(0) or tarfile.open(fileobj=archive)
        with opened:
            data = opened.open if isinstance(opened, zipfile.ZipFile) else opened.extractfile
            for (name, kind, link), info in zip(listed, opened.infolist() if isinstance(opened, zipfile.ZipFile)
                                                else opened.getmembers()):
                path = into / name
                path.parent.mkdir(parents=True, exist_ok=True)
                if kind == "dir":
                    path.mkdir(exist_ok=True)
                elif kind == "link":
                    path.symlink_to(link)
                else:
                    mode = getattr(info, "mode", info.external_attr >> 16 if hasattr(info, "external_attr") else 0)
                    with data(info) as source, open(path, "xb") as copy:
                        shutil.copyfileobj(source, copy)
                    path.chmod(0o755 if mode & 0o111 else 0o644)
    return into


def unpacked_deb(deb, into):
    """A Debian package's files, unpacked as any archive of the release is (dpkg-deb gives its tar)."""
    with tempfile.TemporaryFile(dir=into.parent) as tar:
        result = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        copied = 0
        for block in iter(lambda: result.stdout.read(1 << 20), b""):
            copied += len(block)
            if copied > UNPACKED:
                result.kill()
                pytest.fail(f"{deb.name} holds over {UNPACKED >> 20} MiB", pytrace=False)
            tar.write(block)
        assert result.wait() == 0, result.stderr.read().decode()
        return unpack(tar, into)


def checked_targets(rows):
    """The release's table of targets, each field that the checks use held
    to its format, or to our own table's words."""
    formats = {"arch": fields.table("arch"), "static": fields.Known({"yes", "no"}), "archive": fields.NAME,
               "suite": fields.suites(), "image": fields.Known(fields.suites() | {"-"}),
               "oci": re.compile(r"-|[a-z0-9]+(/v[0-9]+)?"), "triplet": re.compile(r"[a-z0-9_]+(-[a-z0-9_]+){1,3}"),
               "machine": re.compile(r"[A-Za-z0-9 /().-]{1,40}"), "qemu": re.compile(r"[a-z0-9_]+"),
               "systems": re.compile(rf"-|(?:(?:{'|'.join(sorted(fields.suites()))}):(?:repository|file|refused) ?)+")}
    for row in rows:
        for column, format in formats.items():
            fields.checked(row.get(column), format, f"linux/targets.txt, {column}")
    return rows


class Release:
    """A release folder, and what it should hold by its own source archive."""

    def __init__(self, folder, work):
        self.folder = folder = pathlib.Path(folder).resolve()
        if not folder.is_dir():
            raise pytest.UsageError(f"no release folder {folder}: packaging/build makes it")
        self.work = pathlib.Path(work)
        self.descriptor = descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        # Every file of it read as its name says, and as no link.
        odd = [f"{fields.shown(name)} ({fields.kind(descriptor, name)})" for name in os.listdir(descriptor)
               if not fields.NAME.fullmatch(name) or fields.kind(descriptor, name)]
        archives = [name for name in os.listdir(descriptor) if re.fullmatch(r"hello-\d+\.\d+\.\d+\.tar\.gz", name)]
        if odd or len(archives) != 1:
            raise pytest.UsageError(f"{folder} holds {len(archives)} source archives hello-VERSION.tar.gz, not one, "
                                    f"or what no release holds: {', '.join(odd) or 'nothing'}")
        self.sources = folder / archives[0]
        # git archive's: the commit in a pax header, and its time on every entry; read, not unpacked.
        with tarfile.open(fileobj=os.fdopen(fields.opened(descriptor, archives[0]), "rb")) as tar:
            self.commit, self.time = tar.pax_headers.get("comment", ""), tar.next().mtime
            top = archives[0][:-len(".tar.gz")]
            read = {name: tar.extractfile(f"{top}/{name}").read(fields.LARGEST).decode()
                    for name in ("VERSION", "linux/targets.txt", "packaging/debian/changelog")}
        (self.work / "targets.txt").write_text(read["linux/targets.txt"])
        try:
            self.targets = checked_targets(table(self.work / "targets.txt"))
        except fields.Refused as refused:
            raise pytest.UsageError(f"{self.sources.name}: {refused}") from None
        self.version = text(TOP / "tools/version", "-", input=read["VERSION"].encode()).strip()
        self.debian_version = text("dpkg-parsechangelog", "-l-", "-S", "Version",
                                   input=read["packaging/debian/changelog"].encode()).strip()
        fields.checked(self.debian_version, fields.VERSION, "packaging/debian/changelog's version")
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

    @functools.cached_property
    def tree(self):
        """The source archive, unpacked (once a check asks for it)."""
        return unpack(self.sources, self.work / "tree") / self.sources.name[:-len(".tar.gz")]

    @property
    def debian(self):
        return self.tree / "packaging/debian"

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
        """The Debian systems that our table names for the release's architectures: (suite, arch, how)."""
        return [(system.split(":")[0], row["arch"], system.split(":")[1]) for row in table(TOP / "linux/targets.txt")
                if row["systems"] != "-" and row["arch"] in self.debs for system in row["systems"].split()]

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


def readme_key(readme):
    match = re.search(r"^Release key: ([0-9A-F]{40})$", pathlib.Path(readme).read_text(), re.M)
    return match and match.group(1)


@pytest.fixture(scope="session")
def release_key(release, pytestconfig):
    """The primary fingerprint that the users' commands compare with: given,
    or our README's, never the download's."""
    signed_only(release)
    key = pytestconfig.getoption("--fingerprint") or readme_key(TOP / "README.md")
    if not key:
        pytest.fail("this checkout's README names no release key: give its fingerprint with --fingerprint",
                    pytrace=False)
    return key.upper()


def assert_runs_as(release, result, situation, what, crlf=False):
    """A run that wrote and ended as the release's behaviour table says."""
    out, err, ending, where = release.behaviour(situation, crlf)
    got = f"exited {result.returncode}" if result.returncode >= 0 else f"killed by signal {-result.returncode}"
    stdout = result.stdout or b""  # (none where it went to a device)
    assert (stdout, result.stderr, got) == (out, err, ending), \
        f"{where}: {what} wrote {shown(stdout)}, {shown(result.stderr)} on standard error, and {got}"


def assert_reports_full(release, run, what, crlf=False):
    """On a full device, the program (RUN, given its standard output) says so as the table says."""
    with open("/dev/full", "wb") as full:
        result = run(stdout=full)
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
def debian_system(release):
    """A Debian system of our table, made once into build/systems
    (packaging/checks/systems, which CI runs early), never written: each check
    runs in a container of its own over it."""
    def made(suite, arch):
        as_root("Debian systems are made as root")
        name = f"{suite}-{arch}"
        result = run(TOP / "packaging/checks/systems", name)
        assert result.returncode == 0, f"the Debian system {name} could not be made: {result.stderr.decode()}"
        return TOP / "build/systems" / name
    return made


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
    """lintian --pedantic, confined, reports nothing, and overrides only what
    the override files say (one that is not used, it reports itself)."""
    needs("lintian")
    result = confined(["lintian", "--pedantic", "--display-info", "--display-experimental", "--show-overrides",
                       "--fail-on", "none", *(f"/in/{path.name}" for path in files)], tools=True,
                      ro=[f"{release.folder}:/in"], env={"HOME": "/tmp", "TMPDIR": "/tmp"})
    assert result.returncode == 0, f"lintian could not check {files}: {result.stderr.decode()}"
    tags = [match.groups() for line in result.stdout.decode().splitlines()
            if (match := re.match(r"([EWIPXO]): (\S+?)(?: \S+)?: (\S+) ?(.*)", line))]
    reported = [f"{level}: {package}: {tag} {rest}" for level, package, tag, rest in tags if level != "O"]
    assert not reported, "lintian reports:\n" + fields.shown("\n".join(reported), 10000)
    allowed = overrides(release.debian)
    stray = [f"{package}: {tag}" for level, package, tag, _ in tags if level == "O" and tag not in allowed.get(package, set())]
    assert not stray, "lintian overrides tags that no override file of the release names: " + ", ".join(stray)


PODMAN = """[storage]
driver = "vfs"
graphroot = "/podman/storage"
runroot = "/podman/run"
"""


@contextlib.contextmanager
def containers():
    """A container (packaging/checks/confine.py) whose podman and skopeo have a
    store of their own and our configuration (packaging/checks/podman.conf):
    the images run in it, so with no network."""
    needs("podman", "crun", "skopeo", "jq")
    with confine.box() as box:
        (box / "conf").mkdir()
        (box / "conf/storage.conf").write_text(PODMAN)
        shutil.copy(TOP / "packaging/checks/podman.conf", box / "conf")
        yield box


def podman(box, *argv, ro=(), **options):
    """A podman or skopeo command in CONTAINERS' container."""
    environment = {"CONTAINERS_CONF": "/conf/podman.conf", "CONTAINERS_STORAGE_CONF": "/conf/storage.conf",
                   "TMPDIR": "/tmp", "HOME": "/tmp"}
    return confined(argv, box, tools=True, admin=True, env=environment, ro=[f"{box}/conf:/conf", *ro], **options)


@pytest.fixture(scope="module")
def layout(release, tmp_path_factory):
    """The container image archive, unpacked."""
    return unpack(release / release.image, tmp_path_factory.mktemp("oci"))


def blob(layout, digest):
    return json.loads(fields.read(os.open(layout / "blobs/sha256", os.O_RDONLY | os.O_DIRECTORY),
                                  fields.checked(digest.split(":", 1)[-1], fields.SHA256, "a digest")))


def platform_of(descriptor):
    platform = descriptor["platform"]
    return platform["architecture"] + (f"/{platform['variant']}" if platform.get("variant") else "")


@pytest.fixture(scope="module")
def index(release, layout):
    """The image index that the layout names hello:VERSION."""
    named = [m for m in json.loads(fields.read(os.open(layout, os.O_RDONLY | os.O_DIRECTORY), "index.json"))["manifests"]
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
    layer = fields.checked(manifest["layers"][0]["digest"].split(":", 1)[-1], fields.SHA256, "a layer's digest")
    return found[0], manifest, blob(layout, manifest["config"]["digest"]), \
        unpack(layout / "blobs/sha256" / layer, tmp_path / "layer")


def make_key(folder, who, *options, expires="1d"):
    """An OpenPGP key of the check's own, its secret and public keys as
    files in FOLDER, made with gpg's OPTIONS (--faked-system-time, say) to
    expire as gpg's EXPIRES says: (secret file, fingerprint, public file,
    its keyring). The keyring's path is short: gpg-agent's socket, which a
    socket's 107 characters must hold, is there."""
    needs("gpg", "gpg-agent")
    # (The secret's folder and file are the owner's alone from the start.)
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    folder.chmod(0o700)
    home = pathlib.Path(tempfile.mkdtemp(prefix="g"))
    environment = {"GNUPGHOME": str(home), "PATH": "/usr/bin:/bin"}
    text("gpg", "--batch", "--quiet", *options, "--passphrase", "", "--quick-gen-key", who, "ed25519", "sign", expires,
         env=environment)
    fingerprint = next(line.split(":")[9] for line in text("gpg", "--batch", "--with-colons", "--list-secret-keys",
                                                          env=environment).splitlines() if line.startswith("fpr:"))
    secret, public = folder / "secret.pgp", folder / "public.pgp"
    with open(os.open(secret, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600), "wb") as file:
        file.write(run("gpg", "--batch", "--export-secret-keys", fingerprint, env=environment).stdout)
    public.write_bytes(run("gpg", "--batch", "--export", fingerprint, env=environment).stdout)
    run("gpgconf", "--kill", "gpg-agent", env=environment)
    return secret, fingerprint, public, home
