#!/usr/bin/env python3
"""The includes of the program run one way (docs/architecture.md, "Include rules").

The layers: common <- platform <- agent <- app -> host, and app -> update -> host. Inside a layer its folders ("rooms") come
in an order, lowest first; a file includes its own room and the rooms before it, never one after.
Rooms at the same level (siblings) include neither each other.
- A unit test (*_test.cpp, *_test_util.h) keeps its room's rule and may also use the tests' shared
  helpers (tests/support/, app/testing/).
- The tests that put the whole program together (*_e2e_test.cpp, *_wintest.cpp) and app/testing/
  may include anything of the program.
- tools/, bench/ and tests/ drive the program from outside: they are not checked.
One pass over the tree; prints every include that runs the wrong way.
  scripts/include-order.py [--only PREFIX] [SOURCE_DIR]
"""
import os
import re
import sys

# Layer -> the layers it may include (besides itself).
LAYERS = {
    "common": [],
    "platform": ["common"],
    "agent": ["common", "platform"],
    "host": ["common", "platform"],
    "update": ["common", "platform", "host"],
    "app": ["common", "platform", "agent", "host", "update"],
}

# The rooms of a layer, lowest first; a tuple holds siblings. A file belongs to the longest room
# its folder starts with; a layer's own folder is its first room.
ROOMS = {
    "platform": ["platform", ("platform/simulated", "platform/windows")],
    "agent": [
        "agent/guards",
        "agent/base",
        "agent/profiles",
        "agent/processes",
        "agent/optimizer/store",
        "agent/optimizer/core",
        "agent/optimizer/plan",
        "agent/optimizer/watcher",
        "agent/optimizer/elevated",
        "agent/optimizer/state",
        "agent/optimizer/ops",
        "agent/optimizer/registry",
        "agent/optimizer/apply",
        "agent/optimizer/engine",
        "agent/scan",
        "agent/obs",
        "agent/panel",
        "agent/live",
        "agent/quick_tools",
        "agent/restore",
        "agent/proof",
    ],
    "app": [
        "app",
        "app/session",
        "app/proof",
        "app/panel",
        "app/commands",
        "app/modes",
        "app/desktop",
        "app/main",
    ],
}

TEST_HELPERS = ("tests/support/", "app/testing/")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)


def layer_of(path):
    return path.split("/", 1)[0]


def room_table():
    """Room -> (level, sibling group); every room of every layer."""
    table = {}
    for layer, rooms in ROOMS.items():
        for level, entry in enumerate(rooms):
            group = entry if isinstance(entry, tuple) else (entry,)
            for room in group:
                table[room] = (level, group)
    return table


def room_of(path, table):
    folder = os.path.dirname(path)
    best = None
    for room in table:
        if folder == room or folder.startswith(room + "/"):
            if best is None or len(room) > len(best):
                best = room
    return best


def whole_program_test(path):
    name = os.path.basename(path)
    return name.endswith("_e2e_test.cpp") or name.endswith("_wintest.cpp") or path.startswith("app/testing/")


def unit_test(path):
    name = os.path.basename(path)
    return name.endswith("_test.cpp") or name.endswith("_test_util.h")


def check(src, only):
    table = room_table()
    bad = []
    for layer in LAYERS:
        for d, _, files in os.walk(os.path.join(src, layer)):
            for f in sorted(files):
                if not f.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(d, f), src).replace(os.sep, "/")
                if only and not path.startswith(only):
                    continue
                if whole_program_test(path):
                    continue
                own_room = room_of(path, table) if layer in ROOMS else None
                if layer in ROOMS and own_room is None:
                    bad.append(f"{path}: a pasta {os.path.dirname(path)}/ não está na ordem das pastas "
                               "(scripts/include-order.py)")
                    continue
                with open(os.path.join(d, f), encoding="utf-8", errors="replace") as fh:
                    text = fh.read()
                for inc in INCLUDE.findall(text):
                    target_layer = layer_of(inc)
                    if target_layer not in LAYERS:
                        continue  # a header of a library, or a generated one
                    if unit_test(path) and inc.startswith(TEST_HELPERS):
                        continue
                    if target_layer != layer:
                        if target_layer not in LAYERS[layer]:
                            bad.append(f"{path}: inclui {inc} (de {layer}/ para {target_layer}/)")
                        continue
                    if layer not in ROOMS:
                        continue
                    to_room = room_of(inc, table)
                    if to_room is None or to_room == own_room:
                        continue
                    own_level, own_group = table[own_room]
                    to_level, _ = table[to_room]
                    if to_level < own_level:
                        continue
                    why = "uma pasta irmã" if to_room in own_group else "uma pasta depois dela"
                    bad.append(f"{path}: inclui {inc} (de {own_room}/ para {to_room}/, {why})")
    return bad


def main():
    args = sys.argv[1:]
    only = None
    if len(args) >= 2 and args[0] == "--only":
        only = args[1]
        args = args[2:]
    src = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    bad = check(os.path.abspath(src), only)
    what = only or "o programa"
    if bad:
        print("\n".join(bad))
        print(f"{what}: {len(bad)} inclusão(ões) fora da ordem das pastas")
        return 1
    print(f"{what}: as inclusões seguem a ordem das pastas")
    return 0


if __name__ == "__main__":
    sys.exit(main())
