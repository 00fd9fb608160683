// Fuzzes the event log's check of an existing file: any bytes as the file's content (NUL, CR,
// first lines past the 4095 bytes one read takes, no final line feed) and any column names
// that hold no comma or line feed. EventLog::open runs on a log of its own and is checked against
// a reader written here: the file is accepted exactly when it is empty or missing, or when its
// first line (at most 4095 bytes through the first line feed, trailing CRs and LFs removed) is
// byte for byte the header. A refused file keeps its bytes and gets the refusal message; an
// accepted one, after the sample rows and the shutdown row, holds its old bytes (ended by a line
// feed), the header if it had none, then exactly those rows.
//
// Input: one flag byte, then the optional parts it announces, then the file's content.
//   bit 0      no file: the log goes to a directory that does not exist yet
//   bit 1      a column line follows: names separated by ',' up to the first '\n'; a name of
//              one byte below 0x10 picks kNames[byte % size], NULs are dropped from the others
//              (without it the columns are reapwatch's two)
//   bits 2-3   values per sample row, 0 to 3, taken from kValues
//   bits 4-5   sample rows written, 0 to 3
//   bit 6      a fill follows: offset (2 bytes), count (2 bytes, below 8192), byte; count
//              copies of the byte go into the content at offset % (size + 1), so that small
//              inputs still make long lines
#include "tests/fuzz/fuzz_support.hpp"
#include "toolkit/harness/event_log.hpp"
#include "toolkit/harness/utf8.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

using fuzz::base_dir;
using fuzz::broken;

constexpr std::size_t kFirstLineMax = 4095; // what fgets takes with a 4096-byte buffer
constexpr const char* kApp = "reapwatch";

// A single column of 4074, 4075 or 4076 bytes makes a header one short of, exactly at and one
// past the longest first line that is read.
const std::vector<std::string> kNames = {"process_count",
                                         "procs_running",
                                         "",
                                         "timestamp",
                                         "event",
                                         "cpu load",
                                         "x\r",
                                         std::string(4074, 'n'),
                                         std::string(4075, 'n'),
                                         std::string(4076, 'n')};
const std::vector<std::string> kValues = {"12", "", "3"};

struct Input {
    bool file_exists = true;
    std::vector<std::string> columns{"process_count", "procs_running"};
    std::vector<std::string> values;
    int sample_rows = 0;
    std::string content;
};

std::vector<std::string> parse_columns(std::string_view line) {
    std::vector<std::string> columns;
    for (std::size_t at = 0;;) {
        std::size_t comma = line.find(',', at);
        if (comma == std::string_view::npos) comma = line.size();
        const std::string_view piece = line.substr(at, comma - at);
        if (piece.size() == 1 && static_cast<unsigned char>(piece[0]) < 0x10) {
            columns.push_back(kNames[static_cast<unsigned char>(piece[0]) % kNames.size()]);
        } else {
            std::string name;
            for (char c : piece)
                if (c != '\0') name += c;
            columns.push_back(name);
        }
        if (comma == line.size()) break;
        at = comma + 1;
    }
    return columns;
}

Input parse(std::string_view data) {
    Input in;
    if (data.empty()) return in;
    const unsigned flags = static_cast<unsigned char>(data[0]);
    data.remove_prefix(1);
    in.file_exists = !(flags & 1);
    if (flags & 2) {
        std::size_t end = data.find('\n');
        if (end == std::string_view::npos) end = data.size();
        in.columns = parse_columns(data.substr(0, end));
        data.remove_prefix(std::min(end + 1, data.size()));
    }
    in.values.assign(kValues.begin(), kValues.begin() + (flags >> 2 & 3));
    in.sample_rows = static_cast<int>(flags >> 4 & 3);
    std::string fill;
    std::size_t fill_at = 0;
    if ((flags & 64) && data.size() >= 5) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
        fill_at = byte(0) << 8 | byte(1);
        fill.assign((byte(2) << 8 | byte(3)) % 8192, data[4]);
        data.remove_prefix(5);
    }
    in.content = data;
    in.content.insert(fill_at % (in.content.size() + 1), fill);
    return in;
}

// ---- the independent reader ----

std::string expected_header(const std::vector<std::string>& columns) {
    std::string header = "timestamp,app,event";
    for (const std::string& name : columns) header += "," + name;
    return header;
}

