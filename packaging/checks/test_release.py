"""The release folder as a whole: every artefact that its table of targets
asks for and nothing else; SHA256SUMS, which covers them and holds;
versions that agree; a changelog entry that is released and says what NEWS
says; an apt index of every package with nothing weaker than SHA-256 and
no expiry; its signatures, taken with the public key alone, by the release
key, and refused for a byte changed."""
import re

import fields
from conftest import corrupted_copy, gpgv, needs, readme_key, signed_only, text
from debian import deb822

AUTHENTICODE_CA = "hello-authenticode-ca.pem"


def covered(release):
    """The artefacts that SHA256SUMS must cover."""
    names = [*release.debs.values(), *release.buildinfos.values(), *(f"{name}.tar.gz" for name in release.statics.values()),
             *(f"{name}.cdx.json" for name in release.statics.values()), f"{release.windows}.zip",
             f"{release.windows}.cdx.json", release.sources.name, release.image, "Packages", release.dsc,
             release.orig, release.debian_tar, f"hello-{release.version}.buildinfo"]
    names += [release.keyring.name] if release.signed else []
    return names + ([AUTHENTICODE_CA] if (release / AUTHENTICODE_CA).exists() else [])


def test_holds_every_artefact_and_nothing_else(release):
    # Release and the signatures say when they were made: SHA256SUMS covers neither.
    signatures = ["SHA256SUMS.asc", "InRelease", "Release.gpg"] if release.signed else []
    want = sorted([*covered(release), "Release", "SHA256SUMS", *signatures])
    present = sorted(path.name for path in release.folder.iterdir())
    assert present == want, f"missing: {sorted(set(want) - set(present))}, not asked for: {sorted(set(present) - set(want))}"


def listed(release):
    """SHA256SUMS' (SHA256, NAME), each name a file name of the folder."""
    return fields.sums(fields.read(release.descriptor, "SHA256SUMS"))


def test_sha256sums_covers_every_artefact_but_release(release):
    assert sorted(name for _, name in listed(release)) == sorted(covered(release))


def test_sha256sums_holds(release):
    wrong = [name for digest, name in listed(release) if fields.sha256(release.descriptor, name) != digest]
    assert not wrong, f"not as SHA256SUMS says: {wrong}"


def test_names_say_one_version(release):
    upstream, _, revision = release.debian_version.rpartition("-")
    assert upstream == release.version and revision, \
        f"VERSION says {release.version}, the changelog's top entry {release.debian_version}"


def test_changelog_entry_is_released_and_says_what_news_says(release):
    """The entry is made of NEWS's section of the version (packaging/prepare),
    the newest but for what comes next."""
    changelog = release.debian / "changelog"
    assert text("dpkg-parsechangelog", "-l", changelog, "-S", "Distribution").strip() != "UNRELEASED"
    news = (release.tree / "NEWS").read_text()
    headings = re.findall(r"^(Next|\d+\.\d+\.\d+)$", news, re.M)
    assert [heading for heading in headings if heading != "Next"][:1] == [release.version], \
        f"NEWS's newest release is not {release.version}: {headings}"
    section = re.search(rf"^{re.escape(release.version)}\n(.*?)(?=^(?:Next|\d+\.\d+\.\d+)$|\Z)", news, re.M | re.S)
    entry = text("dpkg-parsechangelog", "-l", changelog, "-S", "Changes").split("\n.\n", 1)[1]
    assert " ".join(section.group(1).split()) == " ".join(entry.split()), \
        f"the changelog's {release.debian_version} says other than NEWS's {release.version}"


def test_index_lists_every_package_with_sha256_and_nothing_weaker(release):
    packages = list(deb822.Packages.iter_paragraphs(fields.read(release.descriptor, "Packages"), use_apt_pkg=False))
    assert sorted(package["Filename"].removeprefix("./") for package in packages) == sorted(release.debs.values())
    index = deb822.Release(fields.read(release.descriptor, "Release"))
    assert not [field for field in ("MD5Sum", "SHA1") if field in index or any(field in p for p in packages)]
    assert [entry["name"] for entry in index["SHA256"]] == ["Packages"]


def test_index_never_expires(release):
    """As Debian's own archive's: a release is never refused for want of
    being signed again."""
    assert "Valid-Until" not in deb822.Release(fields.read(release.descriptor, "Release"))


def test_signature_of_sha256sums_is_good_and_the_release_keys(release, release_key, tmp_path):
    """Once the README names the release key, a release signed by another
    key fails here, whatever key the check is told."""
    needs("gpgv")
    checked = gpgv(release.folder, tmp_path / "gnupg")
    signers = re.findall(r"^\[GNUPG:\] VALIDSIG .* ([0-9A-F]{40})$", checked.stdout.decode(), re.M)
    assert checked.returncode == 0 and signers == [release_key], \
        f"SHA256SUMS is signed by {signers or 'no good signature'}, not by the release key {release_key}: " \
        + checked.stderr.decode(errors="replace")
    named = readme_key(release.tree / "README.md")
    assert named in (None, release_key), f"the release's README names the release key {named}"


def test_signature_refuses_a_changed_sha256sums(release, tmp_path):
    signed_only(release)
    needs("gpgv")
    checked = gpgv(release.folder, tmp_path / "gnupg", corrupted_copy(release / "SHA256SUMS", tmp_path / "SHA256SUMS"))
    assert checked.returncode != 0 and b"BAD signature" in checked.stderr, checked.stderr.decode()


def test_unsigned_release_carries_no_key_and_no_signature(release):
    names = {path.name for path in release.folder.iterdir()}
    assert release.signed or not names & {release.keyring.name, "SHA256SUMS.asc", "InRelease", "Release.gpg"}


def test_record_of_the_build_is_of_these_artefacts(release):
    """hello-VERSION.buildinfo, which packaging/checks/rebuild takes its versions
    from, gives each artefact it covers its SHA-256, and names the Debian
    release and the packages that made them."""
    record = fields.paragraph(release.descriptor, f"hello-{release.version}.buildinfo")
    sums = {fields.checked(line.split()[2], fields.NAME, "Checksums-Sha256, a file name"): line.split()[0]
            for line in record["Checksums-Sha256"].strip().splitlines()}
    assert {release.sources.name, f"{release.windows}.zip", release.image} <= set(sums)
    for name, digest in sums.items():
        assert fields.sha256(release.descriptor, name) == digest, f"the record's {name} is another"
    assert record.get("Hello-Distribution") and record.get("Installed-Build-Depends") and record.get("Hello-Libraries")
