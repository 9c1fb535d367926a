#!/usr/bin/env python3
"""Checks the published C interface against its list of signatures.

    check-c-signatures.py HEADER LIST [--write] [--library LIB --nm NM]
                          [--postgres-library LIB] [--git-root DIR]

The list (src/capi/published-signatures.txt) holds one line per published
name of the header: every function with its return and parameter types (the
names of parameters do not count), every callback and integer type, and every
named constant with its value. The check fails when

  - a line of the list is not in the header as it stands (a function was
    removed or its signature changed, a constant changed its value),
  - the header publishes something that the list does not hold (add the
    line in the same commit),
  - with --git-root, a committed version of the list is not a beginning of
    the current one: the list only ever grows at its end,
  - with --library, the built library does not export a listed function
    (--postgres-library: the same for the functions of the PostgreSQL
    backend's library).

--write prints the lines of the header in the list's form, the lines already
listed first in their order, new ones after them.
"""
import argparse
import re
import subprocess
import sys


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def squash(text):
    text = re.sub(r"\s+", " ", text).strip()
    text = re.sub(r"\s*\*\s*", "* ", text)  # "char *x" and "char* x" alike
    text = re.sub(r"\*\s+(?=[*),]|$)", "*", text)
    return re.sub(r"\s*([(),])\s*", r"\1", text).replace(",", ", ")


def param_types(params):
    params = params.strip()
    if params in ("", "void"):
        return "void"
    types = []
    for param in params.split(","):
        param = squash(param)
        match = re.match(r"^(.*?[\w*])\s*\b([A-Za-z_]\w*)$", param)
        # The last word is the parameter's name when something comes before it.
        if match and match.group(1).strip() not in ("const", "struct", "unsigned", "signed"):
            param = match.group(1).strip()
        types.append(param)
    return ", ".join(types)


def header_lines(header_text):
    text = strip_comments(header_text)
    lines = []
    for m in re.finditer(r"\b(PST_API|PST_PG_API)\s+([^;{}()]+?)\s*\bPST_CALL\s+(\w+)\s*\(([^)]*)\)\s*;", text):
        kind = "function" if m.group(1) == "PST_API" else "postgres-function"
        lines.append(f"{kind} {squash(m.group(2))} {m.group(3)}({param_types(m.group(4))})")
    for m in re.finditer(r"typedef\s+([^;()]+?)\s*\(\s*PST_CALL\s*\*\s*(\w+)\s*\)\s*\(([^)]*)\)\s*;", text):
        lines.append(f"callback {squash(m.group(1))} {m.group(2)}({param_types(m.group(3))})")
    for m in re.finditer(r"typedef\s+((?:u?int\d+_t)|size_t)\s+(\w+)\s*;", text):
        lines.append(f"type {m.group(2)} {m.group(1)}")
    for m in re.finditer(r"\benum\s*\{([^}]*)\}", text):
        for item in m.group(1).split(","):
            if item.strip():
                name, _, value = item.partition("=")
                lines.append(f"constant {name.strip()} {squash(value)}")
    for m in re.finditer(r"#\s*define\s+(PST_(?:VERSION_\w+|NUL_TERMINATED))\s+([^\n]+)", text):
        if not m.group(1).startswith("PST_VERSION"):  # the version moves on; its form does not
            lines.append(f"macro {m.group(1)} {squash(m.group(2))}")
    for name in ("PST_VERSION_MAJOR", "PST_VERSION_MINOR", "PST_VERSION_PATCH", "PST_VERSION_NUMBER",
                 "PST_VERSION_STRING"):
        if re.search(r"#\s*define\s+" + name + r"\s", text):
            lines.append(f"macro {name}")
    return lines


def read_list(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]


def exported(library, nm):
    out = subprocess.run([nm, "-D", "--defined-only", library], check=True, capture_output=True,
                         text=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


def committed_versions(git_root, list_path):
    try:
        rel = subprocess.run(["git", "-C", git_root, "ls-files", "--full-name", list_path], check=True,
                             capture_output=True, text=True).stdout.strip()
        if not rel:
            return []
        commits = subprocess.run(["git", "-C", git_root, "log", "--format=%H", "--", rel], check=True,
                                 capture_output=True, text=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        print("check-c-signatures: no git history here; the append-only check is left out")
        return []
    versions = []
    for commit in commits:
        shown = subprocess.run(["git", "-C", git_root, "show", f"{commit}:{rel}"], capture_output=True,
                               text=True)
        if shown.returncode == 0:
            lines = [l for l in shown.stdout.splitlines() if l.strip() and not l.startswith("#")]
            versions.append((commit[:10], lines))
    return versions


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("header")
    parser.add_argument("list")
    parser.add_argument("--write", action="store_true")
    parser.add_argument("--library")
    parser.add_argument("--postgres-library")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--git-root")
    args = parser.parse_args()

    with open(args.header, encoding="utf-8") as f:
        current = header_lines(f.read())
    listed = read_list(args.list)

    if args.write:
        for line in [l for l in listed if l in current] + [l for l in current if l not in listed]:
            print(line)
        return 0

    failures = []
    for line in listed:
        if line not in current:
            failures.append(f"listed but not in the header as it stands (removed or changed): {line}")
    for line in current:
        if line not in listed:
            failures.append(f"in the header but not listed (append it to {args.list}): {line}")
    if len(set(listed)) != len(listed):
        failures.append("the list holds a line twice")
    if args.git_root:
        for commit, lines in committed_versions(args.git_root, args.list):
            if listed[: len(lines)] != lines:
                failures.append(f"the list of commit {commit} is not a beginning of the current list: "
                                "lines may only be appended")
    for library, kind in ((args.library, "function"), (args.postgres_library, "postgres-function")):
        if library:
            symbols = exported(library, args.nm)
            for line in listed:
                if line.startswith(kind + " "):
                    name = re.search(r"(\w+)\(", line).group(1)
                    if name not in symbols:
                        failures.append(f"{library} does not export {name}")

    for failure in failures:
        print("check-c-signatures: " + failure)
    if failures:
        return 1
    print(f"check-c-signatures: {len(listed)} published names, all as listed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
