#include "app/proc/proc_events.hpp"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

// A message from the kernel: nlmsghdr, then cn_msg (id CN_IDX_PROC/CN_VAL_PROC, seq, ack, len),
// then a proc_event of len bytes: what, cpu, timestamp, then the union of the kinds' fields.
// The kernel numbers its messages per CPU (seq, with the CPU in proc_event.cpu); its answer to
// a listen request is a PROC_EVENT_NONE with the request's ack + 1 and an error number, sent to
// every listener. Kernels since 6.x number that answer like an event (and give its CPU); older
// ones give it the request's seq and CPU -1.

namespace {

constexpr int kAnswerWaitMs = 250;
constexpr uint32_t kMostCpus = 1 << 16;
// A process event's datagram is under 100 bytes: a batch of 64 fits in 64 KiB with room.
constexpr unsigned kBatch = 64;
constexpr size_t kDatagramRoom = 1024;

std::string failure(const char* what) {
    return std::string(what) + ": " + strerror(errno);
}

bool send_listen(int fd, uint32_t tag) {
    constexpr size_t kLength = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
    alignas(nlmsghdr) char request[kLength] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(request);
    header->nlmsg_len = kLength;
    header->nlmsg_type = NLMSG_DONE;
    header->nlmsg_pid = static_cast<uint32_t>(getpid());
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
    message->id.idx = CN_IDX_PROC;
    message->id.val = CN_VAL_PROC;
    message->ack = tag;
    message->len = sizeof(proc_cn_mcast_op);
    const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
    memcpy(message->data, &op, sizeof op);
    return send(fd, request, kLength, 0) == static_cast<ssize_t>(kLength);
}

struct Message {
    uint32_t sequence;
    uint32_t ack;
    proc_event event;
};

// NLMSG_OK and NLMSG_NEXT of <linux/netlink.h>, in unsigned sizes: the macros compare the
// header's unsigned length with a signed one.
bool message_fits(const nlmsghdr* h, size_t left) {
    return left >= sizeof(nlmsghdr) && h->nlmsg_len >= sizeof(nlmsghdr) && h->nlmsg_len <= left;
}

const nlmsghdr* next_message(const nlmsghdr* h, size_t& left) {
    const size_t step = std::min<size_t>(NLMSG_ALIGN(h->nlmsg_len), left);
    left -= step;
    return reinterpret_cast<const nlmsghdr*>(reinterpret_cast<const char*>(h) + step);
}

// Hands each process-events message of one datagram to `take`; skips anything else.
template <typename Take>
void each_message(const char* buffer, ssize_t length, Take&& take) {
    size_t left = length > 0 ? static_cast<size_t>(length) : 0;
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer); message_fits(h, left);
         h = next_message(h, left)) {
        if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_NOOP) continue;
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg))) continue;
        const auto* c = static_cast<const cn_msg*>(NLMSG_DATA(h));
        if (c->id.idx != CN_IDX_PROC || c->id.val != CN_VAL_PROC) continue;
        const size_t room = h->nlmsg_len - NLMSG_LENGTH(sizeof(cn_msg));
        const size_t header = offsetof(proc_event, event_data);
        if (c->len < header || c->len > room) continue;
        Message m{c->seq, c->ack, {}};
        // The event sits at an offset of 36 bytes: copied out, not read in place.
        memcpy(&m.event, c->data, std::min<size_t>(c->len, sizeof m.event));
        take(m);
    }
}

// One datagram, from the kernel only (a sender's netlink port 0). 0 when none is waiting.
ssize_t receive(int fd, char* buffer, size_t size) {
    for (;;) {
        sockaddr_nl from{};
        socklen_t from_length = sizeof from;
        const ssize_t n = recvfrom(fd, buffer, size, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        if (n >= 0 && from.nl_pid != 0) continue;
        return n;
    }
}

int elapsed_ms(const timespec& since) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int>((now.tv_sec - since.tv_sec) * 1000 +
                            (now.tv_nsec - since.tv_nsec) / 1000000);
}

// Waits for the kernel's answer to the listen request with this tag; the events that come
// meanwhile are dropped (the caller scans in full after opening).
bool await_answer(int fd, uint32_t tag, std::string& error) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        const int left = kAnswerWaitMs - elapsed_ms(start);
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        const ssize_t n = receive(fd, buffer, sizeof buffer);
        if (n < 0 && errno == ENOBUFS) continue;
        if (n < 0) {
            error = failure("reading the process-events connector");
            return false;
        }
        bool answered = false;
        uint32_t refused = 0;
        each_message(buffer, n, [&](const Message& m) {
            if (m.event.what != proc_event::PROC_EVENT_NONE || m.ack != tag + 1) return;
            answered = true;
            refused = m.event.event_data.ack.err;
        });
        if (!answered) continue;
        if (refused != 0) {
            error = std::string("the kernel refused to report process events: ") +
                    strerror(static_cast<int>(refused));
            return false;
        }
        return true;
    }
    error = "the process-events connector did not answer (it does only in the initial PID and "
            "user namespaces)";
    return false;
}

} // namespace

