"""The commands that the README and doc/verifying.md give users, each block
marked `<!-- checked: NAME -->`, this checkout's (the release's own are
held to them, and never run), pasted as a person pastes them: fed line by
line to a shell that goes on after a failed line, confined, in Debian 12
(gpgv) and 13 (sqv) systems with sudo. Each ends with a line saying it
passed, for the release; for a forged copy of it (a file changed, and
SHA256SUMS signed by another key that the keyring holds too) and for one
signed by a revoked or an expired key, with a line saying it failed, and
nothing added: no key, no repository, no package."""
import contextlib
import os
import pathlib
import re
import shutil
import subprocess
import tempfile

import pytest

import confine
import fields
from conftest import TOP, confined, containers, corrupted_copy, make_key, needs, podman, run, system, text, unpack

KINDS = ["download", "apt, add", "apt, remove", "archive, install", "archive, remove", "authenticode", "image, load",
         "image, platform", "image, remove"]
DOWNLOAD = ["SHA256SUMS", "SHA256SUMS.asc", "hello-archive-keyring.pgp"]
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
    return said, (said.strip().splitlines() or [""])[-1]


def pasted(commands, box=None, **options):
    """The commands fed to bash on its standard input, as a paste gives them
    to a shell (each line runs whether the one before failed or not),
    confined. What it wrote, and its last line."""
    return said_and_last(confined(["bash"], box, stdin=commands.encode(), tools=True, stderr=subprocess.STDOUT,
                                  **options))


@contextlib.contextmanager
def download(root, folder, names):
    """A container of a Debian system with a download folder, /tmp/download,
    of the files named from FOLDER; in it, paste(COMMANDS) pastes them there,
    and gives what they wrote, its last line, and what of ADDED is there."""
    staged = pathlib.Path(tempfile.mkdtemp(dir=folder.parent))
    for name in names:
        if (folder / name).exists():
            shutil.copy(folder / name, staged)
    with system(root) as box:
        copied = confined(["cp", "-R", "/in/download", "/tmp/download"], box, admin=True, ro=[f"{staged}:/in/download"])
        shutil.rmtree(staged)
        assert copied.returncode == 0, copied.stderr.decode()

        def paste(commands):
            said = said_and_last(confined(["bash"], box, admin=True, stdin=f"cd /tmp/download\n{commands}".encode(),
                                          stderr=subprocess.STDOUT))
            found = confined(["sh", "-c", f"for path in {' '.join(ADDED)}; do [ ! -e $path ] || echo $path; done; "
                              "dpkg-query -W -f '${db:Status-Abbrev}' hello-greeting 2>/dev/null | grep -q ^ii && "
                              "echo the package; :"], box, admin=True)
            return (*said, found.stdout.decode().split("\n")[:-1])
        yield paste


def in_download(root, folder, names, commands):
    with download(root, folder, names) as paste:
        return paste(commands)


def copy_of(release, folder):
    folder.mkdir()
    for path in release.folder.iterdir():
        shutil.copy(path, folder)
    return folder


def resign(folder, key, *options):
    """SHA256SUMS signed by the check's own KEY instead (gpg's OPTIONS, a faked time, say)."""
    environment = {"GNUPGHOME": str(key[3]), "PATH": "/usr/bin:/bin"}
    text("gpg", "--batch", "--quiet", *options, "--yes", "--armor", "--detach-sign", "--output", folder / "SHA256SUMS.asc",
         folder / "SHA256SUMS", env=environment)
    run("gpgconf", "--kill", "gpg-agent", env=environment)
    return folder


@pytest.fixture(scope="module")
def copies(release, release_key, tmp_path_factory):
    """{case: (folder, the fingerprint that the commands are given)}"""
    needs("gpg", "gpg-agent")
    top = tmp_path_factory.mktemp("copies")
    # Forged: a file changed, SHA256SUMS made again, the forger's key beside the release's.
    forger = make_key(top / "forger", "a forger <forger@hello.invalid>")
    forged = copy_of(release, top / "forged")
    corrupted_copy(release.sources, forged / release.sources.name)
    listed = [name for _, name in fields.sums(fields.read(release.descriptor, "SHA256SUMS"))]
    (forged / "SHA256SUMS").write_text(text("sha256sum", *listed, cwd=forged))
    with open(resign(forged, forger) / release.keyring.name, "ab") as keyring:
        keyring.write(forger[2].read_bytes())
    # Revoked after it signed: its revocation (which gpg keeps with a colon in front) in the keyring.
    revoked = make_key(top / "revoked", "revoked <revoked@hello.invalid>")
    folder = resign(copy_of(release, top / "revoked-copy"), revoked)
    environment = {"GNUPGHOME": str(revoked[3]), "PATH": "/usr/bin:/bin"}
    certificate = next((revoked[3] / "openpgp-revocs.d").iterdir()).read_bytes().replace(b"\n:-----", b"\n-----")
    text("gpg", "--batch", "--quiet", "--import", input=certificate, env=environment)
    (folder / release.keyring.name).write_bytes(run("gpg", "--batch", "--export", revoked[1], env=environment).stdout)
    # Expired: made and used in 2020, for a day.
    past = ["--faked-system-time", "20200101T000000"]
    expired = make_key(top / "expired", "expired <expired@hello.invalid>", *past)
    shutil.copy(expired[2], resign(copy_of(release, top / "expired-copy"), expired, *past) / release.keyring.name)
    return {"the release": (release.folder, release_key), "forged": (forged, release_key),
            "revoked": (folder, revoked[1]), "expired": (top / "expired-copy", expired[1])}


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


