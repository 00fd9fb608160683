// The proc root: the directory the process table is read from. "/proc" unless --proc-root names
// another, such as the host's /proc mounted into a container at /host/proc. Every reader of the
// table takes it as an argument; this module says whether a directory is one.
#pragma once

#include <string>

// Whether `path` is the root directory of a mounted proc file system. False with the reason in
// `error` ("--proc-root 'DIR' is not a proc file system", ...) when it is not.
bool check_proc_root(const std::string& path, std::string& error);
