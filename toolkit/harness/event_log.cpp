#include "toolkit/harness/event_log.hpp"

#include "toolkit/harness/protected_links.hpp"
#include "toolkit/harness/utf8.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

std::mutex log_mutex;
EventLog event_log;

void make_parent_dirs(const std::string& path) {
    const std::size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0) return;
    std::string prefix;
    auto make = [&] {
        if (!prefix.empty() && prefix != ".") mkdir(prefix.c_str(), 0777);
    };
    for (std::size_t i = 0; i < last; ++i) {
        if (path[i] != '/') {
            prefix += path[i];
            continue;
        }
        make();
        prefix += '/';
    }
    make();
}

std::string EventLog::header() const {
    std::string line = "timestamp,app,event";
    for (const std::string& name : column_names) line += "," + name;
    return line;
}

namespace {

struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

std::string reason(int error_number) {
    return std::strerror(error_number);
}

// Opens without following a final link, then follows it only where the rule above allows.
// O_NONBLOCK: opening a FIFO must not wait for its other end; the caller refuses it anyway.
int open_log_path(const std::string& path, int flags, bool& refused_link) {
    flags |= O_CLOEXEC | O_NONBLOCK;
    const int fd = open(path.c_str(), flags | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != ELOOP) return fd;
    if (!link_may_be_followed(path)) {
        refused_link = true;
        return -1;
    }
    return open(path.c_str(), flags, 0666);
}

// Empty when fd is a regular file, else the refusal. A directory keeps the message it always
// had: appending to it fails as it did.
std::string refusal_of_kind(int fd, const std::string& path) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return "cannot open logging file " + terminal_safe(path) + ": " + reason(errno);
    if (S_ISREG(st.st_mode)) return "";
    if (S_ISDIR(st.st_mode))
        return "cannot open logging file " + terminal_safe(path) + ": " + reason(EISDIR);
    return "logging file " + terminal_safe(path) + " is not a regular file";
}

std::string link_refused(const std::string& path) {
    return "logging file " + terminal_safe(path) +
           " is a symbolic link in a sticky world-writable directory, owned by neither you nor "
           "the directory's owner; refusing to follow it";
}

} // namespace

bool EventLog::open(const std::string& log_path, const std::string& app_name,
                    const std::vector<std::string>& columns, std::string& error) {
    app = app_name;
    column_names = columns;
    path = log_path;
    // Before a missing directory is made through it, as for the file itself.
    if (std::string refused; !directories_may_be_followed(log_path, refused)) {
        error = "logging file " + terminal_safe(log_path) + ": " + terminal_safe(refused) +
                " is a symbolic link in a sticky world-writable directory, owned by neither you "
                "nor the directory's owner; refusing to follow it";
        return false;
    }
    make_parent_dirs(log_path);
    const std::string expected = header();

    bool header_present = false;
    bool needs_line_end = false;
    bool refused_link = false;
    FdCloser existing{open_log_path(log_path, O_RDONLY, refused_link)};
    if (refused_link) {
        error = link_refused(log_path);
        return false;
    }
    if (existing.fd >= 0) {
        error = refusal_of_kind(existing.fd, log_path);
        if (!error.empty()) return false;
        // What fgets with a 4096-byte buffer would read, but with its length kept: a NUL in the
        // line must not end the comparison, or "header\0anything" would pass for the header.
        char buffer[4095];
        std::string line;
        for (ssize_t n; line.size() < sizeof buffer && line.find('\n') == std::string::npos &&
                        (n = pread(existing.fd, buffer, sizeof buffer - line.size(),
                                   static_cast<off_t>(line.size()))) > 0;)
            line.append(buffer, static_cast<std::size_t>(n));
        if (const std::size_t lf = line.find('\n'); lf != std::string::npos) line.resize(lf + 1);
        if (!line.empty()) {
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
            if (line != expected) {
                // Quoted whole, NULs and controls as '?': the reader sees why it differs.
                error = "logging file " + terminal_safe(log_path) +
                        " exists with different header '" + terminal_safe(line) + "', expected '" +
                        terminal_safe(expected) + "'; refusing to append/truncate";
                return false;
            }
            header_present = true;
            // A file that does not end in a line feed (a header typed without one, a row cut
            // short by a crash) would glue the next row onto its last line.
            struct stat st;
            char last = '\n';
            needs_line_end = fstat(existing.fd, &st) == 0 && st.st_size > 0 &&
                             pread(existing.fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
        }
    }

    FdCloser appending{open_log_path(log_path, O_WRONLY | O_APPEND | O_CREAT, refused_link)};
    if (refused_link) {
        error = link_refused(log_path);
        return false;
    }
    if (appending.fd < 0) {
        error = "cannot open logging file " + terminal_safe(log_path) + ": " + reason(errno);
        return false;
    }
    error = refusal_of_kind(appending.fd, log_path);
    if (!error.empty()) return false;
    fcntl(appending.fd, F_SETFL, fcntl(appending.fd, F_GETFL) & ~O_NONBLOCK);
    file = fdopen(appending.fd, "a");
    if (!file) {
        error = "cannot open logging file " + terminal_safe(log_path) + ": " + reason(errno);
        return false;
    }
    appending.fd = -1; // the FILE owns it now
    closed = false;
    cut_short = needs_line_end;
    if (!header_present) {
        // Two runs that start at once on a new file both find it empty; the lock and a second
        // look at the size keep the header from being written twice.
        const int fd = fileno(file);
        flock(fd, LOCK_EX);
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_size == 0) write_line(expected);
        flock(fd, LOCK_UN);
    }
    return true;
}

std::string EventLog::format_row(const std::vector<std::string>& values, const char* event) const {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string row = stamp;
    row += ',';
    row += app;
    row += ',';
    row += event;
    for (std::size_t i = 0; i < column_names.size(); ++i) {
        row += ',';
        if (i < values.size()) row += values[i];
    }
    return row;
}

// One write(2) of a whole line at the end of the file (append mode), so rows of several
// programs sharing the file never interleave. A line cut short (a full disk) leaves the file
// inside a row; the next line then starts with the line feed that ends it.
void EventLog::write_line(const std::string& line) {
    std::string out;
    if (cut_short) out += '\n';
    out += line;
    out += '\n';
    const int fd = fileno(file);
    std::size_t done = 0;
    int failure = 0;
    while (done < out.size()) {
        const ssize_t n = write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (done > 0) cut_short = out[done - 1] != '\n';
    if (done == out.size()) return;
    if (!lost) {
        std::fprintf(stderr, "error: cannot write logging file %s: %s\n",
                     terminal_safe(path).c_str(), reason(failure).c_str());
    }
    lost = true;
}

void EventLog::write_row(const std::vector<std::string>& values, const char* event) {
    if (!file) return;
    write_line(format_row(values, event));
}

void EventLog::close_with_shutdown_row() {
    if (!file) return;
    write_row({}, "shutdown");
    std::fclose(file);
    file = nullptr;
    closed = true;
}

void EventLog::finish() {
    std::lock_guard lock(log_mutex);
    event_log.close_with_shutdown_row();
}

bool EventLog::rows_lost() {
    std::lock_guard lock(log_mutex);
    return event_log.lost;
}

EventLog::~EventLog() {
    close_with_shutdown_row();
}
