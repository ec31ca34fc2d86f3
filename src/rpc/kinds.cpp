/*
 * Reads the wire's JSON values into the C++ types that remote methods take, one Kind<T>::read per
 * type. Null stands for a value left out and gives the type's empty value: zero, false, blank text
 * or a table without columns. A value of another JSON type is mostly refused through wrongKind,
 * which throws Error with a text quoting what arrived. Both integer kinds share readInteger, and
 * the narrower one adds its own range test.
 */
#include "rpc/kinds.h"

#include <cmath>

#include "core/text.h"
#include "rpc/kindrefusal.h"

namespace zf::rpc {

void wrongKind(const char* want) { throw Error(std::string("se esperaba un valor de tipo ") + want); }

std::string wrongKindText(const char* want, const Json& got) {
    const char* kind = got.is_string()    ? "un texto"
                       : got.is_number()  ? "un número"
                       : got.is_boolean() ? "un valor lógico"
                       : got.is_array()   ? "una lista"
                       : got.is_object()  ? "un objeto"
                                          : "null";
    std::string text = std::string("se esperaba un valor de tipo ") + want + " y llegó " + kind;
    // Text with broken UTF-8 would make a strict dump throw its own exception; replacing the bad
    // bytes lets the refusal itself reach the caller. A null has nothing worth quoting beyond its
    // kind.
    if (!got.is_null()) text += ": " + excerpt(got.dump(-1, ' ', false, Json::error_handler_t::replace));
    return text;
}

void wrongKind(const char* want, const Json& got) { throw Error(wrongKindText(want, got)); }

namespace {
int64_t readInteger(const Json& j, const char* want) {
    if (j.is_null()) return 0;
    if (j.is_number_integer()) return j.get<int64_t>();
    if (j.is_number_unsigned()) {
        if (j.get<uint64_t>() > uint64_t(INT64_MAX)) wrongKind(want, j);
        return int64_t(j.get<uint64_t>());
    }
    if (j.is_number_float()) {
        double d = j.get<double>();
        // A whole number written as a float is accepted: 7.0 reads as 7, while 7.5 is refused. The
        // bound stays below 2^63 (about 9.22e18), past which the cast would be undefined.
        if (d == std::floor(d) && std::fabs(d) < 9.0e18) return int64_t(d);
    }
    wrongKind(want, j);
}
}  // namespace

int32_t Kind<int32_t>::read(const Json& j) {
    int64_t v = readInteger(j, "Integer");
    // 3000000000 fits in 64 bits but not in 32, so it is refused here instead of being cut by the
    // cast.
    if (v < INT32_MIN || v > INT32_MAX) wrongKind("Integer", j);
    return int32_t(v);
}
int64_t Kind<int64_t>::read(const Json& j) { return readInteger(j, "Int64"); }

bool Kind<bool>::read(const Json& j) {
    if (j.is_null()) return false;
    if (!j.is_boolean()) wrongKind("Boolean", j);
    return j.get<bool>();
}

std::string Kind<std::string>::read(const Json& j) {
    if (j.is_null()) return {};
    if (!j.is_string()) wrongKind("String", j);
    return j.get<std::string>();
}

double Kind<double>::read(const Json& j) {
    if (j.is_null()) return 0.0;
    if (j.is_string()) return valueFromJson(j).asDouble();  // a long decimal kept as text
    if (!j.is_number()) wrongKind("Double", j);
    return j.get<double>();
}

Currency Kind<Currency>::read(const Json& j) {
    if (j.is_null()) return {};
    // Must come before the is_number_integer test, which in nlohmann's Json is also true of
    // unsigned numbers. The limit is compared while still unsigned, because a value above
    // INT64_MAX would turn negative in the cast.
    if (j.is_number_unsigned()) {
        if (j.get<uint64_t>() > uint64_t(Currency::kMaxWhole)) throw Error("Importe fuera de rango: " + j.dump());
        return Currency::fromWhole(int64_t(j.get<uint64_t>()));
    }
    if (j.is_number_integer()) return Currency::fromWhole(j.get<int64_t>());
    if (j.is_number_float()) return Currency::fromDouble(j.get<double>());
    if (j.is_string()) return Currency::parse(j.get<std::string>());
    wrongKind("Currency", j);
}

DateTime Kind<DateTime>::read(const Json& j) {
    if (j.is_null()) return {};
    if (!j.is_string()) wrongKind("DateTime", j);
    return DateTime::parse(j.get<std::string>());
}

Value Kind<Value>::read(const Json& j) {
    // Null needs no case of its own here: it goes to valueFromJson along with the scalars.
    if (j.is_object() || j.is_array()) wrongKind("OleVariant", j);
    return valueFromJson(j);
}

// A dataset the client leaves out (null) arrives as a table without fields or rows, so no method
// ever reads through a null pointer.
Dataset Kind<Dataset>::read(const Json& j) {
    if (j.is_null()) return std::make_shared<Table>(std::vector<Column>{});
    if (!j.is_object()) wrongKind("DataSet", j);
    return readDataset(j);
}

TablePtr Kind<TablePtr>::read(const Json& j) {
    if (j.is_null()) return std::make_shared<Table>(std::vector<Column>{});
    if (!j.is_object()) wrongKind("DataSet", j);
    return readDataset(j);
}

// A stream travels as base64 text, the form Kind<Bytes>::write gives it.
Bytes Kind<Bytes>::read(const Json& j) {
    if (j.is_null()) return {};
    if (!j.is_string()) wrongKind("Stream", j);
    return Bytes{base64Decode(j.get<std::string>())};
}

}  // namespace zf::rpc
