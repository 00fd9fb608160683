#include "toolkit/harness/event_log.hpp"

#include <sys/file.h>
#include <sys/stat.h>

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

bool EventLog::open(const std::string& path, const std::string& app_name,
                    const std::vector<std::string>& columns, std::string& error) {
    app = app_name;
    column_names = columns;
    make_parent_dirs(path);
    const std::string expected = header();

    bool header_present = false;
    bool needs_line_end = false;
    if (std::FILE* existing = std::fopen(path.c_str(), "r")) {
        // What fgets with a 4096-byte buffer would read, but with its length kept: a NUL in the
        // line must not end the comparison, or "header\0anything" would pass for the header.
        std::string line;
        for (int c; line.size() < 4095 && (c = std::fgetc(existing)) != EOF;) {
            line += static_cast<char>(c);
            if (c == '\n') break;
        }
        if (!line.empty()) {
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
            if (line != expected) {
                // Printed through "%s", so the quote is the line up to a NUL it may hold.
                error = "logging file " + path + " exists with different header '" + line.c_str() +
                        "', expected '" + expected + "'; refusing to append/truncate";
                std::fclose(existing);
                return false;
            }
            header_present = true;
            // A file that does not end in a line feed (a header typed without one, a row cut
            // short by a crash) would glue the next row onto its last line.
            needs_line_end =
                std::fseek(existing, -1, SEEK_END) == 0 && std::fgetc(existing) != '\n';
        }
        std::fclose(existing);
    }

    file = std::fopen(path.c_str(), "a");
    if (!file) {
        error = "cannot open logging file " + path + ": " + std::strerror(errno);
        return false;
    }
    closed = false;
    if (needs_line_end) {
        std::fputc('\n', file);
        std::fflush(file);
    }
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

// One fwrite and a flush of a whole line: with the file in append mode that is a single write(2)
// at the end of the file, so rows of several programs sharing the file never interleave.
void EventLog::write_line(const std::string& line) {
    std::string out = line;
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), file);
    std::fflush(file);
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

EventLog::~EventLog() {
    close_with_shutdown_row();
}
