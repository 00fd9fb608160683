// The CSV event log of "--logging FILE.csv".
//
// Format: lines ended by "\n", fields separated by ",", no quoting. The first line is the header
// "timestamp,app,event" followed by ",name" per sampled column; every row is the UTC time
// "%Y-%m-%dT%H:%M:%SZ", the program name, the event ("sample" or "shutdown") and one field per
// column (empty when the value is missing). Runs append to the same file only if its first line
// is exactly the header this program would write.
//
// The log is appended in place, so its path is checked before it is opened: it must name a
// regular file (a FIFO or a device would hang the start or swallow the rows), and a symbolic
// link is followed only where the kernel's protected_symlinks rule would follow it (not in a
// sticky, world-writable directory when owned by neither the caller nor the directory's owner),
// nor is such a link among the directories of the path (protected_links.hpp).
// A row that cannot be written is lost, not retried; the first loss is reported on stderr.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

struct EventLog {
    std::FILE* file = nullptr;
    std::string app;
    std::vector<std::string> column_names;
    bool closed = true; // exactly when file is null
    std::string path;
    bool lost = false;       // a row (or the header) could not be written whole
    bool cut_short = false;  // the file ends inside a row that was cut short

    // Opens `path` for appending after checking its header; on false `error` holds the one-line
    // reason and the file is unchanged.
    bool open(const std::string& path, const std::string& app_name,
              const std::vector<std::string>& columns, std::string& error);
    // Appends one row and flushes it; values beyond the columns are ignored. The caller holds
    // log_mutex. Does nothing while closed.
    void write_row(const std::vector<std::string>& values, const char* event);
    // Takes log_mutex; writes the one "shutdown" row and closes the log if it is open.
    static void finish();
    // Takes log_mutex; whether any row of this run was lost.
    static bool rows_lost();
    // A log still open at process end gets its "shutdown" row here, without the mutex.
    ~EventLog();

    // The row without its line feed, timestamped now.
    std::string format_row(const std::vector<std::string>& values, const char* event) const;
    std::string header() const;
    void write_line(const std::string& line);
    void close_with_shutdown_row();
};

// Serialises the ticker's sample rows with the final row. Defined before event_log, so it is
// destroyed after it.
extern std::mutex log_mutex;
extern EventLog event_log;

// Creates the missing directories of a file path (everything before its last "/"), with mode
// 0777 less the umask, ignoring failures: logs/2024/run.csv creates logs and logs/2024.
void make_parent_dirs(const std::string& path);
