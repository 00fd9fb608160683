// Whether the scan can see the whole process table: a /proc mounted with hidepid hides the
// processes of other users from a caller that cannot see through it, and a report of "no zombie
// processes found" would then be a false all-clear.
//
// The proc mount's options come from /proc/self/mountinfo, the mount at the proc root's mount
// point; what the caller may see through them from its capabilities (/proc/self/status) and its
// groups. Knowing nothing (no mountinfo, no proc mount there) counts as seeing everything: only a
// hiding mount is reported.
#pragma once

#include <string>
#include <string_view>

struct Visibility {
    bool partial = false;       // processes of others are hidden from this caller
    std::string hidepid;        // the mount's hidepid value as the kernel writes it; empty: none
    std::string root = "/proc"; // the proc root, as the warning names it
};

// The options of the mount at `mount_point` in a mountinfo text (the last mount there, which is
// the one on top): hidepid's value ("" when not set) and gid's (-1 when not set). False when
// that mount is no proc file system, or there is none.
bool proc_mount_options(std::string_view mountinfo, std::string& hidepid, long& gid,
                        std::string_view mount_point = "/proc");

// Whether hidepid=`value` hides anything at all ("0" and "off" hide nothing).
bool hidepid_hides(std::string_view value);

// The caller's view of the proc root.
Visibility proc_visibility(const char* proc_root = "/proc");

// "<proc root> is mounted with hidepid=...; only processes you may see were scanned: run as root"
std::string visibility_warning(const Visibility& visibility);
