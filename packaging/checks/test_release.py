"""The release folder as a whole: every artefact that the release's table
of targets asks for, under a name of its own and nothing else beside;
SHA256SUMS, which covers them and holds; versions that agree; a changelog
entry that is released; a folder that is an apt repository of every
package, with no hash weaker than SHA-256; its signatures, which gpgv
takes with the public key alone and refuses for a byte changed; and the
commands that the docs give users are test_users.py's."""
import email.utils
import hashlib
import re
import time

from conftest import changed, gpgv, needs, run, text

# Beside the artefacts: the one that Authenticode-signed releases carry.
AUTHENTICODE_CA = "hello-authenticode-ca.pem"


def covered(release):
    """The artefacts that SHA256SUMS must cover."""
    names = [*release.debs.values(), *(name[:-len(".deb")] + ".buildinfo" for name in release.debs.values()),
             *(f"{name}.tar.gz" for name in release.statics.values()),
             *(f"{name}.cdx.json" for name in release.statics.values()), f"{release.windows}.zip",
             f"{release.windows}.cdx.json", release.sources.name, release.image, "Packages", release.dsc,
             release.orig, release.debian_tar, f"hello-{release.version}.buildinfo"]
    if release.signed:
        names.append(release.keyring.name)
    if (release / AUTHENTICODE_CA).exists():
        names.append(AUTHENTICODE_CA)
    return names


def test_holds_every_artefact_and_nothing_else(release):
    # Release and the signatures carry the time they were made, and Release
    # is signed again while the release stands: SHA256SUMS covers neither.
    signatures = ["SHA256SUMS.asc", "InRelease", "Release.gpg"] if release.signed else []
    want = sorted([*covered(release), "Release", "SHA256SUMS", *signatures])
    present = sorted(path.name for path in release.folder.iterdir())
    assert present == want, f"missing: {sorted(set(want) - set(present))}, not asked for: " \
                            f"{sorted(set(present) - set(want))}"


def test_sha256sums_covers_every_artefact_but_release(release):
    listed = sorted(line.split()[1] for line in (release / "SHA256SUMS").read_text().splitlines())
    assert listed == sorted(covered(release))


def test_sha256sums_holds(release):
    result = run("sha256sum", "--quiet", "--strict", "-c", "SHA256SUMS", cwd=release.folder)
    assert result.returncode == 0, result.stdout.decode() + result.stderr.decode()


def test_names_say_one_version(release):
    upstream, _, revision = release.debian_version.rpartition("-")
    assert upstream == release.version and revision, \
        f"VERSION says {release.version}, the changelog's top entry {release.debian_version}"


def test_changelog_entry_is_released(release):
    distribution = text("dpkg-parsechangelog", "-l", release.debian / "changelog", "-S", "Distribution").strip()
    assert distribution != "UNRELEASED", "the changelog's top entry, which users read, is UNRELEASED"


def test_signature_of_sha256sums_is_good(release, tmp_path):
    if not release.signed:
        assert not release.keyring.exists(), "an unsigned release carries a public key"
        return
    needs("gpgv")
    checked = gpgv(release.folder, tmp_path / "gnupg")
    assert checked.returncode == 0 and b"Good signature" in checked.stderr, checked.stderr.decode()


def test_signature_refuses_a_changed_sha256sums(release, tmp_path):
    if not release.signed:
        assert not (release / "SHA256SUMS.asc").exists()
        return
    needs("gpgv")
    checked = gpgv(release.folder, tmp_path / "gnupg", changed(release / "SHA256SUMS", tmp_path / "SHA256SUMS"))
    assert checked.returncode != 0 and b"BAD signature" in checked.stderr, checked.stderr.decode()


def test_index_lists_every_package(release):
    indexed = sorted(re.findall(r"^Filename: \./(.*)$", (release / "Packages").read_text(), re.M))
    assert indexed == sorted(release.debs.values())


def test_index_gives_sha256_and_nothing_weaker(release):
    index = (release / "Packages").read_text() + (release / "Release").read_text()
    assert not re.findall(r"^(MD5Sum|MD5sum|SHA1):", index, re.M)
    assert len(re.findall(r"^SHA256:", (release / "Release").read_text(), re.M)) == 1


def test_index_is_valid_now(release):
    """Signed, Release is valid for a time from when it was signed (so that
    nobody can serve an old one for ever), and not past it; unsigned, it
    does not expire."""
    fields = dict(re.findall(r"^(Date|Valid-Until): (.*)$", (release / "Release").read_text(), re.M))
    if not release.signed:
        assert "Valid-Until" not in fields, "the unsigned Release expires"
        return
    dated, until = (email.utils.parsedate_to_datetime(fields[name]).timestamp() for name in ("Date", "Valid-Until"))
    assert dated <= time.time() < until, f"Release is dated {fields['Date']} and valid until {fields['Valid-Until']}"


def test_record_of_the_build_is_of_these_artefacts(release):
    """hello-VERSION.buildinfo, which packaging/rebuild takes its versions
    from, gives each artefact it covers its SHA-256, and names the Debian
    release and the packages that made them."""
    record = (release / f"hello-{release.version}.buildinfo").read_text()
    sums = re.search(r"^Checksums-Sha256:\n((?: .*\n)+)", record, re.M).group(1).split("\n")
    listed = {line.split()[2]: line.split()[0] for line in sums if line.strip()}
    assert release.sources.name in listed and f"{release.windows}.zip" in listed and release.image in listed
    for name, digest in listed.items():
        assert hashlib.sha256((release / name).read_bytes()).hexdigest() == digest, f"the record's {name} is another"
    assert re.search(r"^Hello-Distribution: \S+$", record, re.M) and re.search(r"^Installed-Build-Depends:\n ", record, re.M)
