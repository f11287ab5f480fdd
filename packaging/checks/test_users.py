"""The commands that the release's README and doc/verifying.md give users,
each block marked `<!-- checked: NAME -->`, pasted as a person pastes them:
fed line by line to a shell that goes on after a failed line, in Debian 12
(gpgv) and 13 (sqv) systems with sudo. Each ends with a line saying it
passed, for the release; for a forged copy of it (a file changed, and
SHA256SUMS signed by another key that the keyring holds too) and for one
signed by a revoked or an expired key, with a line saying it failed, and
nothing added: no key, no repository, no package."""
import re
import shutil
import subprocess

import pytest

from conftest import as_root, corrupted_copy, in_system, make_key, needs, run, text

KINDS = ["download", "apt, add", "apt, remove", "archive, install", "archive, remove", "authenticode", "image, load",
         "image, platform", "image, remove"]
DOWNLOAD = ["SHA256SUMS", "SHA256SUMS.asc", "hello-archive-keyring.pgp"]
ADDED = ["/etc/apt/keyrings/hello-archive-keyring.pgp", "/etc/apt/sources.list.d/hello.list", "/usr/bin/hello-greeting"]


def blocks(release):
    """{name: [commands]}: every marked block of the release's docs."""
    found = {}
    for doc in ("README.md", "doc/verifying.md"):
        for name, body in re.findall(r"^<!-- checked: (.*?) -->\n```sh\n(.*?)^```$", (release.tree / doc).read_text(),
                                     re.M | re.S):
            found.setdefault(name, []).append(body)
    return found


def block(release, name, **words):
    """The one block of that name, its words (FILE, URL, ...) in place."""
    found = blocks(release).get(name, [])
    assert len(found) == 1, f"the release's docs give {len(found)} blocks of commands for {name}, not one"
    return put(found[0], **words)


def put(body, **words):
    for word, value in words.items():
        body = re.sub(rf"\b{re.escape(word)}\b", lambda _: value, body)
    return body


def test_docs_mark_every_kind_of_command(release):
    assert sorted(blocks(release)) == sorted(KINDS)


def pasted(commands, *argv, **options):
    """The commands fed to bash on its standard input, as a paste gives them
    to a shell: each line runs whether the one before failed or not. What
    it wrote, and its last line."""
    said = run(*argv, "bash", input=commands.encode(), stderr=subprocess.STDOUT, **options).stdout.decode(errors="replace")
    return said, (said.strip().splitlines() or [""])[-1]


def in_download(root, folder, names, commands):
    """Pasted in a Debian system, in a download folder holding the files named from FOLDER."""
    inside = root / "tmp/download"
    shutil.rmtree(inside, ignore_errors=True)
    inside.mkdir()
    for name in names:
        if (folder / name).exists():
            shutil.copy(folder / name, inside)
    said = in_system(root, "bash", input=f"cd /tmp/download\n{commands}".encode(), stderr=subprocess.STDOUT)
    said = said.stdout.decode(errors="replace")
    return said, (said.strip().splitlines() or [""])[-1]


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
    (forged / "SHA256SUMS").write_text(text("sha256sum", *[line.split()[1] for line in
                                                           (release / "SHA256SUMS").read_text().splitlines()], cwd=forged))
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
    """A copy of a system of this machine's architecture that the table names
    and that checks signatures with the tool (sqv: Debian 13's, gpgv: 12's)."""
    for suite, arch, how in release.systems():
        if arch == release.native and how != "refused":
            if suite not in SQV:
                SQV[suite] = run("chroot", debian_system(suite, arch, copy=False), "sh", "-c", "command -v sqv").returncode == 0
            if SQV[suite] == (tool == "sqv"):
                return suite, debian_system(suite, arch)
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
    said, last = in_download(root, folder, [*DOWNLOAD, file, f"{file}.1"],
                             block(release, "download", FINGERPRINT=key, FILE=file))
    signer = re.search(r"^SHA256SUMS is signed by: (.*); the release key is: (.*)$", said, re.M)
    assert signer and signer.group(2) == key, f"in Debian {suite}, it does not say which key signed and which is wanted: {said}"
    # (sqv takes a signature that the key made before it expired, as OpenPGP
    # has it; gpgv says EXPKEYSIG, and the check refuses it.)
    if case == "as downloaded" or (case, tool) == ("expired", "sqv"):
        assert last == f"{file}: OK", f"in Debian {suite}, it refused {file} {case}: {said}"
    else:
        assert last.startswith("FAILED"), f"in Debian {suite}, it took {file} {case}: {said}"


def added(root):
    """What the apt commands add that is there."""
    found = [path for path in ADDED if (root / path.lstrip("/")).exists()]
    status = run("chroot", root, "dpkg-query", "-W", "-f", "${db:Status-Abbrev}", "hello-greeting").stdout
    return found + (["the package"] if status.startswith(b"ii") else [])


