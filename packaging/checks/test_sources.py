"""The sources and the Debian source package: the source archive holds the
release's sources with no entry writable by group or others; the source
package's .orig.tar.gz is that archive, and it unpacks to those sources
with packaging/debian as debian/; and lintian finds nothing in it. (Rebuilt
in a Debian system made anew, it gives every released package byte for
byte: packaging/rebuild shows that.)"""
import filecmp
import tarfile

from conftest import assert_lintian_clean, needs, run


def test_source_archive_has_no_entry_writable_by_others(release):
    with tarfile.open(release.sources) as tar:
        writable = [member.name for member in tar if member.mode & 0o022]
    assert not writable, f"writable by group or others: {writable}"


def test_source_archive_holds_the_release(release):
    with tarfile.open(release.sources) as tar:
        names = tar.getnames()
    top = release.tree.name
    assert all(name == top or name.startswith(top + "/") for name in names), "entries outside its one folder"
    assert (release.tree / "packaging/debian/rules").is_file(), "no packaging/debian in it"
    assert len(release.commit) == 40, "no commit in its pax header, as git archive gives it"


def test_orig_is_the_source_archive(release):
    assert filecmp.cmp(release / release.orig, release.sources, shallow=False)


def differences(comparison, path=""):
    found = [f"{path}{name}" for name in comparison.left_only + comparison.right_only + comparison.diff_files]
    for name, sub in comparison.subdirs.items():
        found += differences(sub, f"{path}{name}/")
    return found


def test_source_package_unpacks_to_the_sources(release, tmp_path):
    needs("dpkg-source")
    unpacked = tmp_path / "unpacked"
    result = run("dpkg-source", "-x", release / release.dsc, unpacked)
    assert result.returncode == 0, result.stdout.decode() + result.stderr.decode()
    # (Besides debian/, quilt's .pc, which dpkg-source -x makes.)
    assert not differences(filecmp.dircmp(unpacked / "debian", release.debian, ignore=[]))
    assert not differences(filecmp.dircmp(unpacked, release.tree, ignore=["debian", ".pc"]))


def test_lintian_finds_nothing_in_the_source_package(release):
    assert_lintian_clean(release, release / release.dsc)
