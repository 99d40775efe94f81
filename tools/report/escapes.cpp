// Escaping the records' texts for a terminal, a CSV cell and a page, and the
// small text helpers the three forms share.
#include <cstdarg>
#include <cstdio>

#include "tools/report/report_output.h"

namespace {

// The length of the valid UTF-8 sequence at text[at] (1 to 4), or 0 when
// the bytes there are not one (overlong forms, surrogates and code points
// above U+10FFFF included).
std::size_t Utf8Length(std::string_view text, std::size_t at) {
    // The bytes are read as unsigned so that the comparisons with 0x80 and above hold even where
    // char is signed.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned min = 0;
    unsigned cp = 0;
    // The lead bytes C0 and C1 are left out because they could only begin overlong two-byte forms,
    // and F5 to FF are left out because they would pass U+10FFFF. For example, C3 A9 gives cp =
    // (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80, so the length is 2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is not a character.
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    // The minimum catches overlong three- and four-byte forms. For example, E0 80 80 decodes to 0,
    // below 0x800, and is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Calls take(piece) for each valid character and bad(byte) for each
// control character or stray byte.
template <typename Take, typename Bad>
void EachCharacter(std::string_view text, Take take, Bad bad) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = Utf8Length(text, at);
        const auto lead = static_cast<unsigned char>(text[at]);
        // This marks the C1 controls U+0080 to U+009F, which are encoded as C2 80 to C2 9F.
        const bool c1 = n == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        if (n == 0 || lead < 0x20 || lead == 0x7F || c1) {
            bad();
            // A stray byte moves on by one, so the next byte is tried again as a lead. A control
            // character that is valid UTF-8 is skipped whole.
            at += n == 0 ? 1 : n;
            continue;
        }
        take(text.substr(at, n));
        at += n;
    }
}

}  // namespace

// Each control character or stray byte becomes a single '?', so "a\tb" gives "a?b".
std::string PlainText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    EachCharacter(
        text, [&](std::string_view c) { out += c; }, [&] { out += '?'; });
    return out;
}

std::string HtmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    EachCharacter(
        text,
        [&](std::string_view c) {
            // Only one-byte characters can match these five cases, because a multi-byte sequence
            // starts at C2 or above and goes to default whole.
            switch (c[0]) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&#39;";
                    break;
                default:
                    out += c;
            }
        },
        [&] { out += "\xEF\xBF\xBD"; });
    return out;
}

std::string CsvField(std::string_view text) {
    // A field is quoted if it holds a separator, a quote or a line break, or if it has a space or
    // tab at either end. Inside quotes each quote is doubled, so say "hi" becomes "say ""hi"""
    // once wrapped.
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' ' ||
                                          text.front() == '\t' || text.back() == '\t'));
    if (!quote) {
        return std::string(text);
    }
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
    return out;
}

std::string DayText(std::chrono::sys_days day) {
    const std::chrono::year_month_day date{day};
    char text[32];
    // The year is printed signed, with at least four digits.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

std::string Format(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Output longer than 1023 bytes is cut off, and the buffer still ends in a NUL.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}
