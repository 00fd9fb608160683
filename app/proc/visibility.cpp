#include "app/proc/visibility.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Files read, under the proc root (and under "/proc" where the root does not show this process):
// self/mountinfo, self/status, self/ns/user, self/ns/pid, 1/ns/pid and 2/stat. A process may
// always read its own entries, also under hidepid.

namespace {

constexpr int kCapSysPtrace = 19;
// The inode numbers the kernel gives its initial namespaces (PROC_USER_INIT_INO,
// PROC_PID_INIT_INO): fixed, the same on every boot.
constexpr ino_t kInitialUserNamespace = 0xEFFFFFFDu;
constexpr ino_t kInitialPidNamespace = 0xEFFFFFFCu;
// PF_KTHREAD in a stat line's flags (field 9): set by the kernel for its own threads only.
constexpr unsigned long kKernelThread = 0x00200000ul;

// A whole small file; empty when it cannot be read.
std::string read_file(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[8192];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

// The caller's own entry `name`, through the proc root where it shows the caller, else through
// "/proc".
std::string read_own(const std::string& proc_root, const char* name) {
    std::string text = read_file(proc_root + "/self/" + name);
    if (text.empty() && proc_root != "/proc") text = read_file(std::string("/proc/self/") + name);
    return text;
}

bool own_namespace(const std::string& proc_root, const char* kind, struct stat& ns) {
    const std::string name = std::string("/self/ns/") + kind;
    return stat((proc_root + name).c_str(), &ns) == 0 || stat(("/proc" + name).c_str(), &ns) == 0;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Mountinfo writes a blank, a tab, a line feed and a backslash in a path as \040, \011, \012
// and \134.
std::string unescaped(std::string_view field) {
    std::string path;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                path += static_cast<char>(std::strtol(std::string(digits).c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        path += field[i];
    }
    return path;
}

// Mount point, file system type and super options of one mountinfo line:
// "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS".
bool mount_fields(std::string_view line, std::string_view& point, std::string_view& type,
                  std::string_view& options) {
    const std::vector<std::string_view> fields = split(line, ' ');
    if (fields.size() < 10) return false;
    for (size_t i = 6; i + 3 < fields.size(); ++i) {
        if (fields[i] != "-") continue;
        point = fields[4];
        type = fields[i + 1];
        options = fields[i + 3];
        return true;
    }
    return false;
}

// Capabilities count for other users' processes only in the initial user namespace: a
// namespace's root, as made by "unshare -U -r", holds them over its own namespace alone.
bool in_initial_user_namespace(const std::string& proc_root) {
    struct stat ns {};
    return own_namespace(proc_root, "user", ns) && ns.st_ino == kInitialUserNamespace;
}

// Whether CAP_SYS_PTRACE is in the effective set ("CapEff:" in the status file, in hex).
bool holds_ptrace(const std::string& proc_root) {
    const std::string status = read_own(proc_root, "status");
    const size_t at = status.find("\nCapEff:");
    if (at == std::string::npos) return false;
    const uint64_t effective = std::strtoull(status.c_str() + at + 8, nullptr, 16);
    return (effective >> kCapSysPtrace) & 1;
}

bool in_group(gid_t gid) {
    if (getegid() == gid) return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == gid) return true;
    return false;
}

// The mount point as mountinfo spells it: the path with its links resolved.
std::string mount_point_of(const std::string& proc_root) {
    char resolved[PATH_MAX];
    if (realpath(proc_root.c_str(), resolved)) return resolved;
    return proc_root;
}

// What pid 2's stat line says: a kernel thread (kthreadd, the initial namespace's) or not.
// False when there is no line to read.
bool pid_2_is_kernel_thread(const std::string& proc_root, bool& kernel_thread) {
    const std::string line = read_file(proc_root + "/2/stat");
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos) return false;
    // state, ppid, pgrp, session, tty_nr, tpgid, flags
    const std::vector<std::string_view> fields =
        split(std::string_view(line).substr(paren + 2), ' ');
    if (fields.size() < 7) return false;
    const std::string parent(fields[1]), flags(fields[6]);
    kernel_thread = parent == "0" && (std::strtoul(flags.c_str(), nullptr, 10) & kKernelThread);
    return true;
}

} // namespace

bool proc_mount_options(std::string_view mountinfo, std::string& hidepid, long& gid,
                        std::string_view mount_point) {
    // Mounts are listed in the order they were made; the last one at the point covers the others.
    std::string_view type, options;
    for (std::string_view line : split(mountinfo, '\n')) {
        std::string_view point, this_type, these;
        if (mount_fields(line, point, this_type, these) && unescaped(point) == mount_point) {
            type = this_type;
            options = these;
        }
    }
    hidepid.clear();
    gid = -1;
    if (type != "proc") return false;
    for (std::string_view option : split(options, ',')) {
        if (option.substr(0, 8) == "hidepid=") hidepid = option.substr(8);
        if (option.substr(0, 4) == "gid=") {
            const std::string digits(option.substr(4));
            char* end = nullptr;
            const long value = std::strtol(digits.c_str(), &end, 10);
            if (!digits.empty() && *end == '\0' && value >= 0) gid = value;
        }
    }
    return true;
}

bool hidepid_hides(std::string_view value) {
    return !value.empty() && value != "0" && value != "off";
}

PidNamespaceShown pid_namespace_shown(const std::string& proc_root) {
    // Pid 1 lives in the namespace the mount shows; its link is open to whoever may ptrace it.
    struct stat ns {};
    if (stat((proc_root + "/1/ns/pid").c_str(), &ns) == 0)
        return ns.st_ino == kInitialPidNamespace ? PidNamespaceShown::initial
                                                 : PidNamespaceShown::other;
    // Anyone may read a stat line where hidepid does not close it.
    if (bool kernel_thread = false; pid_2_is_kernel_thread(proc_root, kernel_thread))
        return kernel_thread ? PidNamespaceShown::initial : PidNamespaceShown::other;
    // The initial namespace shows every process, this one too: a mount without it shows
    // another. One that shows it under its own pid is its namespace or one above it.
    char self[32] = {};
    const ssize_t n = readlink((proc_root + "/self").c_str(), self, sizeof self - 1);
    if (n <= 0) return PidNamespaceShown::other;
    if (std::atol(self) != static_cast<long>(getpid())) return PidNamespaceShown::unknown;
    if (!own_namespace(proc_root, "pid", ns)) return PidNamespaceShown::unknown;
    return ns.st_ino == kInitialPidNamespace ? PidNamespaceShown::initial
                                             : PidNamespaceShown::other;
}

Visibility proc_visibility(const std::string& proc_root) {
    Visibility visibility;
    visibility.proc_root = proc_root;
    std::string hidepid;
    long gid = -1;
    if (!proc_mount_options(read_own(proc_root, "mountinfo"), hidepid, gid,
                            mount_point_of(proc_root)))
        return visibility;
    visibility.other_pid_namespace = pid_namespace_shown(proc_root) == PidNamespaceShown::other;
    if (hidepid_hides(hidepid)) {
        // Whoever may ptrace any process sees every entry; so does a member of the mount's
        // group (the kernel's default is group 0), except under "ptraceable", which asks the
        // ptrace question alone. Outside the initial user namespace neither counts: its
        // capabilities hold over its own namespace only, and its group ids are its own
        // numbers, not those the mount compares.
        const bool ptraceable_only = hidepid == "ptraceable" || hidepid == "4";
        const long group = ptraceable_only ? -1 : gid >= 0 ? gid : 0;
        const bool initial_user = in_initial_user_namespace(proc_root);
        const bool sees_through =
            initial_user &&
            (holds_ptrace(proc_root) || (group >= 0 && in_group(static_cast<gid_t>(group))));
        visibility.hidden = !sees_through;
        if (visibility.hidden) {
            visibility.hidepid = hidepid;
            visibility.group = group;
        }
    }
    visibility.partial = visibility.hidden || visibility.other_pid_namespace;
    return visibility;
}

std::vector<std::string> visibility_warnings(const Visibility& visibility) {
    std::vector<std::string> warnings;
    if (visibility.hidden) {
        std::string needs = "needs CAP_SYS_PTRACE";
        if (visibility.group >= 0) needs += " or group " + std::to_string(visibility.group);
        warnings.push_back(visibility.proc_root + " is mounted with hidepid=" + visibility.hidepid +
                           "; only processes you may see were scanned: " + needs);
    }
    if (visibility.other_pid_namespace)
        warnings.push_back(visibility.proc_root + " shows one PID namespace only, not the host's");
    return warnings;
}

std::string visibility_warning(const Visibility& visibility) {
    const std::vector<std::string> warnings = visibility_warnings(visibility);
    return warnings.empty() ? std::string() : warnings.front();
}
