// The metrics server on loopback: what it answers, and that clients that
// send nothing, or a byte at a time, or come in numbers, never keep it
// from the next scrape; and that it ends with the connections it holds.
#include "metrics/metrics_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Every wait of a client here is bounded by this; the server's own bounds
// are shorter or much longer, as each test needs.
constexpr auto kClientWait = 5s;

class Client {
  public:
    explicit Client(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        timeval wait{std::chrono::duration_cast<std::chrono::seconds>(kClientWait).count(), 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { ::close(m_fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return m_connected; }
    bool Send(const std::string& bytes) {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Everything until the server closes; `closed` tells whether it did
    // within kClientWait (else what came so far).
    std::string ReadAll(bool* closed = nullptr) {
        std::string got;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (closed) {
                    *closed = n == 0 || errno == ECONNRESET;
                }
                return got;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }

  private:
    int m_fd;
    bool m_connected = false;
};

std::string StatusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

std::string Fetch(std::uint16_t port, const std::string& request) {
    Client c(port);
    EXPECT_TRUE(c.Connected());
    EXPECT_TRUE(c.Send(request));
    return c.ReadAll();
}

const std::string kScrape = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class MetricsServerTest : public ::testing::Test {
  protected:
    void Start(const MetricsServerLimits& limits) {
        std::string error;
        server = StartMetricsServer(
            "127.0.0.1", 0,
            [this] {
                ++scrapes;
                return std::string("download_units_total{station=\"a\"} 3\n");
            },
            error, limits);
        ASSERT_TRUE(server) << error;
        ASSERT_NE(server->Port(), 0);
    }
    std::uint16_t Port() const { return server->Port(); }

    std::atomic<int> scrapes{0};
    std::unique_ptr<MetricsServer> server;
};

TEST_F(MetricsServerTest, ServesTheTextAtGetMetricsAndClosesTheConnection) {
    Start({});
    bool closed = false;
    Client c(Port());
    ASSERT_TRUE(c.Send(kScrape));
    const std::string answer = c.ReadAll(&closed);
    EXPECT_TRUE(closed) << "Connection: close";
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << answer;
    EXPECT_NE(answer.find("Content-Type: text/plain; version=0.0.4\r\n"), std::string::npos)
        << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\ndownload_units_total{station=\"a\"} 3\n")) << answer;
    EXPECT_EQ(scrapes, 1);
}

TEST_F(MetricsServerTest, AnswersEverythingElseWithoutTheText) {
    MetricsServerLimits limits;
    limits.maxHeadBytes = 1024;
    Start(limits);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"POST /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
         "HTTP/1.1 405 Method Not Allowed"},
        {"DELETE /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"GET /metricsx HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"hello\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /metrics HTTP/1.1\r\nX: " + std::string(2000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const auto& [request, status] : cases) {
        const std::string answer = Fetch(Port(), request);
        EXPECT_EQ(StatusLine(answer), status) << request.substr(0, 40);
    }
    EXPECT_EQ(scrapes, 0);
    EXPECT_EQ(StatusLine(Fetch(Port(), "GET /metrics?x=1 HTTP/1.0\r\n\r\n")), "HTTP/1.1 200 OK");
}

// A client that connects and says nothing holds its worker until the
// head's time is up, but no other client waits for it.
TEST_F(MetricsServerTest, ASilentClientDoesNotHoldUpAScrape) {
    MetricsServerLimits limits;
    limits.maxConnections = 2;
    limits.headMs = 60000;  // far longer than any client here waits
    Start(limits);
    Client silent(Port());
    ASSERT_TRUE(silent.Connected());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(StatusLine(Fetch(Port(), kScrape)), "HTTP/1.1 200 OK") << "scrape " << i;
    }
}

// A client that sends its head a byte at a time is dropped once the
// head's time is up, however steadily it sends; a scrape meanwhile is
// served.
TEST_F(MetricsServerTest, ASlowClientIsDroppedAtTheHeadsBoundAndHoldsUpNoOne) {
    MetricsServerLimits limits;
    limits.maxConnections = 2;
    limits.headMs = 600;
    Start(limits);
    Client slow(Port());
    ASSERT_TRUE(slow.Connected());
    std::atomic<bool> dropped{false};
    std::thread trickle([&] {
        // A byte every 100 ms: the head would take 4 s.
        for (const char c : kScrape) {
            if (!slow.Send(std::string(1, c))) {
                dropped = true;
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    EXPECT_EQ(StatusLine(Fetch(Port(), kScrape)), "HTTP/1.1 200 OK");
    trickle.join();
    bool closed = false;
    const std::string answer = slow.ReadAll(&closed);
    EXPECT_TRUE(dropped || closed) << "the slow client was never dropped";
    EXPECT_EQ(answer, "") << "and never answered";
    EXPECT_EQ(scrapes, 1);
}

// Past the cap, connections are refused at once with 503, however long
// the ones being served take; when those go, scrapes are served again.
TEST_F(MetricsServerTest, ConnectionsPastTheCapAreRefusedAtOnce) {
    MetricsServerLimits limits;
    limits.maxConnections = 3;
    limits.headMs = 60000;
    Start(limits);
    {
        std::vector<std::unique_ptr<Client>> held;
        for (int i = 0; i < limits.maxConnections; ++i) {
            held.push_back(std::make_unique<Client>(Port()));
            ASSERT_TRUE(held.back()->Connected());
        }
        // Accepted in the order they came: the held ones first.
        int refused = 0;
        for (int i = 0; i < 20; ++i) {
            // Sending nothing, so that nothing is left unread when the
            // server closes (which would reset the connection).
            Client extra(Port());
            ASSERT_TRUE(extra.Connected());
            bool closed = false;
            const std::string answer = extra.ReadAll(&closed);
            EXPECT_TRUE(closed);
            refused += StatusLine(answer) == "HTTP/1.1 503 Service Unavailable" ? 1 : 0;
        }
        EXPECT_EQ(refused, 20);
        EXPECT_EQ(scrapes, 0);
    }
    // The held clients have gone: their workers are free as soon as the
    // server sees them close.
    std::string answer;
    for (int i = 0; i < 100 && StatusLine(answer) != "HTTP/1.1 200 OK"; ++i) {
        answer = Fetch(Port(), kScrape);
        if (StatusLine(answer) != "HTTP/1.1 200 OK") {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
}

// Stopping ends the server with clients still connected: each is closed,
// and the port is free for the next server.
TEST_F(MetricsServerTest, StoppingClosesTheConnectionsItHolds) {
    MetricsServerLimits limits;
    limits.maxConnections = 2;
    limits.headMs = 60000;
    Start(limits);
    const std::uint16_t port = Port();
    Client a(port), b(port), c(port);
    ASSERT_TRUE(a.Connected() && b.Connected() && c.Connected());
    ASSERT_TRUE(a.Send("GET /met"));
    server.reset();  // the test's time limit bounds it
    for (Client* client : {&a, &b}) {
        bool closed = false;
        EXPECT_EQ(client->ReadAll(&closed), "");
        EXPECT_TRUE(closed);
    }
    std::string error;
    auto again = StartMetricsServer(
        "127.0.0.1", port, [] { return std::string(); }, error);
    EXPECT_TRUE(again) << error;
}

TEST_F(MetricsServerTest, APortAnotherProgramListensOnIsRefusedWithTheReason) {
    Start({});
    std::string error;
    auto second = StartMetricsServer(
        "127.0.0.1", Port(), [] { return std::string(); }, error);
    EXPECT_FALSE(second);
    EXPECT_EQ(error, "Address already in use");
    // The first goes on serving.
    EXPECT_EQ(StatusLine(Fetch(Port(), kScrape)), "HTTP/1.1 200 OK");
}

}  // namespace
