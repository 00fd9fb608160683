#include "app/proc/visibility.hpp"

#include "app/proc/proc_root.hpp"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

// Files read: /proc/self/mountinfo and /proc/self/status, or the same under the proc root where
// nothing is mounted at /proc. A process may always read its own entries, also under hidepid.

namespace {

constexpr int kCapSysPtrace = 19;

// A whole small file; empty when it cannot be read.
std::string read_file(const char* path) {
    std::string text;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[8192];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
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

// A mount point as mountinfo writes it, with the blank, tab, line feed and backslash of a path
// escaped as \ooo, back as the path.
std::string unescaped(std::string_view field) {
    std::string path;
    for (size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](size_t at) { return field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0'));
            i += 3;
        } else {
            path += field[i];
        }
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

// Whether CAP_SYS_PTRACE is in the effective set ("CapEff:" in /proc/self/status, in hex).
bool may_ptrace_all() {
    const std::string status = read_file("/proc/self/status");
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

} // namespace

bool proc_mount_options(std::string_view mountinfo, std::string& hidepid, long& gid,
                        std::string_view mount_point) {
    // Mounts are listed in the order they were made; the last one at a point covers the others.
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

Visibility proc_visibility(const char* proc_root) {
    Visibility visibility;
    visibility.root = proc_root;
    std::string mountinfo = read_file("/proc/self/mountinfo");
    if (mountinfo.empty()) mountinfo = read_file((visibility.root + "/self/mountinfo").c_str());
    std::string hidepid;
    long gid = -1;
    if (!proc_mount_options(mountinfo, hidepid, gid, mount_point_of(proc_root))) return visibility;
    if (!hidepid_hides(hidepid)) return visibility;
    visibility.hidepid = hidepid;
    // Whoever may ptrace any process sees every entry; so does a member of the mount's gid=
    // group, except under "ptraceable", which asks the ptrace question alone.
    const bool ptraceable_only = hidepid == "ptraceable" || hidepid == "4";
    const bool sees_through =
        may_ptrace_all() || (!ptraceable_only && gid >= 0 && in_group(static_cast<gid_t>(gid)));
    visibility.partial = !sees_through;
    return visibility;
}

std::string visibility_warning(const Visibility& visibility) {
    return visibility.root + " is mounted with hidepid=" + visibility.hidepid +
           "; only processes you may see were scanned: run as root";
}
