/*
 * Parses, formats, converts and compares the scalars a Value can hold, and codes bytes as Base64.
 * Money is kept as an int64 count of ten-thousandths, so the ways into Currency check the range or
 * widen to 128 bits before they narrow to units. Date and DateTime parsing call each other, and
 * their formatters write into a caller's buffer and return the end, which the toString methods
 * build on. The Value conversions visit the stored alternative and raise Error for a kind that
 * does not fit; equality relies on that and takes such a failure as unequal.
 */
#include "core/value.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "core/dataset.h"
#include "core/decimal.h"

namespace zf {

namespace {

// Reads len characters at pos and requires the number to fill them, so "1-" is refused as a month.
// whole is the text quoted in the error.
int parseInt(std::string_view s, size_t pos, size_t len, std::string_view whole) {
    int v = 0;
    if (pos + len > s.size()) throw Error("Fecha no válida: " + std::string(whole));
    auto [p, ec] = std::from_chars(s.data() + pos, s.data() + pos + len, v);
    if (ec != std::errc() || p != s.data() + pos + len) throw Error("Fecha no válida: " + std::string(whole));
    return v;
}

bool validDate(int y, int m, int d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    int dm = days[m - 1];
    // Century years are leap only when divisible by 400: 2000 has a February 29, 1900 does not.
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) dm = 29;
    return d <= dm;
}

}  // namespace

Currency Currency::fromDouble(double d) {
    // The limit times 10,000 is 9.2e18, just under the int64 maximum, so the rounded result fits.
    if (!std::isfinite(d) || std::fabs(d) > 9.2e14) throw Error("Importe fuera de rango");
    return fromUnits(std::llround(d * 10000.0));
}

// Differs from fromDouble only in how it rounds: 0.03125 scales to 312.5 units and gives 312 here,
// 313 there.
Currency Currency::fromDoubleEven(double d) {
    if (!std::isfinite(d) || std::fabs(d) > 9.2e14) throw Error("Importe fuera de rango");
    // Scaled in extended precision, then rounded to nearest with ties to even (the default mode).
    return fromUnits(std::llrint(static_cast<long double>(d) * 10000.0L));
}

Currency Currency::fromWhole(int64_t whole) {
    // Checked before multiplying, since a signed overflow in the product would be undefined.
    if (whole > kMaxWhole || whole < -kMaxWhole) throw Error("Importe fuera de rango: " + std::to_string(whole));
    return fromUnits(whole * 10000);
}

Currency Currency::parse(std::string_view t) {
    std::string s(t);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    if (s.empty()) throw Error("Importe no válido: ");
    // Exponent forms go through double and so carry its precision; plain decimals below are read
    // digit by digit and stay exact.
    if (s.find_first_of("eE") != std::string::npos) {
        double d = 0;
        try {
            size_t used = 0;
            d = std::stod(s, &used);
            if (used != s.size()) throw Error("Importe no válido: " + s);
        } catch (const std::out_of_range&) {
            throw Error("Importe fuera de rango: " + s);
        } catch (const std::invalid_argument&) {
            throw Error("Importe no válido: " + s);
        }
        if (!std::isfinite(d) || std::fabs(d) > 9.2e14) throw Error("Importe fuera de rango: " + s);
        return fromDouble(d);
    }
    bool neg = false;
    size_t i = 0;
    if (s[0] == '-' || s[0] == '+') { neg = s[0] == '-'; i = 1; }
    int64_t whole = 0, frac = 0;
    int fracDigits = 0;
    bool seenDot = false, any = false;
    // Holds the fifth decimal, -1 until one is seen. Later decimals must still be digits but do
    // not affect the result: "1.23456" gives whole 1, frac 2345 and roundDigit 6, hence 12346
    // units.
    int roundDigit = -1;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '.' && !seenDot) { seenDot = true; continue; }
        if (c < '0' || c > '9') throw Error("Importe no válido: " + s);
        any = true;
        if (!seenDot) {
            whole = whole * 10 + (c - '0');
            // Testing after each digit keeps whole small enough that the next multiplication by
            // ten cannot overflow.
            if (whole > kMaxWhole) throw Error("Importe fuera de rango: " + s);
        } else if (fracDigits < 4) {
            frac = frac * 10 + (c - '0');
            ++fracDigits;
        } else if (roundDigit < 0) {
            roundDigit = c - '0';
        }
    }
    // A sign or a dot without digits is no amount.
    if (!any) throw Error("Importe no válido: " + s);
    // Scales a short fraction to four places: "12.3" has frac 3, which becomes 3000, for 123000
    // units in all.
    while (fracDigits < 4) { frac *= 10; ++fracDigits; }
    // The sum can pass int64 although whole was in range: 922337203685477.9 ends in 9000 units
    // where the maximum ends in 5807. The wider type lets the next line see that.
    __int128 units = __int128(whole) * 10000 + frac + (roundDigit >= 5 ? 1 : 0);
    if (units > INT64_MAX) throw Error("Importe fuera de rango: " + s);
    return fromUnits(neg ? -int64_t(units) : int64_t(units));
}

