// The metrics server on POSIX: cpp-httplib's listening and answering, with
// the connections' reads and writes our own, bounded in bytes and time,
// and our own workers, capped; see metrics_server.h.
//
// cpp-httplib accepts on its thread and hands each connection to a task
// queue (here Workers, one thread a connection served at once). Its own
// reading of a request is bounded per read, not per request, and holds
// every header line it is sent; so a connection's head is read here, in
// process_and_close_socket, and cpp-httplib is given a stream that holds
// only that head, to parse it, route it and write its answer.
#include "metrics/metrics_server.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "metrics/http_answer.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks whether the server is stopping.
constexpr int kSliceMs = 50;

// Set while the accepting thread runs a connection's task itself: there
// was no worker for it, so it is refused at once.
thread_local bool t_refusing = false;

class Workers;
// The workers a worker thread belongs to, for its connection to give its
// place back before the socket closes: a client that has read its answer
// to the end finds the place free for its next request.
thread_local Workers* t_workers = nullptr;
thread_local bool t_placeGiven = false;

// Waits until sock is ready for events, the deadline passes or the server
// stops: true only when ready (or in error, which the next call says).
bool WaitFor(int sock, short events, Clock::time_point deadline,
             const std::atomic<bool>& stopping) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (stopping || left <= 0) {
            return false;
        }
        pollfd pfd{sock, events, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
        if (r > 0) {
            return true;
        }
        if (r < 0 && errno != EINTR) {
            return false;
        }
    }
}

bool SendAll(int sock, const char* data, std::size_t size, Clock::time_point deadline,
             const std::atomic<bool>& stopping) {
    while (size > 0) {
        const ssize_t n = ::send(sock, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!WaitFor(sock, POLLOUT, deadline, stopping)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// A connection as cpp-httplib sees it: the request head read already, then
// the end (a GET has no body, and no other request's is wanted); what it
// writes goes out within the deadline.
class HeadStream final : public httplib::Stream {
  public:
    HeadStream(int sock, std::string head, Clock::time_point deadline,
               const std::atomic<bool>& stopping)
        : m_sock(sock), m_head(std::move(head)), m_deadline(deadline), m_stopping(stopping) {}

    bool is_readable() const override { return m_read < m_head.size(); }
    bool is_writable() const override { return !m_failed; }
    ssize_t read(char* ptr, size_t size) override {
        const std::size_t n = std::min(size, m_head.size() - m_read);
        std::memcpy(ptr, m_head.data() + m_read, n);
        m_read += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (m_failed || !SendAll(m_sock, ptr, size, m_deadline, m_stopping)) {
            m_failed = true;
            return -1;
        }
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    int socket() const override { return m_sock; }

  private:
    int m_sock;
    std::string m_head;
    std::size_t m_read = 0;
    Clock::time_point m_deadline;
    const std::atomic<bool>& m_stopping;
    bool m_failed = false;
};

// cpp-httplib's task queue: a worker a connection, as many as may be served
// at once. A connection accepted when all are taken is run on the
// accepting thread itself, as a refusal (t_refusing), which never waits.
class Workers final : public httplib::TaskQueue {
  public:
    explicit Workers(int count) {
        for (int i = 0; i < count; ++i) {
            m_threads.emplace_back([this] { Work(); });
        }
    }

    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_taken < m_threads.size()) {
                ++m_taken;
                m_jobs.push_back(std::move(fn));
                m_wake.notify_one();
                return;
            }
        }
        t_refusing = true;
        fn();
        t_refusing = false;
    }

    // The connections queued still run (each ends at once: the server is
    // stopping), so that every socket is closed.
    void shutdown() override {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_shutdown = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads) {
            t.join();
        }
    }

    // The connection being served gives its place back (once).
    void GiveBackPlace() {
        if (!t_placeGiven) {
            t_placeGiven = true;
            std::lock_guard<std::mutex> g(m_lock);
            --m_taken;
        }
    }

  private:
    void Work() {
        t_workers = this;
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> g(m_lock);
                m_wake.wait(g, [this] { return !m_jobs.empty() || m_shutdown; });
                if (m_jobs.empty()) {
                    return;
                }
                fn = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            t_placeGiven = false;
            fn();
            GiveBackPlace();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_taken = 0;  // connections queued or being served
    bool m_shutdown = false;
    std::vector<std::thread> m_threads;
};

class BoundedServer final : public httplib::Server {
  public:
    BoundedServer(const MetricsServerLimits& limits, std::function<std::string()> text)
        : m_limits(limits) {
        const int workers = std::max(1, limits.maxConnections);
        new_task_queue = [workers] { return new Workers(workers); };
        // SO_REUSEADDR alone: a restart listens again at once, and a second
        // program on the same port is refused (cpp-httplib's default,
        // SO_REUSEPORT, would let both listen).
        set_socket_options([](int sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/metrics" && req.method != "GET") {
                res.status = 405;
                res.set_header("Allow", "GET");
                res.set_content("Only GET is served\n", "text/plain");
                return HandlerResponse::Handled;
            }
            return HandlerResponse::Unhandled;
        });
        Get("/metrics", [text = std::move(text)](const httplib::Request&, httplib::Response& res) {
            res.set_content(text(), kMetricsContentType);
        });
        set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.status == 404) {
                res.set_content("Not found: the metrics are at /metrics\n", "text/plain");
            }
        });
    }

    std::atomic<bool> stopping{false};

  private:
    bool process_and_close_socket(int sock) override {
        Serve(sock);
        if (t_workers != nullptr) {
            t_workers->GiveBackPlace();
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }

    void Serve(int sock) {
        const Clock::time_point accepted = Clock::now();
        if (t_refusing) {
            // Busy: a word if the socket takes it now, never a wait.
            const std::string busy = StatusAnswer(503);
            (void)::send(sock, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            return;
        }
        std::string head;
        const Clock::time_point headDeadline =
            accepted + std::chrono::milliseconds(m_limits.headMs);
        HeadRead read = HeadRead::Incomplete;
        char buffer[2048];
        while (read == HeadRead::Incomplete) {
            if (!WaitFor(sock, POLLIN, headDeadline, stopping)) {
                return;  // too slow, or stopping: dropped
            }
            const std::size_t room = m_limits.maxHeadBytes - head.size();
            const ssize_t n = ::recv(sock, buffer, std::min(sizeof buffer, room), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                return;  // gone
            }
            if (n > 0) {
                head.append(buffer, static_cast<std::size_t>(n));
                read = LookAtHead(head, m_limits.maxHeadBytes);
            }
        }
        const Clock::time_point writeDeadline =
            Clock::now() + std::chrono::milliseconds(m_limits.writeMs);
        if (read == HeadRead::TooLarge) {
            const std::string tooLarge = StatusAnswer(431);
            (void)SendAll(sock, tooLarge.data(), tooLarge.size(), writeDeadline, stopping);
            return;
        }
        HeadStream stream(sock, std::move(head), writeDeadline, stopping);
        bool closed = false;
        (void)process_request(stream, true, closed, [](httplib::Request&) {});
    }

    const MetricsServerLimits m_limits;
};

// Why host:port cannot be listened on, asked of the system directly:
// cpp-httplib says only that it could not.
std::string WhyNotListening(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int r = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); r != 0) {
        return ::gai_strerror(r);
    }
    std::string reason = "cannot listen there";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int sock = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (sock < 0) {
            reason = std::strerror(errno);
            continue;
        }
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(sock, a->ai_addr, a->ai_addrlen) != 0 || ::listen(sock, 1) != 0) {
            reason = std::strerror(errno);
        }
        ::close(sock);
    }
    ::freeaddrinfo(found);
    return reason;
}

