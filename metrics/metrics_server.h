// The metrics server: a station's live metrics served over HTTP, to a
// Prometheus server that scrapes GET /metrics. metrics/posix/ serves with
// cpp-httplib; metrics/win32/ on Winsock. Both answer alike.
//
// Principles of operation
// -----------------------
// One listening socket, and a thread that accepts on it. Each connection is
// one request: the server reads the request head (at most
// limits.maxHeadBytes, within limits.headMs from the connection's accept,
// however slowly it comes), answers, and closes ("Connection: close"). It
// answers:
//
//     GET /metrics (a query string is ignored)   200, the text, as
//                                                 "text/plain; version=0.0.4"
//     any other method for /metrics              405, "Allow: GET"
//     any other path                             404
//     a head that is not HTTP/1.x                400
//     a head over maxHeadBytes                   431
//
// The answer is written within limits.writeMs, or the connection is
// dropped. At most limits.maxConnections connections are served at once,
// each on a worker thread of its own; one accepted beyond them is answered
// 503 at once, without waiting on it, and closed. So a client that sends
// nothing, or one byte a second, holds one worker for headMs at most and
// never the others, and no number of them holds the server.
//
// text() is called on a worker thread, once a request is read; it must not
// block (StationMetrics::Text() takes only its own lock, to copy numbers).
//
// Destroying the server closes the listening socket and ends every thread:
// a worker notices within 50 ms, wherever it is in its connection, so the
// destructor returns within a fraction of a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct MetricsServerLimits {
    int maxConnections = 8;
    std::size_t maxHeadBytes = 8192;
    unsigned headMs = 5000;
    unsigned writeMs = 5000;
};

class MetricsServer {
  public:
    virtual ~MetricsServer() = default;  // stops serving; ends every thread
    // The port listened on: the one asked for, or the one the system chose
    // for port 0.
    virtual std::uint16_t Port() const = 0;
};

// Starts serving text() at host:port (an IPv4 or IPv6 address, or a name;
// port 0: one the system chooses). Null, with the reason, when the address
// cannot be listened on ("Address already in use").
std::unique_ptr<MetricsServer> StartMetricsServer(const std::string& host, std::uint16_t port,
                                                  std::function<std::string()> text,
                                                  std::string& error,
                                                  const MetricsServerLimits& limits = {});
