/*
 * Stateless helpers for text, id lists and dates. parseIdList splits its text with ParseDelimited
 * and then converts each piece strictly, so one bad item refuses the whole list. Text is cut or
 * filtered by whole UTF-8 sequences, and calendar steps go through std::chrono, which knows month
 * lengths and leap years.
 */
#include "core/generalutils.h"

#include <charconv>
#include <chrono>
#include <cstdio>

#include "core/error.h"
#include "core/ini.h"

namespace zf {

int StringIndex(const std::string& s, const std::vector<std::string>& list) {
    std::string want = toLower(s);
    for (size_t i = 0; i < list.size(); ++i)
        if (toLower(list[i]) == want) return int(i);
    return -1;
}

namespace {
bool keptLatin1(unsigned cp) {
    switch (cp) {
        case 193: case 201: case 205: case 211: case 218:  // Á É Í Ó Ú
        case 225: case 233: case 237: case 243: case 250:  // á é í ó ú
        case 209: case 241: case 220: case 252:            // Ñ ñ Ü ü
            return true;
        default: return false;
    }
}
}  // namespace

std::string StripNonAsciiExceptCRLF(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size();) {
        unsigned char c = uint8_t(v[i]);
        if (c < 0x80) {
            // Code 39 is the apostrophe; control characters fall below 32 and DEL above 126.
            if (c >= 32 && c <= 126 && c != 39) out += char(c);
            ++i;
            continue;
        }
        // The kept letters are all two-byte UTF-8 sequences (U+00C1 … U+00FC); anything else is dropped whole.
        size_t len = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC0) ? 2 : 1;
        // A two-byte sequence cut off by the end of the text fails this test and is dropped.
        if (len == 2 && i + 1 < v.size()) {
            // Five bits of the lead byte and six of the next: Ñ is C3 91, so 3 << 6 | 0x11 = 209.
            unsigned cp = ((c & 0x1Fu) << 6) | (uint8_t(v[i + 1]) & 0x3Fu);
            if (keptLatin1(cp)) out.append(v, i, 2);
        }
        // This may step past the end on a truncated sequence; the loop condition stops there.
        i += len;
    }
    return out;
}

void ParseDelimited(std::vector<std::string>& sl, const std::string& value, const std::string& delimiter) {
    if (delimiter.empty()) throw Error("ParseDelimited: el delimitador no puede ser vacío");
    sl.clear();
    // The added delimiter closes the last piece: "a,b" becomes "a,b," and gives "a" and "b", while
    // "" becomes "," and gives one empty piece.
    std::string work = value + delimiter;
    size_t pos = 0;
    while (pos < work.size()) {
        size_t at = work.find(delimiter, pos);
        sl.push_back(work.substr(pos, at - pos));
        pos = at + delimiter.size();
    }
}

std::vector<int32_t> parseIdList(std::string_view text) {
    std::vector<int32_t> ids;
    if (trim(text).empty()) return ids;
    std::vector<std::string> pieces;
    ParseDelimited(pieces, std::string(text), ",");
    for (const std::string& p : pieces) {
        std::string t = trim(p);
        int32_t v = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        // from_chars stops at the first character it can't use, so "12x" is caught by `end` and a
        // number beyond 32 bits by `ec`. An empty item, as in "1,,2", raises too.
        if (t.empty() || ec != std::errc() || end != t.data() + t.size())
            throw Error("'" + p + "' no es un valor entero válido");
        ids.push_back(v);
    }
    return ids;
}

std::string leftChars(std::string_view s, size_t n) {
    size_t i = 0;
    // Each turn takes a lead byte and then its continuation bytes (10xxxxxx), so "Ñu" cut to 1
    // gives the two bytes of "Ñ".
    for (size_t chars = 0; i < s.size() && chars < n; ++chars) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(s.substr(0, i));
}

std::string fechaCorta(const Date& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d.day, d.month, d.year);
    return buf;
}

std::string fechaHoraCorta(const DateTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute,
                  t.second);
    return buf;
}

Date leeFechaCorta(std::string_view s) {
    auto bad = [&] { return Error("Fecha no válida: " + std::string(s)); };
    // The length is tested first, so the fixed positions read below exist.
    if (s.size() != 10 || s[2] != '/' || s[5] != '/') throw bad();
    for (size_t i : {0, 1, 3, 4, 6, 7, 8, 9})
        if (s[i] < '0' || s[i] > '9') throw bad();
    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    Date d{num(6, 4), num(3, 2), num(0, 2)};
    namespace c = std::chrono;
    // Digits alone don't make a date: 31/02/2024 gets this far and is refused here.
    if (!c::year_month_day(c::year(d.year), c::month(unsigned(d.month)), c::day(unsigned(d.day))).ok()) throw bad();
    return d;
}

Date sumaDias(const Date& d, int dias) {
    namespace c = std::chrono;
    // Counting in days since the epoch carries over months and years: 31/12/2024 plus 1 is
    // 01/01/2025. The date passed in must be a real one.
    c::sys_days t = c::year_month_day(c::year(d.year), c::month(unsigned(d.month)), c::day(unsigned(d.day)));
    c::year_month_day r(t + c::days(dias));
    return {int(r.year()), int(unsigned(r.month())), int(unsigned(r.day()))};
}

Date finDeMes(int year, int month) {
    namespace c = std::chrono;
    c::year_month_day_last l{c::year{year}, c::month_day_last{c::month{unsigned(month)}}};
    return {year, month, int(unsigned(l.day()))};
}

}  // namespace zf
