#include "app/proc/proc_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long kProcSuperMagic = 0x9fa0; // statfs(2)'s PROC_SUPER_MAGIC
constexpr ino_t kProcRootInode = 1;      // the kernel's PROC_ROOT_INO

// Fields after "NSpid:" in a status text: one per PID namespace from the proc root's own down
// to the process's; 0 when there is no such line (kernels before 4.1).
int nspid_fields(const char* status) {
    const char* line = std::strstr(status, "\nNSpid:");
    if (!line) return 0;
    int fields = 0;
    for (const char* p = line + 7; *p && *p != '\n';) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p < '0' || *p > '9') break;
        ++fields;
        while (*p >= '0' && *p <= '9') ++p;
    }
    return fields;
}

} // namespace

bool check_proc_root(const std::string& path, std::string& error) {
    const std::string named = "--proc-root '" + path + "'";
    struct stat info {};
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
    if (info.st_ino != kProcRootInode) {
        error = named + " lies inside a proc file system, not at its root";
        return false;
    }
    return true;
}

bool shows_own_pid_namespace(const char* proc_root) {
    const std::string root = proc_root;
    char self[32] = {};
    const ssize_t n = readlink((root + "/self").c_str(), self, sizeof self - 1);
    // No "self" to follow: this process is not in the root's namespace, nor below it.
    if (n <= 0) return false;
    // Whole: a long Groups line may come before NSpid.
    std::string status = "\n";
    const int fd = open((root + "/self/status").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[4096];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
            status.append(buffer, static_cast<size_t>(got));
        close(fd);
    }
    const int fields = nspid_fields(status.c_str());
    if (fields > 0) return fields == 1;
    // Without NSpid, the pid there must at least be the one this process knows as its own.
    return std::atol(self) == static_cast<long>(getpid());
}