// The first line as one read of at most 4095 bytes takes it, up to and including the first
// line feed, with every trailing CR and LF removed; none for an empty file.
std::optional<std::string> first_line(const std::string& content) {
    if (content.empty()) return std::nullopt;
    const std::size_t lf = content.find('\n');
    const std::size_t end =
        std::min(lf == std::string::npos ? content.size() : lf + 1, kFirstLineMax);
    std::string line = content.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

std::string read_file(const std::string& path) {
    std::string content;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) broken("cannot read back " + path);
    char buffer[8192];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, n);
    close(fd);
    return content;
}

void write_file(const std::string& path, const std::string& content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) broken("cannot create " + path);
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) broken("cannot write " + path);
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

// "YYYY-MM-DDTHH:MM:SSZ" of a time within [from, to].
bool is_stamp_between(const std::string& text, std::time_t from, std::time_t to) {
    const char pattern[] = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != sizeof pattern - 1) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
    }
    std::tm parsed{};
    if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parsed)) return false;
    const std::time_t at = timegm(&parsed);
    return at >= from && at <= to;
}

// Everything after the header, or after the old content: one line per row, in order.
void check_rows(const std::string& rows, const std::vector<std::string>& tails, std::time_t from,
                std::time_t to) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < tails.size(); ++i) {
        const std::size_t lf = rows.find('\n', at);
        if (lf == std::string::npos) broken("row " + std::to_string(i) + " missing or unended");
        const std::string row = rows.substr(at, lf - at);
        if (row.size() < 20 || !is_stamp_between(row.substr(0, 20), from, to) ||
            row.compare(20, std::string::npos, tails[i]) != 0)
            broken("row " + std::to_string(i) + " is '" + row + "', expected stamp + '" + tails[i] +
                   "'");
        at = lf + 1;
    }
    if (at != rows.size()) broken("bytes after the last row");
}

std::string row_tail(const char* event, const std::vector<std::string>& values,
                     std::size_t columns) {
    std::string tail = std::string(",") + kApp + "," + event;
    for (std::size_t i = 0; i < columns; ++i) tail += "," + (i < values.size() ? values[i] : "");
    return tail;
}

void check_open(const Input& in, const std::string& dir) {
    const std::string path = in.file_exists ? dir + "/log.csv" : dir + "/new/deeper/log.csv";
    if (in.file_exists) write_file(path, in.content);
    const std::string content = in.file_exists ? in.content : "";
    const std::string header = expected_header(in.columns);
    const std::optional<std::string> line = first_line(content);
    const bool accept = !line || *line == header;

    EventLog log;
    std::string error;
    const bool opened = log.open(path, kApp, in.columns, error);
    if (log.app != kApp || log.column_names != in.columns) broken("name or columns not kept");
    if (opened != accept)
        broken(std::string(opened ? "accepted" : "refused") + " a file whose first line is '" +
               line.value_or("") + "' for the header '" + header + "'; error: " + error);
    if (!opened) {
        // The line is quoted whole, its controls (NUL among them) shown as '?'.
        const std::string message = "logging file " + terminal_safe(path) +
                                    " exists with different header '" + terminal_safe(*line) +
                                    "', expected '" + terminal_safe(header) +
                                    "'; refusing to append/truncate";
        if (error != message) broken("refusal message '" + error + "'");
        if (!log.closed || log.file) broken("refused log not closed");
        if (read_file(path) != content) broken("refused file changed");
        return;
    }
    if (log.closed || !log.file) broken("accepted log not open");

    const std::time_t from = std::time(nullptr);
    std::vector<std::string> tails;
    for (int i = 0; i < in.sample_rows; ++i) {
        log.write_row(in.values, "sample");
        tails.push_back(row_tail("sample", in.values, in.columns.size()));
    }
    log.close_with_shutdown_row();
    tails.push_back(row_tail("shutdown", {}, in.columns.size()));
    const std::time_t to = std::time(nullptr);
    if (!log.closed || log.file) broken("log open after the shutdown row");

    std::string before = content.empty() ? header + "\n" : content;
    if (before.back() != '\n') before += '\n';
    const std::string after = read_file(path);
    if (after.compare(0, before.size(), before) != 0) broken("old content or header not kept");
    check_rows(after.substr(before.size()), tails, from, to);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Input in = parse(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string dir = base_dir() + "/run";
    fs::create_directory(dir);
    check_open(in, dir);
    std::error_code error;
    fs::remove_all(dir, error);
    return 0;
}
