"""The commands that the README and doc/verifying.md give users, each block
marked `<!-- checked: NAME -->`, this checkout's (the release's own are
held to them, and never run), pasted as a person pastes them: fed line by
line to a shell that goes on after a failed line, confined, in Debian 12
(gpgv) and 13 (sqv) systems with sudo. Each ends with a line saying it
passed, for the release; or that it failed, and why, having changed nothing,
for forged copies of it (a file changed or renamed, SHA256SUMS signed by
another key that the keyring holds too, a revoked or expired key, as the
docs' table of revocations says each tool takes them), whatever FILE's name
holds; the apt commands that fail once they have changed something (an
index signed by another key, a truncated InRelease, an address out of
reach) remove again what they added, and apt updates; the remove command
ends saying so only where nothing is left, from any state; the upgrade goes
from the release before to this one, each install naming the version."""
import contextlib
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import tempfile

import pytest

import confine
import fields
from conftest import TOP, confined, containers, corrupted_copy, make_key, needs, podman, run, system, text, unpack

KINDS = ["download", "apt, add", "apt, upgrade", "apt, remove", "archive, install", "archive, remove", "authenticode",
         "image, load", "image, platform", "image, remove"]
DOWNLOAD = ["SHA256SUMS", "SHA256SUMS.asc", "hello-archive-keyring.pgp"]
REPOSITORY = ["Packages", "Release", "InRelease", "Release.gpg"]
ADDED = ["/etc/apt/keyrings/hello-archive-keyring.pgp", "/etc/apt/sources.list.d/hello.list", "/usr/bin/hello-greeting"]


def blocks(tree):
    """{name: [commands]}: every marked block of a tree's docs."""
    found = {}
    for doc in ("README.md", "doc/verifying.md"):
        for name, body in re.findall(r"^<!-- checked: (.*?) -->\n```sh\n(.*?)^```$", (tree / doc).read_text(),
                                     re.M | re.S):
            found.setdefault(name, []).append(body)
    return found


def block(name, **words):
    """Our one block of that name, its words (FILE, URL, ...) in place."""
    found = blocks(TOP).get(name, [])
    assert len(found) == 1, f"the docs give {len(found)} blocks of commands for {name}, not one"
    return put(found[0], **words)


def put(body, **words):
    for word, value in words.items():
        body = re.sub(rf"\b{re.escape(word)}\b", lambda _: value, body)
    return body


def test_docs_mark_every_kind_of_command():
    assert sorted(blocks(TOP)) == sorted(KINDS)


def test_the_release_gives_the_commands_that_we_check(release):
    """What a user of the release reads is what these checks run."""
    theirs, ours = blocks(release.tree), blocks(TOP)
    differing = sorted(name for name in set(theirs) | set(ours) if theirs.get(name) != ours.get(name))
    assert not differing, f"the release's docs give other commands than this checkout's for: {', '.join(differing)}"


def said_and_last(result):
    said = confine.shown(result.stdout + result.stderr)
    return said, (said.strip().splitlines() or [""])[-1], result.returncode


def pasted(commands, box=None, **options):
    """The commands fed to bash on its standard input, as a paste gives them
    to a shell (each line runs whether the one before failed or not),
    confined. What it wrote, its last line and bash's status."""
    return said_and_last(confined(["bash"], box, stdin=commands.encode(), tools=True, stderr=subprocess.STDOUT,
                                  **options))


@contextlib.contextmanager
def download(root, folder, names):
    """A container of a Debian system with a download folder, /tmp/download,
    of the files named from FOLDER; in it, paste(COMMANDS, RO) pastes them
    there (RO: folders shown it, as confine.py's) and gives what they wrote,
    its last line, bash's status and what of ADDED is there."""
    staged = pathlib.Path(tempfile.mkdtemp(dir=folder.parent))
    for name in names:
        if (folder / name).exists():
            shutil.copy(folder / name, staged)
    with system(root) as box:
        copied = confined(["cp", "-R", "/in/download", "/tmp/download"], box, admin=True, ro=[f"{staged}:/in/download"])
        shutil.rmtree(staged)
        assert copied.returncode == 0, copied.stderr.decode()

        def paste(commands, ro=()):
            said = said_and_last(confined(["bash"], box, admin=True, stdin=f"cd /tmp/download\n{commands}".encode(),
                                          stderr=subprocess.STDOUT, ro=ro))
            found = confined(["sh", "-c", f"for path in {' '.join(ADDED)}; do [ ! -e $path ] || echo $path; done; "
                              "dpkg-query -W -f '${db:Status-Abbrev}' hello-greeting 2>/dev/null | grep -q ^ii && "
                              "echo the package; :"], box, admin=True)
            return (*said, found.stdout.decode().split("\n")[:-1])
        yield paste


