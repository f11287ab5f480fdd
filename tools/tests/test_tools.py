"""The tools that the build, CI and the release read their facts through,
each given the inputs that broke such tools before: a version file that is
not one version, a table row with a | in a field, apt sources in every
shape they come in, a package no archive has, keys where none may be.

    pytest-3 tools/tests
"""
import hashlib
import io
import os
import pathlib
import re
import shutil
import subprocess
import tarfile
import zipfile

import pytest
from debian import deb822

TOP = pathlib.Path(__file__).resolve().parents[2]
CODENAME = subprocess.run(["sh", "-c", ". /etc/os-release && echo $VERSION_CODENAME"], check=True, text=True,
                          stdout=subprocess.PIPE).stdout.strip()


def run(*argv, **options):
    return subprocess.run([str(arg) for arg in argv], text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          **options)


@pytest.mark.parametrize("content, version", [
    ("1.0.0\n", "1.0.0"), ("12.3.45", "12.3.45"),
    ("1.0\n", None), ("1.0.0\n1.0.1\n", None), ("1..0\n", None), (" 1.0.0\n", None), ("", None), ("v1.0.0\n", None),
])
def test_version_reads_one_line_of_three_numbers(tmp_path, content, version):
    (tmp_path / "VERSION").write_text(content)
    result = run(TOP / "tools/version", tmp_path)
    if version:
        assert (result.returncode, result.stdout) == (0, version + "\n")
    else:
        assert result.returncode == 1 and result.stdout == "" and "not one line MAJOR.MINOR.PATCH" in result.stderr


def test_version_reads_standard_input():
    assert run(TOP / "tools/version", "-", input="2.3.4\n").stdout == "2.3.4\n"


TABLE = """# a comment
arch  | triplet          | macros                          | systems
amd64 | x86_64-linux-gnu | defined(__x86_64__)             | bookworm:repository trixie:file
arm64 | aarch64-linux-gnu | defined(__aarch64__) and !defined(__ILP32__) | -
"""


def table(tmp_path, text, *argv):
    (tmp_path / "targets.txt").write_text(text)
    return run(TOP / "tools/table", tmp_path / "targets.txt", *argv)


def test_table_prints_the_columns_asked_for_of_the_rows_that_match(tmp_path):
    assert table(tmp_path, TABLE, "arch", "systems").stdout == "amd64\tbookworm:repository trixie:file\narm64\t-\n"
    assert table(tmp_path, TABLE, "systems!=-", "triplet", "line").stdout == "x86_64-linux-gnu\t3\n"
    assert table(tmp_path, TABLE, "--columns").stdout == "arch\ttriplet\tmacros\tsystems\n"


@pytest.mark.parametrize("row, said", [
    ("i386 | i686-linux-gnu | defined(__i386__) || defined(__x86_64__) | -", "a field holds ||"),
    ("i386 | i686-linux-gnu | defined(__i386__) | defined(__x86_64__) | -", "5 fields where the header has 4"),
    ("i386 | i686-linux-gnu | defined(__i386__)", "3 fields where the header has 4"),
    ("i386 |  | defined(__i386__) | -", "field 2 is empty"),
])
def test_table_refuses_a_row_it_cannot_split(tmp_path, row, said):
    result = table(tmp_path, TABLE + row + "\n", "arch")
    assert result.returncode == 2 and result.stdout == "" and said in result.stderr and "line 5" in result.stderr


def test_table_refuses_a_column_it_lacks(tmp_path):
    result = table(tmp_path, TABLE, "arch", "qemu")
    assert result.returncode == 2 and "no column qemu" in result.stderr


@pytest.mark.parametrize("need, missing", [("sh", False), ("/usr/bin", False), ("python3:json", False),
                                           ("unshare", False), ("no-such-tool", True), ("python3:no_such", True)])
def test_needs_names_the_package_of_what_is_missing(tmp_path, need, missing):
    (tmp_path / "tools").mkdir()
    shutil.copy(TOP / "tools/needs", tmp_path / "tools")
    shutil.copy(TOP / "tools/table", tmp_path / "tools")
    (tmp_path / "tools/packages.txt").write_text(f"need | package\n{need} | the-package\n")
    result = run(tmp_path / "tools/needs", need)
    assert (result.returncode, result.stderr) == ((1, f"needs {need} (apt-get install the-package)\n") if missing
                                                 else (0, ""))


def test_needs_refuses_what_the_package_list_lacks():
    result = run(TOP / "tools/needs", "no-such-tool-anywhere")
    assert result.returncode == 2 and "tools/packages.txt has no no-such-tool-anywhere" in result.stderr


