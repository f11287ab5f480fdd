"""The container image archive: its index, named hello:VERSION, lists an
image for each platform of the release's table and no other, and carries
the commit's version, revision and time, as each image does; each image
runs /usr/bin/hello as user and group 65534 and holds the program and what
it loads, its licence and complete notices, the dpkg records of the
packages whose files it holds (each held to those files) and its SBOM, at
the archive's current versions, and nothing else; podman runs each, read-
only, with no network (foreign ones under qemu): exactly the line; each
platform's program says so when standard output is full; and `podman
load` and `podman run` print the line as a user would see it. podman runs
with settings and a store of the check's own (conftest's containers)."""
import datetime
import hashlib
import json
import tarfile

import pytest

from conftest import TOP, as_root, assert_greets, assert_reports_full, outdated, run
from test_archives import missing_notices

REF = "org.opencontainers.image.ref.name"
SBOM = "/usr/share/sbom/hello.cdx.json"  # each image's, where scanners are told to look
RECORDS = "/var/lib/dpkg/status.d"  # what minimal images keep of dpkg's database


@pytest.fixture(scope="module")
def layout(release, tmp_path_factory):
    folder = tmp_path_factory.mktemp("oci")
    with tarfile.open(release / release.image) as tar:
        tar.extractall(folder)
    return folder


def blob(layout, digest):
    return json.loads((layout / "blobs/sha256" / digest.split(":", 1)[1]).read_text())


@pytest.fixture(scope="module")
def index(release, layout):
    named = [m for m in json.loads((layout / "index.json").read_text())["manifests"]
             if m.get("annotations", {}).get(REF) == f"hello:{release.version}"]
    assert len(named) == 1, f"{release.image} names no index hello:{release.version}"
    return blob(layout, named[0]["digest"])


def platform_of(descriptor):
    platform = descriptor["platform"]
    return platform["architecture"] + (f"/{platform['variant']}" if platform.get("variant") else "")


@pytest.fixture
def image(layout, index, platform, tmp_path):
    """An image's manifest, config and unpacked layer."""
    found = [m for m in index["manifests"] if platform_of(m) == platform]
    assert len(found) == 1, f"the index has {len(found)} images for {platform}"
    manifest = blob(layout, found[0]["digest"])
    config = blob(layout, manifest["config"]["digest"])
    root = tmp_path / "layer"
    root.mkdir()
    assert len(manifest["layers"]) == 1, "not one layer"
    with tarfile.open(layout / "blobs/sha256" / manifest["layers"][0]["digest"].split(":", 1)[1]) as tar:
        tar.extractall(root)
    return found[0], manifest, config, root