def copy_of(release, folder):
    folder.mkdir()
    for path in release.folder.iterdir():
        shutil.copy(path, folder)
    return folder


def gpg(key, *argv, **options):
    return text("gpg", "--batch", "--quiet", *argv, env={"GNUPGHOME": str(key[3]), "PATH": "/usr/bin:/bin"}, **options)


def resign(folder, key, *options):
    """SHA256SUMS signed by the check's own KEY instead (gpg's OPTIONS, a faked time, say)."""
    gpg(key, *options, "--yes", "--armor", "--detach-sign", "--output", folder / "SHA256SUMS.asc", folder / "SHA256SUMS")
    return folder


def revoked(key, reason, when):
    """KEY revoked, for the reason that gpg's menu numbers (1 compromised, 2 superseded), as of WHEN: the releaser's
    command, doc/releasing.md's."""
    answers = f"y\n{reason}\nrevoked by the release check\n\ny\n".encode()
    subprocess.run(["gpg", "--no-tty", "--yes", "--faked-system-time", when, "--command-fd", "0", "--status-fd", "2",
                    "--pinentry-mode", "loopback", "--passphrase", "", "--output", key[3] / "revocation.asc",
                    "--gen-revoke", key[1]], input=answers, env={"GNUPGHOME": str(key[3]), "PATH": "/usr/bin:/bin"},
                   capture_output=True, check=True)
    gpg(key, "--faked-system-time", when, "--import", key[3] / "revocation.asc")
    return key


# The keys that sign a copy of the release, in the cases of the docs' table of revocations: made to expire so, and
# used, and revoked for a reason (gpg's menu's), at these times (a signature's date is the signer's).
STATES = {"revoked as compromised": ("20260101T000000", "2y", "20260201T000000", "1", "20260301T000000"),
          "revoked as superseded, and it signed before": ("20260101T000000", "2y", "20260201T000000", "2",
                                                          "20260301T000000"),
          "revoked as superseded, and it signed after": ("20260101T000000", "2y", "20260401T000000", "2",
                                                         "20260301T000000"),
          "expired, and it signed before": ("20200101T000000", "1d", "20200101T010000", None, None)}


@pytest.fixture(scope="module")
def copies(release, release_key, tmp_path_factory):
    """{case: (folder, the fingerprint that the commands are given)}"""
    needs("gpg", "gpg-agent")
    top = tmp_path_factory.mktemp("copies")
    found = {"the release": (release.folder, release_key)}
    # Forged: a file changed, SHA256SUMS made again, the forger's key beside the release's.
    forger = make_key(top / "forger", "a forger <forger@hello.invalid>")
    forged = copy_of(release, top / "forged")
    corrupted_copy(release.sources, forged / release.sources.name)
    listed = [name for _, name in fields.sums(fields.read(release.descriptor, "SHA256SUMS"))]
    (forged / "SHA256SUMS").write_text(text("sha256sum", *listed, cwd=forged))
    with open(resign(forged, forger) / release.keyring.name, "ab") as keyring:
        keyring.write(forger[2].read_bytes())
    found["forged"] = (forged, release_key)
    for number, (state, (made, lasts, signed, reason, revoked_at)) in enumerate(STATES.items()):
        key = make_key(top / f"key-{number}", f"key {number} <key-{number}@hello.invalid>", "--faked-system-time", made,
                       expires=lasts)
        folder = resign(copy_of(release, top / f"copy-{number}"), key, "--faked-system-time", signed)
        if reason:
            revoked(key, reason, revoked_at)
        (folder / release.keyring.name).write_bytes(run("gpg", "--batch", "--export", key[1],
                                                        env={"GNUPGHOME": str(key[3])}).stdout)
        found[state] = (folder, key[1])
    return found