# apt's sources in the shapes they come in (@ is the machine's codename),
# and the archive that tools/debian-mirror must take from them, None where
# it must fail, and the lines it must give for another release.
SOURCES = {
    "one-line, options and a port, the first of two": ("sources.list", """
# a comment
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://mirror.invalid:3142/debian @ main contrib
deb http://later.invalid/debian @ main
deb http://mirror.invalid:3142/debian @-updates main
""", "http://mirror.invalid:3142/debian/", ["deb http://mirror.invalid:3142/debian/ trixie main",
                                             "deb http://mirror.invalid:3142/debian/ trixie-updates main"]),
    "deb822, an inline key, the archive after security and updates": ("x.sources", """
Types: deb
URIs: http://security.invalid/debian-security
Suites: @-security
Components: main

Types: deb-src deb
URIs: https://proxy.invalid/debian
Suites: @-updates @
Components: contrib main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 AAAA
 -----END PGP PUBLIC KEY BLOCK-----
""", "https://proxy.invalid/debian/", ["deb https://proxy.invalid/debian/ trixie main",
                                        "deb http://security.invalid/debian-security/ trixie-security main",
                                        "deb https://proxy.invalid/debian/ trixie-updates main"]),
    "deb822, a disabled stanza first": ("y.sources", """
Types: deb
URIs: http://first.invalid/debian
Suites: @
Components: main
Enabled: no

Types: deb
URIs: http://second.invalid/debian
Suites: @
Components: main
""", "http://second.invalid/debian/", ["deb http://second.invalid/debian/ trixie main"]),
    "no main component of the release": ("sources.list", """
deb http://mirror.invalid/debian @-updates main
deb http://mirror.invalid/debian @ contrib
""", None, None),
}


@pytest.mark.parametrize("case", SOURCES)
def test_debian_mirror_reads_the_sources_as_apt_does(tmp_path, case):
    name, content, archive, lines = SOURCES[case]
    (tmp_path / "parts").mkdir()
    (tmp_path / "sources.list").write_text("")
    (tmp_path / (name if name == "sources.list" else f"parts/{name}")).write_text(content.replace("@", CODENAME))
    (tmp_path / "apt.conf").write_text(f'Dir::Etc::SourceList "{tmp_path}/sources.list"; '
                                       f'Dir::Etc::SourceParts "{tmp_path}/parts";\n')
    environment = {"APT_CONFIG": str(tmp_path / "apt.conf"), "PATH": "/usr/bin:/bin"}
    result = run(TOP / "tools/debian-mirror", env=environment)
    if archive is None:
        assert result.returncode == 1 and "name no Debian archive" in result.stderr
        return
    assert result.stdout == archive + "\n", result.stderr
    result = run(TOP / "tools/debian-mirror", "--sources", "trixie", env=environment)
    assert sorted(result.stdout.splitlines()) == sorted(lines), result.stderr


def test_vendored_schemas_are_upstreams_bytes():
    """packaging/checks/sbom holds third-party files as their upstream ships them:
    the SHA-256 that its README gives for each."""
    readme = (TOP / "packaging/checks/sbom/README.md").read_text()
    listed = dict(reversed(line.split()) for line in readme.splitlines() if re.fullmatch(r" {4}[0-9a-f]{64}  \S+", line))
    assert sorted(listed) == ["LICENSE", "NOTICE", "bom-1.5.SNAPSHOT.schema.json", "jsf-0.82.SNAPSHOT.schema.json",
                              "spdx.SNAPSHOT.schema.json"]
    for name, digest in listed.items():
        assert hashlib.sha256((TOP / "packaging/checks/sbom" / name).read_bytes()).hexdigest() == digest, f"{name} changed"


def test_source_package_asks_each_rows_cross_compiler():
    """A foreign package's .buildinfo names the compiler that built it only
    where the source package asks for it: one cross compiler per row of the
    table but this machine's, for that architecture, with the cross profile."""
    source = next(deb822.Deb822.iter_paragraphs((TOP / "packaging/debian/control").read_text()))
    asked = sorted((relation["name"].removeprefix("g++-"), relation["arch"][0].arch)
                   for relation, *_ in deb822.PkgRelation.parse_relations(source["Build-Depends"])
                   if [[(term.enabled, term.profile) for term in group] for group in relation["restrictions"] or []]
                   == [[(True, "cross")]])
    native = run("dpkg", "--print-architecture").stdout.strip()
    rows = [tuple(line.split("\t")) for line in run(TOP / "tools/table", TOP / "linux/targets.txt", f"arch!={native}",
                                                     "triplet", "arch").stdout.splitlines()]
    assert asked == sorted(rows), "packaging/debian/control's cross compilers are not the table's"


# (The markers split, so that the tree itself holds no key for .ci/find-keys to find.)
PRIVATE = "PRIVATE" " KEY"
PEM = f"-----BEGIN {PRIVATE}-----\nMIIB\n-----END {PRIVATE}-----\n"


