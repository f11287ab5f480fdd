"""The tools that the build, CI and the release read their facts through,
each given the inputs that broke such tools before: a version file that is
not one version, a table row with a | in a field, a target with no preset
or a preset with no target, apt sources in every shape they come in.

    pytest-3 tools/tests
"""
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess

import pytest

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


def targets(tmp_path, table, *argv):
    (tmp_path / "targets.txt").write_text(table)
    return run(TOP / "tools/targets", "--table", tmp_path / "targets.txt", *argv)


def test_targets_prints_the_columns_asked_for_of_the_rows_that_match(tmp_path):
    assert targets(tmp_path, TABLE, "arch", "systems").stdout == "amd64\tbookworm:repository trixie:file\narm64\t-\n"
    assert targets(tmp_path, TABLE, "systems!=-", "triplet").stdout == "x86_64-linux-gnu\n"
    assert targets(tmp_path, TABLE, "--columns").stdout == "arch\ttriplet\tmacros\tsystems\n"


@pytest.mark.parametrize("row, said", [
    ("i386 | i686-linux-gnu | defined(__i386__) || defined(__x86_64__) | -", "a field holds ||"),
    ("i386 | i686-linux-gnu | defined(__i386__) | defined(__x86_64__) | -", "5 fields where the header has 4"),
    ("i386 | i686-linux-gnu | defined(__i386__)", "3 fields where the header has 4"),
    ("i386 |  | defined(__i386__) | -", "field 2 is empty"),
])
def test_targets_refuses_a_row_it_cannot_split(tmp_path, row, said):
    result = targets(tmp_path, TABLE + row + "\n", "arch")
    assert result.returncode == 2 and result.stdout == "" and said in result.stderr and "line 5" in result.stderr


def test_targets_refuses_a_column_the_table_lacks(tmp_path):
    result = targets(tmp_path, TABLE, "arch", "qemu")
    assert result.returncode == 2 and "no column qemu" in result.stderr


@pytest.fixture
def tree(tmp_path):
    """A copy of the tools, the table and the presets, to change."""
    for name in ("tools", "linux"):
        shutil.copytree(TOP / name, tmp_path / name)
    shutil.copy(TOP / "CMakePresets.json", tmp_path)
    return tmp_path


def presets_file(tree, change):
    presets = json.loads((tree / "CMakePresets.json").read_text())
    change(presets)
    (tree / "CMakePresets.json").write_text(json.dumps(presets))


def test_presets_hold_to_the_table(tree):
    result = run(tree / "tools/presets", "--check")
    assert result.returncode == 0, result.stderr
    assert run(tree / "tools/presets", "s390x").stdout == "s390x-dev\n"


def test_presets_name_a_row_without_preset(tree):
    presets_file(tree, lambda p: p.update(workflowPresets=[w for w in p["workflowPresets"] if w["name"] != "s390x-dev"]))
    result = run(tree / "tools/presets", "--check")
    assert result.returncode == 1 and "row s390x (s390x-linux-gnu) has no workflow preset" in result.stderr
    result = run(tree / "tools/presets", "s390x")
    assert result.returncode == 1 and result.stdout == "" and "no workflow preset builds s390x" in result.stderr


def test_presets_name_a_preset_without_row(tree):
    table = tree / "linux/targets.txt"
    table.write_text("".join(line for line in table.read_text().splitlines(True) if not line.startswith("s390x ")))
    result = run(tree / "tools/presets", "--check")
    assert result.returncode == 1 and "the preset s390x-dev builds for s390x-linux-gnu, which no row" in result.stderr
    assert run(tree / "tools/presets", "s390x").returncode == 1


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
    """packaging/sbom holds third-party files as their upstream ships them:
    the SHA-256 that its README gives for each."""
    readme = (TOP / "packaging/sbom/README.md").read_text()
    listed = dict(reversed(line.split()) for line in readme.splitlines() if re.fullmatch(r" {4}[0-9a-f]{64}  \S+", line))
    assert sorted(listed) == ["LICENSE", "NOTICE", "bom-1.5.SNAPSHOT.schema.json", "jsf-0.82.SNAPSHOT.schema.json",
                              "spdx.SNAPSHOT.schema.json"]
    for name, digest in listed.items():
        assert hashlib.sha256((TOP / "packaging/sbom" / name).read_bytes()).hexdigest() == digest, f"{name} changed"


def test_source_package_asks_each_rows_cross_compiler():
    """A foreign package's .buildinfo names the compiler that built it only
    where the source package asks for it: one cross compiler per row of the
    table but this machine's, for that architecture, with the cross profile."""
    control = (TOP / "packaging/debian/control").read_text()
    asked = sorted(re.findall(r"^\s+g\+\+-(\S+) \[(\S+)\] <cross>,$", control, re.M))
    native = run("dpkg", "--print-architecture").stdout.strip()
    rows = [tuple(line.split("\t")) for line in run(TOP / "tools/targets", f"arch!={native}", "triplet", "arch").stdout.splitlines()]
    assert asked == sorted(rows), "packaging/debian/control's cross compilers are not the table's"