@pytest.mark.parametrize("tool", ["gpgv", "sqv"])
@pytest.mark.parametrize("case", ["as downloaded", "missing", "under another name", "changed", "forged", "revoked",
                                  "expired"])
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
    said, last, _ = in_download(root, folder, [*DOWNLOAD, file, f"{file}.1"],
                                block("download", FINGERPRINT=key, FILE=file))
    signer = re.search(r"^SHA256SUMS is signed by: (.*); the release key is: (.*)$", said, re.M)
    assert signer and signer.group(2) == key, f"in Debian {suite}, it does not say which key signed and which is wanted: {said}"
    # (sqv takes a signature that the key made before it expired, as OpenPGP
    # has it; gpgv says EXPKEYSIG, and the check refuses it.)
    if case == "as downloaded" or (case, tool) == ("expired", "sqv"):
        assert last == f"{file}: OK", f"in Debian {suite}, it refused {file} {case}: {said}"
    else:
        assert last.startswith("FAILED"), f"in Debian {suite}, it took {file} {case}: {said}"


@pytest.mark.parametrize("tool", ["gpgv", "sqv"])
@pytest.mark.parametrize("case", ["the release", "forged", "revoked"])
@pytest.mark.xdist_group("users")
def test_apt_commands_add_and_remove_the_repository_or_change_nothing(release, debian_system, copies, tool, case):
    suite, root = system_with(release, debian_system, tool)
    folder, key = copies[case]
    files = [*DOWNLOAD, "Packages", "Release", "InRelease", "Release.gpg", release.debs[release.native]]
    commands = block("apt, add", FINGERPRINT=key, URL="file:/tmp/download")
    if case != "the release":
        said, last, added = in_download(root, folder, files, commands)
        assert last.startswith("FAILED") and last.endswith("nothing was changed") and not added, \
            f"in Debian {suite}, the {case} repository: {said}\nadded: {added}"
        return
    with download(root, folder, files) as paste:
        said, last, added = paste(commands)
        assert last == "hello-greeting is installed from the release repository" and added == [*ADDED, "the package"], \
            f"in Debian {suite}: {said}"
        said, last, _ = paste("hello-greeting")
        assert f"{last}\n".encode() == release.behaviour("pipe")[0], said
        said, last, added = paste(block("apt, remove"))
        assert last == "hello-greeting, its repository and its key are removed" and not added, f"in Debian {suite}: {said}"


def test_archive_commands_install_and_remove_it_where_the_packages_cannot_go(release, debian_system):
    """On the release that refuses the packages (the table's refused
    system), the static archive of this machine's architecture."""
    refused = [(suite, arch) for suite, arch, how in release.systems() if how == "refused" and arch == release.native]
    assert refused and release.native in release.statics, "no refused system, or no static archive, to show it on"
    root = debian_system(*refused[0])
    archive = release.statics[release.native]
    with download(root, release.folder, [f"{archive}.tar.gz"]) as paste:
        said, last, _ = paste(block("archive, install", **{"hello-VERSION-ARCH": archive}))
        assert f"{last}\n".encode() == release.behaviour("pipe")[0], f"in Debian {refused[0][0]}: {said}"
        said, last, _ = paste(block("archive, remove") + "\n[ ! -e /usr/local/bin/hello ] || echo left")
        assert last == "hello is removed", said


@pytest.mark.parametrize("case", ["as downloaded", "changed"])
def test_authenticode_commands_take_the_signature_and_refuse_a_byte_changed(release, tmp_path, case):
    needs("osslsigncode", "unzip")
    if not (release / "hello-authenticode-ca.pem").exists():
        pytest.skip("hello.exe is not signed: the release carries no hello-authenticode-ca.pem")
    for name in ("hello-authenticode-ca.pem", f"{release.windows}.zip"):
        shutil.copy(release / name, tmp_path)
    commands = block("authenticode", **{"hello-VERSION-windows-x64": release.windows})
    if case == "changed":
        exe = unpack(tmp_path / f"{release.windows}.zip", tmp_path) / release.windows / "bin/hello.exe"
        corrupted_copy(exe, tmp_path / "changed.exe").replace(exe)
        commands = commands.replace("unzip -q", "true")
    said, last = pasted(f"cp -R /in/download /tmp/download && cd /tmp/download\n{commands}",
                        ro=[f"{tmp_path}:/in/download"])
    assert last == "Succeeded" if case == "as downloaded" else last.startswith("FAILED"), said


def test_image_commands_run_each_platform_under_a_name_of_its_own_and_remove_them(release):
    """podman load gives this machine's platform as hello:VERSION, each other
    runs under a name of its own, and all of them go again."""
    archive = {"hello-VERSION-oci.tar": release.image, "VERSION": release.version}
    image = [f"{release / release.image}:/download/{release.image}"]

    def paste(commands):
        return said_and_last(podman(box, "bash", stdin=f"cd /download\n{commands}".encode(), ro=image,
                                    stderr=subprocess.STDOUT))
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
