"""The sources and the Debian source package: the source archive holds the
release's sources with no entry writable by group or others; the source
package's .orig.tar.gz is that archive, and it unpacks to those sources
with packaging/debian as debian/; and lintian finds nothing in it. (Rebuilt
in a Debian system made anew, it gives every released package byte for
byte: packaging/checks/rebuild shows that.)"""
import filecmp
import tarfile

import fields
from conftest import assert_lintian_clean, confined, needs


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


# dpkg-source unpacks the source package, confined, and diff says what is not the sources ((besides debian/, quilt's
# .pc, which dpkg-source -x makes).
UNPACKED = """cd /tmp && dpkg-source -x "/in/release/$1" unpacked >/dev/null &&
diff -r --no-dereference unpacked/debian /in/tree/packaging/debian &&
diff -r --no-dereference -x debian -x .pc unpacked /in/tree"""


def test_source_package_unpacks_to_the_sources(release):
    needs("dpkg-source")
    result = confined(["sh", "-c", UNPACKED, "sh", release.dsc], tools=True,
                      ro=[f"{release.folder}:/in/release", f"{release.tree}:/in/tree"])
    assert result.returncode == 0, fields.shown((result.stdout + result.stderr).decode(errors="replace"), 3000)


def test_lintian_finds_nothing_in_the_source_package(release):
    assert_lintian_clean(release, release / release.dsc)
