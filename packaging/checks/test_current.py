"""What has changed in Debian's archive since the release was made, told
apart from whether the release is intact (the other parts): every package
that an SBOM names (an archive's, an image platform's) at the archive's
current version for its architecture and Debian release, and every Debian
release whose libraries an artefact carries still patching them there. A
releaser runs it before publishing; a published release may fail it later,
and is then due for a new one."""
import json
import urllib.parse

import fields
from conftest import TOP, run, small, text

SBOM = "usr/share/sbom/hello.cdx.json"


def outdated(sbom):
    """What an SBOM names at a version older than the archive's candidate for
    its architecture and Debian release, a line each, naming both."""
    wanted = {}
    for component in sbom["components"]:
        purl = urllib.parse.urlparse(component["purl"])
        name, version = (urllib.parse.unquote(part) for part in purl.path.split("/")[-1].split("@"))
        query = dict(urllib.parse.parse_qsl(purl.query))
        wanted.setdefault(fields.checked(query.get("distro"), fields.suites(), "a purl's distro"), []).append(
            (fields.checked(name, fields.PACKAGE, "a purl's name"),
             fields.checked(query.get("arch"), fields.Known(fields.table("arch") | {"all"}), "a purl's arch"),
             fields.checked(version, fields.VERSION, "a purl's version")))
    found = []
    for suite, packages in wanted.items():
        names = [name if arch == "all" else f"{name}:{arch}" for name, arch, _ in packages]
        candidates = dict(line.split() for line in text(TOP / "packaging/lib/libraries.py", "--candidates",
                                                         TOP / "build/libraries", suite, *names).splitlines())
        for query, (name, arch, version) in zip(names, packages):
            candidate = candidates[query]
            if run("dpkg", "--compare-versions", version, "lt", candidate).returncode == 0:
                found.append(f"{name} ({arch}) {version}, where Debian {suite}'s archive has {candidate}")
    return found


def test_archive_sbom_names_the_archives_current_versions(release, sbom):
    old = outdated(json.loads(fields.read(release.descriptor, sbom)))
    assert not old, f"{sbom} embeds what the archive has since updated: " + "; ".join(old)


def test_image_platform_carries_the_archives_current_versions(release, platform, image):
    old = outdated(json.loads(small(image[3] / SBOM)))
    assert not old, f"the {platform} image carries what the archive has since updated: " + "; ".join(old)


def test_every_release_whose_libraries_are_carried_still_patches_them(release):
    carried = [f"{row['image']}/{row['arch']}" for row in release.targets if row["image"] != "-"]
    result = run(TOP / "packaging/lib/libraries.py", "--patched", TOP / "build/libraries", *carried)
    assert result.returncode == 0, result.stderr.decode()
