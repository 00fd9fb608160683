#!/usr/bin/env python3
"""Reads reapwatch's JSON lines on standard input with Python's json module and checks every
one against what the test expects, given in the file named by the first argument:

    host HEX                       the host name
    processes N                    the number of processes seen
    between START END              the scan time lies in [START, END] (unix seconds)
    zombie PID HEX PARENT_PID HEX  one zombie, in report order
    parent PID HEX COUNT           one parent, in report order
    warning HEX                    one warning, in order

HEX is the hex of the raw bytes; a name's expected text is those bytes as UTF-8 with every
byte that starts no well-formed sequence replaced by U+FFFD. Prints one line per failure and
exits 1 on any; prints "ok LINES" and exits 0 otherwise.
"""
import datetime
import json
import re
import sys

TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$")
KEYS = ["time", "host", "processes", "zombies", "parents", "warnings"]


def text_of(hex_bytes):
    return bytes.fromhex(hex_bytes).decode("utf-8", errors="replace")


def read_expected(path):
    expected = {"zombies": [], "parents": [], "warnings": []}
    with open(path) as spec:
        for line in spec:
            word, *rest = line.split()
            if word == "host":
                expected["host"] = text_of(rest[0]) if rest else ""
            elif word == "processes":
                expected["processes"] = int(rest[0])
            elif word == "between":
                expected["between"] = (float(rest[0]), float(rest[1]))
            elif word == "zombie":
                expected["zombies"].append({"pid": int(rest[0]), "command": text_of(rest[1]),
                                            "parent_pid": int(rest[2]),
                                            "parent_command": text_of(rest[3])})
            elif word == "parent":
                expected["parents"].append({"pid": int(rest[0]), "command": text_of(rest[1]),
                                            "zombie_count": int(rest[2])})
            elif word == "warning":
                expected["warnings"].append(text_of(rest[0]))
    return expected


def check(raw, expected, failures):
    text = raw.decode("utf-8")  # strict: the line must be valid UTF-8 as it stands
    # strict=True (the default) refuses raw control characters inside strings.
    scan = json.loads(text, parse_constant=lambda name: failures.append("constant " + name))
    if list(scan.keys()) != KEYS:
        failures.append("keys %r" % list(scan.keys()))
        return
    if not TIME.match(scan["time"]):
        failures.append("time %r is not RFC 3339 UTC" % scan["time"])
    else:
        stamp = datetime.datetime.strptime(scan["time"][:19], "%Y-%m-%dT%H:%M:%S")
        fraction = float("0" + scan["time"][19:-1]) if len(scan["time"]) > 20 else 0.0
        seconds = stamp.replace(tzinfo=datetime.timezone.utc).timestamp() + fraction
        start, end = expected["between"]
        if not start - 0.002 <= seconds <= end + 0.002:
            failures.append("time %s outside [%f, %f]" % (scan["time"], start, end))
    for key in ["host", "processes", "zombies", "parents", "warnings"]:
        if scan[key] != expected[key]:
            failures.append("%s: %r, expected %r" % (key, scan[key], expected[key]))
    for item in scan["zombies"] + scan["parents"]:
        if any(type(value) is float for value in item.values()):
            failures.append("a number with a fraction in %r" % item)


def main():
    expected = read_expected(sys.argv[1])
    lines = sys.stdin.buffer.read().split(b"\n")
    if lines[-1] != b"":
        print("the last line has no line feed")
        return 1
    failures = []
    for raw in lines[:-1]:
        try:
            check(raw, expected, failures)
        except (UnicodeDecodeError, ValueError) as error:
            failures.append("%s in %r" % (error, raw))
    for failure in failures:
        print(failure)
    if not lines[:-1]:
        print("no line at all")
        return 1
    if failures:
        return 1
    print("ok %d" % (len(lines) - 1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
