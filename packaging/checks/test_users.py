"""The commands that the release's README and doc/verifying.md give users,
each block of them marked `<!-- checked: NAME -->`, run as written with
the release's files: checking a download with gpgv in a Debian 12 system
and with sqv in a Debian 13 one, adding the apt repository, installing
from it and removing it again in each, installing a static archive on
Debian 11, checking hello.exe's Authenticode signature, and running each
image platform under a name of its own. Each passes for the release, and
fails for a forged copy of it: an artefact changed, SHA256SUMS made again
and signed by another key, and that key added to the keyring beside. The
fingerprint they compare with is the README's release key, or, where the
README names none yet, the key that signed the release."""
import re
import shutil

import pytest

from conftest import GREETING, changed, gpgv, in_system, make_key, needs, run, text

KINDS = ["download, gpgv", "download, sqv", "apt, add", "apt, remove", "archive, install", "authenticode",
         "image, platform"]


def blocks(release):
    """{name: [(doc, commands)]}: every marked block of the release's docs."""
    found = {}
    for doc in ("README.md", "doc/verifying.md"):
        for name, body in re.findall(r"^<!-- checked: (.*?) -->\n```sh\n(.*?)^```$", (release.tree / doc).read_text(),
                                     re.M | re.S):
            found.setdefault(name, []).append((doc, body))
    return found


def commands(release, name):
    found = blocks(release).get(name)
    assert found, f"no doc of the release gives the commands for {name}"
    return found


def test_docs_mark_every_kind_of_command(release):
    assert sorted(blocks(release)) == sorted(KINDS)


def readme_key(release):
    match = re.search(r"^Release key: ([0-9A-F]{40})$", (release.tree / "README.md").read_text(), re.M)
    return match and match.group(1)


def signer(folder, home):
    """The primary key's fingerprint of the signature on SHA256SUMS."""
    status = gpgv(folder, home).stdout.decode()
    found = re.findall(r"^\[GNUPG:\] VALIDSIG .* ([0-9A-F]{40})$", status, re.M)
    return found[0] if found else None


@pytest.fixture(scope="module")
def fingerprint(release, tmp_path_factory):
    if not release.signed:
        pytest.fail("the release is not signed: there is nothing for users to check it with", pytrace=False)
    needs("gpgv")
    return readme_key(release) or signer(release.folder, tmp_path_factory.mktemp("gpgv") / "home")


def test_release_is_signed_by_the_key_the_readme_names(release, tmp_path):
    """Once the README names the release key, a release signed by any other
    fails here."""
    named = readme_key(release)
    found = release.signed and signer(release.folder, tmp_path / "home")
    assert not named or found == named, f"the README names the release key {named}; the release is signed by {found}"


DOWNLOAD = ["SHA256SUMS", "SHA256SUMS.asc", "hello-archive-keyring.pgp"]


@pytest.fixture(scope="module")
def forged(release, tmp_path_factory):
    """A forged copy of the release: the source archive changed, SHA256SUMS
    made again and signed by another key, that key added to the keyring."""
    needs("gpg", "gpg-agent")
    folder = tmp_path_factory.mktemp("forged")
    for path in release.folder.iterdir():
        shutil.copy(path, folder)
    changed(release.sources, folder / release.sources.name)
    listed = text("sha256sum", *[line.split()[1] for line in (release / "SHA256SUMS").read_text().splitlines()],
                  cwd=folder)
    (folder / "SHA256SUMS").write_text(listed)
    _, _, public, home = make_key(tmp_path_factory.mktemp("forger"), "a forger <forger@hello.invalid>")
    environment = {"GNUPGHOME": str(home), "PATH": "/usr/bin:/bin"}
    (folder / "SHA256SUMS.asc").unlink()
    text("gpg", "--batch", "--quiet", "--armor", "--detach-sign", "--output", folder / "SHA256SUMS.asc",
         folder / "SHA256SUMS", env=environment)
    run("gpgconf", "--kill", "gpg-agent", env=environment)
    with open(folder / "hello-archive-keyring.pgp", "ab") as keyring:
        keyring.write(public.read_bytes())
    return folder


