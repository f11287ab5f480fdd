"""The release archives and their SBOMs: each archive carries its program,
the licence and the complete notices of what is linked in; each static
Linux program is static and runs as the behaviour table says, alone in a
root of its archive's tree (foreign ones under qemu), full device
included; the notices of all of them name the same sources; hello.exe does
under Wine, in CR LF, and its Authenticode signature is taken with the
certificate that the release carries and refused for a byte changed; each
SBOM is the same file inside its archive and beside it, gives its
program's SHA-256, names what the notices name and packages of its
program's own architecture, with the licences that its row of
packaging/lib/licences.txt covers, and is valid CycloneDX 1.5."""
import hashlib
import json
import re

import pytest

import licences
from conftest import (TOP, assert_reports_full, assert_runs_as, confined, corrupted_copy, needs, program, run, small,
                      text, unpack)

AUTHENTICODE_CA = "hello-authenticode-ca.pem"


def notices_rows(folder):
    """The rows of a notices folder's README: package, source, version."""
    lines = (folder / "README").read_text().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("package "))
    return sorted(tuple(line.split()[:3]) for line in lines[start + 1:] if line.strip())


def missing_notices(folder):
    """What a notices folder lacks: each package's copyright file, and each
    licence text that the file refers to."""
    missing = []
    for package, _, _ in notices_rows(folder):
        copyright = folder / package / "copyright"
        if not copyright.is_file() or not copyright.stat().st_size:
            missing.append(f"{package}'s copyright file")
            continue
        for licence in sorted(set(re.findall(r"/usr/share/common-licenses/([A-Za-z0-9._+-]*[A-Za-z0-9])",
                                             copyright.read_text(errors="replace")))):
            if not (folder / "common-licenses" / licence).is_file():
                missing.append(f"{licence}, which {package}'s copyright file refers to")
    return missing


@pytest.fixture
def archive(release, static, tmp_path):
    """The static archive of an architecture, unpacked."""
    return unpack(release / f"{release.statics[static]}.tar.gz", tmp_path) / release.statics[static]


@pytest.fixture(scope="module")
def windows(release, tmp_path_factory):
    return unpack(release / f"{release.windows}.zip", tmp_path_factory.mktemp("windows")) / release.windows


def check_sbom(folder, program, published):
    """A program's SBOM, inside its archive beside the notices and
    published beside the archive: the same file, describing that program
    and naming the packages, sources and versions that the notices name."""
    sbom = folder / "sbom.cdx.json"
    assert sbom.read_bytes() == published.read_bytes(), f"the SBOM inside is not {published.name}"
    document = json.loads(small(sbom))
    hashes = {h["alg"]: h["content"] for h in document["metadata"]["component"]["hashes"]}
    assert hashes.get("SHA-256") == hashlib.sha256(program.read_bytes()).hexdigest(), \
        "the SBOM's SHA-256 is not its program's"
    named = sorted((c["name"], *(p["value"] for p in c["properties"] if p["name"].startswith("debian:source")))
                   for c in document["components"])
    assert named == notices_rows(folder), "the SBOM names other packages than the notices"


def test_archive_holds_program_page_licence_and_notices(archive):
    for name in ("bin/hello", "share/man/man1/hello.1.gz", "share/doc/hello/LICENSE"):
        assert (archive / name).is_file(), f"lacks {name}"
    notices = archive / "share/doc/hello/third-party"
    assert notices_rows(notices), "no notices of what is linked in"
    assert not missing_notices(notices), missing_notices(notices)


def test_archive_sbom_is_its_programs(release, static, archive):
    check_sbom(archive / "share/doc/hello/third-party", archive / "bin/hello",
               release / f"{release.statics[static]}.cdx.json")


def test_archive_sbom_licences_claim_what_they_cover(release, archive):
    found = licences.problems(release.tree / "packaging/lib/licences.txt", archive / "share/doc/hello/third-party")
    assert not found, found


def test_program_is_static(archive):
    assert "INTERP" not in text("readelf", "-lW", archive / "bin/hello")


def test_program_greets_alone_in_an_empty_root(release, archive):
    """Its archive's tree the root: nothing of a system's beside it."""
    assert_runs_as(release, program(archive, "/bin/hello", "--help"), "arguments", "bin/hello, alone in a root")


def test_program_reports_a_full_device(release, archive):
    assert_reports_full(release, lambda **options: program(archive, "/bin/hello", **options), "bin/hello")


