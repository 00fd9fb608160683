/*
 * Turns a process's cgroup file into the path that says most about it, the unit and container in
 * that path, and the freezer paths that may hold it. read_cgroup loads the file and runs the
 * parsers over the same text, each of them stepping through it with next_cgroup_line.
 * find_cgroup_mounts locates the hierarchies, and read_freezer joins those mounts with the freezer
 * paths from read_cgroup to tell whether the process is frozen and which file thaws it. What
 * cannot be read stays unknown instead of becoming an error.
 */
#include "app/diagnosis/cgroup_place.hpp"

#include "app/diagnosis/proc_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// One line of a cgroup file: hierarchy-ID:controller-list:cgroup-path; the path may itself hold
// ':'.
struct CgroupLine {
    // Views into the caller's text, valid as long as that buffer is.
    std::string_view id, controllers, path;
};

// Takes the next line that has the three fields off the front of `text`; false when none is left.
bool next_cgroup_line(std::string_view& text, CgroupLine& line) {
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const std::string_view whole = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        const size_t first = whole.find(':');
        if (first == std::string_view::npos) continue;
        // Just the first two colons split the line, so "12:pids,memory:/a:b" gives "12",
        // "pids,memory" and "/a:b". In "0::/x" the controllers are empty, which marks the unified
        // line.
        const size_t second = whole.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        line.id = whole.substr(0, first);
        line.controllers = whole.substr(first + 1, second - first - 1);
        line.path = whole.substr(second + 1);
        return true;
    }
    return false;
}