def script(body, **words):
    """A block's commands as written, its words (FILE, URL, ...) in place,
    run as root in a system that has no sudo."""
    for word, value in words.items():
        body = re.sub(rf"\b{re.escape(word)}\b", lambda _: value, body)
    return "sudo() { \"$@\"; }\n" + body


SYSTEMS = {}


def system_with(release, debian_system, tool):
    """A system of this machine's architecture that the table names and
    that has the tool (gpgv: Debian 12's, sqv: Debian 13's), made once."""
    for suite, arch, how in release.systems():
        if arch != release.native or how == "refused":
            continue
        if (suite, arch) not in SYSTEMS:
            SYSTEMS[(suite, arch)] = debian_system(suite, arch)
        root = SYSTEMS[(suite, arch)]
        if run("chroot", root, "sh", "-c", f"command -v {tool}").returncode == 0:
            return suite, root
    pytest.fail(f"no Debian system of the table has {tool}", pytrace=False)


def in_download(root, folder, name, commands):
    """The commands in a fresh download folder of the system's, holding the
    files named from folder."""
    inside = root / "tmp/download"
    shutil.rmtree(inside, ignore_errors=True)
    inside.mkdir()
    for file in name:
        if (folder / file).exists():
            shutil.copy(folder / file, inside)
    # (apt asks before it removes a package: the answer a user gives.)
    result = in_system(root, "bash", "-ec", f"cd /tmp/download\n{commands}", input=b"y\n" * 8)
    return result.returncode, (result.stdout + result.stderr).decode()


CASES = ["as downloaded", "missing", "under another name", "changed", "forged"]


@pytest.mark.parametrize("tool", ["gpgv", "sqv"])
@pytest.mark.parametrize("case", CASES)
@pytest.mark.xdist_group("users")
def test_download_commands_take_the_file_and_refuse_anything_else(release, debian_system, fingerprint, forged, tmp_path,
                                                                    tool, case):
    suite, root = system_with(release, debian_system, tool)
    file = release.sources.name
    folder = forged if case == "forged" else tmp_path
    if case != "forged":
        for name in DOWNLOAD:
            shutil.copy(release / name, tmp_path)
        if case == "as downloaded":
            shutil.copy(release / file, tmp_path)
        elif case == "under another name":
            shutil.copy(release / file, tmp_path / f"{file}.1")
        elif case == "changed":
            changed(release / file, tmp_path / file)
    for doc, body in commands(release, f"download, {tool}"):
        status, said = in_download(root, folder, [*DOWNLOAD, file, f"{file}.1"],
                                   script(body, FILE=file, FINGERPRINT=fingerprint))
        if case == "as downloaded":
            assert status == 0 and fingerprint in said, f"{doc}, in Debian {suite}: refused {file} as downloaded: {said}"
        else:
            assert status != 0 and said.strip(), f"{doc}, in Debian {suite}: took {file} {case}: {said}"


def repository_files(release):
    return [*DOWNLOAD, "Packages", "Release", "InRelease", "Release.gpg", release.debs[release.native]]


@pytest.mark.parametrize("tool", ["gpgv", "sqv"])
@pytest.mark.parametrize("case", ["the release", "forged"])
@pytest.mark.xdist_group("users")
def test_apt_commands_add_install_and_remove_the_repository(release, debian_system, fingerprint, forged, tool, case):
    """Checked first with that system's download commands, the keyring
    and the repository added, the package installed and run, then all of it
    removed again; the forged copy stops at the check, and apt never takes
    its repository."""
    suite, root = system_with(release, debian_system, tool)
    folder = forged if case == "forged" else release.folder
    (download, check), = commands(release, f"download, {tool}")[-1:]
    (_, add), = commands(release, "apt, add")
    (_, remove), = commands(release, "apt, remove")
    steps = "\n".join([script(check, FILE="hello-archive-keyring.pgp", FINGERPRINT=fingerprint),
                       script(add, URL="file:/tmp/download"), "hello-greeting | od -An -c", script(remove),
                       "for left in /etc/apt/sources.list.d/hello.list /etc/apt/keyrings/hello-archive-keyring.pgp "
                       "/usr/bin/hello-greeting; do [ ! -e $left ] || echo left: $left; done"])
    status, said = in_download(root, folder, repository_files(release), steps)
    greeting = run("od", "-An", "-c", input=GREETING).stdout.decode().strip()
    if case == "the release":
        assert status == 0 and greeting in said and "left:" not in said, f"in Debian {suite}: {said}"
    else:
        assert status != 0 and "hello-greeting" not in text("chroot", root, "sh", "-c",
                                                            "dpkg-query -W -f '${Package}\\n' 'hello*' 2>/dev/null || :"), \
            f"in Debian {suite}, the forged repository: {said}"
        assert not (root / "etc/apt/sources.list.d/hello.list").exists(), "apt took the forged repository"


