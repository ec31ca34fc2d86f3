/*
 * Checks UTF-8, shortens text for quoting and converts between UTF-8 and Windows-1252, keeping no
 * state between calls. utf8SequenceAt alone decides how long a sequence is: validation, excerpts
 * and the conversion to Windows-1252 step through the text by its result and take 0 as an
 * ill-formed byte. Clipping and counting look only at the continuation bits, so they accept
 * malformed input.
 */
#include "core/text.h"

namespace zf {

// The caller keeps i below s.size(). Lead bytes C0, C1 and F5 upward match no branch, because they
// could only start overlong forms or code points past U+10FFFF.
size_t utf8SequenceAt(std::string_view s, size_t i) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = at(i);
    if (c < 0x80) return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) { n = 3; lo = 0xA0; }
    else if (c == 0xED) { n = 3; hi = 0x9F; }  // no surrogates
    else if (c >= 0xE1 && c <= 0xEF) n = 3;
    else if (c == 0xF0) { n = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else if (c == 0xF4) { n = 4; hi = 0x8F; }
    else return 0;
    if (i + n > s.size()) return 0;
    // Only the second byte has a narrowed range: E0 80 80 fails here because 80 is below A0.
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    return n;
}

bool isValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8SequenceAt(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string clipText(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return std::string(s);
    // s[end] is the first byte left out; while it is a continuation byte, the cut would split a
    // character. "aé" with maxBytes 2 backs up to 1 and gives "a…", the mark coming on top of
    // maxBytes.
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return std::string(s.substr(0, end)) + "…";
}

std::string excerpt(std::string_view s, size_t maxBytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    size_t i = 0;
    // maxBytes counts bytes read from s, not bytes written: an escaped byte counts as one though
    // it adds four.
    while (i < s.size() && i < maxBytes) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = utf8SequenceAt(s, i);
        if (n > 1 && i + n <= maxBytes) {
            out.append(s.substr(i, n));
            i += n;
        } else if (n == 1 && c >= 0x20 && c != 0x7F) {
            out += char(c);
            ++i;
        } else if (n > 1) {
            break;  // a character that does not fit whole
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        }
    }
    if (i < s.size()) out += "…";
    return out;
}

size_t utf8Length(std::string_view s) {
    size_t n = 0;
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
    return n;
}

namespace {
// Windows-1252's 0x80…0x9F; the others are Latin-1.
const char16_t kAlto[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

std::string utf8ToWindows1252(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8SequenceAt(s, i);
        if (n == 0) {
            out += '?';
            ++i;
            continue;
        }
        unsigned char b0 = static_cast<unsigned char>(s[i]);
        // The shift leaves the payload mask of the lead byte: 1F, 0F or 07 for two, three or four
        // bytes.
        char32_t cp = n == 1 ? b0 : b0 & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += char(cp);
            continue;
        }
        char b = '?';
        for (int k = 0; k < 32; ++k)
            if (kAlto[k] == cp) b = char(0x80 + k);
        out += b;
    }
    return out;
}

std::string windows1252ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (unsigned char ch : s) {
        // Table entries are 16 bits wide, so three output bytes are enough: 0x80 gives U+20AC,
        // written E2 82 AC.
        unsigned cp = ch >= 0x80 && ch < 0xA0 ? kAlto[ch - 0x80] : ch;
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace zf
