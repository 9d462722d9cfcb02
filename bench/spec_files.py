"""Writes COUNT spec-like XML files of about BYTES (default 10 KB), 100 to a directory, under DIR.

Usage: spec_files.py DIR COUNT [BYTES]
"""
import os, sys
dir, count = sys.argv[1], int(sys.argv[2])
target = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
for f in range(count):
    sub = os.path.join(dir, "part%03d" % (f // 100))
    os.makedirs(sub, exist_ok=True)
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<spec:spec xmlns:spec="urn:korvane:spec" '
           'xmlns:prose="urn:korvane:prose" xmlns:rel="urn:korvane:relation" id="f%d">\n' % f]
    size, s = len(out[0]), 0
    while size < target:
        part = ['  <spec:section id="f%d.s%d" status="draft">\n' % (f, s),
                '    <spec:title>Section %d of file %d</spec:title>\n' % (s, f)]
        for p in range(3):
            part.append('    <spec:item kind="rule"><prose:p xml:lang="en">Rule %d.%d: objects are addressed by '
                        '<prose:em>content</prose:em> and compared by hash; see <rel:ref target="f%d.s%d" '
                        'rel:kind="depends"/>.</prose:p></spec:item>\n' % (s, p, f, max(s - 1, 0)))
        part.append('  </spec:section>\n')
        size += sum(map(len, part))
        out += part
        s += 1
    out.append('</spec:spec>\n')
    with open(os.path.join(sub, "file%05d.xml" % f), "w") as handle:
        handle.write("".join(out))
