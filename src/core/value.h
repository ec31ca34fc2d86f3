// Scalar values as they travel between the client, the modules and the database.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace zf {

// Money with four exact decimals, as the wire and numeric columns carry it.
class Currency {
public:
    Currency() = default;
    static Currency fromUnits(int64_t units) { Currency c; c.units_ = units; return c; }
    static Currency fromDouble(double d);      // halves away from zero
    static Currency fromDoubleEven(double d);  // halves to the even neighbour
    static Currency parse(std::string_view text);  // "12.3456", "-1", "1e2"; refuses what does not fit
    static Currency fromWhole(int64_t whole);      // refuses what does not fit
    // The largest whole amount: int64 units of 1/10,000.
    static constexpr int64_t kMaxWhole = INT64_MAX / 10000;
    int64_t units() const { return units_; }        // value times 10,000
    double toDouble() const { return static_cast<double>(units_) / 10000.0; }
    std::string toString() const;                   // shortest exact decimal form
    std::string toFixed() const;                    // always four decimals: "17.2910"
    std::string toCents() const;                    // two decimals, halves away from zero: "17.29"
    // Exact products and quotients rounded to four decimals, halves to the even neighbour; a zero
    // divisor raises.
    static Currency multiplyEven(Currency a, Currency b);
    static Currency divideEven(Currency a, Currency b);
    auto operator<=>(const Currency&) const = default;
private:
    int64_t units_ = 0;
};

// A calendar date without time of day.
struct Date {
    int year = 1899, month = 12, day = 30;
    static Date parse(std::string_view text);  // "YYYY-MM-DD"
    std::string toString() const;
    char* format(char* out) const;  // toString's bytes at out (room for 16); returns their end
    auto operator<=>(const Date&) const = default;
};

// A local date and time to the microsecond, without time zone.
struct DateTime {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, micro = 0;
    static DateTime parse(std::string_view text);  // ISO 8601: "YYYY-MM-DD[ T]hh:mm[:ss[.ffffff]]"
    static DateTime now();
    static DateTime fromDate(const Date& d) { return {d.year, d.month, d.day, 0, 0, 0, 0}; }
    Date date() const { return {year, month, day}; }
    std::string toString() const;  // "YYYY-MM-DDThh:mm:ss[.ffffff]"
    char* format(char* out) const;  // toString's bytes at out (room for 40); returns their end
    auto operator<=>(const DateTime&) const = default;
};

struct Bytes {
    std::string data;  // raw octets
    bool operator==(const Bytes&) const = default;
};

class DataSource;
using DatasetPtr = std::shared_ptr<const DataSource>;

// A scalar or null; a dataset only as a nested detail inside a master row.
class Value {
public:
    using Storage = std::variant<std::monostate, bool, int32_t, int64_t, double, Currency, std::string,
                                 Date, DateTime, Bytes, DatasetPtr>;
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : v_(v) {}
    Value(int32_t v) : v_(v) {}
    Value(int64_t v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(Currency v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(Date v) : v_(v) {}
    Value(DateTime v) : v_(v) {}
    Value(Bytes v) : v_(std::move(v)) {}
    Value(DatasetPtr v) : v_(std::move(v)) {}
    template <class T>
    Value(const std::optional<T>& o) { if (o) *this = Value(*o); }

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    template <class T> bool is() const { return std::holds_alternative<T>(v_); }
    template <class T> const T& get() const { return std::get<T>(v_); }
    const Storage& storage() const { return v_; }

    // Conversions a method expects of a value; a value that cannot convert raises.
    bool asBool() const;
    int32_t asInt() const;
    int64_t asInt64() const;
    double asDouble() const;
    Currency asCurrency() const;
    std::string asString() const;  // text form; null is ""
    DateTime asDateTime() const;
    Date asDate() const;

    bool operator==(const Value& o) const;
private:
    Storage v_;
};

std::string base64Encode(std::string_view raw);
std::string base64Decode(std::string_view text);  // raises on bad input

}  // namespace zf