class PosixMetricsServer final : public MetricsServer {
  public:
    PosixMetricsServer(const MetricsServerLimits& limits, std::function<std::string()> text)
        : m_server(limits, std::move(text)) {}

    bool Listen(const std::string& host, std::uint16_t port, std::string& error) {
        if (port == 0) {
            const int chosen = m_server.bind_to_any_port(host);
            m_port = chosen > 0 ? static_cast<std::uint16_t>(chosen) : 0;
        } else if (m_server.bind_to_port(host, port)) {
            m_port = port;
        }
        if (m_port == 0) {
            error = WhyNotListening(host, port);
            return false;
        }
        m_thread = std::thread([this] {
            m_server.listen_after_bind();
            std::lock_guard<std::mutex> g(m_lock);
            m_ended = true;
            m_endedChanged.notify_all();
        });
        return true;
    }

    ~PosixMetricsServer() override {
        if (!m_thread.joinable()) {
            return;
        }
        m_server.stopping = true;
        // stop() does nothing until the thread has begun to listen: asked
        // again until it has ended.
        std::unique_lock<std::mutex> g(m_lock);
        while (!m_ended) {
            m_server.stop();
            m_endedChanged.wait_for(g, std::chrono::milliseconds(kSliceMs));
        }
        g.unlock();
        m_thread.join();
    }

    std::uint16_t Port() const override { return m_port; }

  private:
    BoundedServer m_server;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_endedChanged;
    bool m_ended = false;
};

}  // namespace

std::unique_ptr<MetricsServer> StartMetricsServer(const std::string& host, std::uint16_t port,
                                                  std::function<std::string()> text,
                                                  std::string& error,
                                                  const MetricsServerLimits& limits) {
    auto server = std::make_unique<PosixMetricsServer>(limits, std::move(text));
    if (!server->Listen(host, port, error)) {
        return nullptr;
    }
    return server;
}