def test_archive_versions_puts_back_only_what_the_set_up_installed(tmp_path):
    """A machine where a package the builds need, and one they do not, are
    at versions that no archive has: the first is named with the archive's
    highest version, the second (and one no archive has at all) left alone."""
    # name, arch, installed version, essential, depends, the archive's versions
    machine = [
        ("tool", "amd64", "1.0-1+local1", "no", "libtool1", ["0.9-1", "1.0-1"]),
        ("libtool1", "amd64", "2.0-1", "no", "", ["2.0-1"]),
        ("libtool1", "arm64", "1.9-1", "no", "", ["2.0-1"]),
        ("base-files", "amd64", "12.4+local", "yes", "", ["12.4+deb12u1"]),
        ("homemade", "all", "0.1", "no", "", []),
        ("nodejs", "amd64", "20.1-1other", "no", "", ["18.20-1"]),
    ]
    fake = tmp_path / "bin"
    fake.mkdir()
    status = "".join(f"{name}\t{arch}\t{version}\t{essential}\t{depends}, \t\tii \n"
                     for name, arch, version, essential, depends, _ in machine)
    madison = "".join(f" {name} | {version} | http://archive main {arch} Packages\n"
                      for name, arch, _, _, _, versions in machine for version in versions)
    tools = {
        "dpkg-query": f"printf '%s' '{status}'",
        "dpkg": '[ "$1" != --print-architecture ] || { echo amd64; exit; }; exec /usr/bin/dpkg "$@"',
        "apt-cache": f"printf '%s' '{madison}'",
    }
    for name, body in tools.items():
        (fake / name).write_text(f"#!/bin/sh\n{body}\n")
        (fake / name).chmod(0o755)
    result = run(TOP / ".ci/archive-versions", "tool", "libtool1:arm64", "homemade",
                 env={**os.environ, "PATH": f"{fake}:{os.environ['PATH']}"})
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["base-files=12.4+deb12u1", "libtool1:arm64=2.0-1", "tool=1.0-1"]


PEM = "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n"


@pytest.mark.parametrize("name, content, mode, folder_mode, readable", [
    ("k.pem", PEM, 0o600, 0o700, False),
    ("k.pem", PEM, 0o644, 0o700, True),
    ("k.pem", PEM, 0o600, 0o755, True),  # its folder lets others list and open it
    ("key.txt", PEM, 0o640, 0o700, True),  # told by its content, whatever its name
    ("agent.key", "(21:protected-private-key(3:rsa", 0o644, 0o700, True),
    ("public.pem", "-----BEGIN PUBLIC KEY-----\nMIIB\n", 0o644, 0o755, None),  # no key at all
])
def test_find_keys_names_each_private_key_others_may_read(tmp_path, name, content, mode, folder_mode, readable):
    folder = tmp_path / "keys"
    folder.mkdir()
    (folder / name).write_text(content)
    (folder / name).chmod(mode)
    folder.chmod(folder_mode)
    listed = run(TOP / ".ci/find-keys", "--list", tmp_path)
    checked = run(TOP / ".ci/find-keys", "--readable", tmp_path)
    assert listed.stdout == ("" if readable is None else f"{folder / name}\n")
    assert checked.returncode == (1 if readable else 0)
    assert (str(folder / name) in checked.stdout) == bool(readable)


def test_find_keys_goes_on_while_folders_come_and_go(tmp_path):
    # The watch runs beside builds: a folder removed while it walks is no
    # error, or the watch would end early and CI would fail for nothing.
    churn = subprocess.Popen(["sh", "-c", "i=0; while [ $i -lt 3000 ]; do mkdir -p d$((i % 40))/a/b;"
                              " rm -rf d$(((i + 20) % 40)); i=$((i + 1)); done"], cwd=tmp_path)
    try:
        while churn.poll() is None:
            result = run(TOP / ".ci/find-keys", "--readable", tmp_path)
            assert (result.returncode, result.stderr) == (0, "")
    finally:
        churn.wait()


def test_find_keys_reads_no_fifo_and_follows_no_link(tmp_path):
    # Another user may leave a FIFO (which would block a reader) or a link
    # to a key elsewhere where the watch looks.
    os.mkfifo(tmp_path / "waits.pem")
    elsewhere = tmp_path.parent / f"{tmp_path.name}-elsewhere.pem"
    elsewhere.write_text(PEM)
    try:
        (tmp_path / "link.pem").symlink_to(elsewhere)
        result = run(TOP / ".ci/find-keys", "--list", tmp_path, timeout=20)
        assert (result.returncode, result.stdout) == (0, "")
    finally:
        elsewhere.unlink()


def test_find_keys_leaves_debian_systems_alone(tmp_path):
    # piuparts fails (and ends the watch) where a process holds a folder of
    # its system open, so the watch does not go into one; a folder with
    # only one of the two marks is no system.
    for name, content in [("system/etc/debian_version", "12.8\n"), ("system/var/lib/dpkg/status", ""),
                          ("system/root/k.pem", PEM), ("half/etc/debian_version", "12.8\n"), ("half/k.pem", PEM)]:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(content)
    assert run(TOP / ".ci/find-keys", "--list", tmp_path).stdout == f"{tmp_path / 'half/k.pem'}\n"
