// The metrics server on Winsock: one listening socket, a thread that
// accepts on it, and a worker a connection served at once; every read and
// write non-blocking and bounded; see metrics_server.h.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "disk/win32/system_text.h"
#include "metrics/http_answer.h"
#include "metrics/metrics_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks whether the server is stopping.
constexpr long kSliceMs = 50;

// Reads WSAGetLastError at once, so it has to be called right after the failing Winsock call,
// before any other call replaces the code.
std::string SocketError(const char* call) {
    return std::string(call) + ": " +
           win32::SystemMessage(static_cast<unsigned long>(::WSAGetLastError()));
}

// Waits until sock can be read (or written), the deadline passes or the
// server stops: true only when it can (or is in error, which the next call
// says).
bool WaitFor(SOCKET sock, bool write, Clock::time_point deadline,
             const std::atomic<bool>& stopping) {
    // Waits in slices of at most kSliceMs, so a stop is noticed within about 50 ms even when the
    // deadline is far off; with 120 ms left the slices are 50, 50 and 20 ms.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (stopping || left <= 0) {
            return false;
        }
        const long ms = static_cast<long>(std::min<long long>(left, kSliceMs));
        // The socket goes into an error set as well, so an exceptional condition also ends the
        // wait with true, and the following recv or send reports it.
        fd_set ready, failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(sock, &ready);
        FD_SET(sock, &failed);
        timeval wait{0, ms * 1000};
        // Winsock ignores select's first argument; the socket goes into the read set or the write
        // set, never both.
        const int r =
            ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &wait);
        if (r > 0) {
            return true;
        }
        // A return of 0 is a timed-out slice, and the loop checks the stop flag and the deadline
        // again.
        if (r == SOCKET_ERROR) {
            return false;
        }
    }
}

bool SendAll(SOCKET sock, const std::string& text, Clock::time_point deadline,
             const std::atomic<bool>& stopping) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        // Each send is capped at 64 KiB, so the size fits the int that send takes.
        const int chunk = static_cast<int>(std::min<std::size_t>(text.size() - sent, 64 * 1024));
        const int n = ::send(sock, text.data() + sent, chunk, 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
            if (!WaitFor(sock, true, deadline, stopping)) {
                return false;
            }
        } else {
            // A zero return or any other error ends the send with false.
            return false;
        }
    }
    return true;
}

void SetNonBlocking(SOCKET sock) {
    u_long on = 1;
    ::ioctlsocket(sock, FIONBIO, &on);
}

// Listen must succeed before any thread runs. The accept thread hands sockets to the workers
// through m_jobs under m_lock, and the destructor stops them in the reverse order.
class WinsockMetricsServer final : public MetricsServer {
  public:
    WinsockMetricsServer(const MetricsServerLimits& limits, std::function<std::string()> text)
        : m_limits(limits), m_text(std::move(text)) {}

