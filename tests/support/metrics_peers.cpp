/*
 * Checks metrics text with a parser of its own and, where installed, with promtool, and runs
 * Prometheus programs that tests talk to over loopback HTTP. parse_exposition goes line by line
 * and hands each sample line to parse_sample, which reads the labels and checks the value;
 * find_series then looks in the result. Both peer starters build a command line for a given port
 * and share start_on_free_port, which spawns the process and asks it with http_get until it
 * answers 200. The Peer holds the process from then on, and its destructor stops and reaps it.
 */
#include "tests/support/metrics_peers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace app_test {

namespace {

// Explicit ranges rather than isalpha, whose answer depends on the locale. The colon is allowed
// here and refused for labels in valid_name.
bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}
// `colons` is true for metric names and false for label names: "a:b" passes as the first and fails
// as the second.
bool valid_name(const std::string& name, bool colons) {
    if (name.empty() || !is_name_start(name[0]) || (!colons && name[0] == ':')) return false;
    for (const char c : name)
        if (!is_name_char(c) || (!colons && c == ':')) return false;
    return true;
}

// RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char b = *p;
        size_t length;
        // Bounds for the second byte only; the special lead bytes below narrow them, and later
        // bytes have the full range 0x80 to 0xBF.
        unsigned char low = 0x80, high = 0xBF;
        if (b < 0x80) {
            ++p;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            // After E0 a second byte under A0 would be an overlong form: E0 80 80 fails here,
            // since 80 is below A0.
            low = b == 0xE0 ? 0xA0 : 0x80;
            // After ED a second byte above 9F would be a surrogate: ED A0 80, which is U+D800,
            // fails.
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            // F0 needs at least 90 to pass U+FFFF, and F4 at most 8F to stay within U+10FFFF.
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            // Lead bytes 80 to C1 and F5 to FF: stray continuation bytes, two-byte overlong forms
            // and values past the end of Unicode.
            return false;
        }
        // The length is tested first, so p[1] and the bytes in the loop below lie inside the text.
        if (static_cast<size_t>(end - p) < length || p[1] < low || p[1] > high) return false;
        for (size_t i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += length;
    }
    return true;
}

bool valid_value(const std::string& value) {
    if (value == "+Inf" || value == "-Inf" || value == "NaN") return true;
    if (value.empty()) return false;
    char* end = nullptr;
    errno = 0;
    strtod(value.c_str(), &end);
    // strtod has to use up the whole text, so "1.5x" fails. It also takes words such as "inf" and
    // "nan", which the letter test refuses: only the three exact spellings above may name such
    // values.
    return *end == '\0' && value.find_first_of("iInN") == std::string::npos;
}

// `{name="value",...}` from `at`; leaves `at` after the closing brace.
bool parse_labels(const std::string& line, size_t& at, std::map<std::string, std::string>& labels,
                  std::string& why) {
    ++at; // '{'
    // A brace right after the opening one or after a comma ends the loop, so {} and {a="1",} are
    // both accepted.
    while (at < line.size() && line[at] != '}') {
        size_t start = at;
        while (at < line.size() && is_name_char(line[at])) ++at;
        const std::string name = line.substr(start, at - start);
        // The comma operator stores the reason and then returns false; the failures in the other
        // functions here use the same form.
        if (!valid_name(name, false)) return why = "bad label name '" + name + "'", false;
        if (at + 1 >= line.size() || line[at] != '=' || line[at + 1] != '"')
            return why = "no =\" after label " + name, false;
        at += 2;
        std::string value;
        // `at` rests on the closing quote when the loop ends. An escape moves it one step further,
        // so the raw text x\"y gives the value x"y and its inner quote does not end the label.
        for (;; ++at) {
            if (at >= line.size()) return why = "label value of " + name + " not closed", false;
            const char c = line[at];
            if (c == '"') break;
            if (c != '\\') {
                value += c;
                continue;
            }
            if (++at >= line.size()) return why = "escape at the end", false;
            switch (line[at]) {
            case '\\':
                value += '\\';
                break;
            case '"':
                value += '"';
                break;
            case 'n':
                value += '\n';
                break;
            default:
                return why = std::string("unknown escape \\") + line[at], false;
            }
        }
        ++at; // closing quote
        // Checked after the escapes are resolved, on the value as a reader would get it.
        if (!valid_utf8(value)) return why = "label " + name + " is not UTF-8", false;
        // emplace leaves an existing entry alone and reports false, which is how a repeated label
        // shows.
        if (!labels.emplace(name, value).second) return why = "label " + name + " twice", false;
        if (at < line.size() && line[at] == ',')
            ++at;
        else if (at >= line.size() || line[at] != '}')
            return why = "no , or } after label " + name, false;
    }
    // Reached when the line stops after a comma or right after the opening brace.
    if (at >= line.size()) return why = "labels not closed", false;
    ++at; // '}'
    return true;
}

