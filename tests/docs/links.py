#!/usr/bin/env python3
"""Every relative link of README.md and docs/*.md reaches a file of the tree,
and every #anchor a heading of that file (anchors as a Markdown renderer
makes them from the heading: lower case, punctuation dropped, blanks as -).

    links.py SOURCE_DIR
"""
import pathlib
import re
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```")


def anchors(path):
    found = set()
    fenced = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if FENCE.match(line):
            fenced = not fenced
        if fenced or not line.startswith("#"):
            continue
        title = line.lstrip("#").strip().lower()
        slug = re.sub(r"[^\w\- ]", "", title).replace(" ", "-")
        found.add(slug)
    return found


def links(path):
    fenced = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
        if not fenced:
            for target in LINK.findall(line):
                yield number, target


def main():
    top = pathlib.Path(sys.argv[1])
    pages = [top / "README.md"] + sorted((top / "docs").glob("*.md"))
    problems = []
    for page in pages:
        for number, target in links(page):
            if re.match(r"^[a-z]+:", target):
                continue  # a URL, not a file of the tree
            name, _, anchor = target.partition("#")
            goal = (page.parent / name).resolve() if name else page
            where = f"{page.relative_to(top)}:{number}: {target}"
            if not goal.exists():
                problems.append(f"{where}: no such file")
            elif anchor and anchor not in anchors(goal):
                problems.append(f"{where}: no heading makes #{anchor}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
