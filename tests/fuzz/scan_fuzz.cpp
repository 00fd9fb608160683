// Fuzzes the scan's reading of stat lines, comm files and task listings: every input becomes a
// small tree that stands in for "/proc", and ScanResult::scan, read_command and sample_columns
// run over it. What they report is checked against what an independent reader of the same tree
// expects: the zombies in listing order with their pids, parents and names, the groups with
// their counts, and the two sampled values.
//
// Input: records separated by RS (0x1e); a record is a path below the tree's root, US (0x1f),
// then the content. A path ending in '/' makes a directory, a path starting with '@' a symbolic
// link whose target is the content (relative and kept inside the tree, so it may dangle, loop or
// name a directory), any other path a file holding the content. Directories on the way are made
// as needed; a record that cannot be made is dropped.
#include "app/proc/scan.hpp"
#include "tests/fuzz/fuzz_support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

using fuzz::base_dir;
using fuzz::broken;

constexpr char kRecordSeparator = '\x1e';
constexpr char kUnitSeparator = '\x1f';

// --- Building the tree ----------------------------------------------------------------------

// The path's components, or none when it names the root or leaves the tree.
std::optional<std::vector<std::string>> components(std::string_view path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view part = path.substr(at, slash - at);
        if (part == "." || part == ".." || part.size() > 100) return std::nullopt;
        if (!part.empty()) parts.emplace_back(part);
        at = slash + 1;
    }
    if (parts.empty() || parts.size() > 4) return std::nullopt;
    return parts;
}

void write_file(const std::string& path, std::string_view content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    for (size_t done = 0; done < content.size();) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

void make_record(const std::string& root, std::string_view path, std::string_view content) {
    const bool link = !path.empty() && path.front() == '@';
    if (link) path.remove_prefix(1);
    const bool directory = !path.empty() && path.back() == '/';
    const auto parts = components(path);
    if (!parts) return;
    std::string at = root;
    for (size_t i = 0; i + 1 < parts->size(); ++i) {
        at += "/" + (*parts)[i];
        mkdir(at.c_str(), 0755);
    }
    at += "/" + parts->back();
    if (link) {
        const std::string target(content);
        if (target.empty() || target.front() == '/' || target.find("..") != std::string::npos ||
            target.find('\0') != std::string::npos)
            return;
        symlink(target.c_str(), at.c_str());
    } else if (directory) {
        mkdir(at.c_str(), 0755);
    } else {
        write_file(at, content);
    }
}

void build_tree(const std::string& root, std::string_view input) {
    mkdir(root.c_str(), 0755);
    int records = 0;
    while (!input.empty() && records++ < 200) {
        size_t end = input.find(kRecordSeparator);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view record = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
        const size_t unit = record.find(kUnitSeparator);
        if (unit == std::string_view::npos) {
            make_record(root, record, {});
        } else {
            make_record(root, record.substr(0, unit), record.substr(unit + 1));
        }
    }
}

// --- The independent reader -----------------------------------------------------------------

// Up to `limit` bytes from the start of a file (symbolic links followed); none when it cannot be
// opened or read.
std::optional<std::string> read_prefix(const std::string& path, size_t limit) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = read(fd, content.data() + got, limit - got);
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    content.resize(got);
    return content;
}

// The name that the comm file gives: at most 255 bytes, the kernel's final newline dropped,
// "?" when there is nothing to read; as a C string it ends at its first NUL.
std::string expected_command(const std::string& root, int32_t pid) {
    const auto content = read_prefix(root + "/" + std::to_string(pid) + "/comm", 255);
    if (!content || content->empty()) return "?";
    std::string name = *content;
    if (name.back() == '\n') name.pop_back();
    return name.substr(0, name.find('\0'));
}