ProcEventSource::~ProcEventSource() {
    close_proc_events(*this);
}

void close_proc_events(ProcEventSource& source) {
    if (source.fd >= 0) close(source.fd);
    source.fd = -1;
    source.next_sequence.clear();
    source.seen.clear();
}

bool open_proc_events(ProcEventSource& source, int receive_buffer_bytes, std::string& error) {
    close_proc_events(source);
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    if (fd < 0) {
        error = failure("no process-events connector (netlink socket)");
        return false;
    }
    source.fd = fd;
    if (receive_buffer_bytes > 0 &&
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receive_buffer_bytes,
                   sizeof receive_buffer_bytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = failure("the process-events group is closed to this process (bind)");
        close_proc_events(source);
        return false;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto tag = static_cast<uint32_t>(getpid()) ^ static_cast<uint32_t>(now.tv_nsec);
    if (!send_listen(fd, tag)) {
        error = failure("asking for process events (send)");
        close_proc_events(source);
        return false;
    }
    if (!await_answer(fd, tag, error)) {
        close_proc_events(source);
        return false;
    }
    return true;
}

namespace {

// A batch of datagrams from the kernel (a sender's netlink port 0 only) into `source`'s room:
// how many came (0 when none is waiting, -1 on an error, errno telling which). A datagram cut
// short by its room is no account of what it held: `lost`.
int receive_batch(ProcEventSource& source, mmsghdr (&messages)[kBatch], sockaddr_nl (&from)[kBatch],
                  iovec (&room)[kBatch], bool& lost) {
    if (source.datagrams.empty()) source.datagrams.resize(kBatch * kDatagramRoom);
    for (unsigned i = 0; i < kBatch; ++i) {
        room[i] = {source.datagrams.data() + i * kDatagramRoom, kDatagramRoom};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &room[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &from[i];
        messages[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    for (;;) {
        const int n = recvmmsg(source.fd, messages, kBatch, MSG_DONTWAIT, nullptr);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        for (int i = 0; i < n; ++i)
            if (messages[i].msg_hdr.msg_flags & MSG_TRUNC) lost = true;
        return n;
    }
}

} // namespace

bool read_proc_events(ProcEventSource& source, std::vector<ProcEvent>& events, bool& lost) {
    if (source.fd < 0) return false;
    mmsghdr messages[kBatch];
    sockaddr_nl from[kBatch];
    iovec room[kBatch];
    for (;;) {
        const int batch = receive_batch(source, messages, from, room, lost);
        if (batch == 0) return true;
        if (batch < 0 && errno == ENOBUFS) {
            lost = true;
            continue;
        }
        if (batch < 0) {
            close_proc_events(source);
            return false;
        }
        for (int i = 0; i < batch; ++i) {
            if (from[i].nl_pid != 0) continue;
            const char* buffer = static_cast<const char*>(room[i].iov_base);
            const auto n = static_cast<ssize_t>(messages[i].msg_len);
            each_message(buffer, n, [&](const Message& m) {
                const proc_event& e = m.event;
                // Answers to listen requests count in their CPU's numbers too, where they have one.
                if (e.cpu < kMostCpus) {
                    if (e.cpu >= source.seen.size()) {
                        source.seen.resize(e.cpu + 1, false);
                        source.next_sequence.resize(e.cpu + 1, 0);
                    }
                    if (source.seen[e.cpu] && m.sequence != source.next_sequence[e.cpu])
                        lost = true;
                    source.seen[e.cpu] = true;
                    source.next_sequence[e.cpu] = m.sequence + 1;
                }
                if (e.what == proc_event::PROC_EVENT_NONE) return;
                ProcEvent event;
                switch (e.what) {
                case proc_event::PROC_EVENT_FORK:
                    event = {ProcEventKind::fork, e.event_data.fork.parent_pid,
                             e.event_data.fork.parent_tgid, e.event_data.fork.child_pid,
                             e.event_data.fork.child_tgid};
                    break;
                case proc_event::PROC_EVENT_EXEC:
                    event = {ProcEventKind::exec, e.event_data.exec.process_pid,
                             e.event_data.exec.process_tgid, 0, 0};
                    break;
                case proc_event::PROC_EVENT_COMM:
                    event = {ProcEventKind::comm, e.event_data.comm.process_pid,
                             e.event_data.comm.process_tgid, 0, 0};
                    break;
                case proc_event::PROC_EVENT_EXIT:
                    event = {ProcEventKind::exit,
                             e.event_data.exit.process_pid,
                             e.event_data.exit.process_tgid,
                             0,
                             0,
                             e.event_data.exit.parent_tgid};
                    break;
                default:
                    return;
                }
                events.push_back(event);
            });
        }
        // A batch that did not fill the room was all there was.
        if (batch < static_cast<int>(kBatch)) return true;
    }
}
