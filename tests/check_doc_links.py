#!/usr/bin/env python3
"""Every relative link in ROOT/README.md and ROOT/docs/*.md points to a file
that exists, and a link to a heading (`file.md#heading`, `#heading`) to a
heading that file has. Prints one line per broken link, FILE:LINE: ...,
and exits 1 when there is one.

    check_doc_links.py ROOT
"""

import glob
import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
SCHEME = re.compile(r"^[a-z][a-z0-9+.-]*:", re.I)


def prose_lines(path):
    """(line number, text) of the lines outside fenced code, inline code
    blanked out, so that examples of links are not taken as links."""
    fenced = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.lstrip().startswith("```"):
                fenced = not fenced
                continue
            if fenced or line.startswith("    "):
                continue
            yield number, re.sub(r"`[^`]*`", "", line)


def slug(heading):
    """The anchor a heading gets on GitHub: lower case, punctuation but
    '-' and '_' dropped, blanks turned into '-'."""
    text = heading.strip().lower().replace("`", "")
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found, seen = set(), {}
    fenced = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.lstrip().startswith("```"):
                fenced = not fenced
            if fenced:
                continue
            m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
            if m:
                s = slug(m.group(1))
                n = seen.get(s, 0)
                seen[s] = n + 1
                found.add(s if n == 0 else f"{s}-{n}")
    return found


def check(root):
    pages = [os.path.join(root, "README.md")]
    pages += sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    faults = []
    for page in pages:
        if not os.path.exists(page):
            continue
        for number, line in prose_lines(page):
            for target in LINK.findall(line):
                if SCHEME.match(target):
                    continue
                path, _, anchor = target.partition("#")
                where = os.path.relpath(page, root)
                full = (os.path.normpath(os.path.join(os.path.dirname(page),
                                                      path))
                        if path else page)
                if not os.path.exists(full):
                    faults.append(f"{where}:{number}: '{target}': no file "
                                  f"{os.path.relpath(full, root)}")
                elif anchor and full.endswith(".md") and \
                        anchor not in anchors(full):
                    faults.append(f"{where}:{number}: '{target}': "
                                  f"{os.path.relpath(full, root)} has no "
                                  f"heading #{anchor}")
    return faults


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    faults = check(sys.argv[1])
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)