def wanted_annotations(release):
    created = datetime.datetime.fromtimestamp(release.time, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    return {"org.opencontainers.image.version": release.version,
            "org.opencontainers.image.revision": release.commit, "org.opencontainers.image.created": created}


def test_index_lists_the_tables_platforms(release, index):
    assert sorted(map(platform_of, index["manifests"])) == sorted(row["oci"] for row in release.targets)


def test_index_names_version_revision_and_time(release, index):
    annotations = index.get("annotations", {})
    assert {key: annotations.get(key) for key in wanted_annotations(release)} == wanted_annotations(release)


def test_image_runs_the_program_as_nobody(image, platform):
    _, _, config, _ = image
    arch, _, variant = platform.partition("/")
    # (A user alone would leave the group root's.)
    assert [config.get("architecture"), config.get("variant"), config.get("os"), config["config"].get("User"),
            config["config"].get("Entrypoint"), config["config"].get("Cmd")] == \
        [arch, variant or None, "linux", "65534:65534", ["/usr/bin/hello"], None]


def test_image_is_annotated_and_labelled_alike(release, image):
    _, manifest, config, _ = image
    annotations = manifest.get("annotations", {})
    assert {key: annotations.get(key) for key in wanted_annotations(release)} == wanted_annotations(release)
    # Every annotation is a label of the config too, which podman shows.
    assert annotations == config["config"].get("Labels")


def test_image_holds_the_program_what_it_loads_and_notices(image):
    _, _, _, root = image
    program = root / "usr/bin/hello"
    interpreter = run("sh", "-c", '. "$1" && elf_interpreter "$2"', "sh", TOP / "packaging/lib/elf.sh", program)
    interpreter = interpreter.stdout.decode().strip()
    needed = set()
    for path in root.rglob("*"):
        if path.is_file():
            result = run("readelf", "-dW", path)
            needed.update(line.split("[")[1].rstrip("]") for line in result.stdout.decode().splitlines()
                          if "(NEEDED)" in line)
    own = ("/usr/bin/hello", "/usr/share/doc/hello/LICENSE", SBOM, interpreter)
    stray = [f"/{path.relative_to(root)}" for path in root.rglob("*") if path.is_file() or path.is_symlink()
             if f"/{path.relative_to(root)}" not in own and path.name not in needed
             and not str(path.relative_to(root)).startswith(("usr/share/doc/hello/third-party/", RECORDS[1:] + "/"))]
    assert not stray, f"files that nothing needs: {stray}"
    assert not missing_notices(root / "usr/share/doc/hello/third-party")


def records(root):
    """{package: (its record's fields, the files its md5sums name)}"""
    found = {}
    folder = root / RECORDS[1:]
    for path in sorted(folder.glob("*")) if folder.exists() else []:
        if path.suffix == ".md5sums":
            continue
        fields = dict(line.split(": ", 1) for line in path.read_text().splitlines() if ": " in line)
        sums = path.with_name(path.name + ".md5sums")
        listed = dict(reversed(line.split("  ", 1)) for line in sums.read_text().splitlines()) if sums.exists() else {}
        found[path.name] = (fields, listed)
    return found


def test_image_records_each_package_whose_files_it_holds(release, platform, image):
    """A dpkg record for each package whose files the image holds, as
    minimal images keep them for scanners: its fields, and the MD5 of each
    of its files, which are the files in the layer; every file that is not
    the project's own is some record's."""
    _, _, _, root = image
    found = records(root)
    arch = next(row["arch"] for row in release.targets if row["oci"] == platform)
    static = arch in release.statics
    for package, (fields, listed) in found.items():
        assert (fields.get("Package"), fields.get("Architecture"), fields.get("Status")) == \
            (package, arch, "install ok installed"), f"{package}'s record: {fields}"
        assert listed, f"{package}'s record names no file"
        for path, digest in listed.items():
            held = root / path
            assert held.is_file() and hashlib.md5(held.read_bytes()).hexdigest() == digest, \
                f"{package}'s record names /{path}, which the layer does not hold as it says"
    recorded = {f"/{path}" for _, listed in found.values() for path in listed}
    unrecorded = [f"/{path.relative_to(root)}" for path in root.rglob("*") if path.is_file()
                  if f"/{path.relative_to(root)}" not in recorded | {"/usr/share/doc/hello/LICENSE", SBOM}
                  and not str(path.relative_to(root)).startswith(("usr/share/doc/hello/third-party/", RECORDS[1:]))]
    # (A static program is no package's: the archive's own.)
    assert unrecorded == (["/usr/bin/hello"] if static else []), f"files that no record names: {unrecorded}"
    if not static:
        assert found.get("hello-greeting", ({}, {}))[0].get("Version") == release.debian_version


def test_image_sbom_is_the_platforms(release, platform, image, tmp_path):
    """At its one place, the SBOM of what the image holds: the static
    program's archive's own, or the program and every package recorded."""
    _, _, _, root = image
    sbom = root / SBOM[1:]
    assert sbom.is_file(), f"no SBOM at {SBOM}"
    document = json.loads(sbom.read_text())
    arch = next(row["arch"] for row in release.targets if row["oci"] == platform)
    hashes = {h["alg"]: h["content"] for h in document["metadata"]["component"]["hashes"]}
    assert (document["metadata"]["component"]["name"], hashes.get("SHA-256")) == \
        ("hello", hashlib.sha256((root / "usr/bin/hello").read_bytes()).hexdigest())
    if arch in release.statics:
        assert sbom.read_bytes() == (release / f"{release.statics[arch]}.cdx.json").read_bytes(), \
            "not its archive's SBOM"
    else:
        named = sorted((c["name"], c["version"]) for c in document["components"])
        recorded = sorted((name, fields["Version"]) for name, (fields, _) in records(root).items()
                          if name != "hello-greeting")
        assert named == recorded, f"the SBOM names {named}, the records {recorded}"
    result = run(TOP / "packaging/sbom/validate", sbom)
    assert result.returncode == 0, result.stdout.decode()
    old = outdated(release, document)
    assert not old, f"the {platform} image carries what the archive has since updated: " + "; ".join(old)


def test_platform_program_reports_a_full_device(platform, image):
    as_root("the image's program runs in its root")
    _, _, _, root = image
    assert_reports_full(["chroot", root, "/usr/bin/hello"], f"the {platform} image's program")


@pytest.fixture(scope="module")
def podman(containers):
    def podman(*argv, **options):
        return run("podman", *argv, env=containers, **options)
    return podman


def test_podman_runs_each_image_read_only_without_network(release, platform, image, podman):
    _, manifest, _, _ = image
    arch, _, variant = platform.partition("/")
    # (podman 4.3 warns that arm/v5's config has no variant: it reads none.)
    pulled = podman("pull", "-q", "--arch", arch, *(["--variant", variant] if variant else []),
                    f"oci-archive:{release / release.image}")
    assert pulled.returncode == 0, f"podman cannot load the {platform} image: {pulled.stderr.decode()}"
    pulled = pulled.stdout.decode().strip()
    created = podman("create", "--network", "none", "--read-only", pulled)
    assert created.returncode == 0, created.stderr.decode()
    container = created.stdout.decode().strip()
    try:
        assert_greets(podman("start", "-a", container), f"the {platform} image, run by podman")
        ran = podman("inspect", "--format", "{{.Image}} {{.HostConfig.ReadonlyRootfs}} {{.HostConfig.NetworkMode}} "
                     "{{.Config.User}} {{len .Mounts}}", container).stdout.decode().split()
        assert ran == [manifest["config"]["digest"].split(":")[1], "true", "none", "65534:65534", "0"], \
            f"image, read-only root, network, user, mounts: {ran}"
    finally:
        podman("rm", "-f", container)
        podman("rmi", "-f", pulled)


def test_podman_load_and_run_print_the_line(release, index, podman):
    loaded = podman("load", "-q", "-i", release / release.image)
    assert loaded.returncode == 0, loaded.stderr.decode()
    try:
        assert_greets(podman("run", "--rm", f"hello:{release.version}"), f"podman run --rm hello:{release.version}")
        labels = json.loads(podman("inspect", "--format", "{{json .Labels}}", f"hello:{release.version}").stdout)
        assert labels == index.get("annotations"), "podman inspect shows other labels than the index's annotations"
    finally:
        podman("rmi", "-f", f"hello:{release.version}")
