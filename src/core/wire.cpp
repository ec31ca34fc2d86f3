#include "core/wire.h"

#include <cmath>
#include <cstdio>

namespace zf {

namespace {
template <class... F> struct Overload : F... { using F::operator()...; };
template <class... F> Overload(F...) -> Overload<F...>;

bool isDecimalText(std::string_view s) {
    if (s.empty()) return false;
    size_t i = (s[0] == '-') ? 1 : 0;
    bool digits = false, dot = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') digits = true;
        else if (s[i] == '.' && !dot) dot = true;
        else if ((s[i] == 'e' || s[i] == 'E') && digits) { dot = true; if (i + 1 < s.size() && (s[i+1] == '-' || s[i+1] == '+')) ++i; }
        else return false;
    }
    return digits;
}
// Builds the document as the library does, but keeps long decimals as text so none is rounded.
class ExactDomParser : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    explicit ExactDomParser(Json& j) : Base(j, true) {}
    bool number_float(double val, const std::string& raw) {
        size_t digits = 0;
        bool leading = true;
        for (char c : raw) {
            if (c == 'e' || c == 'E') break;
            if (c >= '1' && c <= '9') leading = false;
            if (c >= '0' && c <= '9' && !leading) ++digits;
        }
        if (digits > 15) return Base::string(const_cast<std::string&>(raw));
        return Base::number_float(val, raw);
    }
};

}  // namespace

Json parseJson(std::string_view text) {
    Json j;
    ExactDomParser sax(j);
    if (!Json::sax_parse(text, &sax)) throw Error("JSON no válido");
    if (sax.is_errored()) throw Error("JSON no válido");
    return j;
}

void writeValue(JsonWriter& w, const Value& v) {
    std::visit(Overload{
        [&](std::monostate) { w.null(); },
        [&](bool b) { w.boolean(b); },
        [&](int32_t i) { w.integer(i); },
        [&](int64_t i) { w.integer(i); },
        [&](double d) { w.number(d); },
        [&](Currency c) { w.rawNumber(c.toString()); },
        [&](const std::string& s) { w.string(s); },
        [&](const Date& d) { w.string(d.toString()); },
        [&](const DateTime& d) { w.string(d.toString()); },
        [&](const Bytes& b) { w.string(base64Encode(b.data)); },
        [&](const DatasetPtr& d) { if (d) writeDataset(w, *d); else w.null(); }}, v.storage());
}

void writeCell(JsonWriter& w, const Column& c, const Value& v) {
    if (v.isNull()) { w.null(); return; }
    switch (c.kind) {
        case FieldKind::Boolean: w.boolean(v.asBool()); return;
        case FieldKind::SmallInt:
        case FieldKind::Integer:
        case FieldKind::LargeInt: w.integer(v.asInt64()); return;
        case FieldKind::Float: w.number(v.asDouble()); return;
        case FieldKind::BCD:
        case FieldKind::FMTBCD:
        case FieldKind::Currency:
            if (v.is<std::string>() && isDecimalText(v.get<std::string>())) w.rawNumber(v.get<std::string>());
            else if (v.is<double>()) w.number(v.get<double>());
            else w.rawNumber(v.asCurrency().toString());
            return;
        case FieldKind::Date:
            if (v.is<std::string>()) w.string(v.get<std::string>()); else w.string(v.asDate().toString());
            return;
        case FieldKind::DateTime:
        case FieldKind::TimeStamp:
            if (v.is<std::string>()) w.string(v.get<std::string>()); else w.string(v.asDateTime().toString());
            return;
        case FieldKind::Blob:
            w.string(base64Encode(v.is<Bytes>() ? v.get<Bytes>().data : v.asString()));
            return;
        default: writeValue(w, v); return;
    }
}

void writeDataset(JsonWriter& w, const DataSource& ds) {
    w.beginObject();
    w.key("table");
    w.beginArray();
    for (size_t c = 0; c < ds.columnCount(); ++c) {
        const Column& col = ds.column(c);
        w.beginArray();
        w.string(col.name);
        w.string(fieldKindCode(col.kind));
        w.integer(col.size);
        w.integer(col.precision);
        w.integer(col.scale);
        w.endArray();
    }
    w.endArray();
    const size_t rows = ds.rowCount();
    for (size_t c = 0; c < ds.columnCount(); ++c) {
        const Column& col = ds.column(c);
        w.key(col.name);
        w.beginArray();
        for (size_t r = 0; r < rows; ++r) writeCell(w, col, ds.cell(r, c));
        w.endArray();
    }
    w.endObject();
}

