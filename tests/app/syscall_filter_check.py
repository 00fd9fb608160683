#!/usr/bin/env python3
"""Which system calls a run made that a unit's SystemCallFilter= would deny.

Usage: syscall_filter_check.py UNIT SETS USED
UNIT: the unit file; SETS: what `systemd-analyze syscall-filter` prints (every group, with
the groups it names); USED: the calls made, one name a line. Lines of SystemCallFilter= without
"~" add to what is allowed, lines with it take away, in systemd's order. Prints each call made
that is not allowed and exits 1 if there is one."""
import sys


def read_sets(path):
    sets, current = {}, None
    for line in open(path, encoding="utf-8"):
        text = line.strip()
        if not text or text.startswith("#"):
            continue
        if not line[0].isspace() and text.startswith("@"):
            current = sets.setdefault(text, [])
        elif current is not None:
            current.append(text)
    return sets


def expand(name, sets):
    if not name.startswith("@"):
        return {name}
    if name not in sets:
        sys.exit("systemd-analyze knows no group " + name)
    calls = set()
    for member in sets[name]:
        calls |= expand(member, sets)
    return calls


def main():
    unit, sets_path, used_path = sys.argv[1:4]
    sets = read_sets(sets_path)
    allowed, denied = set(), set()
    for line in open(unit, encoding="utf-8"):
        if not line.startswith("SystemCallFilter="):
            continue
        words = line.split("=", 1)[1].split()
        deny = bool(words) and words[0].startswith("~")
        if deny:
            words[0] = words[0][1:]
        for word in words:
            (denied if deny else allowed).update(expand(word, sets))
    if not allowed:
        sys.exit(unit + " has no SystemCallFilter= allow list")
    used = set(open(used_path, encoding="utf-8").read().split())
    refused = sorted(call for call in used if call not in allowed or call in denied)
    for call in refused:
        print(call)
    sys.exit(1 if refused else 0)


if __name__ == "__main__":
    main()
