#!/usr/bin/env python3
"""Checks that docs/ARCHITECTURE.md names files and folders where they are.

Every folder a heading names in backticks exists, and every header or source
named by its bare file name (`workspace.h`) is in a folder its heading names,
or one named earlier in the same paragraph; a path (`ui/user_prompts.h`,
`src/app/`, `tests/support/`) exists from the repository's root, from src/ or
from a folder the heading names. Prints each fault with its line and exits 1
on any.

  check-doc-paths.py [--root DIR]
"""
import argparse
import os
import re
import sys

TICKED = re.compile(r"`([^`\s]+)`")
# A token that is a path of the tree rather than a program folder (`logs/`),
# a file name of the user's project or a pattern (`tests/<folder>/`).
PATHLIKE = re.compile(r"[\w./-]+")
SOURCE = re.compile(r"\.(h|cpp)$")
TOP = ("src/", "tests/", "tools/", "bench/", "scripts/", "docs/", "cmake/", "examples/")


def folders_of(root, tokens):
    """The folders that the ticked tokens of a heading or paragraph name."""
    found = []
    for token in tokens:
        path = token.rstrip("/")
        if os.path.isdir(os.path.join(root, path)):
            found.append(path)
        elif SOURCE.search(path) and os.path.exists(os.path.join(root, path)):
            found.append(os.path.dirname(path))
    return found


def check(root, doc_path):
    faults = []
    heading = []
    paragraph = []
    src_layers = {entry for entry in os.listdir(os.path.join(root, "src"))
                  if os.path.isdir(os.path.join(root, "src", entry))}
    exists = lambda path: os.path.exists(os.path.join(root, path))  # noqa: E731
    in_fence = False
    for number, line in enumerate(open(doc_path, encoding="utf-8"), 1):
        if line.startswith("```"):
            in_fence = not in_fence
            continue
        if in_fence:
            continue
        tokens = [t for t in TICKED.findall(line) if PATHLIKE.fullmatch(t)]
        if line.startswith("#"):
            for token in tokens:
                if "/" in token and not exists(token.rstrip("/")):
                    faults.append(f"{number}: the heading names {token}, which is not in the tree")
            heading = folders_of(root, tokens)
            paragraph = []
            continue
        if not line.strip():
            paragraph = []
            continue
        if line.lstrip().startswith("- "):
            paragraph = []
        paragraph += folders_of(root, tokens)
        for token in tokens:
            bare = token.rstrip("/")
            if "/" in bare:
                first = bare.split("/", 1)[0]
                if not (token.startswith(TOP) or first in src_layers or SOURCE.search(bare)):
                    continue  # a folder of the program's or the user's, not of the tree
                places = [bare, "src/" + bare] + [os.path.join(f, bare) for f in heading]
                if not any(exists(p) for p in places):
                    faults.append(f"{number}: {token} is not in the tree")
            elif SOURCE.search(bare):
                if not any(exists(os.path.join(f, bare)) for f in heading + paragraph):
                    named = ", ".join(heading + paragraph)
                    faults.append(f"{number}: {token} is not in {named}" if named else
                                  f"{number}: {token} is named where no heading or paragraph names its folder")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args()
    doc = os.path.join(args.root, "docs", "ARCHITECTURE.md")
    faults = check(args.root, doc)
    for fault in faults:
        print(f"docs/ARCHITECTURE.md:{fault}")
    if faults:
        print(f"check-doc-paths: {len(faults)} fault(s); a heading names the folders of the files it describes")
        return 1
    print("check-doc-paths: every file and folder the architecture names is where it says")
    return 0


if __name__ == "__main__":
    sys.exit(main())
