#!/usr/bin/env python3
"""Checks that the tree's files include only what their library links.

Usage: check-layers.py SOURCE_ROOT LIBRARIES_FILE

LIBRARIES_FILE has one line a library, as CMake configured it:
    NAME FOLDER [LINKED_LIBRARY ...]
A library's folder holds its sources (and its headers). A file belongs to the library
whose folder is the deepest that holds it; a file of a library may include files of
that library and of the libraries it links, directly or through them; a file of no
library (the PI headers, a plain program) only files of no library. The links must
not run in a circle. Prints one line a problem and exits 1 when there is any.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".cpp", ".c")
SKIPPED_FOLDERS = {".git", "build", "tests", "fuzz", "docs"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def read_libraries(path):
    libraries = {}
    with open(path) as lines:
        for line in lines:
            fields = line.split()
            if fields:
                libraries[fields[0]] = (fields[1].rstrip("/"), fields[2:])
    return libraries


def find_cycle(libraries):
    """A list of libraries that link in a circle, or None."""
    state = {}

    def visit(name, path):
        state[name] = "open"
        for linked in libraries[name][1]:
            if state.get(linked) == "open":
                return path[path.index(linked):] + [linked]
            if linked not in state:
                cycle = visit(linked, path + [linked])
                if cycle:
                    return cycle
        state[name] = "done"
        return None

    for name in sorted(libraries):
        if name not in state:
            cycle = visit(name, [name])
            if cycle:
                return cycle
    return None


def reachable(libraries, name):
    seen = {name}
    todo = [name]
    while todo:
        for linked in libraries[todo.pop()][1]:
            if linked not in seen:
                seen.add(linked)
                todo.append(linked)
    return seen


def owner(folders, path):
    """The library whose folder is the deepest that holds `path`, or None."""
    best = None
    for folder, name in folders.items():
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best[0])):
            best = (folder, name)
    return best[1] if best else None


def source_files(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED_FOLDERS and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root)


def included_file(root, path, text):
    """The tree's file that `#include "text"` in `path` names, or None (a generated file)."""
    for candidate in (text, os.path.join(os.path.dirname(path), text)):
        candidate = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def main(root, libraries_file):
    libraries = read_libraries(libraries_file)
    problems = []
    for name, (_, linked) in sorted(libraries.items()):
        for other in linked:
            if other not in libraries:
                problems.append(f"{libraries_file}: {name} links {other}, which is not a library of the tree")
    if problems:
        print("\n".join(problems))
        return 1
    cycle = find_cycle(libraries)
    if cycle:
        print("the libraries link in a circle: " + " -> ".join(cycle))
        return 1
    folders = {}
    for name, (folder, _) in libraries.items():
        if folder in folders:
            problems.append(f"{folder}: the folder of two libraries, {folders[folder]} and {name}")
        folders[folder] = name
    allowed = {name: reachable(libraries, name) for name in libraries}
    for path in source_files(root):
        library = owner(folders, path)
        with open(os.path.join(root, path), encoding="utf-8") as source:
            text = source.read()
        for match in INCLUDE.finditer(text):
            target = included_file(root, path, match.group(1))
            if target is None:
                continue
            line = text.count("\n", 0, match.start()) + 1
            if target.split("/")[0] in SKIPPED_FOLDERS:
                problems.append(f"{path}:{line}: includes {target}, which is no part of what is built")
                continue
            target_library = owner(folders, target)
            if target_library is None and library is None:
                continue
            if library is not None and (target_library is None or target_library in allowed[library]):
                continue
            problems.append(f"{path}:{line}: includes {target} of {target_library or 'no library'}, "
                            f"which {library or 'a file of no library'} does not link")
    if problems:
        print("\n".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