// The pid a listing name stands for: its leading decimal digits, when they fit 32 bits.
std::optional<int32_t> pid_of(const std::string& name) {
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    std::string number = name.substr(0, digits);
    number.erase(0, std::min(number.find_first_not_of('0'), number.size() - 1));
    if (number.size() > 10) return std::nullopt;
    const long long value = std::stoll(number);
    if (value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

// State and parent from a stat line: past the last ')' and the character after it, the format
// " %c %d", the number within 32 bits.
bool state_and_parent(const std::string& line, char& state, int32_t& parent) {
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos || line.size() - paren < 2) return false;
    const std::string rest = line.substr(paren + 2);
    int used = 0;
    if (std::sscanf(rest.c_str(), " %c%n", &state, &used) != 1) return false;
    const char* number = rest.c_str() + used;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(number, &end, 10);
    if (end == number || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
    parent = static_cast<int32_t>(value);
    return true;
}

// A leader whose other threads still run shows Z but is nobody's to reap.
bool other_threads(const std::string& root, int32_t pid) {
    std::error_code error;
    fs::directory_iterator it(root + "/" + std::to_string(pid) + "/task", error);
    if (error) return false;
    int threads = 0;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        if (it->path().filename().string().front() != '.') ++threads;
    }
    return threads > 1;
}

struct Expected {
    int32_t pid;
    int32_t parent;
};

std::vector<std::string> listing(const std::string& root) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(root.c_str())) {
        while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

std::string expected_running(const std::string& root) {
    long running = 0;
    const auto content = read_prefix(root + "/stat", 1 << 20);
    if (!content) return "0";
    // fgets with 256 bytes: pieces of at most 255, each ending at or before a newline.
    for (size_t at = 0; at < content->size();) {
        size_t end = content->find('\n', at);
        end = end == std::string::npos ? content->size() : end + 1;
        end = std::min(end, at + 255);
        const std::string piece = content->substr(at, end - at);
        if (std::sscanf(piece.c_str(), "procs_running %ld", &running) == 1) break;
        at = end;
    }
    return std::to_string(running);
}

void check_scan(const std::string& root) {
    const std::vector<std::string> names = listing(root);
    std::vector<Expected> expected;
    unsigned long digit_names = 0;
    for (const std::string& name : names) {
        digit_names += name[0] >= '0' && name[0] <= '9';
        const auto pid = pid_of(name);
        if (!pid) continue;
        const auto line = read_prefix(root + "/" + std::to_string(*pid) + "/stat", 2047);
        char state = 0;
        int32_t parent = 0;
        if (!line || line->empty() || !state_and_parent(*line, state, parent)) continue;
        if (state != 'Z' || other_threads(root, *pid)) continue;
        expected.push_back({*pid, parent});
    }

    ScanResult result;
    if (!result.scan(root.c_str())) broken("scan of an existing root failed");
    if (result.zombies.size() != expected.size())
        broken("zombie count " + std::to_string(result.zombies.size()) + ", expected " +
               std::to_string(expected.size()));
    std::vector<ParentGroup> groups;
    for (size_t i = 0; i < expected.size(); ++i) {
        const ZombieEntry& z = result.zombies[i];
        const std::string at = "zombie " + std::to_string(i) + ": ";
        if (z.pid != expected[i].pid) broken(at + "pid " + std::to_string(z.pid));
        if (z.parent_pid != expected[i].parent) broken(at + "parent " + std::to_string(z.pid));
        if (z.command != expected_command(root, z.pid)) broken(at + "command");
        if (z.parent_command != expected_command(root, z.parent_pid)) broken(at + "parent name");
        for (const std::string* name : {&z.command, &z.parent_command})
            if (name->size() > 255 || name->find('\0') != std::string::npos)
                broken(at + "name of more than 255 bytes or with a NUL in it");
        bool grouped = false;
        for (ParentGroup& group : groups) {
            if (group.parent_pid == z.parent_pid) {
                ++group.zombie_count;
                grouped = true;
            }
        }
        if (!grouped) groups.push_back({z.parent_pid, "", 1});
    }
    if (result.parents.size() != groups.size()) broken("group count");
    for (size_t i = 0; i < groups.size(); ++i) {
        const ParentGroup& group = result.parents[i];
        if (group.parent_pid != groups[i].parent_pid ||
            group.zombie_count != groups[i].zombie_count)
            broken("group " + std::to_string(i));
        if (group.command != expected_command(root, group.parent_pid))
            broken("group " + std::to_string(i) + " name");
    }

    for (const std::string& name : names) {
        const auto pid = pid_of(name);
        if (!pid) continue;
        std::string buffer(256, 'x');
        read_command(*pid, buffer, root.c_str());
        if (buffer != expected_command(root, *pid)) broken("read_command of " + name);
    }

    const std::vector<std::string> sample = sample_columns(root.c_str());
    if (sample.size() != 2 || sample[0] != std::to_string(digit_names)) broken("process_count");
    if (sample[1] != expected_running(root)) broken("procs_running " + sample[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string root = base_dir() + "/proc";
    build_tree(root, std::string_view(reinterpret_cast<const char*>(data), size));
    check_scan(root);
    std::error_code error;
    fs::remove_all(root, error);
    return 0;
}