    bool Listen(const std::string& host, std::uint16_t port, std::string& error) {
        WSADATA data;
        if (const int r = ::WSAStartup(MAKEWORD(2, 2), &data); r != 0) {
            error = "WSAStartup: " + win32::SystemMessage(static_cast<unsigned long>(r));
            return false;
        }
        // Set as soon as startup succeeds, so the destructor's WSACleanup balances it even when a
        // later step fails and the object is destroyed.
        m_started = true;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        hints.ai_flags = AI_PASSIVE;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
            error = SocketError("getaddrinfo");
            return false;
        }
        // Preset for an empty address list; each failed candidate overwrites it, so after a total
        // failure the last candidate's reason remains.
        error = "no address to listen on";
        // The loop ends at the first address that both binds and listens.
        for (addrinfo* a = found; a != nullptr && m_listening == INVALID_SOCKET; a = a->ai_next) {
            const SOCKET sock = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (sock == INVALID_SOCKET) {
                error = SocketError("socket");
                continue;
            }
            // No other program may listen on the port while we do.
            BOOL yes = TRUE;
            ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                         sizeof yes);
            if (::bind(sock, a->ai_addr, static_cast<int>(a->ai_addrlen)) == SOCKET_ERROR ||
                ::listen(sock, SOMAXCONN) == SOCKET_ERROR) {
                error = SocketError("bind");
                ::closesocket(sock);
                continue;
            }
            m_listening = sock;
        }
        ::freeaddrinfo(found);
        if (m_listening == INVALID_SOCKET) {
            return false;
        }
        // Reads the port actually bound, which differs from the one asked when port 0 let the
        // system choose; if getsockname fails, m_port stays 0.
        sockaddr_storage bound{};
        int size = sizeof bound;
        if (::getsockname(m_listening, reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
            m_port = ntohs(bound.ss_family == AF_INET6
                               ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                               : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
        }
        // Non-blocking, so an accept after select cannot hang when the client has already gone.
        SetNonBlocking(m_listening);
        // There is at least one worker even when maxConnections is zero or negative, and the
        // worker count is also the cap on connections queued or served at once.
        for (int i = 0; i < std::max(1, m_limits.maxConnections); ++i) {
            m_workers.emplace_back([this] { Work(); });
        }
        // Started last: Accept reads m_workers.size(), which must not change while it runs.
        m_accepting = std::thread([this] { Accept(); });
        return true;
    }

    // Stops the accept thread first, so no job is queued after workers may exit. m_stopping also
    // makes every WaitFor return false, so a queued socket is served with no wait and closed. The
    // listening socket closes only after the threads that use it are joined.
    ~WinsockMetricsServer() override {
        m_stopping = true;
        if (m_accepting.joinable()) {
            m_accepting.join();
        }
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_shutdown = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_workers) {
            t.join();
        }
        if (m_listening != INVALID_SOCKET) {
            ::closesocket(m_listening);
        }
        if (m_started) {
            ::WSACleanup();
        }
    }

    std::uint16_t Port() const override { return m_port; }

  private:
    void Accept() {
        while (!m_stopping) {
            if (!WaitFor(m_listening, false, Clock::now() + std::chrono::milliseconds(kSliceMs),
                         m_stopping)) {
                continue;
            }
            // accept can still fail after select reported the socket ready.
            const SOCKET sock = ::accept(m_listening, nullptr, nullptr);
            if (sock == INVALID_SOCKET) {
                continue;  // gone before it was taken, or out of sockets for now
            }
            SetNonBlocking(sock);
            {
                std::lock_guard<std::mutex> g(m_lock);
                // m_taken counts sockets queued and sockets being served; once it equals the
                // worker count, the new connection is turned away.
                if (m_taken < m_workers.size()) {
                    ++m_taken;
                    m_jobs.push_back(sock);
                    m_wake.notify_one();
                    continue;
                }
            }
            // Busy: a word if the socket takes it now, never a wait.
            const std::string busy = StatusAnswer(503);
            ::send(sock, busy.data(), static_cast<int>(busy.size()), 0);
            Close(sock);
        }
    }

    void Work() {
        for (;;) {
            SOCKET sock = INVALID_SOCKET;
            {
                std::unique_lock<std::mutex> g(m_lock);
                // Waits for a job or for shutdown; queued jobs are taken before the worker exits,
                // so none is left open.
                m_wake.wait(g, [this] { return !m_jobs.empty() || m_shutdown; });
                if (m_jobs.empty()) {
                    return;
                }
                sock = m_jobs.front();
                m_jobs.pop_front();
            }
            Serve(sock);
            {
                // Given back before the socket closes: a client that has
                // read its answer to the end finds the place free.
                std::lock_guard<std::mutex> g(m_lock);
                --m_taken;
            }
            Close(sock);
        }
    }

    // One deadline of headMs covers the whole head, not each read, so a client trickling bytes is
    // still cut off in time.
    void Serve(SOCKET sock) {
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(m_limits.headMs);
        std::string head;
        HeadRead read = HeadRead::Incomplete;
        char buffer[2048];
        while (read == HeadRead::Incomplete) {
            if (!WaitFor(sock, false, deadline, m_stopping)) {
                return;  // too slow, or stopping: dropped
            }
            // Never reads past the head budget: with maxHeadBytes 8192 and 7000 bytes held, at
            // most 1192 more are read.
            const std::size_t room = m_limits.maxHeadBytes - head.size();
            const int n = ::recv(sock, buffer, static_cast<int>(std::min(sizeof buffer, room)), 0);
            // A WSAEWOULDBLOCK after select reported ready is not an error; the loop waits again.
            if (n == 0 || (n == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK)) {
                return;  // gone
            }
            if (n > 0) {
                head.append(buffer, static_cast<std::size_t>(n));
                // Any result other than Incomplete ends the loop.
                read = LookAtHead(head, m_limits.maxHeadBytes);
            }
        }
        // Writing has its own writeMs deadline, starting once the head is read. Its result is
        // ignored because the socket closes either way.
        const std::string answer =
            read == HeadRead::TooLarge ? StatusAnswer(431) : AnswerRequest(head, m_text);
        (void)SendAll(sock, answer, Clock::now() + std::chrono::milliseconds(m_limits.writeMs),
                      m_stopping);
    }

    // shutdown with SD_SEND ends the sending side after the answer, before the handle is released.
    static void Close(SOCKET sock) {
        ::shutdown(sock, SD_SEND);
        ::closesocket(sock);
    }

    const MetricsServerLimits m_limits;
    const std::function<std::string()> m_text;
    bool m_started = false;  // WSAStartup
    SOCKET m_listening = INVALID_SOCKET;
    std::uint16_t m_port = 0;
    // Read by every thread without m_lock.
    std::atomic<bool> m_stopping{false};
    std::thread m_accepting;
    std::vector<std::thread> m_workers;
    std::mutex m_lock;  // guards what follows
    std::condition_variable m_wake;
    std::deque<SOCKET> m_jobs;
    std::size_t m_taken = 0;  // connections queued or being served
    bool m_shutdown = false;
};

}  // namespace

// On failure the returned null drops the server. Its destructor then has no threads to join and no
// socket to close, and it calls WSACleanup only if startup succeeded.
std::unique_ptr<MetricsServer> StartMetricsServer(const std::string& host, std::uint16_t port,
                                                  std::function<std::string()> text,
                                                  std::string& error,
                                                  const MetricsServerLimits& limits) {
    auto server = std::make_unique<WinsockMetricsServer>(limits, std::move(text));
    if (!server->Listen(host, port, error)) {
        return nullptr;
    }
    return server;
}