namespace {
int64_t cocienteEven(__int128 n, __int128 d) { return int64_t(divideRounded(n, d, Rounding::HalfEven)); }
}  // namespace

Currency Currency::multiplyEven(Currency a, Currency b) {
    // Both factors carry a scale of 10,000, so one is divided out: 1.5 by 2 is 15000 * 20000 /
    // 10000 = 30000 units.
    return fromUnits(cocienteEven(__int128(a.units_) * b.units_, 10000));
}

Currency Currency::divideEven(Currency a, Currency b) {
    if (b.units_ == 0) throw Error("División entre cero");
    // Scaling the dividend first keeps four decimals in the quotient: 1 by 3 is 100000000 / 30000,
    // rounded to 3333 units.
    return fromUnits(cocienteEven(__int128(a.units_) * 10000, b.units_));
}

std::string Currency::toFixed() const {
    // Negating in unsigned arithmetic also gives the magnitude of the lowest int64, which has no
    // positive counterpart.
    uint64_t a = units_ < 0 ? uint64_t(0) - uint64_t(units_) : uint64_t(units_);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%llu.%04llu", units_ < 0 ? "-" : "", static_cast<unsigned long long>(a / 10000),
                  static_cast<unsigned long long>(a % 10000));
    return buf;
}

std::string Currency::toCents() const { return Decimal(*this).toFixed(2); }

std::string Currency::toString() const {
    int64_t u = units_;
    bool neg = u < 0;
    uint64_t a = neg ? uint64_t(0) - uint64_t(u) : uint64_t(u);
    std::string s = std::to_string(a / 10000);
    uint64_t f = a % 10000;
    // A zero fraction is left out with its dot. Otherwise it is written in four digits and loses
    // its trailing zeros: 123400 units give ".3400" and then "12.34". A nonzero digit ends the
    // trimming before the dot.
    if (f) {
        char buf[8];
        std::snprintf(buf, sizeof buf, ".%04llu", static_cast<unsigned long long>(f));
        std::string fs(buf);
        while (fs.back() == '0') fs.pop_back();
        s += fs;
    }
    return neg ? "-" + s : s;
}

Date Date::parse(std::string_view s) {
    // A time of day after the date is read, not dropped: "2021-02-28T25:00:00" is no date.
    if (s.size() > 10) return DateTime::parse(s).date();
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') throw Error("Fecha no válida: " + std::string(s));
    Date d{parseInt(s, 0, 4, s), parseInt(s, 5, 2, s), parseInt(s, 8, 2, s)};
    if (!validDate(d.year, d.month, d.day)) throw Error("Fecha no válida: " + std::string(s));
    return d;
}

namespace {
// Fixed-width decimal digits; the value fits them (validated dates, times of day).
char* digits(char* out, int v, int width) {
    // Fills from the right, so leading places get zeros: 7 in width 2 is "07".
    for (int i = width - 1; i >= 0; --i, v /= 10) out[i] = char('0' + v % 10);
    return out + width;
}

bool fits(int v, int max) { return v >= 0 && v <= max; }

// Leaves out the terminating zero; callers go by the returned end.
char* copied(char* out, const char* s) {
    size_t n = std::strlen(s);
    std::memcpy(out, s, n);
    return out + n;
}
}  // namespace

