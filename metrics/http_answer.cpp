// The metrics server's requests and answers; see http_answer.h.
#include "metrics/http_answer.h"

namespace {

// The reason phrase for a status line; any status not listed here gets "Error".
const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
    }
    return "Error";
}

// Content-Length counts the body's bytes; extra must be whole header lines, each ending in CRLF,
// as "Allow: GET\r\n" for the 405.
std::string Answer(int status, const std::string& type, const std::string& body,
                   const std::string& extra = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
           "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "Connection: close\r\n\r\n" + body;
}

// True only for a non-empty word of ASCII letters, digits, '-' and '_'.
bool IsToken(std::string_view word) {
    if (word.empty()) {
        return false;
    }
    for (const char c : word) {
        if (!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9') &&
            c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

}  // namespace

HeadRead LookAtHead(std::string_view bytes, std::size_t maxBytes) {
    // Only the first maxBytes bytes are searched, so a blank line just past the bound still gives
    // TooLarge: with maxBytes 8192, 8192 bytes and no blank line are TooLarge, and 100 such bytes
    // are Incomplete.
    const std::string_view within = bytes.substr(0, maxBytes);
    if (within.find("\r\n\r\n") != std::string_view::npos ||
        within.find("\n\n") != std::string_view::npos) {
        return HeadRead::Complete;
    }
    return bytes.size() >= maxBytes ? HeadRead::TooLarge : HeadRead::Incomplete;
}

std::string AnswerRequest(std::string_view head, const std::function<std::string()>& text) {
    // The request line: METHOD SP TARGET SP HTTP/1.x
    const std::string_view line = head.substr(0, head.find_first_of("\r\n"));
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    // The request line must hold exactly two spaces: in "GET /metrics HTTP/1.1", first is 3 and
    // second is 12; fewer or more spaces are 400.
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
        return StatusAnswer(400);
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!IsToken(method) || target.empty() || version.substr(0, 7) != "HTTP/1.") {
        return StatusAnswer(400);
    }
    // "/metrics?x=1" becomes "/metrics". The path is checked before the method, so a POST to any
    // other path is 404, not 405.
    const std::string_view path = target.substr(0, target.find('?'));
    if (path != "/metrics") {
        return Answer(404, "text/plain", "Not found: the metrics are at /metrics\n");
    }
    if (method != "GET") {
        return Answer(405, "text/plain", "Only GET is served\n", "Allow: GET\r\n");
    }
    // text() is called only here, once per GET /metrics.
    return Answer(200, kMetricsContentType, text());
}

// The body is the reason phrase alone, as "Service Unavailable\n" for 503.
std::string StatusAnswer(int status) {
    return Answer(status, "text/plain", std::string(Reason(status)) + "\n");
}
