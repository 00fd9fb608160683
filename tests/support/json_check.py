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
byte that starts no well-formed sequence replaced by U+FFFD. Zombies and parents are compared
on the fields above; the diagnosis each carries besides must hold every one of its fields, a
zombie's start time must be RFC 3339 UTC and no later than the scan. Prints one line per failure
and exits 1 on any; prints "ok LINES" and exits 0 otherwise.
"""
import datetime
import json
import re
import sys

TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$")
KEYS = ["time", "host", "processes", "zombies", "parents", "exited_leaders", "warnings"]
ZOMBIE_KEYS = ["pid", "command", "parent_pid", "parent_command", "start_time"]
PARENT_KEYS = ["pid", "command", "zombie_count", "gone", "reason", "verdict", "next_step",
               "state", "wchan", "threads", "tracer_pid", "tracer_command", "sigchld", "ns_pids",
               "container_init", "init", "unit", "user_unit", "container_engine", "container_id",
               "cgroup", "user", "uid", "command_line", "running_seconds", "oldest_zombie_start",
               "cgroup_cut", "frozen", "frozen_cgroup", "freezer_file", "sleep_call",
               "sleep_call_thread", "awaited_pid", "awaited_command", "signalfd_read_fd",
               "signalfds", "pidfds", "fds_not_read", "threads_not_read", "zombies_checked",
               "zombie_tracers", "acts_as_init", "growth", "adopted"]


def text_of(hex_bytes):
    return bytes.fromhex(hex_bytes).decode("utf-8", errors="replace")


def read_expected(path):
    expected = {"zombies": [], "parents": [], "warnings": []}
    with open(path) as lines:
        for line in lines:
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


def seconds_of(text):
    stamp = datetime.datetime.strptime(text[:19], "%Y-%m-%dT%H:%M:%S")
    fraction = float("0" + text[19:-1]) if len(text) > 20 else 0.0
    return stamp.replace(tzinfo=datetime.timezone.utc).timestamp() + fraction


def base_fields(items, keys, full_keys, failures):
    """The items cut to `keys`, after checking that each holds exactly `full_keys`."""
    for item in items:
        if list(item.keys()) != full_keys:
            failures.append("fields %r, expected %r" % (list(item.keys()), full_keys))
    return [{key: item.get(key) for key in keys} for item in items]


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
        seconds = seconds_of(scan["time"])
        start, end = expected["between"]
        if not start - 0.002 <= seconds <= end + 0.002:
            failures.append("time %s outside [%f, %f]" % (scan["time"], start, end))
    got = dict(scan)
    got["zombies"] = base_fields(scan["zombies"], ["pid", "command", "parent_pid",
                                                   "parent_command"], ZOMBIE_KEYS, failures)
    got["parents"] = base_fields(scan["parents"], ["pid", "command", "zombie_count"],
                                 PARENT_KEYS, failures)
    for key in ["host", "processes", "zombies", "parents", "warnings"]:
        if got[key] != expected[key]:
            failures.append("%s: %r, expected %r" % (key, got[key], expected[key]))
    for item in got["zombies"] + got["parents"]:
        if any(type(value) is float for value in item.values()):
            failures.append("a number with a fraction in %r" % item)
    for zombie in scan["zombies"]:
        start = zombie.get("start_time")
        if not (isinstance(start, str) and TIME.match(start)):
            failures.append("start_time %r is not RFC 3339 UTC" % start)
        elif TIME.match(scan["time"]) and seconds_of(start) > seconds_of(scan["time"]) + 0.02:
            failures.append("zombie %s started after the scan: %s" % (zombie["pid"], start))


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
