#include "core/json_writer.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdio>

#include "core/text.h"

namespace zf {

void JsonWriter::number(double v) {
    sep();
    if (!std::isfinite(v)) { buf_ += "null"; return; }
    char tmp[32];
    std::snprintf(tmp, sizeof tmp, "%.17g", v);
    // Prefer the shortest form that reads back the same.
    for (int p = 6; p < 17; ++p) {
        char s[32];
        std::snprintf(s, sizeof s, "%.*g", p, v);
        if (std::strtod(s, nullptr) == v) { buf_ += s; return; }
    }
    buf_ += tmp;
}

namespace {

// The first byte of s from `i` on that needs a look (a control character, '"', '\\' or a non-ASCII
// byte), eight at a time; s.size() when none.
size_t plainUntil(std::string_view s, size_t i) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto zeroByte = [&](uint64_t x) { return (x - ones) & ~x & highs; };
    for (; std::endian::native == std::endian::little && i + 8 <= s.size(); i += 8) {
        uint64_t x;
        std::memcpy(&x, s.data() + i, 8);
        uint64_t hit = (x & highs) | ((x - 0x20 * ones) & ~x & highs) | zeroByte(x ^ ('"' * ones)) |
                       zeroByte(x ^ ('\\' * ones));
        // Borrows make the tests above true also for some bytes after a hit, never before the first one.
        if (hit) return i + size_t(std::countr_zero(hit) / 8);
    }
    for (; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    }
    return i;
}

}  // namespace

// Every reply is valid UTF-8: a byte that starts no well-formed sequence is written as U+FFFD. Runs of
// bytes that need no escape are appended whole: most texts are one run.
void JsonWriter::quoted(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    buf_.reserve(buf_.size() + s.size() + 2);
    buf_ += '"';
    size_t run = 0;  // start of the bytes not yet appended
    for (size_t i = plainUntil(s, 0); i < s.size(); i = plainUntil(s, i)) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            size_t n = utf8SequenceAt(s, i);
            if (n != 0) {
                i += n;
                continue;
            }
        }
        buf_.append(s.data() + run, i - run);
        switch (c) {
            case '"': buf_ += "\\\""; break;
            case '\\': buf_ += "\\\\"; break;
            case '\n': buf_ += "\\n"; break;
            case '\r': buf_ += "\\r"; break;
            case '\t': buf_ += "\\t"; break;
            default:
                if (c >= 0x80) {
                    buf_ += "\\ufffd";
                } else {
                    buf_ += "\\u00";
                    buf_ += hex[c >> 4];
                    buf_ += hex[c & 15];
                }
        }
        run = ++i;
    }
    buf_.append(s.data() + run, s.size() - run);
    buf_ += '"';
}

void JsonWriter::integer(int64_t v) {
    sep();
    char tmp[24];
    buf_.append(tmp, std::to_chars(tmp, tmp + sizeof tmp, v).ptr);
}

void JsonWriter::flush() {
    if (sink_ && !buf_.empty()) {
        sink_(buf_);
        buf_.clear();
    }
}

}  // namespace zf