@pytest.mark.parametrize("tool", ["gpgv", "sqv"])
@pytest.mark.parametrize("case", ["the release", "forged", "revoked"])
@pytest.mark.xdist_group("users")
def test_apt_commands_add_and_remove_the_repository_or_change_nothing(release, debian_system, copies, tool, case):
    suite, root = system_with(release, debian_system, tool)
    folder, key = copies[case]
    files = [*DOWNLOAD, "Packages", "Release", "InRelease", "Release.gpg", release.debs[release.native]]
    said, last = in_download(root, folder, files, block(release, "apt, add", FINGERPRINT=key, URL="file:/tmp/download"))
    if case != "the release":
        assert last.startswith("FAILED") and last.endswith("nothing was changed") and not added(root), \
            f"in Debian {suite}, the {case} repository: {said}\nadded: {added(root)}"
        return
    assert last == "hello-greeting is installed from the release repository" and added(root) == [*ADDED, "the package"], \
        f"in Debian {suite}: {said}"
    assert run("chroot", root, "hello-greeting").stdout == release.behaviour("pipe")[0]
    said, last = in_download(root, folder, [], block(release, "apt, remove"))
    assert last == "hello-greeting, its repository and its key are removed" and not added(root), f"in Debian {suite}: {said}"


def test_archive_commands_install_and_remove_it_where_the_packages_cannot_go(release, debian_system):
    """On the release that refuses the packages (the table's refused
    system), the static archive of this machine's architecture."""
    refused = [(suite, arch) for suite, arch, how in release.systems() if how == "refused" and arch == release.native]
    assert refused and release.native in release.statics, "no refused system, or no static archive, to show it on"
    root = debian_system(*refused[0])
    archive = release.statics[release.native]
    said, last = in_download(root, release.folder, [f"{archive}.tar.gz"],
                             block(release, "archive, install", **{"hello-VERSION-ARCH": archive}))
    assert f"{last}\n".encode() == release.behaviour("pipe")[0], f"in Debian {refused[0][0]}: {said}"
    said, last = in_download(root, release.folder, [], block(release, "archive, remove"))
    assert last == "hello is removed" and not (root / "usr/local/bin/hello").exists(), said


@pytest.mark.parametrize("case", ["as downloaded", "changed"])
def test_authenticode_commands_take_the_signature_and_refuse_a_byte_changed(release, tmp_path, case):
    needs("osslsigncode", "unzip")
    if not (release / "hello-authenticode-ca.pem").exists():
        pytest.skip("hello.exe is not signed: the release carries no hello-authenticode-ca.pem")
    for name in ("hello-authenticode-ca.pem", f"{release.windows}.zip"):
        shutil.copy(release / name, tmp_path)
    commands = block(release, "authenticode", **{"hello-VERSION-windows-x64": release.windows})
    if case == "changed":
        text("unzip", "-q", tmp_path / f"{release.windows}.zip", cwd=tmp_path)
        exe = tmp_path / release.windows / "bin/hello.exe"
        corrupted_copy(exe, tmp_path / "changed.exe").replace(exe)
        commands = commands.replace("unzip -q", "true")
    said, last = pasted(commands, cwd=tmp_path, env={"PATH": "/usr/bin:/bin"})
    assert last == "Succeeded" if case == "as downloaded" else last.startswith("FAILED"), said


def test_image_commands_run_each_platform_under_a_name_of_its_own_and_remove_them(release, containers, tmp_path):
    """podman load gives this machine's platform as hello:VERSION, each other
    runs under a name of its own, and all of them go again."""
    as_root("podman runs the images as root")
    shutil.copy(release / release.image, tmp_path)
    archive = {"hello-VERSION-oci.tar": release.image, "VERSION": release.version}
    said, last = pasted(block(release, "image, load", **archive), cwd=tmp_path, env=containers)
    assert f"{last}\n".encode() == release.behaviour("pipe")[0], said
    native = release.row(release.native)["oci"]
    for platform in sorted(set(release.images) - {native}):
        arch, _, variant = platform.partition("/")
        commands, = blocks(release)["image, platform"]
        if not variant:  # as the doc says: without --override-variant VARIANT and -VARIANT
            commands = commands.replace(" --override-variant VARIANT", "").replace("-VARIANT", "")
        said, last = pasted(put(commands, **archive, PLATFORM=arch, VARIANT=variant), cwd=tmp_path, env=containers)
        assert f"{last}\n".encode() == release.behaviour("pipe")[0], f"{platform}: {said}"
    tags = text("podman", "images", "--format", "{{.Repository}}:{{.Tag}}", env=containers).split()
    assert len(tags) == len(set(tags)) == len(release.images) and "<none>:<none>" not in tags, tags
    kept = text("podman", "image", "inspect", "--format", "{{.Architecture}}", f"hello:{release.version}", env=containers)
    assert kept.strip() == native.partition("/")[0], f"hello:{release.version} is no longer {native}'s"
    said, last = pasted(block(release, "image, remove"), cwd=tmp_path, env=containers)
    assert last == "every hello image is removed" and not text("podman", "images", "-q", env=containers).strip(), said