// Container ids are taken in lowercase only; an uppercase digit or a shortened id fails.
bool is_hex64(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

struct EnginePrefix {
    const char* prefix;
    const char* engine;
};

// How the runtimes name a container's cgroup under systemd: "<prefix><id>.scope".
constexpr EnginePrefix kEnginePrefixes[] = {
    {"docker-", "docker"},         {"cri-containerd-", "containerd"},
    {"containerd-", "containerd"}, {"crio-", "cri-o"},
    {"libpod-", "podman"},
};

// A cgroup file is read whole up to this; beyond it the file is cut, and said to be.
constexpr size_t kCgroupFileLimit = 64 * 1024;

bool has_file(const std::string& dir, const char* leaf) {
    return access((dir + "/" + leaf).c_str(), F_OK) == 0;
}

// The first word after "<key> " on a line of a flat-keyed file.
std::optional<std::string> keyed_value(const std::string& path, std::string_view key) {
    char text[1024];
    const ssize_t n = read_file_at(AT_FDCWD, path.c_str(), text, sizeof text);
    if (n < 0) return std::nullopt;
    std::string_view rest(text, static_cast<size_t>(n));
    while (!rest.empty()) {
        const size_t newline = rest.find('\n');
        const std::vector<std::string_view> words = words_of(rest.substr(0, newline));
        if (words.size() >= 2 && words[0] == key) return std::string(words[1]);
        // An empty key is for files that hold a single value, such as cgroup.freeze: the first
        // word found is the answer. With the key "frozen", the lines "populated 1" and "frozen 0"
        // give "0".
        if (key.empty() && !words.empty()) return std::string(words[0]);
        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> cgroup_path_of(const std::string& content) {
    std::optional<std::string> unified, named, other;
    bool any = false;
    std::string_view text(content);
    for (CgroupLine line; next_cgroup_line(text, line);) {
        const std::string path(line.path);
        if (path.empty() || path[0] != '/') continue;
        // Set before root paths are skipped, so a file with nothing but root lines gives "/" while
        // one without a usable line gives unknown.
        any = true;
        if (path == "/") continue;
        // Root paths were skipped above, so "0::/" followed by
        // "1:name=systemd:/system.slice/a.service" gives the systemd path. Of several unified or
        // systemd lines the last counts, of the others the first.
        if (line.id == "0" && line.controllers.empty())
            unified = path;
        else if (line.controllers == "name=systemd")
            named = path;
        else if (!other)
            other = path;
    }
    if (unified) return unified;
    if (named) return named;
    if (other) return other;
    if (any) return std::string("/");
    return std::nullopt;
}

std::optional<std::string> freezer_path_of(const std::string& content) {
    std::string_view text(content);
    for (CgroupLine line; next_cgroup_line(text, line);) {
        // The controller list may name several, comma-separated.
        bool freezer = false;
        for (std::string_view rest = line.controllers; !rest.empty();) {
            const size_t comma = rest.find(',');
            // Compares whole names: "cpu,freezer" is tested as "cpu", then as "freezer". A search
            // for the substring would also accept a longer name that contains it.
            freezer |= rest.substr(0, comma) == "freezer";
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        if (freezer && !line.path.empty() && line.path[0] == '/') return std::string(line.path);
    }
    return std::nullopt;
}

// Walks the path from the outermost part to the innermost, and later finds overwrite earlier ones.
// A container part sets the engine and id but leaves the unit alone, so a container below a
// service keeps both. "/system.slice/docker-<64 hex digits>.scope" gives an engine and an id but
// no unit, because a slice is not a unit name here.
CgroupPlace place_of_cgroup(const std::string& path) {
    CgroupPlace place;
    std::vector<std::string_view> parts;
    for (std::string_view rest(path); !rest.empty();) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    const bool kubepods = path.find("kubepods") != std::string::npos;
    bool under_user_manager = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        std::string_view base = part;
        if (base.ends_with(".scope")) base.remove_suffix(6);
        std::string engine;
        std::string_view id;
        for (const EnginePrefix& e : kEnginePrefixes) {
            // The remainder must be a full id, so a scope that merely starts with "docker-" falls
            // through to the unit check.
            if (base.starts_with(e.prefix) && is_hex64(base.substr(strlen(e.prefix)))) {
                engine = e.engine;
                id = base.substr(strlen(e.prefix));
                break;
            }
        }
        // A bare id has no prefix to name its engine, so the surroundings decide: a parent part
        // "docker" first, then "libpod" anywhere in the path, then "kubepods". When none fits, the
        // id is kept with an empty engine.
        if (id.empty() && is_hex64(base)) {
            id = base;
            if (i > 0 && parts[i - 1] == "docker")
                engine = "docker";
            else if (path.find("libpod") != std::string::npos)
                engine = "podman";
            else if (kubepods)
                engine = "kubepods";
        }
        if (!id.empty()) {
            // The innermost container wins; its scope is the runtime's, not a service.
            place.container_engine = engine;
            place.container_id = std::string(id);
            continue;
        }
        // A name systemd would not take is no unit: it came from whoever named the cgroup.
        if (is_unit_name(part)) {
            place.unit = std::string(part);
            place.user_unit = under_user_manager;
            if (part.starts_with("user@") && part.ends_with(".service")) under_user_manager = true;
        }
    }
    return place;
}

bool is_unit_name(std::string_view name) {
    // The limit covers the whole name, suffix included.
    if (name.size() > 255) return false;
    std::string_view stem;
    if (name.ends_with(".service"))
        stem = name.substr(0, name.size() - 8);
    else if (name.ends_with(".scope"))
        stem = name.substr(0, name.size() - 6);
    else
        return false;
    // A bare ".service" or ".scope" has no name before the suffix.
    if (stem.empty()) return false;
    for (char c : stem) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == ':' || c == '-' || c == '_' || c == '.' ||
                        c == '\\' || c == '@';
        if (!ok) return false;
    }
    return true;
}

std::string cgroup_mount_beside(const char* proc_root) {
    std::string root(proc_root);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // "/proc" has its slash at 0, which leaves an empty dir and so "/sys/fs/cgroup". "tree/proc"
    // gives "tree/sys/fs/cgroup", and a plain "proc" gives "./sys/fs/cgroup".
    const size_t slash = root.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : root.substr(0, slash);
    return dir + "/sys/fs/cgroup";
}

CgroupFile read_cgroup(int at, int32_t pid) {
    CgroupFile out;
    char path[64];
    snprintf(path, sizeof path, "%" PRId32 "/cgroup", pid);
    const Fd file{openat(at, path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return out;
    // Most cgroup files are a few hundred bytes: start small, grow up to one byte past the limit.
    std::string text(4096, '\0');
    size_t size = 0;
    for (;;) {
        if (size == text.size()) {
            // The buffer doubles from 4096 to 65536 and then grows to 65537. That extra byte tells
            // a file of exactly 64 KiB, where the next read returns 0, from a longer one, which
            // fills it.
            if (text.size() > kCgroupFileLimit) break;
            text.resize(std::min(text.size() * 2, kCgroupFileLimit + 1));
        }
        const ssize_t n = read(file.fd, text.data() + size, text.size() - size);
        // A failed read drops what was read so far, so a partial file is not taken for a whole
        // one.
        if (n < 0) return out;
        if (n == 0) break;
        size += static_cast<size_t>(n);
    }
    if (size > kCgroupFileLimit) {
        // A line cut in the middle would name a cgroup that does not exist: keep whole lines.
        out.cut = true;
        // Starts at the last byte inside the limit, so a newline in the extra byte does not count.
        // With no newline at all nothing is kept, and the result holds just `cut`.
        const size_t last = text.rfind('\n', kCgroupFileLimit - 1);
        size = last == std::string::npos ? 0 : last + 1;
    }
    // Drops the zero bytes of the buffer past what was read, before the parsers see them.
    text.resize(size);
    if (text.empty()) return out;
    out.path = cgroup_path_of(text);
    out.freezers.freezer = freezer_path_of(text);
    if (out.freezers.freezer == "/") out.freezers.freezer.reset();
    // The last unified line, "0::/path", that is not the root.
    std::string_view rest(text);
    for (CgroupLine line; next_cgroup_line(rest, line);)
        if (line.id == "0" && line.controllers.empty() && line.path.size() > 1)
            out.freezers.unified = std::string(line.path);
    if (out.path) out.place = place_of_cgroup(*out.path);
    return out;
}

CgroupMounts find_cgroup_mounts(const char* proc_root) {
    CgroupMounts mounts;
    const std::string base = cgroup_mount_beside(proc_root);
    // Unified: the v2 hierarchy at the base; hybrid: under "unified", v1 beside it.
    if (has_file(base, "cgroup.controllers"))
        mounts.unified = base;
    else if (has_file(base + "/unified", "cgroup.controllers"))
        mounts.unified = base + "/unified";
    // The root of a v1 freezer hierarchy has no freezer.state, so its "tasks" file is what shows
    // the mount there.
    if (has_file(base + "/freezer", "freezer.state") || has_file(base + "/freezer", "tasks"))
        mounts.freezer = base + "/freezer";
    return mounts;
}

// A frozen v2 cgroup may be frozen by an ancestor: the one whose cgroup.freeze holds 1 is the one
// to thaw.
FreezerState read_freezer(const CgroupMounts& mounts, const FreezerPaths& paths) {
    FreezerState state;
    const std::optional<std::string>& freezer = paths.freezer;
    // A unified path that is set must not be empty, since front() reads its first character;
    // read_cgroup stores only paths longer than one character.
    if (!mounts.unified.empty() && paths.unified && paths.unified->front() == '/') {
        const std::string& cgroup = *paths.unified;
        const std::optional<std::string> frozen =
            keyed_value(mounts.unified + cgroup + "/cgroup.events", "frozen");
        if (frozen) {
            // A 0 here does not end the search: on a hybrid system the v1 freezer may still hold
            // the process.
            state.frozen = *frozen == "1";
            if (*state.frozen) {
                // Stands when no cgroup.freeze on the way up reads 1, for instance because it
                // cannot be read.
                state.cgroup = cgroup;
                // Goes from the cgroup towards the root, "/a/b/c", "/a/b", "/a", and stops at the
                // nearest one set to 1. The path starts with '/', so rfind finds a slash each time
                // and the last cut leaves it empty.
                for (std::string at = cgroup; !at.empty() && at != "/"; at.resize(at.rfind('/'))) {
                    if (keyed_value(mounts.unified + at + "/cgroup.freeze", "") ==
                        std::optional<std::string>("1")) {
                        state.cgroup = at;
                        break;
                    }
                }
                state.file = mounts.unified + state.cgroup + "/cgroup.freeze";
                return state;
            }
        }
    }
    if (!mounts.freezer.empty() && freezer) {
        const std::string dir = mounts.freezer + *freezer;
        const std::optional<std::string> v1 = keyed_value(dir + "/freezer.state", "");
        // Without a readable v1 state, the v2 answer stands, be it "not frozen" or unknown.
        if (!v1) return state;
        // FREEZING is a freeze still under way; it counts as frozen because the same file thaws
        // it.
        if (*v1 == "FROZEN" || *v1 == "FREEZING") {
            state.frozen = true;
            state.cgroup = *freezer;
            state.file = dir + "/freezer.state";
        } else if (!state.frozen) {
            // The test above asks whether v2 gave an answer, not whether that answer was no; an
            // unknown becomes false because v1 has now spoken.
            state.frozen = false;
        }
    }
    return state;
}