@pytest.mark.parametrize("name, content", [
    ("k.pem", PEM), ("key.txt", PEM),  # told by its content, whatever its name
    ("after-a-comment.pem", "# made by openssl\n" + PEM.replace("PRIVATE", "ENCRYPTED PRIVATE")),
    ("bundle.pem", "Bag Attributes\n    localKeyID: 01\n" + PEM.replace("PRIVATE", "RSA PRIVATE")),
    ("late.txt", "x" * 100000 + PEM), ("armoured.asc", f"-----BEGIN PGP {PRIVATE} BLOCK-----\n\nlQ\n"),
    ("agent.key", "(21:protected-" "private-key(3:rsa"),  # gpg-agent's first format, and its extended one
    ("extended.key", "Created: 20270101T000000\nKey: (protected-" "private-key (ecc (curve Ed25519)))\n"),
    ("copy-of-the-passphrase", "words\n0123abcd0123abcd\n"),
])
def test_find_keys_names_every_copy_of_a_key_or_its_passphrase(tmp_path, name, content):
    (tmp_path / "passphrase").write_text("0123abcd0123abcd\n")
    (tmp_path / "tree").mkdir()
    (tmp_path / "tree" / name).write_text(content)
    (tmp_path / "tree/public.pem").write_text("-----BEGIN PUBLIC KEY-----\nMIIB\n")  # no key at all
    result = run(TOP / ".ci/find-keys", "--secret", tmp_path / "passphrase", tmp_path / "tree")
    assert (result.returncode, result.stdout) == (1, f"{tmp_path / 'tree' / name}\n")


def openpgp(tmp_path, *what):
    """The key that gpg makes, exported as WHAT asks, one after the other, and its agent's key files."""
    home = tmp_path / "gnupg"
    home.mkdir(mode=0o700)
    environment = {"GNUPGHOME": str(home), "PATH": "/usr/bin:/bin"}
    run("gpg", "--batch", "--passphrase", "", "--quick-gen-key", "k <k@hello.invalid>", "ed25519", "sign", "1d",
        env=environment, check=True)
    exported = b"".join(subprocess.run(["gpg", "--batch", option], env=environment, stdout=subprocess.PIPE,
                                       check=True).stdout for option in what)
    run("gpgconf", "--kill", "gpg-agent", env=environment)
    return exported, sorted((home / "private-keys-v1.d").iterdir())


def der(*argv):
    """What openssl writes, as DER, of a key it makes."""
    key = subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519"], stdout=subprocess.PIPE, check=True).stdout
    return subprocess.run(["openssl", *argv], input=key, stdout=subprocess.PIPE, check=True).stdout


def archived(kind, data, folder):
    """DATA as a member of an archive of one of the release's kinds, in FOLDER: its path."""
    layer = io.BytesIO()
    with tarfile.open(fileobj=layer, mode="w:gz") as tar:
        member = tarfile.TarInfo("usr/share/key.pem")
        member.size = len(data)
        tar.addfile(member, io.BytesIO(data))
    if kind == "zip":
        with zipfile.ZipFile(folder / "hello-1.0.0-windows-x64.zip", "w") as archive:
            archive.writestr("hello-1.0.0-windows-x64/key.pem", data)
    elif kind == "tar.gz":
        (folder / "hello-1.0.0-linux-x86_64.tar.gz").write_bytes(layer.getvalue())
    elif kind == "oci":  # a layer, as a blob of the image archive
        with tarfile.open(folder / "hello-1.0.0-oci.tar", "w") as tar:
            member = tarfile.TarInfo("blobs/sha256/" + "0" * 64)
            member.size = len(layer.getvalue())
            tar.addfile(member, io.BytesIO(layer.getvalue()))
    else:  # a Debian package: its data in an ar archive
        def header(name, size):
            return f"{name:<16}{0:<12}{0:<6}{0:<6}{100644:<8}{size:<10}`\n".encode()
        data = layer.getvalue()
        (folder / "hello-greeting_1.0.0-1_amd64.deb").write_bytes(
            b"!<arch>\n" + header("debian-binary", 4) + b"2.0\n" + header("data.tar.gz", len(data)) + data +
            b"\n" * (len(data) % 2))
    return next(folder.glob("hello*"))


@pytest.mark.parametrize("case", ["exported", "after a public key", "the agent's key file", "PKCS#8", "PKCS#8, encrypted",
                                  "PKCS#12", "in a static archive", "in the zip", "in a package", "in an image layer"])
