// The metrics server's requests and answers, as both platforms' servers
// give them: where a head ends, and what each request is answered.
#include "metrics/http_answer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// One row of the head table: the bytes received so far, the bound handed to LookAtHead, and the
// HeadRead it must return. `name` becomes the test's suffix through the lambda at the end of the
// instantiation, so it must be a valid test name.
struct HeadCase {
    const char* name;
    std::string bytes;
    std::size_t max;
    HeadRead read;
};

// gtest prints a parameter with this in failure messages; printing only the name keeps long byte
// strings, such as the 64 'a's, out of the output.
void PrintTo(const HeadCase& c, std::ostream* os) {
    *os << c.name;
}

class LookAtHeadTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(LookAtHeadTest, FindsTheEndWithinTheBound) {
    EXPECT_EQ(LookAtHead(GetParam().bytes, GetParam().max), GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookAtHeadTest,
    ::testing::Values(HeadCase{"nothing", "", 64, HeadRead::Incomplete},
                      HeadCase{"line_only", "GET /metrics HTTP/1.1\r\n", 64, HeadRead::Incomplete},
                      HeadCase{"crlf", "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n", 64,
                               HeadRead::Complete},
                      HeadCase{"lf", "GET /metrics HTTP/1.0\n\n", 64, HeadRead::Complete},
                      // The end exactly at the bound, and one byte past it.
                      HeadCase{"end_at_bound", "GET / HTTP/1.1\r\n\r\n", 18, HeadRead::Complete},
                      HeadCase{"end_past_bound", "GET / HTTP/1.1\r\n\r\n", 17, HeadRead::TooLarge},
                      HeadCase{"bound_reached", std::string(64, 'a'), 64, HeadRead::TooLarge},
                      HeadCase{"under_bound", std::string(63, 'a'), 64, HeadRead::Incomplete}),
    [](const ::testing::TestParamInfo<HeadCase>& info) { return info.param.name; });

// One request and what its answer must show: the status line before the first CRLF, and optionally
// one header line that must appear whole in the header block.
struct AnswerCase {
    const char* name;
    std::string head;
    std::string statusLine;
    std::string header;  // one header line it must hold, if any
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class AnswerRequestTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerRequestTest, AnswersOnlyGetMetrics) {
    const AnswerCase& c = GetParam();
    // Counts calls of the text callback, so the test can check that the metrics text is built only
    // when the answer is 200.
    int texts = 0;
    const std::string answer = AnswerRequest(c.head, [&texts] {
        ++texts;
        return std::string("download_units_total 1\n");
    });
    // The answer uses CRLF even when the request ended its lines with bare LF, as the get_1_0_lf
    // case shows.
    ASSERT_EQ(answer.substr(0, answer.find("\r\n")), c.statusLine) << answer;
    const std::size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << answer;
    // Keeping the last header's CRLF (end + 2) lets every search below bracket a header with CRLF
    // on both sides. The status line's CRLF supplies the leading one for the first header, and the
    // body starts after the four-byte blank line.
    const std::string headers = answer.substr(0, end + 2);
    const std::string body = answer.substr(end + 4);
    EXPECT_NE(headers.find("\r\nConnection: close\r\n"), std::string::npos) << headers;
    // Every answer, error answers included, must carry Content-Length equal to the body it
    // actually sent.
    EXPECT_NE(headers.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos)
        << headers;
    if (!c.header.empty()) {
        EXPECT_NE(headers.find("\r\n" + c.header + "\r\n"), std::string::npos) << headers;
    }
    const bool served = c.statusLine == "HTTP/1.1 200 OK";
    EXPECT_EQ(texts, served ? 1 : 0) << "the text is made only for a scrape";
    if (served) {
        EXPECT_EQ(body, "download_units_total 1\n");
    }
}

// The path is checked before the method. POST or HEAD on /metrics gets 405 with Allow: GET, while
// POST to another path gets 404. A query after /metrics is ignored, but /metrics/x is 404. A
// request line must be exactly three words with single spaces between them, and its version must
// be HTTP/1.0 or 1.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerRequestTest,
    ::testing::Values(
        AnswerCase{"get", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK",
                   "Content-Type: text/plain; version=0.0.4"},
        AnswerCase{"get_1_0_lf", "GET /metrics HTTP/1.0\n\n", "HTTP/1.1 200 OK", ""},
        AnswerCase{"query_ignored", "GET /metrics?format=x HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK",
                   ""},
        AnswerCase{"post", "POST /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
                   "Allow: GET"},
        AnswerCase{"head", "HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
                   "Allow: GET"},
        AnswerCase{"root", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
        AnswerCase{"longer_path", "GET /metrics/x HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
        AnswerCase{"post_elsewhere", "POST /x HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
        AnswerCase{"no_version", "GET /metrics\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        AnswerCase{"http_2", "GET /metrics HTTP/2\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        AnswerCase{"two_blanks", "GET  /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        AnswerCase{"extra_word", "GET /metrics HTTP/1.1 x\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        AnswerCase{"not_a_method", "G\"T /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
                   ""},
        AnswerCase{"empty", "", "HTTP/1.1 400 Bad Request", ""},
        AnswerCase{"binary", std::string("\0\xff\r\n\r\n", 6), "HTTP/1.1 400 Bad Request", ""}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

}  // namespace