// By hand rather than snprintf: every date of a large result passes through here. A field out of its
// width (dates are not always validated) keeps printf's form.
char* Date::format(char* out) const {
    // The fast path below would drop the high digits of a field that is too wide and garble a
    // negative one.
    if (!fits(year, 9999) || !fits(month, 99) || !fits(day, 99)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
        return copied(out, buf);
    }
    out = digits(out, year, 4);
    *out++ = '-';
    out = digits(out, month, 2);
    *out++ = '-';
    return digits(out, day, 2);
}

std::string Date::toString() const {
    char buf[16];
    return std::string(buf, format(buf));
}

DateTime DateTime::parse(std::string_view s) {
    // Passing at most ten characters ends the mutual recursion, as Date::parse comes back here
    // only for longer text. Shorter text is refused there, so s[10] exists once the size is known
    // not to be 10.
    Date d = Date::parse(s.substr(0, 10));
    DateTime t = fromDate(d);
    if (s.size() == 10) return t;
    if (s[10] != 'T' && s[10] != ' ') throw Error("Fecha no válida: " + std::string(s));
    // Hours and minutes are required, seconds are not: "2021-02-28 10:30", with 16 characters, is
    // the shortest form with a time.
    if (s.size() < 16 || s[13] != ':') throw Error("Fecha no válida: " + std::string(s));
    t.hour = parseInt(s, 11, 2, s);
    t.minute = parseInt(s, 14, 2, s);
    size_t pos = 16;
    if (s.size() > pos && s[pos] == ':') {
        t.second = parseInt(s, pos + 1, 2, s);
        pos += 3;
        if (s.size() > pos && s[pos] == '.') {
            ++pos;
            int digits = 0, micro = 0;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                // Digits past the sixth are read but cut off, not rounded.
                if (digits < 6) { micro = micro * 10 + (s[pos] - '0'); ++digits; }
                ++pos;
            }
            // Pads to microseconds: ".5" has micro 5 after one digit and ends as 500000.
            while (digits < 6) { micro *= 10; ++digits; }
            t.micro = micro;
        }
    }
    // A trailing zone (Z or +hh:mm) is accepted and ignored: times are local.
    if (pos < s.size() && s[pos] != 'Z' && s[pos] != '+' && s[pos] != '-')
        throw Error("Fecha no válida: " + std::string(s));
    // Neither 24:00 nor a leap second of 60 is accepted.
    if (t.hour > 23 || t.minute > 59 || t.second > 59) throw Error("Fecha no válida: " + std::string(s));
    return t;
}

DateTime DateTime::now() {
    auto now = std::chrono::system_clock::now();
    std::time_t tt = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&tt, &tm);
    // Taken from the same clock reading as the seconds, so the fraction belongs to the second it
    // is attached to.
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(us)};
}

char* DateTime::format(char* out) const {
    if (!fits(year, 9999) || !fits(month, 99) || !fits(day, 99) || !fits(hour, 99) || !fits(minute, 99) ||
        !fits(second, 99) || !fits(micro, 999999)) {
        char buf[40];
        if (micro)
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06d", year, month, day, hour, minute,
                          second, micro);
        else
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
        return copied(out, buf);
    }
    out = date().format(out);
    *out++ = 'T';
    out = digits(out, hour, 2);
    *out++ = ':';
    out = digits(out, minute, 2);
    *out++ = ':';
    out = digits(out, second, 2);
    // The fraction appears only when nonzero, and then with all six digits: half a second is
    // ".500000".
    if (micro) {
        *out++ = '.';
        out = digits(out, micro, 6);
    }
    return out;
}

std::string DateTime::toString() const {
    char buf[40];
    return std::string(buf, format(buf));
}

