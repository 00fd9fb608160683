// The proc root: the directory the process table is read from. "/proc" unless --proc-root names
// another, such as the host's /proc mounted into a container at /host/proc. Every reader of the
// table takes it as an argument; this module says whether a directory is one, and whether it
// shows this process's own PID namespace.
#pragma once

#include <string>

// Whether `path` is the root directory of a mounted proc file system. False with the reason in
// `error` ("--proc-root 'DIR' is not a proc file system", ...) when it is not.
bool check_proc_root(const std::string& path, std::string& error);

// Whether the proc root shows this process's own PID namespace, the one whose pids kill(2) and
// pidfd_open(2) take: its "self" is this process there, with a pid in that namespace only. A
// /proc of an outer namespace (the host's, mounted into a container) lists this process under
// its pid out there too; one of another namespace may not list it at all.
bool shows_own_pid_namespace(const char* proc_root);