def test_archive_commands_install_it_where_the_packages_cannot_go(release, debian_system):
    """On the release that refuses the packages (the table's refused
    system), the static archive of this machine's architecture."""
    refused = [(suite, arch) for suite, arch, how in release.systems() if how == "refused" and arch == release.native]
    assert refused, "the table names no release that refuses the packages, for the archive to be shown on"
    assert release.native in release.statics, "no static archive of this machine's architecture"
    suite, arch = refused[0]
    root = debian_system(suite, arch)
    archive = release.statics[release.native]
    (_, body), = commands(release, "archive, install")
    status, said = in_download(root, release.folder, [f"{archive}.tar.gz"],
                               script(body, **{"hello-VERSION-ARCH": archive}))
    assert status == 0 and said.endswith(GREETING.decode()), f"in Debian {suite}: {said}"


@pytest.mark.parametrize("case", ["as downloaded", "changed"])
def test_authenticode_commands_take_the_signature_and_refuse_a_byte_changed(release, tmp_path, case):
    needs("osslsigncode", "unzip")
    ca = "hello-authenticode-ca.pem"
    if not (release / ca).exists():
        pytest.fail(f"hello.exe is not signed: the release has no {ca}", pytrace=False)
    for name in (ca, f"{release.windows}.zip"):
        shutil.copy(release / name, tmp_path)
    (_, body), = commands(release, "authenticode")
    words = {"hello-VERSION-windows-x64": release.windows}
    if case == "changed":
        text("unzip", "-q", tmp_path / f"{release.windows}.zip", cwd=tmp_path)
        exe = tmp_path / release.windows / "bin/hello.exe"
        changed(exe, tmp_path / "changed.exe")
        shutil.move(tmp_path / "changed.exe", exe)
        body = body.replace("unzip -q hello-VERSION-windows-x64.zip\n", "")
    result = run("bash", "-ec", script(body, **words), cwd=tmp_path, env={"PATH": "/usr/bin:/bin"})
    said = (result.stdout + result.stderr).decode()
    if case == "as downloaded":
        assert result.returncode == 0 and "Signature verification: ok" in said, said
    else:
        assert result.returncode != 0, said


def test_image_commands_run_each_platform_and_leave_the_loaded_one(release, containers, tmp_path):
    """podman load gives this machine's platform as hello:VERSION; each
    other platform runs under its own name, and hello:VERSION stays."""
    podman = lambda *argv: run("podman", *argv, env=containers)  # noqa: E731
    loaded = podman("load", "-q", "-i", release / release.image)
    assert loaded.returncode == 0, loaded.stderr.decode()
    (_, body), = commands(release, "image, platform")
    native = release.row(release.native)["oci"]
    for row in release.targets:
        if row["oci"] == native:
            continue
        arch, _, variant = row["oci"].partition("/")
        shutil.copy(release / release.image, tmp_path)
        written = body if variant else body.replace(" --override-variant VARIANT", "")
        result = run("bash", "-ec", script(written, **{"hello-VERSION-oci.tar": release.image, "VERSION": release.version,
                                                       "PLATFORM": arch, "VARIANT": variant}),
                     cwd=tmp_path, env=containers)
        assert (result.returncode, result.stdout) == (0, GREETING), \
            f"{row['oci']}: status {result.returncode}: {(result.stdout + result.stderr).decode()}"
    kept = podman("image", "inspect", "--format", "{{.Architecture}}", f"hello:{release.version}")
    assert kept.stdout.decode().strip() == native.partition("/")[0], "hello:VERSION is not this machine's any more"