def test_linux_notices_name_the_same_sources(release, tmp_path):
    # The same code is linked into every Linux program: a cross toolchain's
    # library is named by the source of its code (glibc), not by the one
    # that repackages it for the cross compiler (cross-toolchain-base).
    named = {}
    for arch, name in release.statics.items():
        notices = unpack(release / f"{name}.tar.gz", tmp_path / arch) / name / "share/doc/hello/third-party"
        named[arch] = sorted({source for _, source, _ in notices_rows(notices)})
    assert len({tuple(sources) for sources in named.values()}) == 1, named


def test_zip_holds_program_licence_and_notices(windows):
    for name in ("bin/hello.exe", "LICENSE"):
        assert (windows / name).is_file(), f"lacks {name}"
    assert notices_rows(windows / "third-party"), "no notices of what is linked in"
    assert not missing_notices(windows / "third-party"), missing_notices(windows / "third-party")


def test_zip_sbom_is_its_programs(release, windows):
    check_sbom(windows / "third-party", windows / "bin/hello.exe", release / f"{release.windows}.cdx.json")


def test_zip_sbom_licences_claim_what_they_cover(release, windows):
    found = licences.problems(release.tree / "packaging/lib/licences.txt", windows / "third-party")
    assert not found, found


def authenticode(exe, ca=None):
    needs("osslsigncode")
    result = run("osslsigncode", "verify", *(["-CAfile", ca] if ca else []), "-in", exe)
    return result.returncode, (result.stdout + result.stderr).decode()


def test_authenticode_signature_is_good(release, windows):
    """Signed, osslsigncode takes it with the certificate that issued it,
    which the release carries; unsigned, there is no signature and no
    certificate."""
    signed = (release / AUTHENTICODE_CA).exists()
    status, said = authenticode(windows / "bin/hello.exe", release / AUTHENTICODE_CA if signed else None)
    if signed:
        assert status == 0 and re.search(r"^Signature verification: ok", said, re.M), said
    else:
        assert "No signature found" in said, f"hello.exe is signed, but the release carries no {AUTHENTICODE_CA}"


def test_authenticode_refuses_a_byte_changed(release, windows, tmp_path):
    if not (release / AUTHENTICODE_CA).exists():
        pytest.skip("hello.exe is not signed: there is no signature to refuse")
    status, said = authenticode(corrupted_copy(windows / "bin/hello.exe", tmp_path / "hello.exe"), release / AUTHENTICODE_CA)
    assert status != 0 and "MISMATCH" in said, said


# Wine's prefix made, with no drive for the container's / (Wine's Z:), then the
# program started alone: what else its server and services write goes.
WINE = 'wineboot --init >/dev/null 2>&1 && rm "$WINEPREFIX/dosdevices/z:" && wineserver -w && exec "$@"'


def wine(windows, **options):
    needs("wine")
    environment = {"WINEPREFIX": "/tmp/wine", "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=", "HOME": "/tmp"}
    return confined(["sh", "-c", WINE, "sh", "wine", "/in/bin/hello.exe"], tools=True, ro=[f"{windows}:/in"],
                    env=environment, **options)


def test_exe_greets_in_cr_lf_under_wine(release, windows):
    # (Text mode on Windows writes the newline as CR LF.)
    assert_runs_as(release, wine(windows), "pipe", "hello.exe", crlf=True)


def test_exe_reports_a_full_device_under_wine(release, windows):
    assert_reports_full(release, lambda **options: wine(windows, **options), "hello.exe", crlf=True)


def test_sbom_names_its_programs_own_architecture(release, sbom):
    """A foreign program embeds its architecture's own packages, not a cross
    toolchain's copies (for all), which miss the archive's updates."""
    document = json.loads(small(release / sbom))
    arch = next((arch for arch, name in release.statics.items() if sbom == f"{name}.cdx.json"), None)
    foreign = [c["purl"] for c in document["components"] if arch and f"arch={arch}&" not in c["purl"] + "&"]
    assert not foreign, f"{sbom} names packages not of {arch}'s own: {foreign}"


def test_sboms_are_valid_cyclonedx(release):
    sboms = [release / f"{name}.cdx.json" for name in [*release.statics.values(), release.windows]]
    result = run(TOP / "packaging/checks/sbom/validate", *sboms)
    assert result.returncode == 0, result.stdout.decode() + result.stderr.decode()