bool parse_sample(const std::string& line, Series& series, std::string& why) {
    size_t at = 0;
    while (at < line.size() && is_name_char(line[at])) ++at;
    series.name = line.substr(0, at);
    if (!valid_name(series.name, true)) return why = "bad metric name", false;
    // Labels are optional. When they fail, parse_labels has already put its reason into `why`.
    if (at < line.size() && line[at] == '{' && !parse_labels(line, at, series.labels, why))
        return false;
    if (at >= line.size() || line[at] != ' ') return why = "no blank before the value", false;
    // Exactly one blank is skipped: with two, the value is empty and refused. From the line
    // up{job="a"} 1 1700 come the name up, the label job, the value 1 and the stamp 1700.
    const size_t start = ++at;
    while (at < line.size() && line[at] != ' ') ++at;
    series.value = line.substr(start, at - start);
    if (!valid_value(series.value)) return why = "bad value '" + series.value + "'", false;
    if (at < line.size()) {
        // The timestamp's characters are checked, but it is not stored in the series.
        const std::string stamp = line.substr(at + 1);
        if (stamp.empty() || stamp.find_first_not_of("-0123456789") != std::string::npos)
            return why = "bad timestamp '" + stamp + "'", false;
    }
    return true;
}

} // namespace

bool parse_exposition(const std::string& text, std::vector<Series>& out, std::string& error) {
    out.clear();
    // An empty text passes and yields no series.
    if (!text.empty() && text.back() != '\n') return error = "no line feed at the end", false;
    // `helped` and `typed` find repeated comments, `sampled` finds a comment that comes after its
    // samples, and `keys` finds a series given twice.
    std::set<std::string> helped, typed, sampled, keys;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Blank lines are counted before they are skipped, so the number in an error matches the
        // line in the text.
        ++number;
        std::string why;
        if (line.empty()) continue;
        if (line[0] == '#') {
            std::istringstream words(line);
            std::string hash, keyword, name, rest;
            words >> hash >> keyword >> name;
            // Other comments are ignored, "#HELP" without a blank among them, since its first word
            // is not a lone #.
            if (hash != "#" || (keyword != "HELP" && keyword != "TYPE")) continue;
            std::getline(words >> std::ws, rest);
            std::set<std::string>& seen = keyword == "HELP" ? helped : typed;
            if (!valid_name(name, true))
                why = "bad name in " + keyword;
            else if (!seen.insert(name).second)
                why = keyword + " twice for " + name;
            else if (sampled.count(name))
                why = keyword + " after samples of " + name;
            else if (keyword == "TYPE" && rest != "gauge" && rest != "counter" &&
                     rest != "untyped" && rest != "histogram" && rest != "summary")
                why = "unknown type '" + rest + "'";
        } else {
            Series series;
            if (parse_sample(line, series, why)) {
                std::string key = series.name;
                // The zero bytes keep the parts apart: without them m{a="bc"} and m{ab="c"} would
                // both give "mabc". The map is sorted, so the order of the labels in the line
                // makes no difference.
                for (const auto& [name, value] : series.labels) key += '\0' + name + '\0' + value;
                // Value and timestamp are not part of the key, so the same series with another
                // timestamp is refused as well.
                if (!keys.insert(key).second) why = "series twice";
                sampled.insert(series.name);
                out.push_back(std::move(series));
            }
        }
        // The first bad line ends the parse; series read up to then remain in `out`, so only a
        // true result makes it complete.
        if (!why.empty()) {
            error = "line " + std::to_string(number) + ": " + why + ": " + line;
            return false;
        }
    }
    return true;
}

