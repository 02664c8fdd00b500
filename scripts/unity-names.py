#!/usr/bin/env python3
"""Names that two sources of one folder both define at namespace scope.

In a unity batch (cmake/zantor.cmake, zt_unity) the sources are one unit: their unnamed namespaces
are one, so two helpers of the same name either clash (a compile error) or, with other parameters,
become one overload set, where a call may silently reach the other source's function. Any two
sources of one folder and one target may share a batch once a source is added or removed, so they
are checked by folder, whatever their batches are now (the lists of a folder's sources that cmake
writes beside the batches). Counted: variables and types defined in the same namespace in two sources (an alias of the same
type again is allowed); functions of the same name in the same namespace in two sources when one of
them is internal (unnamed namespace or static). External functions are declared in headers, which
every source of the batch read already; GoogleTest's printers (PrintTo) and operators are overloads
by their types. Give one of them a name of its own.
  scripts/unity-names.py BUILD_DIR
"""
import collections
import os
import re
import shutil
import subprocess
import sys



def main() -> int:
    if len(sys.argv) != 2:
        print(f"uso: {sys.argv[0]} PASTA_DO_BUILD", file=sys.stderr)
        return 2
    build = sys.argv[1]
    src = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ctags = shutil.which("ctags-universal") or shutil.which("universal-ctags")
    if not ctags:
        print(f"{build}: sem universal-ctags, os nomes dos lotes não foram conferidos (scripts/setup.sh o instala)")
        return 0

    # Source -> the groups it is checked in: each target's folders, every source of one (cmake
    # writes them beside the batches, unity/<target>/<folder>.sources).
    groups = collections.defaultdict(set)
    batches = 0
    for d, _, files in os.walk(build):
        if os.sep + "unity" + os.sep not in d + os.sep:
            continue
        target = os.path.basename(d)
        for f in files:
            if f.endswith(".cpp"):
                batches += 1
            if not f.endswith(".sources"):
                continue
            with open(os.path.join(d, f), encoding="utf-8") as fh:
                for rel in fh.read().split():
                    groups[rel].add(f"{target}: {os.path.dirname(rel)}/")
    if not groups:
        print(f"{build}: nenhum lote")
        return 0

    out = subprocess.run(
        [ctags, "-x", "--kinds-c++=fvcsgutp", "--fields=+S", "--fields-c++=+{properties}",
         "--_xformat=%{input}\t%{name}\t%{kind}\t%{scopeKind}\t%{scope}\t%{C++.properties}\t%{typeref}"]
        + sorted(groups), cwd=src, capture_output=True, text=True).stdout

    files = collections.defaultdict(set)
    kinds = collections.defaultdict(set)
    aliases = collections.defaultdict(set)
    internal = set()
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) < 7:
            continue
        path, name, kind, scope_kind, scope, props, typeref = parts[:7]
        if name.startswith("__anon") or name in ("TEST", "TEST_F", "TEST_P", "TYPED_TEST", "INSTANTIATE_TEST_SUITE_P"):
            continue
        if scope_kind not in ("namespace", "-", ""):
            continue
        if kind in ("function", "prototype") and (name == "PrintTo" or name.startswith("operator")):
            continue
        ns = re.sub(r"^__anon[0-9a-f]+(::)?", "", re.sub(r"::__anon[0-9a-f]+", "", scope))
        # A variable initialised in parentheses (`const std::string k(x);`) reads as a prototype.
        k = "f" if kind in ("function", "prototype") else "t" if kind == "typedef" else "v"
        for g in groups.get(path, ()):
            key = (g, f"{ns}::{name}" if ns else name)
            files[key].add(path)
            kinds[key].add(k)
            if k == "f" and ("__anon" in scope or "static" in props):
                internal.add(key)
            if k == "t":
                aliases[key].add(typeref)

    found = []
    for key, paths in files.items():
        if len(paths) < 2:
            continue
        if kinds[key] == {"t"} and len(aliases[key]) < 2:
            continue
        if kinds[key] == {"f"} and key not in internal:
            continue
        found.append(f"{key[0]}: {key[1]} em {', '.join(sorted(paths))}")
    if found:
        print("\n".join(sorted(found)))
        print(f"{build}: nomes repetidos em fontes de uma mesma pasta (acima): "
              "dê a um deles um nome próprio (docs/build.md, \"Build cost\")")
        return 1
    print(f"{build}: {batches} lotes; nenhum nome repetido em fontes de uma mesma pasta")
    return 0


if __name__ == "__main__":
    sys.exit(main())
