// The metrics server's HTTP, as far as it is the same on every platform:
// where a request head ends, and the answer to one (metrics_server.h lists
// them). metrics/win32/ answers with these; metrics/posix/ lets cpp-httplib
// answer and takes only the head's end and the answers it gives before
// cpp-httplib sees a request (503, 431).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The exposition format's media type.
inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4";

enum class HeadRead {
    Incomplete,  // no blank line yet, and within the bound
    Complete,    // a blank line ends it (CRLF CRLF, or LF LF)
    TooLarge,    // maxBytes and no end
};

// Whether bytes, read from a connection's start, hold the whole head.
HeadRead LookAtHead(std::string_view bytes, std::size_t maxBytes);

// The whole answer to a complete request head: status line, headers
// ("Connection: close", "Content-Length") and body, which is text() for
// GET /metrics and a line of plain words for the rest.
std::string AnswerRequest(std::string_view head, const std::function<std::string()>& text);

// An answer of a status alone, with its reason as the body: 503 (busy),
// 431 (head too large), 400.
std::string StatusAnswer(int status);