const Series* find_series(const std::vector<Series>& all, const std::string& name,
                          const std::map<std::string, std::string>& labels) {
    for (const Series& series : all)
        if (series.name == name && series.labels == labels) return &series;
    return nullptr;
}

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back; 0 means
// failure. The socket is closed again, so another process may take the port before the caller
// does.
int free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool http_get(int port, const std::string& target, std::string& body, std::string& error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return error = std::string("socket: ") + strerror(errno), false;
    // The 5 s limit each send and each receive, not the exchange as a whole.
    const timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = "connect to port " + std::to_string(port) + ": " + strerror(errno);
        close(fd);
        return false;
    }
    // HTTP/1.0: the server closes the connection after the body, which is sent whole (no
    // chunks) and uncompressed (no Accept-Encoding).
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    std::string answer;
    // MSG_NOSIGNAL turns a connection closed by the peer into an error; otherwise SIGPIPE could
    // end the test process.
    bool ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size());
    char buffer[16384];
    for (ssize_t n; ok && (n = recv(fd, buffer, sizeof buffer, 0)) != 0;) {
        if (n < 0) {
            ok = false;
            break;
        }
        answer.append(buffer, static_cast<size_t>(n));
    }
    // close may change errno, so the cause is kept for the message.
    const int saved = errno;
    close(fd);
    if (!ok) return error = "GET " + target + ": " + strerror(saved), false;
    const size_t header_end = answer.find("\r\n\r\n");
    if (header_end == std::string::npos) return error = "GET " + target + ": no header", false;
    const std::string status_line = answer.substr(0, answer.find("\r\n"));
    // The blanks on both sides make this match the code in "HTTP/1.0 200 OK" and not digits inside
    // a longer number.
    if (status_line.find(" 200 ") == std::string::npos)
        return error = "GET " + target + ": " + status_line + "\n" + answer.substr(header_end),
               false;
    // Skips the four bytes of the empty line after the headers. `body` is written only on success.
    body = answer.substr(header_end + 4);
    return true;
}

Peer::~Peer() {
    stop();
}

void Peer::stop() {
    // Without a process there is nothing to do, so the destructor may follow an explicit stop.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    // 100 polls 10 ms apart give the process about 1 s to end by itself before SIGKILL, which it
    // cannot catch.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
}

std::string Peer::log() const {
    std::ifstream in(log_path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string peer_program(const char* name) {
    // Looks in these directories in this order and does not consult PATH; an empty result means
    // not installed.
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// Returns the tool's exit status, or -1 when it is not installed, its input could not be written,
// or it did not exit normally.
int promtool_check(const std::string& text, std::string& said) {
    said.clear();
    const std::string tool = peer_program("promtool");
    if (tool.empty()) return -1;
    // mkstemp replaces the X's in place, so this must be a writable array; afterwards it holds the
    // name of the file.
    char pattern[] = "/tmp/reapwatch-promtool-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) return -1;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    int result = -1;
    if (written) {
        const std::string command = tool + " check metrics < " + pattern + " 2>&1";
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            // Reads to the end before pclose, so the tool is not cut off while it still has
            // something to say.
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) said.append(buffer, n);
            const int status = pclose(pipe);
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    unlink(pattern);
    return result;
}

namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::string& log_path) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Taken before the fork, so the child can tell whether its parent is still the same.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // A test that dies leaves no server behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal will come; the changed parent
    // pid shows this, and the child leaves by itself.
    if (getppid() != parent) _exit(127);
    // Append mode keeps the messages of earlier attempts, which the final error in
    // start_on_free_port quotes together.
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || null < 0) _exit(127);
    dup2(null, 0);
    dup2(log, 1);
    dup2(log, 2);
    // execv does not search PATH; the callers pass the full path that peer_program found.
    execv(args[0], args.data());
    _exit(127);
}

