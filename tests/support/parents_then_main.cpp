// reapwatch_test_parents KIND COUNT [KIND COUNT...] -- PROGRAM [ARGS...]
//
// Makes a parent of each kind with COUNT children (test_parents.hpp), prints one line
// "parent KIND PID" for each on standard output, then becomes PROGRAM. The kind "own" leaves
// COUNT zombies of this process itself, which PROGRAM inherits ("parent own PID"). The keeper of
// the kind "replaceable" writes its lines to standard output, among PROGRAM's. Run as the first
// process of a fresh PID namespace, it gives the program a process table that holds exactly
// these parents (e2e tests of the window start it under unshare).
#include "tests/support/test_parents.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace app_test;

int main(int argc, char** argv) {
    std::vector<TestParent>* parents = new std::vector<TestParent>; // kept past exec
    int i = 1;
    for (; i + 1 < argc && strcmp(argv[i], "--") != 0; i += 2) {
        if (strcmp(argv[i], "own") == 0) {
            for (int n = 0; n < atoi(argv[i + 1]); ++n) {
                const pid_t child = fork();
                if (child == 0) _exit(0);
                if (child < 0 || !wait_for_state(child, 'Z')) {
                    fprintf(stderr, "own: no zombie child\n");
                    return 1;
                }
            }
            printf("parent own %d\n", static_cast<int>(getpid()));
            continue;
        }
        ParentKind kind;
        if (!kind_of_name(argv[i], kind)) {
            fprintf(stderr, "unknown kind: %s\n", argv[i]);
            return 2;
        }
        TestParent& parent =
            parents->emplace_back(kind == ParentKind::replaceable
                                      ? make_replaceable_parent(atoi(argv[i + 1]), STDOUT_FILENO)
                                      : make_parent(kind, atoi(argv[i + 1])));
        if (!parent.error.empty()) {
            fprintf(stderr, "%s: %s\n", argv[i], parent.error.c_str());
            return 1;
        }
        printf("parent %s %d\n", argv[i], static_cast<int>(parent.pid));
    }
    if (i >= argc || strcmp(argv[i], "--") != 0 || i + 1 >= argc) {
        fprintf(stderr, "usage: reapwatch_test_parents KIND COUNT... -- PROGRAM [ARGS...]\n");
        return 2;
    }
    fflush(stdout);
    execv(argv[i + 1], argv + i + 1);
    perror("exec");
    return 127;
}