Value valueFromJson(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null: return {};
        case Json::value_t::boolean: return j.get<bool>();
        case Json::value_t::number_integer: {
            int64_t v = j.get<int64_t>();
            if (v >= INT32_MIN && v <= INT32_MAX) return int32_t(v);
            return v;
        }
        case Json::value_t::number_unsigned: {
            uint64_t v = j.get<uint64_t>();
            if (v <= uint64_t(INT32_MAX)) return int32_t(v);
            if (v > uint64_t(INT64_MAX)) throw Error("Entero fuera de rango");
            return int64_t(v);
        }
        case Json::value_t::number_float: return j.get<double>();
        case Json::value_t::string: return j.get<std::string>();
        case Json::value_t::object:
            if (j.contains("table")) return DatasetPtr(readDataset(j));
            [[fallthrough]];
        default: throw Error("Valor no válido: " + j.dump());
    }
}

Value readCell(const Column& c, const Json& j) {
    if (j.is_null()) return {};
    switch (c.kind) {
        case FieldKind::Boolean:
            if (j.is_boolean()) return j.get<bool>();
            return valueFromJson(j).asBool();
        case FieldKind::SmallInt:
        case FieldKind::Integer: return valueFromJson(j).asInt();
        case FieldKind::LargeInt: return valueFromJson(j).asInt64();
        case FieldKind::Float: return valueFromJson(j).asDouble();
        case FieldKind::BCD:
        case FieldKind::FMTBCD:
        case FieldKind::Currency: {
            if (j.is_string()) {
                std::string s = j.get<std::string>();
                if (!isDecimalText(s)) throw Error("Importe no válido en el campo " + c.name + ": " + s);
                return s;
            }
            if (j.is_number_integer() || j.is_number_unsigned()) return std::to_string(j.get<int64_t>());
            if (j.is_number_float()) {
                double d = j.get<double>();
                char buf[64];
                if (c.scale > 0 && c.scale <= 18) std::snprintf(buf, sizeof buf, "%.*f", c.scale, d);
                else std::snprintf(buf, sizeof buf, "%.15g", d);
                return std::string(buf);
            }
            throw Error("Importe no válido en el campo " + c.name);
        }
        case FieldKind::Date: return Date::parse(j.get<std::string>());
        case FieldKind::DateTime:
        case FieldKind::TimeStamp: return DateTime::parse(j.get<std::string>());
        case FieldKind::Blob: return Bytes{base64Decode(j.get<std::string>())};
        case FieldKind::DataSet: return DatasetPtr(readDataset(j));
        default:
            if (!j.is_string()) return valueFromJson(j).asString();
            return j.get<std::string>();
    }
}

TablePtr readDataset(const Json& j) {
    if (!j.is_object() || !j.contains("table") || !j["table"].is_array())
        throw Error("El conjunto de datos no tiene la forma esperada");
    std::vector<Column> cols;
    for (const auto& d : j["table"]) {
        if (!d.is_array() || d.empty() || !d[0].is_string()) throw Error("Definición de campo no válida");
        Column c;
        c.name = d[0].get<std::string>();
        c.kind = d.size() > 1 ? fieldKindFromCode(d[1].get<std::string>()) : FieldKind::String;
        c.size = d.size() > 2 ? d[2].get<int>() : 0;
        c.precision = d.size() > 3 ? d[3].get<int>() : 0;
        c.scale = d.size() > 4 ? d[4].get<int>() : 0;
        cols.push_back(std::move(c));
    }
    size_t rows = 0;
    bool first = true;
    for (const auto& c : cols) {
        auto it = j.find(c.name);
        size_t n = (it == j.end()) ? 0 : it->size();
        if (it != j.end() && !it->is_array()) throw Error("Los valores del campo " + c.name + " no son una lista");
        if (first) rows = n;
        else if (n != rows) throw Error("El campo " + c.name + " no tiene el número de renglones de la tabla");
        first = false;
    }
    auto t = std::make_shared<Table>(cols);
    for (size_t r = 0; r < rows; ++r) {
        std::vector<Value> row;
        row.reserve(cols.size());
        for (const auto& c : cols) row.push_back(readCell(c, j[c.name][r]));
        t->appendRow(std::move(row));
    }
    return t;
}

std::string tableToStream(const DataSource& ds) {
    JsonWriter w;
    writeDataset(w, ds);
    return w.take();
}

TablePtr tableFromStream(std::string_view bytes) {
    Json j;
    try {
        j = parseJson(bytes);
    } catch (const std::exception&) {
        throw Error("El flujo no contiene una tabla en memoria válida");
    }
    return readDataset(j);
}

}  // namespace zf
