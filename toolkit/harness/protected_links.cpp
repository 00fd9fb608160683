#include "toolkit/harness/protected_links.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace {

// The kernel gives up on a path after this many links (ELOOP); so does the check.
constexpr int kMostLinks = 40;

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Every component of `path`, the last one included, and where a component is a link that may
// be followed, the path it leads to.
bool links_on_the_way(const std::string& path, int& links, std::string& refused) {
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        struct stat status;
        if (!prefix.empty() && prefix.back() != '/' && lstat(prefix.c_str(), &status) == 0 &&
            S_ISLNK(status.st_mode)) {
            if (!link_may_be_followed(prefix)) {
                refused = prefix;
                return false;
            }
            if (++links > kMostLinks) return true;
            std::vector<char> target(PATH_MAX);
            const ssize_t n = readlink(prefix.c_str(), target.data(), target.size() - 1);
            if (n > 0) {
                const std::string to(target.data(), static_cast<std::size_t>(n));
                const std::string led = to[0] == '/' ? to : parent_of(prefix) + "/" + to;
                if (!links_on_the_way(led, links, refused)) return false;
            }
        }
        if (end == std::string::npos) return true;
    }
}

} // namespace

bool link_may_be_followed(const std::string& path) {
    struct stat link, dir;
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
    if (stat(parent_of(path).c_str(), &dir) != 0) return true;
    const bool open_to_all = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !open_to_all || link.st_uid == geteuid() || link.st_uid == dir.st_uid;
}

bool directories_may_be_followed(const std::string& path, std::string& refused) {
    if (path.rfind('/') == std::string::npos || path.rfind('/') == 0) return true;
    int links = 0;
    return links_on_the_way(parent_of(path), links, refused);
}
