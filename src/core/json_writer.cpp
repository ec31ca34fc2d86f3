#include "core/json_writer.h"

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

// Every reply is valid UTF-8: a byte that starts no well-formed sequence is written as U+FFFD.
void JsonWriter::quoted(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    buf_ += '"';
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            size_t n = utf8SequenceAt(s, i);
            if (n == 0) {
                buf_ += "\\ufffd";
                ++i;
            } else {
                buf_.append(s.data() + i, n);
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"': buf_ += "\\\""; break;
            case '\\': buf_ += "\\\\"; break;
            case '\n': buf_ += "\\n"; break;
            case '\r': buf_ += "\\r"; break;
            case '\t': buf_ += "\\t"; break;
            default:
                if (c < 0x20) {
                    buf_ += "\\u00";
                    buf_ += hex[c >> 4];
                    buf_ += hex[c & 15];
                } else {
                    buf_ += char(c);
                }
        }
        ++i;
    }
    buf_ += '"';
}

void JsonWriter::flush() {
    if (sink_ && !buf_.empty()) {
        sink_(buf_);
        buf_.clear();
    }
}

}  // namespace zf
