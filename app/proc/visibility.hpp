// Whether the scan can see the whole process table, and if not, why: a proc mounted with
// hidepid hides the processes of other users from a caller that cannot see through it, and a
// proc of a PID namespace other than the initial one (a container's, a pod's) shows that
// namespace's processes only. A report of "no zombie processes found" would then be a false
// all-clear.
//
// The proc mount's options come from the caller's mountinfo; what the caller may see through
// them from its capabilities (its status file), its user namespace and its groups; which PID
// namespace the mount shows from the namespace of its pid 1, or failing that from its pid 2
// (the kernel's kthreadd exists in the initial namespace only) and the caller's own entry.
// Each check takes the proc root it is about, so that it applies to any proc mount. Knowing
// nothing (no mountinfo, no proc mount there) counts as seeing everything: only a hiding mount
// or another namespace is reported.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct Visibility {
    bool partial = false; // some processes may be hidden from this caller: either reason below
    std::string proc_root = "/proc";
    // hidepid hides the processes of others from this caller: the mount's value as the kernel
    // writes it, and the group that would see through it (-1: only CAP_SYS_PTRACE would).
    bool hidden = false;
    std::string hidepid;
    long group = -1;
    bool other_pid_namespace = false; // the mount shows a PID namespace that is not the initial one
};

// The options of the mount at `mount_point` in a mountinfo text (the last mount there, which
// is the one on top): hidepid's value ("" when not set) and gid's (-1 when not set). False when
// that mount is no proc file system, or there is none.
bool proc_mount_options(std::string_view mountinfo, std::string& hidepid, long& gid,
                        std::string_view mount_point = "/proc");

// Whether hidepid=`value` hides anything at all ("0" and "off" hide nothing).
bool hidepid_hides(std::string_view value);

// Whether the proc mounted at `proc_root` shows the initial (the host's) PID namespace.
enum class PidNamespaceShown { initial, other, unknown };
PidNamespaceShown pid_namespace_shown(const std::string& proc_root);

// The caller's view of the proc mounted at `proc_root`.
Visibility proc_visibility(const std::string& proc_root = "/proc");

// One sentence per reason the view is partial, in the order they are reported (the one that
// says what would make the view whole first):
//   "/proc is mounted with hidepid=...; only processes you may see were scanned: needs
//    CAP_SYS_PTRACE or group N"
//   "/proc shows one PID namespace only, not the host's"
std::vector<std::string> visibility_warnings(const Visibility& visibility);

// The first of them, for a place that has room for one; empty when the view is whole.
std::string visibility_warning(const Visibility& visibility);
