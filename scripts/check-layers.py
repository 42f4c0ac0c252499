#!/usr/bin/env python3
"""Checks that the folders under src/ keep their layers (src/layers.txt).

Every `#include "folder/…"` of a file under src/ must point into the file's
own layer or into a layer its line in src/layers.txt names; the table itself
must have no cycle; a core layer may name only core layers, and its files
include no widget headers; every source a sources.cmake lists goes into the
library of its layer. Prints each fault with its file and line and exits 1 on
any.

  check-layers.py [--root DIR]   check DIR (default: the repository)
  check-layers.py --self-test    plant faults in a copy and expect each caught
"""
import argparse
import os
import re
import shutil
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
WIDGET_INCLUDE = re.compile(r'^\s*#\s*include\s+<(QtWidgets/|QtMultimedia|QtMultimediaWidgets/|Q(Widget|Dialog|MainWindow|'
                            r'Label|PushButton|LineEdit|TextEdit|ComboBox|MessageBox|Application|Layout|'
                            r'[HV]BoxLayout|GridLayout|FormLayout|Menu|Action|ScrollArea|Splitter|TreeWidget|'
                            r'TableView|ListView|ProgressDialog|FileDialog|CheckBox|SpinBox|ToolButton|'
                            r'StyledItemDelegate|AbstractItemView|GraphicsView)>)')
SOURCES_ENTRY = re.compile(r'^\s*([A-Za-z0-9_/]+\.cpp)\s*$')
SOURCES_LIST = re.compile(r'list\(APPEND\s+CQ_(CORE|GUI)_SOURCES')
# `class X;` / `struct X;` (a template's too), on a line of its own or after
# the brace of `namespace cq {` or another declaration; `friend class` and
# `enum class` do not match.
FORWARD = re.compile(r'(?:^|(?<=[{;]))\s*(?:template\s*<[^;{}]*>\s*)?(?:class|struct)\s+([A-Za-z_]\w*)\s*;')
# The head of a class or struct definition: its name (the last part of a
# qualified one, as in `struct Outer::Inner {`), then a base list, a brace or
# the end of the line, never a semicolon before the brace.
DEFINITION = re.compile(r'^\s*(?:template\s*<.*>\s*)?(?:class|struct)\s+(?:\w+::)*([A-Za-z_]\w*)'
                        r'\s*(?:final\b)?\s*(?::[^;{]*)?(?:\{|$)')


def read_layers(path):
    layers = {}
    order = []
    for number, raw in enumerate(open(path, encoding="utf-8"), 1):
        line = raw.split("#", 1)[0].split()
        if not line:
            continue
        if len(line) < 3 or line[1] not in ("core", "gui"):
            raise SystemExit(f"{path}:{number}: expected 'layer core|gui deps…'")
        name, library, deps = line[0], line[1], [d for d in line[2:] if d != "-"]
        layers[name] = (library, deps)
        order.append(name)
    return layers, order


def table_faults(layers):
    faults = []
    for name, (library, deps) in layers.items():
        for dep in deps:
            if dep not in layers:
                faults.append(f"src/layers.txt: {name} names an unknown layer {dep}")
            elif library == "core" and layers[dep][0] == "gui":
                faults.append(f"src/layers.txt: core layer {name} may not include gui layer {dep}")
    # Depth-first search for a cycle among the named arrows.
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for dep in layers.get(node, ("", []))[1]:
            if dep not in layers:
                continue
            if state.get(dep) == "open":
                faults.append("src/layers.txt: cycle " + " -> ".join(trail + [node, dep]))
            elif dep not in state:
                visit(dep, trail + [node])
        state[node] = "done"

    for name in layers:
        if name not in state:
            visit(name, [])
    return faults


def layer_of(relative, layers):
    """The layer of a path relative to src/ (longest folder prefix), or None."""
    parts = relative.split("/")[:-1]
    for cut in range(len(parts), 0, -1):
        candidate = "/".join(parts[:cut])
        if candidate in layers:
            return candidate
    return None


def source_files(src):
    """Every header and source under src/ as (path, path relative to src/)."""
    for folder, _dirs, files in os.walk(src):
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                path = os.path.join(folder, name)
                yield path, os.path.relpath(path, src).replace(os.sep, "/")


