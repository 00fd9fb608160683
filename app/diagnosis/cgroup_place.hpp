// Where a process sits among the cgroups: the path of its cgroup file that names its service or
// container, the systemd unit and the container id that path names, and the freezer that may
// hold it (v2 cgroup.events and cgroup.freeze, v1 freezer.state) in the cgroup mounts beside the
// proc root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The systemd unit and the container a cgroup path names.
struct CgroupPlace {
    std::string unit;
    bool user_unit = false;
    std::string container_engine;
    std::string container_id;
};
CgroupPlace place_of_cgroup(const std::string& path);

// The path of a cgroup file's content that tells most: the unified ("0::") line unless it is the
// root, else the name=systemd line unless the root, else the first other path that is not the
// root, else "/". Unknown when no line parses.
std::optional<std::string> cgroup_path_of(const std::string& content);

// The v1 freezer hierarchy's path of a cgroup file ("N:freezer:/path"); unknown when none.
std::optional<std::string> freezer_path_of(const std::string& content);

// Whether a name is one systemd takes for a unit: at most 255 bytes of ASCII letters, digits and
// ":-_.\@", a name before the type suffix, and one of the suffixes this diagnosis names
// (".service", ".scope"). Cgroup names are chosen by whoever owns a delegated subtree.
bool is_unit_name(std::string_view name);

// The cgroup mounts beside a proc root: "<dir>/sys/fs/cgroup" for "<dir>/proc", so that "/proc"
// has the host's and a fixture tree its own.
std::string cgroup_mount_beside(const char* proc_root);

// The paths a freezer can hold a process in: its v2 cgroup and its v1 freezer cgroup. A root
// cannot be frozen, and is left out.
struct FreezerPaths {
    std::optional<std::string> unified, freezer;
};

// What a process's cgroup file tells; all unknown when it cannot be read.
struct CgroupFile {
    std::optional<std::string> path; // cgroup_path_of its content
    CgroupPlace place;               // of that path
    bool cut = false;                // it held more than the reader takes (64 KiB)
    FreezerPaths freezers;
};
// Reads <pid>/cgroup below `at`; beyond 64 KiB it keeps the whole lines before the cut.
CgroupFile read_cgroup(int at, int32_t pid);

// Where the cgroup hierarchies are mounted beside the proc root, found once per batch.
struct CgroupMounts {
    std::string unified; // the v2 hierarchy; empty: none
    std::string freezer; // the v1 freezer hierarchy; empty: none
};
CgroupMounts find_cgroup_mounts(const char* proc_root);

// Whether a freezer holds the process; unknown when the files are unreadable.
struct FreezerState {
    std::optional<bool> frozen;
    std::string cgroup; // frozen: the cgroup whose freezer holds it
    // frozen: the file that thaws it, "<mount><cgroup>/cgroup.freeze" (write 0) or, for a v1
    // freezer, "<mount><cgroup>/freezer.state" (write THAWED).
    std::string file;
};
// v2 first (cgroup.events "frozen"), then v1 (freezer.state FROZEN or FREEZING).
FreezerState read_freezer(const CgroupMounts& mounts, const FreezerPaths& paths);
