// The value kinds a remote method may take and return, read from and written to the wire.
#pragma once
#include <cstdint>
#include <string>
#include <type_traits>

#include "core/dataset.h"
#include "core/value.h"
#include "core/wire.h"

namespace zf::rpc {

// Kind<T>::remotable is true only for the kinds the wire carries; a method with any
// other parameter or result type is left unpublished and serves in-process callers.
template <class T> struct Kind { static constexpr bool remotable = false; };

[[noreturn]] void wrongKind(const char* want);

template <> struct Kind<int32_t> {
    static constexpr bool remotable = true;
    static int32_t read(const Json& j);
    static void write(JsonWriter& w, int32_t v) { w.integer(v); }
};
template <> struct Kind<int64_t> {
    static constexpr bool remotable = true;
    static int64_t read(const Json& j);
    static void write(JsonWriter& w, int64_t v) { w.integer(v); }
};
template <> struct Kind<bool> {
    static constexpr bool remotable = true;
    static bool read(const Json& j);
    static void write(JsonWriter& w, bool v) { w.boolean(v); }
};
template <> struct Kind<std::string> {
    static constexpr bool remotable = true;
    static std::string read(const Json& j);
    static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};
template <> struct Kind<double> {
    static constexpr bool remotable = true;
    static double read(const Json& j);
    static void write(JsonWriter& w, double v) { w.number(v); }
};
template <> struct Kind<Currency> {
    static constexpr bool remotable = true;
    static Currency read(const Json& j);
    static void write(JsonWriter& w, const Currency& v) { w.rawNumber(v.toString()); }
};
template <> struct Kind<DateTime> {
    static constexpr bool remotable = true;
    static DateTime read(const Json& j);
    static void write(JsonWriter& w, const DateTime& v) { w.string(v.toString()); }
};
template <> struct Kind<Value> {  // an OLE variant: any scalar or null
    static constexpr bool remotable = true;
    static Value read(const Json& j);
    static void write(JsonWriter& w, const Value& v) { writeValue(w, v); }
};
template <> struct Kind<Dataset> {
    static constexpr bool remotable = true;
    static Dataset read(const Json& j);
    static void write(JsonWriter& w, const Dataset& v) { if (v) writeDataset(w, *v); else w.null(); }
};
template <> struct Kind<TablePtr> {
    static constexpr bool remotable = true;
    static TablePtr read(const Json& j);
    static void write(JsonWriter& w, const TablePtr& v) { if (v) writeDataset(w, *v); else w.null(); }
};
template <> struct Kind<Bytes> {  // a stream
    static constexpr bool remotable = true;
    static Bytes read(const Json& j);
    static void write(JsonWriter& w, const Bytes& v) { w.string(base64Encode(v.data)); }
};
template <> struct Kind<Json> {  // any other object
    static constexpr bool remotable = true;
    static Json read(const Json& j) { return j; }
    static void write(JsonWriter& w, const Json& v) { w.raw(v.dump(-1, ' ', false, Json::error_handler_t::replace)); }
};

}  // namespace zf::rpc
