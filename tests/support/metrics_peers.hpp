// The peers that read the program's metrics, for the tests: a reader of the Prometheus text
// format of its own, a plain HTTP GET on loopback, and node_exporter and Prometheus started from
// Debian's packages on free loopback ports, each ended when its record goes out of scope.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace app_test {

// One sample as a reader of the text format sees it: label values unescaped.
struct Series {
    std::string name;
    std::map<std::string, std::string> labels;
    std::string value; // as written; strtod reads it
};

// A strict reader of the text exposition format: a complete file ends in a line feed; HELP and
// TYPE at most once per name and before its samples; names and label names from the format's
// alphabets; label values with only the escapes \\, \" and \n; a value strtod (or +Inf, -Inf,
// NaN) reads whole. False with the line and the reason at the first fault.
bool parse_exposition(const std::string& text, std::vector<Series>& out, std::string& error);

// The series with this name and exactly these labels, or null.
const Series* find_series(const std::vector<Series>& all, const std::string& name,
                          const std::map<std::string, std::string>& labels = {});

// A loopback port nothing listens on right now.
int free_loopback_port();

// GET http://127.0.0.1:<port><target> with HTTP/1.0; the body of a 200 answer.
bool http_get(int port, const std::string& target, std::string& body, std::string& error);

// A program from a package, run in the background with its output in `log_path`. The
// destructor ends it with SIGTERM (SIGKILL after a second) and reaps it.
struct Peer {
    pid_t pid = -1;
    int port = 0;
    std::string log_path;

    Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer();
    void stop();
    std::string log() const;
};

// Absolute path of a peer program, or "" when its package is not installed.
std::string peer_program(const char* name);

// `promtool check metrics` (Debian package prometheus), which parses the text and lints it
// (names, HELP, TYPE, units), on `text`: its exit status, what it printed in `said`; -1 when it
// could not be run.
int promtool_check(const std::string& text, std::string& said);

// node_exporter with only its textfile collector, reading `directory`; waits (bounded) until
// /metrics answers. The log goes to `work_dir`.
bool start_node_exporter(Peer& peer, const std::string& directory, const std::string& work_dir,
                         std::string& error);

// A Prometheus server scraping 127.0.0.1:<target_port> every second, its storage and config in
// `work_dir`; waits (bounded) until it is ready.
bool start_prometheus(Peer& peer, int target_port, const std::string& work_dir, std::string& error);

} // namespace app_test
