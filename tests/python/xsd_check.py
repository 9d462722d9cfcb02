"""Validation of specification files against the layer schemas with xmllint.

xmllint implements XML Schema 1.0. The layer schemas mark their XML Schema 1.1
assertions with vc:minVersion="1.1"; a 1.0 processor that honours the versioning
namespace leaves those out, and so does this module before it hands the schemas
to xmllint. The assertions themselves are tested through `korvane query`.
"""
import pathlib
import re
import subprocess

ASSERT = re.compile(r'<xs:assert\b[^>]*?vc:minVersion="1\.1"[^>]*/>', re.S)


def assertions(schema_dir):
    """(schema file name, test expression) of every xs:assert, in file order."""
    found = []
    for xsd in sorted(pathlib.Path(schema_dir).glob("*.xsd")):
        for tag in ASSERT.findall(xsd.read_text()):
            found.append((xsd.name, re.search(r'test="([^"]*)"', tag).group(1).replace("&lt;", "<").replace("&gt;", ">")))
    return found


def schema_1_0(schema_dir, work):
    """A copy of the schemas as an XML Schema 1.0 processor reads them, with one
    driver schema that imports every layer; returns the driver's path."""
    work = pathlib.Path(work)
    work.mkdir(parents=True, exist_ok=True)
    imports = []
    for xsd in sorted(pathlib.Path(schema_dir).glob("*.xsd")):
        text = ASSERT.sub("", xsd.read_text())
        assert "vc:minVersion" not in text, f"{xsd.name}: a 1.1-only construct other than xs:assert"
        (work / xsd.name).write_text(text)
        namespace = re.search(r'targetNamespace="([^"]*)"', text).group(1)
        imports.append(f'  <xs:import namespace="{namespace}" schemaLocation="{xsd.name}"/>')
    driver = work / "all-layers.xsd"
    driver.write_text('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">\n' + "\n".join(imports) + "\n</xs:schema>\n")
    return driver


def xmllint(driver, files):
    """The xmllint run that validates `files` against the driver schema."""
    return subprocess.run(
        ["xmllint", "--noout", "--nonet", "--schema", str(driver), *map(str, files)],
        capture_output=True, text=True, timeout=60,
    )
