#include "rpc/kinds.h"

#include <cmath>

namespace zf::rpc {

void wrongKind(const char* want) { throw Error(std::string("se esperaba un valor de tipo ") + want); }

namespace {
int64_t readInteger(const Json& j, const char* want) {
    if (j.is_null()) return 0;
    if (j.is_number_integer()) return j.get<int64_t>();
    if (j.is_number_unsigned()) {
        if (j.get<uint64_t>() > uint64_t(INT64_MAX)) wrongKind(want);
        return int64_t(j.get<uint64_t>());
    }
    if (j.is_number_float()) {
        double d = j.get<double>();
        if (d == std::floor(d) && std::fabs(d) < 9.0e18) return int64_t(d);
    }
    wrongKind(want);
}
}  // namespace

int32_t Kind<int32_t>::read(const Json& j) {
    int64_t v = readInteger(j, "Integer");
    if (v < INT32_MIN || v > INT32_MAX) wrongKind("Integer");
    return int32_t(v);
}
int64_t Kind<int64_t>::read(const Json& j) { return readInteger(j, "Int64"); }

bool Kind<bool>::read(const Json& j) {
    if (j.is_null()) return false;
    if (!j.is_boolean()) wrongKind("Boolean");
    return j.get<bool>();
}

std::string Kind<std::string>::read(const Json& j) {
    if (j.is_null()) return {};
    if (!j.is_string()) wrongKind("String");
    return j.get<std::string>();
}

double Kind<double>::read(const Json& j) {
    if (j.is_null()) return 0.0;
    if (j.is_string()) return valueFromJson(j).asDouble();  // a long decimal kept as text
    if (!j.is_number()) wrongKind("Double");
    return j.get<double>();
}

Currency Kind<Currency>::read(const Json& j) {
    if (j.is_null()) return {};
    if (j.is_number_unsigned()) {
        if (j.get<uint64_t>() > uint64_t(Currency::kMaxWhole)) throw Error("Importe fuera de rango: " + j.dump());
        return Currency::fromWhole(int64_t(j.get<uint64_t>()));
    }
    if (j.is_number_integer()) return Currency::fromWhole(j.get<int64_t>());
    if (j.is_number_float()) return Currency::fromDouble(j.get<double>());
    if (j.is_string()) return Currency::parse(j.get<std::string>());
    wrongKind("Currency");
}

DateTime Kind<DateTime>::read(const Json& j) {
    if (j.is_null()) return {};
    if (!j.is_string()) wrongKind("DateTime");
    return DateTime::parse(j.get<std::string>());
}

Value Kind<Value>::read(const Json& j) {
    if (j.is_object() || j.is_array()) wrongKind("OleVariant");
    return valueFromJson(j);
}

// A dataset the client leaves out (null) arrives as a table without fields or rows, so no method
// ever reads through a null pointer.
Dataset Kind<Dataset>::read(const Json& j) {
    if (j.is_null()) return std::make_shared<Table>(std::vector<Column>{});
    if (!j.is_object()) wrongKind("DataSet");
    return readDataset(j);
}

TablePtr Kind<TablePtr>::read(const Json& j) {
    if (j.is_null()) return std::make_shared<Table>(std::vector<Column>{});
    if (!j.is_object()) wrongKind("DataSet");
    return readDataset(j);
}

Bytes Kind<Bytes>::read(const Json& j) {
    if (j.is_null()) return {};
    if (!j.is_string()) wrongKind("Stream");
    return Bytes{base64Decode(j.get<std::string>())};
}

}  // namespace zf::rpc
