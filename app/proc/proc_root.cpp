/*
 * Tests a directory with stat and statfs in turn, from existence to type to file system to inode,
 * and the first failure gives the reason.
 */
#include "app/proc/proc_root.hpp"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr long kProcSuperMagic = 0x9fa0; // statfs(2)'s PROC_SUPER_MAGIC
constexpr ino_t kProcRootInode = 1;      // the kernel's PROC_ROOT_INO

} // namespace

bool check_proc_root(const std::string& path, std::string& error) {
    const std::string named = "--proc-root '" + path + "'";
    struct stat info {};
    // stat follows symbolic links, so a link to a proc root passes.
    if (stat(path.c_str(), &info) != 0) {
        error = named + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = named + " is not a directory";
        return false;
    }
    struct statfs fs {};
    if (statfs(path.c_str(), &fs) != 0) {
        error = named + ": " + std::strerror(errno);
        return false;
    }
    if (static_cast<long>(fs.f_type) != kProcSuperMagic) {
        error = named + " is not a proc file system";
        return false;
    }
    // Inode 1 proves nothing until the file system type has matched; a directory such as /proc/sys
    // matches that type but has another inode.
    if (info.st_ino != kProcRootInode) {
        error = named + " lies inside a proc file system, not at its root";
        return false;
    }
    return true;
}
