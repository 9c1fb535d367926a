#!/usr/bin/env python3
"""Lists the functions that a C header declares for import from a DLL, one
name a line.

    scripts/c-functions.py HEADER [-I DIR]... [-D NAME[=VALUE]]... [--def LIBRARY.dll]
                           [--output FILE]

The header is parsed by Clang as C99 for the 32-bit MSVC target (as a
plug-in built with Microsoft's compiler sees it), freestanding, so that no C
library's headers are needed. The functions declared in HEADER itself with
dllimport count, not those of the headers it includes. A header that also
declares the functions of another DLL leaves them out with the -D that makes
their export macro empty (the persistence C header: -D
PERSISTENCE_POSTGRES_STATIC for the PostgreSQL backend's library).

With --def the output is a module-definition file for llvm-dlltool that
imports those functions from LIBRARY.dll under their plain names. The output
goes to standard output, or to FILE.
"""
import argparse
import json
import os
import subprocess
import sys


def declared_functions(header, include_dirs, defines):
    command = ["clang", "--target=i686-pc-windows-msvc", "-ffreestanding", "-x", "c",
               "-std=c99", "-fsyntax-only", "-Xclang", "-ast-dump=json"]
    for d in include_dirs:
        command += ["-I", d]
    for d in defines:
        command += ["-D", d]
    command.append(header)
    ast = json.loads(subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout)

    # Clang names a node's file only where it differs from the node before.
    target = os.path.realpath(header)
    current = None

    def follow(loc):
        nonlocal current
        for place in (loc.get("spellingLoc"), loc.get("expansionLoc"), loc):
            if place and "file" in place:
                current = os.path.realpath(place["file"])

    functions = []
    for node in ast.get("inner", []):
        follow(node.get("loc", {}))
        if node.get("kind") != "FunctionDecl" or current != target or node.get("isImplicit"):
            continue
        imported = any(a.get("kind") == "DLLImportAttr" for a in node.get("inner", []))
        if imported and node["name"] not in functions:
            functions.append(node["name"])
    return functions


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("header")
    parser.add_argument("-I", dest="include_dirs", action="append", default=[])
    parser.add_argument("-D", dest="defines", action="append", default=[])
    parser.add_argument("--def", dest="library")
    parser.add_argument("--output")
    args = parser.parse_args()
    functions = declared_functions(args.header, args.include_dirs, args.defines)
    if not functions:
        sys.exit(f"c-functions: {args.header} declares no function for import from a DLL")
    if args.library:
        lines = [f"LIBRARY {args.library}", "EXPORTS"] + [f"    {name}" for name in functions]
    else:
        lines = functions
    text = "\n".join(lines) + "\n"
    if args.output:
        with open(args.output, "w", encoding="utf-8") as out:
            out.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