namespace {
// Joins lambdas into one visitor with an overload per alternative. The generic const auto& lambda
// is an exact match for any kind without its own overload, so it wins over an implicit conversion:
// a double in asBool reaches badKind instead of turning into a bool.
template <class... F> struct Overload : F... { using F::operator()...; };
template <class... F> Overload(F...) -> Overload<F...>;

[[noreturn]] void badKind(const char* want) { throw Error(std::string("El valor no es de tipo ") + want); }
}  // namespace

bool Value::asBool() const {
    return std::visit(Overload{
        [](std::monostate) { return false; },
        [](bool b) { return b; },
        [](int32_t i) { return i != 0; },
        [](int64_t i) { return i != 0; },
        [](const std::string& s) {
            // The accepted spellings are matched exactly, case included: "True" passes and "TRUE"
            // raises. Empty text is false, like null.
            if (s == "true" || s == "t" || s == "True" || s == "1" || s == "S") return true;
            if (s == "false" || s == "f" || s == "False" || s == "0" || s == "N" || s.empty()) return false;
            badKind("booleano");
        },
        [](const auto&) -> bool { badKind("booleano"); }}, v_);
}

int64_t Value::asInt64() const {
    return std::visit(Overload{
        [](std::monostate) -> int64_t { return 0; },
        [](bool b) -> int64_t { return b; },
        [](int32_t i) -> int64_t { return i; },
        [](int64_t i) -> int64_t { return i; },
        [](double d) -> int64_t {
            // NaN fails the first test because it differs from itself, and infinity fails the
            // second; the cast would be undefined for either.
            if (d != std::floor(d) || std::fabs(d) > 9.2e18) badKind("entero");
            return int64_t(d);
        },
        [](Currency c) -> int64_t {
            // Only whole amounts convert: 20000 units give 2, and 15000 units raise.
            if (c.units() % 10000) badKind("entero");
            return c.units() / 10000;
        },
        [](const std::string& s) -> int64_t {
            int64_t v = 0;
            auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
            // The whole text must be the number, so empty text, blanks around it or a leading plus
            // sign raise.
            if (ec != std::errc() || p != s.data() + s.size()) badKind("entero");
            return v;
        },
        [](const auto&) -> int64_t { badKind("entero"); }}, v_);
}

int32_t Value::asInt() const {
    int64_t v = asInt64();
    // Goes through asInt64 so that a value too large for 32 bits raises instead of wrapping.
    if (v < INT32_MIN || v > INT32_MAX) badKind("entero de 32 bits");
    return int32_t(v);
}

double Value::asDouble() const {
    return std::visit(Overload{
        [](std::monostate) { return 0.0; },
        [](bool b) { return b ? 1.0 : 0.0; },
        [](int32_t i) { return double(i); },
        [](int64_t i) { return double(i); },
        [](double d) { return d; },
        [](Currency c) { return c.toDouble(); },
        [](const std::string& s) {
            try {
                size_t n = 0;
                double d = std::stod(s, &n);
                // stod stops at the first character it cannot use, so "12abc" is caught by the
                // length read.
                if (n != s.size()) badKind("numérico");
                return d;
            } catch (const std::logic_error&) { badKind("numérico"); }
        },
        [](const auto&) -> double { badKind("numérico"); }}, v_);
}

// Null is zero, but a bool raises here, although asInt64 and asDouble take it as 0 or 1.
Currency Value::asCurrency() const {
    return std::visit(Overload{
        [](std::monostate) { return Currency(); },
        [](int32_t i) { return Currency::fromUnits(int64_t(i) * 10000); },
        [](int64_t i) { return Currency::fromWhole(i); },
        [](double d) { return Currency::fromDouble(d); },
        [](Currency c) { return c; },
        [](const std::string& s) { return Currency::parse(s); },
        [](const auto&) -> Currency { badKind("moneda"); }}, v_);
}

