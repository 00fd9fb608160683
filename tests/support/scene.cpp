/*
 * Prepares the command line for the zombie_scene program, probes whether that program works on
 * this host, and reads back the pids it lists in its manifest. A pid counted inside another PID
 * namespace means nothing in the caller's /proc, so the last part translates it by comparing
 * namespace links and NSpid lines.
 */
#include "tests/support/scene.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testscene {

// The list ends in "--", so a caller appends the program to run and its arguments. A parent "zp-a"
// with 2 zombies named "zc-child" becomes: --parent zp-a 2 --zombie-name zc-child.
std::vector<std::string> command(const Scene& scene) {
    std::vector<std::string> words{ZOMBIE_SCENE_BINARY, "--proc", scene.proc};
    if (!scene.manifest.empty()) words.insert(words.end(), {"--manifest", scene.manifest});
    if (!scene.run_as.empty()) words.insert(words.end(), {"--run-as", scene.run_as});
    for (const Parent& parent : scene.parents) {
        words.insert(words.end(), {"--parent", parent.name, std::to_string(parent.zombies),
                                   "--zombie-name", parent.zombie_name});
        if (!parent.behaviour.empty()) words.insert(words.end(), {"--behaviour", parent.behaviour});
    }
    words.push_back("--");
    return words;
}

Parent parent_of_kind(const std::string& kind, int zombies) {
    if (kind == "own") return Parent("own", zombies, "zc-child", "init");
    const std::string child = kind == "exited-leader" ? "zc-leader" : "zc-child";
    // The kernel keeps at most 15 characters of a process name, so the cut makes this name equal
    // to what /proc can show: "zp-exited-leader" has 16 and becomes "zp-exited-leade".
    return Parent(("zp-" + kind).substr(0, 15), zombies, child, kind);
}

// Empty means scenes work here. The probe runs a scene with one zombie once per test process; the
// static keeps its answer for later calls.
std::string unavailable_reason() {
    static const std::string reason = [] {
        // The scene's own report of what it could not do, or the shell's.
        const std::string probe =
            std::string(ZOMBIE_SCENE_BINARY) + " --parent probe 1 -- true 2>&1 </dev/null";
        FILE* pipe = popen(probe.c_str(), "r");
        if (!pipe) return std::string("cannot run ") + ZOMBIE_SCENE_BINARY;
        std::string said;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) said += buffer;
        const int status = pclose(pipe);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string();
        // pclose gives the raw wait status, so a silent exit with code 1 reads "status 256".
        if (said.empty()) said = "status " + std::to_string(status);
        if (!said.empty() && said.back() == '\n') said.pop_back();
        return "no process table of its own (PID and mount namespace) here: " + said;
    }();
    return reason;
}

// Polls every 5 ms until the file is readable, then parses it once. The lines "parent 0 40",
// "zombie 0 41" and "zombie 0 42" give parents {40} and zombies {{41, 42}}. Parents are numbered
// by their order in the file, so a zombie line must come after its parent's line; otherwise its
// index is out of range and the test fails.
bool read_manifest(const std::string& path, Pids& pids, int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (access(path.c_str(), R_OK) != 0) {
        if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "the scene wrote no manifest to " << path;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pids = {};
    std::ifstream in(path);
    std::string kind;
    size_t index = 0;
    int pid = 0;
    while (in >> kind >> index >> pid) {
        if (kind == "parent") {
            pids.parents.push_back(pid);
            pids.zombies.emplace_back();
        } else if (kind == "zombie" && index < pids.zombies.size()) {
            pids.zombies[index].push_back(pid);
        } else {
            ADD_FAILURE() << "odd manifest line: " << kind << " " << index << " " << pid;
            return false;
        }
    }
    return true;
}

namespace {

std::string pid_namespace_of(int pid) {
    char link[128] = "";
    const std::string path = "/proc/" + std::to_string(pid) + "/ns/pid";
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

// The last number of the NSpid line of /proc/<pid>/status: the pid in its own namespace.
int innermost_pid(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("NSpid:", 0) != 0) continue;
        std::istringstream numbers(line.substr(6));
        int last = -1;
        // Outer namespaces come first: "NSpid: 4711 7" leaves 7.
        for (int value; numbers >> value;) last = value;
        return last;
    }
    return -1;
}

} // namespace

// `member` is a pid in the caller's own /proc whose namespace is the one to search. The inner pid
// alone is not enough, since each namespace has its own PID 1, so the namespace link must match as
// well. Gives -1 when that link cannot be read or no process matches.
int outer_pid(int member, int inner_pid) {
    const std::string wanted = pid_namespace_of(member);
    if (wanted.empty()) return -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Skips entries such as "self", on which std::stoi would throw.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        if (innermost_pid(pid) == inner_pid && pid_namespace_of(pid) == wanted) return pid;
    }
    return -1;
}

} // namespace testscene
