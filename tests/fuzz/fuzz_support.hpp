// What every fuzz target needs: a way to stop on a broken invariant that libFuzzer records as a
// crash with its input, and one scratch directory per process.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

[[noreturn]] inline void broken(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}

inline void check(bool holds, const std::string& what) {
    if (!holds) broken(what);
}

// Removed when the fuzzer exits. Without TMPDIR it lives in memory (/dev/shm) where there is
// one: every run writes and removes files, several times faster there than on a disk.
struct BaseDir {
    std::string path;
    BaseDir() {
        const char* tmp = std::getenv("TMPDIR");
        if (!tmp || !*tmp) tmp = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        path = std::string(tmp) + "/reapwatch-fuzz-XXXXXX";
        if (!mkdtemp(path.data())) broken("no temporary directory");
    }
    ~BaseDir() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

inline const std::string& base_dir() {
    static BaseDir base;
    return base.path;
}

} // namespace fuzz
