#include "core/json_writer.h"

#include <charconv>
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

// Every reply is valid UTF-8: a byte that starts no well-formed sequence is written as U+FFFD. Runs of
// bytes that need no escape are appended whole: most texts are one run.
void JsonWriter::quoted(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    buf_ += '"';
    size_t run = 0;  // start of the bytes not yet appended
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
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
