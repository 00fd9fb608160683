// A directory tree under a temporary directory that stands in for "/proc" where the real process
// table cannot show a case: entries that vanish or read oddly, or a table larger than the host's
// pid limit allows. Removed with everything in it when it goes out of scope.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace app_test {

struct ProcTree {
    std::filesystem::path root;

    // Without TMPDIR the tree goes to memory (/dev/shm) where there is one: a large table is
    // made several times faster there than on a disk.
    ProcTree() {
        const char* tmp = std::getenv("TMPDIR");
        if (!tmp || !*tmp) tmp = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(tmp) + "/reapwatch-tree-XXXXXX";
        if (mkdtemp(pattern.data())) root = pattern;
    }
    ~ProcTree() {
        std::error_code error;
        if (!root.empty()) std::filesystem::remove_all(root, error);
    }
    ProcTree(const ProcTree&) = delete;
    ProcTree& operator=(const ProcTree&) = delete;

    const char* path() const { return root.c_str(); }

    // A file at `relative`, its directories made as needed.
    void file(const std::string& relative, const std::string& content) const {
        const std::filesystem::path at = root / relative;
        std::filesystem::create_directories(at.parent_path());
        std::ofstream(at, std::ios::binary) << content;
    }
    void directory(const std::string& relative) const {
        std::filesystem::create_directories(root / relative);
    }
    // A symbolic link at `relative` to `target`, which need not exist.
    void link(const std::string& relative, const std::string& target) const {
        const std::filesystem::path at = root / relative;
        std::filesystem::create_directories(at.parent_path());
        std::filesystem::create_symlink(target, at);
    }
};

// A stat line as the kernel writes it: pid, (name), state, parent, then the numeric fields.
inline std::string stat_line(int pid, const std::string& name, char state, int parent) {
    return std::to_string(pid) + " (" + name + ") " + state + " " + std::to_string(parent) +
           " 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 100 0 0\n";
}

} // namespace app_test