@pytest.fixture(scope="module")
def failing(release, release_key, tmp_path_factory):
    """Copies of the release whose repository fails once the key is added: {case: (folder, URL)}."""
    top = tmp_path_factory.mktemp("failing")
    index = copy_of(release, top / "forged index")
    forger = make_key(top / "forger", "a forger <forger@hello.invalid>")
    for name, how in (("InRelease", "--clearsign"), ("Release.gpg", "--detach-sign")):
        gpg(forger, "--yes", "--armor", how, "--output", index / name, index / "Release")
    truncated = copy_of(release, top / "truncated")
    data = (truncated / "InRelease").read_bytes()
    (truncated / "InRelease").write_bytes(data[:len(data) // 2])
    return {"an index signed by another key": (index, "file:/tmp/download"),
            "a truncated InRelease": (truncated, "file:/tmp/download"),
            "an address out of reach": (release.folder, "http://192.0.2.1/hello/")}


SQV = {}


def system_with(release, debian_system, tool):
    """A system of this machine's architecture that our table names and that
    checks signatures with the tool (sqv: Debian 13's, gpgv: 12's)."""
    for suite, arch, how in release.systems():
        if arch == release.native and how != "refused":
            root = debian_system(suite, arch)
            if suite not in SQV:
                SQV[suite] = os.path.lexists(root / "usr/bin/sqv")
            if SQV[suite] == (tool == "sqv"):
                return suite, root
    pytest.fail(f"no Debian system of the table checks signatures with {tool}", pytrace=False)


def revocations():
    """The docs' table: {case: {tool: refused or taken}}."""
    rows = re.findall(r"^\| (.+?) \| (refused|taken) \| (refused|taken) \|$", (TOP / "doc/verifying.md").read_text(), re.M)
    return {case.replace("`", ""): {"gpgv": gpgv, "sqv": sqv} for case, gpgv, sqv in rows}


# FILE's name, and what the check must say of it: it checks the file named, or fails naming it and why.
NAMES = {"as downloaded": ("{}", "{}: OK"), "with ./ before": ("./{}", "./{}: OK"),
         "with an escape sequence": ("{}\\x2e", "SHA256SUMS lists no file named {}\\x2e"),
         "with a leading -": ("-{}", "SHA256SUMS lists no file named -{}"),
         "with a space": ("{} ", "SHA256SUMS lists no file named {} ")}


@pytest.mark.parametrize("tool", ["gpgv", "sqv"])
@pytest.mark.parametrize("case", [*NAMES, "missing", "under another name", "changed", "forged", *STATES])
@pytest.mark.xdist_group("users")
def test_download_check_takes_the_file_and_refuses_anything_else(release, debian_system, copies, tmp_path, tool, case):
    suite, root = system_with(release, debian_system, tool)
    file = release.sources.name
    folder, key = copies.get(case, copies["the release"])
    if case in ("missing", "under another name", "changed"):
        folder = tmp_path
        for name in DOWNLOAD:
            shutil.copy(release / name, tmp_path)
        if case == "under another name":
            shutil.copy(release / file, tmp_path / f"{file}.1")
        elif case == "changed":
            corrupted_copy(release / file, tmp_path / file)
    named, said_of = NAMES.get(case, ("{}", None))
    with download(root, folder, [*DOWNLOAD, file, f"{file}.1"]) as paste:
        said, last, status, _ = paste(block("download", FINGERPRINT=key, FILE=shlex.quote(named.format(file))))
    signer = re.search(r"^SHA256SUMS is signed by: (.*); the release key is: (.*)$", said, re.M)
    assert signer and signer.group(2) == key, f"in Debian {suite}, it does not say which key signed and which is wanted: {said}"
    taken = said_of and said_of.endswith(": OK") or revocations().get(case, {}).get(tool) == "taken"
    if taken:
        assert (last, status) == ((said_of or "{}: OK").format(file), 0), f"in Debian {suite}, it refused {case}: {said}"
        return
    why = {"missing": "there is no file", "under another name": "there is no file", "changed": "was changed",
           "forged": "signed by another key", "revoked as compromised": "revoked", "expired, and it signed before":
           "expired"}.get(case, "revoked" if case.startswith("revoked") else said_of and said_of.format(file))
    assert last.startswith("FAILED") and why in last and last.endswith("nothing was changed") and status != 0, \
        f"in Debian {suite}, it took {case}, or did not say why ({why}): {said}"


def test_the_docs_table_of_revocations_has_each_case():
    assert sorted(revocations()) == sorted(STATES)


@pytest.mark.parametrize("tool", ["gpgv", "sqv"])
@pytest.mark.parametrize("case", ["the release", "forged", "revoked as compromised"])
@pytest.mark.xdist_group("users")
def test_apt_commands_add_and_remove_the_repository_or_change_nothing(release, debian_system, copies, tool, case):
    suite, root = system_with(release, debian_system, tool)
    folder, key = copies[case]
    files = [*DOWNLOAD, *REPOSITORY, release.debs[release.native]]
    check = block("download", FINGERPRINT=key, FILE=release.sources.name) + "\n"
    with download(root, folder, files) as paste:
        said, last, status, added = paste(check + block("apt, add", FINGERPRINT=key, URL="file:/tmp/download"))
        if case != "the release":
            assert last.startswith("FAILED") and last.endswith("nothing was changed") and status and not added, \
                f"in Debian {suite}, the {case} repository: {said}\nadded: {added}"
            return
        assert (last, status, added) == (f"hello-greeting {release.debian_version} is installed", 0, [*ADDED, "the package"]), \
            f"in Debian {suite}: {said}"
        said, last, _, _ = paste("hello-greeting")
        assert f"{last}\n".encode() == release.behaviour("pipe")[0], said
        said, last, status, added = paste(block("apt, remove"))
        assert (last, status, added) == ("hello-greeting, its repository and its key are removed", 0, []), \
            f"in Debian {suite}: {said}"


@pytest.mark.parametrize("tool", ["gpgv", "sqv"])
@pytest.mark.parametrize("case", ["an index signed by another key", "a truncated InRelease", "an address out of reach"])
@pytest.mark.xdist_group("users")
def test_an_add_that_fails_once_it_changed_something_leaves_nothing(release, release_key, debian_system, failing, tool,
                                                                   case):
    """And apt updates again, and the remove command, after it, ends saying so."""
    suite, root = system_with(release, debian_system, tool)
    folder, url = failing[case]
    check = block("download", FINGERPRINT=release_key, FILE=release.sources.name) + "\n"
    with download(root, folder, [*DOWNLOAD, *REPOSITORY, release.debs[release.native], release.sources.name]) as paste:
        said, last, status, added = paste(check + block("apt, add", FINGERPRINT=release_key, URL=url))
        assert last.startswith("FAILED: the key and the repository removed again") and \
            last.endswith("nothing of it is left") and status and not added, f"in Debian {suite}, {case}: {said}"
        _, _, updated, _ = paste("apt-get update -q")
        assert updated == 0, f"in Debian {suite}, apt-get update fails after {case}"
        said, last, status, added = paste(block("apt, remove"))
        assert (last, status, added) == ("hello-greeting, its repository and its key are removed", 0, []), said


@pytest.mark.upgrade
@pytest.mark.parametrize("tool", ["gpgv", "sqv"])
@pytest.mark.xdist_group("users")
def test_apt_upgrade_takes_the_release_after_the_one_installed(release, previous, release_key, debian_system, tool):
    """A user of the release before, at the address where this one replaces it."""
    suite, root = system_with(release, debian_system, tool)
    files = [*DOWNLOAD, *REPOSITORY]
    check = block("download", FINGERPRINT=release_key, FILE="hello-archive-keyring.pgp") + "\n"
    with download(root, previous.folder, [*files, previous.debs[release.native]]) as paste:
        said, last, _, _ = paste(check + block("apt, add", FINGERPRINT=release_key, URL="file:/tmp/download"))
        assert last == f"hello-greeting {previous.debian_version} is installed", said
        with tempfile.TemporaryDirectory(dir=release.work) as newer:
            for name in [*files, release.debs[release.native]]:
                shutil.copy(release / name, newer)
            said, last, status, _ = paste("rm -f /tmp/download/* && cp /in/next/* /tmp/download/\n" + block("apt, upgrade"),
                                          ro=[f"{newer}:/in/next"])
        assert (last, status) == (f"hello-greeting {release.debian_version} is installed", 0), said


def test_archive_commands_install_and_remove_it_where_the_packages_cannot_go(release, debian_system):
    """On the release that refuses the packages (the table's refused
    system), the static archive of this machine's architecture."""
    refused = [(suite, arch) for suite, arch, how in release.systems() if how == "refused" and arch == release.native]
    assert refused and release.native in release.statics, "no refused system, or no static archive, to show it on"
    root = debian_system(*refused[0])
    archive = release.statics[release.native]
    with download(root, release.folder, [f"{archive}.tar.gz"]) as paste:
        said, last, _, _ = paste(block("archive, install", **{"hello-VERSION-ARCH": archive}))
        assert f"{last}\n".encode() == release.behaviour("pipe")[0], f"in Debian {refused[0][0]}: {said}"
        said, last, _, _ = paste(block("archive, remove") + "\n[ ! -e /usr/local/bin/hello ] || echo left")
        assert last == "hello is removed", said


@pytest.mark.parametrize("case", ["as downloaded", "twice in one folder", "changed"])
def test_authenticode_commands_take_the_signature_and_refuse_a_byte_changed(release, tmp_path, case):
    needs("osslsigncode", "unzip")
    if not (release / "hello-authenticode-ca.pem").exists():
        pytest.skip("hello.exe is not signed: the release carries no hello-authenticode-ca.pem")
    for name in ("hello-authenticode-ca.pem", f"{release.windows}.zip"):
        shutil.copy(release / name, tmp_path)
    commands = block("authenticode", **{"hello-VERSION-windows-x64": release.windows})
    if case == "changed":
        exe = unpack(tmp_path / f"{release.windows}.zip", tmp_path / "changed") / release.windows / "bin/hello.exe"
        corrupted_copy(exe, tmp_path / "hello.exe")
        with contextlib.suppress(FileNotFoundError):
            shutil.rmtree(tmp_path / "changed")
        # (The zip's program, changed: its folder unpacked, the program put back changed.)
        commands = commands.replace("unzip -o -q", f"unzip -o -q {release.windows}.zip && cp hello.exe "
                                    f"{release.windows}/bin/hello.exe && true")
    commands = f"cp -R /in/download /tmp/download && cd /tmp/download\n{commands}\n"
    said, last, _ = pasted(commands + (commands.split("\n", 1)[1] if case == "twice in one folder" else ""),
                           ro=[f"{tmp_path}:/in/download"])
    if case == "changed":
        assert last.startswith("FAILED"), said
    else:
        assert last == "Succeeded" and said.count("Succeeded") == (2 if case == "twice in one folder" else 1), said


def test_image_commands_run_each_platform_under_a_name_of_its_own_and_remove_them(release):
    """podman load gives this machine's platform as hello:VERSION, each other
    runs under a name of its own, and all of them go again."""
    archive = {"hello-VERSION-oci.tar": release.image, "VERSION": release.version}
    image = [f"{release / release.image}:/download/{release.image}"]

    def paste(commands):
        return said_and_last(podman(box, "bash", stdin=f"cd /download\n{commands}".encode(), ro=image,
                                    stderr=subprocess.STDOUT))[:2]
    with containers() as box:
        said, last = paste(block("image, load", **archive))
        assert f"{last}\n".encode() == release.behaviour("pipe")[0], said
        native = release.row(release.native)["oci"]
        for platform in sorted(set(release.images) - {native}):
            arch, _, variant = platform.partition("/")
            commands, = blocks(TOP)["image, platform"]
            if not variant:  # as the doc says: without --override-variant VARIANT and -VARIANT
                commands = commands.replace(" --override-variant VARIANT", "").replace("-VARIANT", "")
            said, last = paste(put(commands, **archive, PLATFORM=arch, VARIANT=variant))
            assert f"{last}\n".encode() == release.behaviour("pipe")[0], f"{platform}: {said}"
        tags = podman(box, "podman", "images", "--format", "{{.Repository}}:{{.Tag}}").stdout.decode().split()
        assert len(tags) == len(set(tags)) == len(release.images) and "<none>:<none>" not in tags, tags
        kept = podman(box, "podman", "image", "inspect", "--format", "{{.Architecture}}", f"hello:{release.version}")
        assert kept.stdout.decode().strip() == native.partition("/")[0], f"hello:{release.version} is no longer {native}'s"
        said, last = paste(block("image, remove"))
        left = podman(box, "podman", "images", "-q").stdout.decode().strip()
        assert last == "every hello image is removed" and not left, said