def test_find_keys_finds_each_form_of_a_key(tmp_path, case):
    """Beside a certificate, which is DER too and no key."""
    tree = tmp_path / "tree"
    tree.mkdir()
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ed25519", "-nodes", "-keyout", "/dev/null", "-subj", "/CN=c",
                    "-days", "1", "-outform", "DER", "-out", tree / "certificate.der"], check=True, capture_output=True)
    if case in ("exported", "after a public key", "the agent's key file"):
        exported, agents = openpgp(tmp_path, *(["--export"] if case != "exported" else []), "--export-secret-keys")
        (tree / "key").write_bytes(agents[0].read_bytes() if case == "the agent's key file" else exported)
    elif case.startswith("PKCS#8"):
        (tree / "key").write_bytes(der("pkcs8", "-topk8", "-outform", "DER",
                                       *(["-passout", "pass:words"] if "encrypted" in case else ["-nocrypt"])))
    elif case == "PKCS#12":
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", tmp_path / "k.pem"], check=True)
        subprocess.run(["openssl", "req", "-x509", "-key", tmp_path / "k.pem", "-subj", "/CN=k", "-days", "1", "-out",
                        tmp_path / "c.pem"], check=True, capture_output=True)
        (tree / "key").write_bytes(subprocess.run(["openssl", "pkcs12", "-export", "-inkey", tmp_path / "k.pem", "-in",
                                                   tmp_path / "c.pem", "-passout", "pass:words"], stdout=subprocess.PIPE,
                                                  check=True).stdout)
    kinds = {"in a static archive": "tar.gz", "in the zip": "zip", "in a package": "deb", "in an image layer": "oci"}
    holder = archived(kinds[case], PEM.encode(), tree) if case in kinds else tree / "key"
    result = run(TOP / ".ci/find-keys", tree)
    assert result.returncode == 1 and result.stdout.startswith(f"{holder}") and "certificate" not in result.stdout, \
        result.stdout + result.stderr


def test_find_keys_goes_on_while_folders_come_and_go(tmp_path):
    # It runs beside builds: a folder removed while it walks is no error.
    churn = subprocess.Popen(["sh", "-c", "i=0; while [ $i -lt 3000 ]; do mkdir -p d$((i % 40))/a/b;"
                              " rm -rf d$(((i + 20) % 40)); i=$((i + 1)); done"], cwd=tmp_path)
    try:
        while churn.poll() is None:
            result = run(TOP / ".ci/find-keys", tmp_path)
            assert (result.returncode, result.stderr) == (0, "")
    finally:
        churn.wait()


def test_find_keys_reads_no_fifo_and_follows_no_link(tmp_path):
    # Another user may leave a FIFO (which would block a reader) or a link to a key elsewhere.
    os.mkfifo(tmp_path / "waits.pem")
    elsewhere = tmp_path.parent / f"{tmp_path.name}-elsewhere.pem"
    elsewhere.write_text(PEM)
    try:
        (tmp_path / "link.pem").symlink_to(elsewhere)
        result = run(TOP / ".ci/find-keys", tmp_path, timeout=20)
        assert (result.returncode, result.stdout) == (0, "")
    finally:
        elsewhere.unlink()


def test_find_keys_leaves_debian_systems_alone(tmp_path):
    # piuparts fails where a process holds a folder of its system open; a
    # folder with only one of the two marks is no system.
    for name, content in [("system/etc/debian_version", "12.8\n"), ("system/var/lib/dpkg/status", ""),
                          ("system/root/k.pem", PEM), ("half/etc/debian_version", "12.8\n"), ("half/k.pem", PEM)]:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(content)
    assert run(TOP / ".ci/find-keys", tmp_path).stdout == f"{tmp_path / 'half/k.pem'}\n"


# A path of the tree that a doc or a comment names; placeholders (NAME, gccN) and patterns are no path.
TREE_PATH = re.compile(r"(?<![\w/.$-])((?:\.ci|bench|cmake|doc|linux|packaging|src|tests|tools|windows)/[\w./+-]*[\w+])")
PLACEHOLDER = re.compile(r"[A-Z]{3,}|[a-z]N\b|\*|_$")


def test_every_path_that_the_tree_names_is_in_it():
    files = run("git", "ls-files", cwd=TOP).stdout.split()
    known = set(files) | {str(parent) for name in files for parent in pathlib.PurePath(name).parents}
    dead = []
    for name in files:
        if name.endswith((".json", ".ld")) or re.search(r"LICENSE|NOTICE", name):
            continue  # third-party or generated
        try:
            text = (TOP / name).read_text()
        except UnicodeDecodeError:
            continue
        for number, line in enumerate(text.splitlines(), 1):
            named = [path.rstrip(".") for path in TREE_PATH.findall(line)]
            # A Markdown link, from the document's folder.
            named += [os.path.normpath(os.path.join(os.path.dirname(name), link))
                      for link in re.findall(r"\]\(([^):#]+)[)#]", line) if name.endswith(".md")]
            dead += [f"{name}:{number}: {path}" for path in named
                     if not PLACEHOLDER.search(path) and path.rstrip("/") not in known]
    assert not dead, "these name no file or folder of the tree:\n" + "\n".join(dead)
