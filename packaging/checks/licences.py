"""The licences that an SBOM gives to what it covers, held to the table of
them (packaging/lib/licences.txt) and to the copyright files in the
notices (test_archives.py). For each package of the SBOM whose row covers
every licence ("all"), the package's copyright file in the notices must be
machine-readable, and the SBOM's expression must name exactly the licences
of its Files stanzas that may apply to a file that the row's "files"
patterns match, each by the SPDX identifier the row's "spdx" gives it or
as LicenseRef-NAME. For the others, the SBOM must say that its expression
is the main licence only.
"""
import json
import os
import re

from debian import copyright


def rows(path):
    """source: (coverage, expression, files patterns, {name: spdx})"""
    table, source = {}, None
    with open(path) as lines:
        for line in lines:
            if line.startswith("#") or not line.strip():
                continue
            words = line.split()
            if not line[0].isspace():
                source = words[0]
                table[source] = (words[1], " ".join(words[2:]), [], {})
            elif words[0] == "files":
                table[source][2].extend(words[1:])
            elif words[0] == "spdx":
                table[source][3].update(word.split("=", 1) for word in words[1:])
    return table


def stanzas(path):
    """(files patterns, licence names) of each Files stanza of a
    machine-readable copyright file, or None where it is not one."""
    try:
        with open(path) as file:
            paragraphs = copyright.Copyright(file).all_files_paragraphs()
            return [(list(p.files), [name for name in re.split(r"\s+(?:and|or)\s+|\s*,\s*", p.license.synopsis) if name])
                    for p in paragraphs]
    except copyright.NotMachineReadableError:
        return None


def taken_in(pattern, patterns):
    """Whether a stanza's pattern may match a file that one of the row's
    matches: the one lies within the other (* within everything)."""
    def within(inner, outer):
        return inner == outer or outer == "*" or (outer.endswith("/*") and inner.startswith(outer[:-1]))
    return any(within(pattern, row) or within(row, pattern) for row in patterns)


def identifiers(expression):
    return {word for word in re.split(r"[\s()]+", expression) if word and word not in ("AND", "OR", "WITH")}


def problems(licences, notices):
    """What is wrong with the licences of the SBOM in a notices folder, a
    line each."""
    table = rows(licences)
    with open(os.path.join(notices, "sbom.cdx.json")) as file:
        sbom = json.load(file)
    found = []
    for component in sbom["components"]:
        package = component["name"]
        properties = {p["name"]: p["value"] for p in component.get("properties", [])}
        expression = component["licenses"][0]["expression"]
        source = properties.get("debian:source")
        coverage, _, patterns, spdx = table.get(source, ("", "", [], {}))
        said = properties.get("hello:licence-coverage", "")
        if coverage != "all":
            if not (coverage == "main" and said.startswith("main licence only")):
                found.append(f"{package}: the SBOM says '{said}' of {expression}, where {source}'s row is '{coverage}'")
            continue
        files = stanzas(os.path.join(notices, package, "copyright"))
        if files is None:
            found.append(f"{package}: its copyright file is not machine-readable, so its row cannot be 'all'")
            continue
        want = {spdx.get(name, f"LicenseRef-{name}")
                for patterns_of, names in files if any(taken_in(f, patterns) for f in patterns_of) for name in names}
        have = identifiers(expression)
        if have != want or not said.startswith("every licence"):
            found.append(f"{package}: the SBOM gives {expression} ('{said}'); its copyright file names for"
                         f" {' '.join(patterns)}: {' AND '.join(sorted(want))}"
                         f" (missing: {' '.join(sorted(want - have)) or 'none'};"
                         f" not named there: {' '.join(sorted(have - want)) or 'none'})")
    return found
