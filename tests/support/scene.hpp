// Process tables of a test's own: the zombie_scene helper (zombie_scene.cpp) runs a command in
// a new PID and mount namespace, with its own /proc and with zombies of parents named as the
// test asks. A test that reads the real process table runs the program through it, so that the
// host's own zombies never change a result.
//
//   testscene::Scene scene;
//   scene.parents.push_back({"busy-parent", 2});
//   REQUIRE_SCENE();
//   app_test::start(app, {"--no-window"}, {}, testscene::command(scene));
//
// Where namespaces are not permitted (no root, a container that forbids unshare), the test is
// skipped with the reason, never passed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace testscene {

struct Parent {
    std::string name; // the parent's command name (15 bytes at most survive)
    int zombies = 0;  // children it leaves unreaped
    std::string zombie_name = "zombie";
    std::string behaviour; // a row of zombie_scene's kBehaviours; empty: never-waits

    Parent(std::string name_, int zombies_, std::string zombie_name_ = "zombie",
           std::string behaviour_ = "")
        : name(std::move(name_)), zombies(zombies_), zombie_name(std::move(zombie_name_)),
          behaviour(std::move(behaviour_)) {}
};

struct Scene {
    std::vector<Parent> parents;
    // "own", "own:MOUNT-OPTIONS" (such as "own:hidepid=invisible"), "empty" or "locked".
    std::string proc = "own";
    // Where the scene writes the pids it made; empty: nowhere.
    std::string manifest;
    // "UID:GID" for the command; empty: as the test runs.
    std::string run_as;
};

// A parent of one of the tests' kinds of real parents (test_parents.hpp: "default", "blocked",
// "caught-one", "stopped", "traced", "container-init", ...), named as make_parent names it
// ("zp-KIND", its children "zc-child"). The kind "own" makes the zombies PID 1's own, and PID 1
// then becomes the command: the program under test is its table's init.
Parent parent_of_kind(const std::string& kind, int zombies);

// The user and group nobody, as "UID:GID" for Scene::run_as.
inline constexpr const char* kNobody = "65534:65534";

// The scene's command line up to and including "--": the command and its arguments follow.
std::vector<std::string> command(const Scene& scene);

// Empty when scenes can run here; otherwise why not. Tried once per test binary.
std::string unavailable_reason();

// Pids as the scene's namespace sees them, in the order of Scene::parents.
struct Pids {
    std::vector<int> parents;
    std::vector<std::vector<int>> zombies; // per parent
};

// Reads the manifest, waiting (bounded) until the scene has written it.
bool read_manifest(const std::string& path, Pids& pids, int timeout_ms = 10000);

// The pid, as this process sees it, of the process that the PID namespace of `member` (a pid as
// this process sees it) knows as `inner_pid`: the one in that namespace whose NSpid line ends in
// it. -1 when there is none. To signal a scene's parent from the test.
int outer_pid(int member, int inner_pid);

} // namespace testscene

#define REQUIRE_SCENE()                                                                            \
    do {                                                                                           \
        const std::string reason_ = testscene::unavailable_reason();                               \
        if (!reason_.empty()) GTEST_SKIP() << reason_;                                             \
    } while (false)