std::string Value::asString() const {
    return std::visit(Overload{
        [](std::monostate) { return std::string(); },
        [](bool b) { return std::string(b ? "True" : "False"); },
        [](int32_t i) { return std::to_string(i); },
        [](int64_t i) { return std::to_string(i); },
        [](double d) {
            char buf[32];
            // Fifteen significant digits hide binary noise: 0.1 + 0.2 is written "0.3".
            std::snprintf(buf, sizeof buf, "%.15g", d);
            return std::string(buf);
        },
        [](Currency c) { return c.toString(); },
        [](const std::string& s) { return s; },
        [](const Date& d) { return d.toString(); },
        [](const DateTime& d) { return d.toString(); },
        [](const Bytes& b) { return b.data; },
        [](const DatasetPtr&) -> std::string { badKind("texto"); }}, v_);
}

// Null raises here, unlike in the numeric conversions, since no date stands for it.
DateTime Value::asDateTime() const {
    return std::visit(Overload{
        [](const DateTime& d) { return d; },
        [](const Date& d) { return DateTime::fromDate(d); },
        [](const std::string& s) { return DateTime::parse(s); },
        [](const auto&) -> DateTime { badKind("fecha"); }}, v_);
}

Date Value::asDate() const { return asDateTime().date(); }

bool Value::operator==(const Value& o) const {
    // Two nulls are equal by this line. Nested datasets compare by pointer, not by content.
    if (v_.index() == o.v_.index()) return v_ == o.v_;
    if (isNull() || o.isNull()) return false;
    try {
        auto numeric = [](const Value& v) {
            return v.is<int32_t>() || v.is<int64_t>() || v.is<double>() || v.is<Currency>() || v.is<bool>();
        };
        if (numeric(*this) && numeric(o)) {
            // A double on either side makes the comparison binary. Otherwise Currency holds both
            // sides exactly, so an int32 7 equals an int64 7 and 7.0000 as money.
            if (is<double>() || o.is<double>()) return asDouble() == o.asDouble();
            return asCurrency() == o.asCurrency();
        }
        // A date equals a date and time only at midnight, because fromDate sets the time to zero.
        if ((is<DateTime>() || is<Date>()) && (o.is<DateTime>() || o.is<Date>())) return asDateTime() == o.asDateTime();
        // Mixed kinds compare by text form: the number 5 equals "5" but not "5.0".
        return asString() == o.asString();
    } catch (const Error&) {
        return false;
    }
}

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(std::string_view in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs under two bytes. Three
    // bytes make one 24-bit number cut into four 6-bit digits: "Man" gives "TWFu".
    for (; i + 2 < in.size(); i += 3) {
        uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += kB64[n >> 18]; out += kB64[(n >> 12) & 63]; out += kB64[(n >> 6) & 63]; out += kB64[n & 63];
    }
    // One byte left over needs two digits and two pads, "M" giving "TQ=="; two bytes need three
    // digits and one pad, "Ma" giving "TWE=".
    if (i + 1 == in.size()) {
        uint32_t n = uint8_t(in[i]) << 16;
        out += kB64[n >> 18]; out += kB64[(n >> 12) & 63]; out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += kB64[n >> 18]; out += kB64[(n >> 12) & 63]; out += kB64[(n >> 6) & 63]; out += '=';
    }
    return out;
}

std::string base64Decode(std::string_view in) {
    static int8_t table[256];
    // Initialising a static runs once even with concurrent first calls, so the table is filled
    // before any lookup; -1 marks characters outside the alphabet.
    static bool ready = [] {
        for (auto& t : table) t = -1;
        for (int i = 0; i < 64; ++i) table[uint8_t(kB64[i])] = int8_t(i);
        return true;
    }();
    (void)ready;
    std::string out;
    out.reserve(in.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0, pad = 0;
    for (char c : in) {
        if (c == '=') { ++pad; continue; }
        if (c == '\r' || c == '\n' || c == ' ') continue;
        int8_t v = table[uint8_t(c)];
        // Data after a pad is refused, while line breaks and spaces are skipped anywhere.
        if (v < 0 || pad) throw Error("Base64 no válido");
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        // At most 6 bits wait between characters, so old bits may fall off the top of acc
        // unharmed. In "TWFu", T and W make 12 bits; the upper 8 are 0x4D, "M", and 4 remain for
        // the next byte.
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace zf