// Starts `argv_for(port)` on free ports until `ready_path` answers 200 (a port taken between
// the pick and the bind makes the peer exit; then the next port is tried).
template <typename ArgvFor>
bool start_on_free_port(Peer& peer, const ArgvFor& argv_for, const std::string& ready_path,
                        std::string& error) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        peer.port = free_loopback_port();
        if (peer.port == 0) return error = "no free loopback port", false;
        peer.pid = spawn(argv_for(peer.port), peer.log_path);
        if (peer.pid < 0) return error = std::string("fork: ") + strerror(errno), false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string body, why;
            // Any failure counts as "not ready yet", a refused connection as much as a status
            // other than 200, so its reason is dropped.
            if (http_get(peer.port, ready_path, body, why)) return true;
            int status;
            if (waitpid(peer.pid, &status, WNOHANG) == peer.pid) {
                // The wait above has reaped the process, so stop must not signal this number any
                // more. The outer loop then tries another port.
                peer.pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Still running after 15 s: the port was not the trouble, so there is no further attempt.
        if (peer.pid > 0) {
            peer.stop();
            return error = "not ready within 15 s; its log:\n" + peer.log(), false;
        }
    }
    return error = "exited at start three times; its log:\n" + peer.log(), false;
}

} // namespace

bool start_node_exporter(Peer& peer, const std::string& directory, const std::string& work_dir,
                         std::string& error) {
    const std::string program = peer_program("prometheus-node-exporter");
    if (program.empty()) return error = "prometheus-node-exporter is not installed", false;
    peer.log_path = work_dir + "/node_exporter.log";
    const auto argv_for = [&](int port) {
        // With the default collectors off, the text files in `directory` are the metrics source
        // that this command line turns on.
        return std::vector<std::string>{program,
                                        "--web.listen-address=127.0.0.1:" + std::to_string(port),
                                        "--collector.disable-defaults", "--collector.textfile",
                                        "--collector.textfile.directory=" + directory};
    };
    return start_on_free_port(peer, argv_for, "/metrics", error);
}

bool start_prometheus(Peer& peer, int target_port, const std::string& work_dir,
                      std::string& error) {
    const std::string program = peer_program("prometheus");
    if (program.empty()) return error = "prometheus is not installed", false;
    peer.log_path = work_dir + "/prometheus.log";
    const std::string config = work_dir + "/prometheus.yml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Prometheus is started to read it.
    std::ofstream(config) << "global:\n"
                             "  scrape_interval: 1s\n"
                             "  scrape_timeout: 1s\n"
                             "scrape_configs:\n"
                             "  - job_name: reapwatch\n"
                             "    static_configs:\n"
                             "      - targets: ['127.0.0.1:"
                          << target_port << "']\n";
    const auto argv_for = [&](int port) {
        return std::vector<std::string>{program, "--config.file=" + config,
                                        "--storage.tsdb.path=" + work_dir + "/data",
                                        "--web.listen-address=127.0.0.1:" + std::to_string(port)};
    };
    // This path answers 200 once Prometheus can serve queries, which may be some time after its
    // port opens.
    return start_on_free_port(peer, argv_for, "/-/ready", error);
}

} // namespace app_test