def class_layers(src, layers):
    """The layers in which each class or struct name is defined. A name some
    layers share (a nested `Entry`, say) maps to all of them."""
    defined = {}
    for path, relative in source_files(src):
        own = layer_of(relative, layers)
        if own is None:
            continue
        for line in open(path, encoding="utf-8", errors="replace"):
            match = DEFINITION.match(line)
            if match:
                defined.setdefault(match.group(1), set()).add(own)
    return defined


def check(root):
    src = os.path.join(root, "src")
    layers, _ = read_layers(os.path.join(src, "layers.txt"))
    faults = table_faults(layers)
    defined = class_layers(src, layers)
    for folder, _dirs, files in os.walk(src):
        for name in sorted(files):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            if name.endswith(".cmake"):
                faults += sources_faults(path, relative, layers)
                continue
            if not name.endswith((".h", ".cpp")):
                continue
            own = layer_of(relative, layers)
            if own is None:
                if "/" in relative:
                    faults.append(f"src/{relative}: folder is no layer of src/layers.txt")
                continue
            library, deps = layers[own]
            for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
                match = INCLUDE.match(line)
                if match:
                    target = match.group(1)
                    if "/" not in target:
                        continue
                    into = layer_of(target, layers)
                    if into is None:
                        if os.path.exists(os.path.join(src, target)):
                            faults.append(f"src/{relative}:{number}: includes {target}, which is in no layer")
                        continue
                    if into != own and into not in deps:
                        faults.append(f"src/{relative}:{number}: {own} may not include {into} ({target})")
                elif library == "core" and WIDGET_INCLUDE.match(line):
                    faults.append(f"src/{relative}:{number}: core layer {own} includes a widget header")
                else:
                    for declared in FORWARD.findall(line.split("//", 1)[0]):
                        homes = defined.get(declared)
                        if homes and own not in homes and not homes & set(deps):
                            faults.append(f"src/{relative}:{number}: {own} may not declare {declared}, "
                                          f"defined in {', '.join(sorted(homes))}")
    return faults


def sources_faults(path, relative, layers):
    faults = []
    listing = None
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        match = SOURCES_LIST.search(line)
        if match:
            listing = match.group(1).lower()
            continue
        if line.strip().startswith(")"):
            listing = None
            continue
        entry = SOURCES_ENTRY.match(line)
        if listing and entry:
            layer = layer_of(entry.group(1), layers)
            if layer is None:
                faults.append(f"src/{relative}:{number}: {entry.group(1)} is in no layer")
            elif layers[layer][0] != listing:
                faults.append(f"src/{relative}:{number}: {entry.group(1)} is a {layers[layer][0]} file "
                              f"listed among the {listing} sources")
    return faults


def self_test(root):
    """Copies src/ and plants one fault of each kind; each must be caught."""
    plants = [
        ("a back arrow", "data/__planted.h", '#include "gateway/http_client.h"\n'),
        ("a core file including widgets", "gateway/__planted.h", "#include <QWidget>\n"),
        ("a sideways arrow", "gateway/__planted.h", '#include "workspace/workspace.h"\n'),
        ("a higher layer's class declared ahead", "workspace/__planted.h", "namespace cq {\nclass ViewHost;\n}\n"),
    ]
    ok = True
    if check(root):
        print("check-layers self-test: the tree itself does not pass")
        return False
    for label, relative, text in plants:
        with tempfile.TemporaryDirectory() as scratch:
            shutil.copytree(os.path.join(root, "src"), os.path.join(scratch, "src"))
            with open(os.path.join(scratch, "src", relative), "w", encoding="utf-8") as planted:
                planted.write(text)
            faults = check(scratch)
            caught = any("__planted" in fault for fault in faults)
            print(f"check-layers self-test: {label}: {'caught' if caught else 'NOT CAUGHT'}")
            ok = ok and caught
    with tempfile.TemporaryDirectory() as scratch:
        shutil.copytree(os.path.join(root, "src"), os.path.join(scratch, "src"))
        with open(os.path.join(scratch, "src", "layers.txt"), "a", encoding="utf-8") as table:
            table.write("__a core __b\n__b core __a\n")
        caught = any("cycle" in fault for fault in check(scratch))
        print(f"check-layers self-test: a cycle in the table: {'caught' if caught else 'NOT CAUGHT'}")
        ok = ok and caught
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return 0 if self_test(args.root) else 1
    faults = check(args.root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layers: {len(faults)} fault(s); the allowed arrows are in src/layers.txt")
        return 1
    print("check-layers: every include keeps its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
