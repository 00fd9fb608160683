// Reading back what the program writes (files, their complete lines, the shape of a CSV log
// row) and the places it writes to in tests: temporary directories and a tiny, full disk. The
// tests' own reader, independent of the log's writer.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testlog {

inline const std::string kHeader = "timestamp,app,event,process_count,procs_running";

// Whether `text` has the shape of `pattern`, where 'd' stands for one decimal digit.
inline bool has_shape(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
    }
    return true;
}

inline bool is_utc_stamp(const std::string& text) {
    return has_shape(text, "dddd-dd-ddTdd:dd:ddZ");
}

inline bool is_decimal(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// timestamp,reapwatch,EVENT,process_count,procs_running; the values decimal in a sample row and
// empty in the shutdown row.
inline bool is_row(const std::string& line, const std::string& event) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
        fields.push_back(line.substr(start, comma - start));
    fields.push_back(line.substr(start));
    if (fields.size() != 5 || !is_utc_stamp(fields[0]) || fields[1] != "reapwatch" ||
        fields[2] != event)
        return false;
    if (event == "sample") return is_decimal(fields[3]) && is_decimal(fields[4]);
    return fields[3].empty() && fields[4].empty();
}

inline bool is_sample_row(const std::string& line) {
    return is_row(line, "sample");
}
inline bool is_shutdown_row(const std::string& line) {
    return is_row(line, "shutdown");
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Complete lines only: a row still being written has no line feed yet.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// A directory of the test's own, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
        std::string name = std::filesystem::temp_directory_path() / "reapwatch-test-XXXXXX";
        if (mkdtemp(name.data()))
            path = name;
        else
            ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Runs a shell command (an independent reader such as jq or python3) with `input` on its
// standard input; what it printed, standard error included, and its status.
inline std::string filter(const std::string& command, const std::string& input, int& status) {
    TempDir dir;
    write_file(dir / "in", input);
    const std::string full = command + " <'" + dir / "in" + "' >'" + dir / "out" + "' 2>&1";
    status = std::system(full.c_str());
    return read_file(dir / "out");
}

// A file system of 64 KiB, too small for a window's PNG and soon full for a log. Mounting needs
// root (CI runs as root); elsewhere `why` says why not and the tests that need it skip.
struct TinyDisk {
    TempDir dir;
    bool mounted = false;
    std::string why;
    TinyDisk() {
        mounted = mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted) why = std::string("cannot mount a tmpfs: ") + strerror(errno);
    }
    ~TinyDisk() {
        if (mounted) umount2(dir.path.c_str(), MNT_DETACH);
    }
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;
    std::string operator/(const std::string& name) const { return dir / name; }
    // Takes every free block.
    void fill() const {
        const int fd = open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        while (write(fd, block.data(), 1) > 0) {
        }
        close(fd);
    }
};

} // namespace testlog
