/*
 * Turns JSON text into documents, values and in-memory tables, and writes values and datasets back
 * out as JSON. Incoming text passes through an event-driven reader that builds a tree and notes
 * the request's id; a second pass then reads datasets from that tree, taking their cells by the
 * kind of their column. Outgoing datasets enter at writeDataset, which may leave out rows under a
 * filter before the field definitions and then the columns are emitted. Both directions recurse,
 * because a cell may itself hold a dataset. The filter and its nesting depth are thread-local, so
 * a filter scope and the writing it governs must share a thread.
 */
#include "core/wire.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/json_tree.h"
#include "core/replyfilter.h"
#include "core/text.h"

namespace zf {

namespace {
// Merges several lambdas into one callable, so that std::visit picks the handler by the type a
// variant holds.
template <class... F> struct Overload : F... { using F::operator()...; };
template <class... F> Overload(F...) -> Overload<F...>;

}  // namespace

bool isDecimalText(std::string_view s) {
    if (s.empty()) return false;
    size_t i = (s[0] == '-') ? 1 : 0;
    // The exponent branch sets dot as well, so no point is taken after an exponent: "1.5e-3"
    // passes and "1e2.5" is refused. Without a digit, as in "-" or ".", the result is false.
    bool digits = false, dot = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') digits = true;
        else if (s[i] == '.' && !dot) dot = true;
        else if ((s[i] == 'e' || s[i] == 'E') && digits) { dot = true; if (i + 1 < s.size() && (s[i+1] == '-' || s[i+1] == '+')) ++i; }
        else return false;
    }
    return digits;
}
namespace {

// Counts digits from the first nonzero one up to the exponent, trailing zeros included:
// "0.00120e5" gives 3.
size_t significantDigits(const std::string& raw) {
    size_t digits = 0;
    bool leading = true;
    for (char c : raw) {
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') leading = false;
        if (c >= '0' && c <= '9' && !leading) ++digits;
    }
    return digits;
}

// Builds the document with an explicit stack, so no depth costs native stack; refuses what
// kMaxJsonDepth and the NUL rule forbid as soon as it is read, and notes the top-level "id".
class Reader final : public nlohmann::json_sax<Json> {
public:
    Reader(std::string_view text, Json& root) : text_(text), tree_(root) {}

    // idValue always returns true, so the && only makes sure the id is noted before the value goes
    // into the tree.
    bool null() override { return idValue("null") && put(Json(nullptr)); }
    // A boolean id raises the refused flag but does not stop the parse; the caller learns of it
    // from RequestLine.
    bool boolean(bool v) override { return idRefused() && put(Json(v)); }
    bool number_integer(number_integer_t v) override { return idValue(std::to_string(v)) && put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return idValue(std::to_string(v)) && put(Json(v)); }
    bool number_float(number_float_t v, const string_t& raw) override {
        if (!idValue(raw)) return false;
        // Kept as text so that no decimal is rounded.
        return significantDigits(raw) > 15 ? put(Json(raw)) : put(Json(v));
    }
    bool string(string_t& v) override {
        if (!textOk(v)) return false;
        // The id is written back through JsonWriter so that idText_ holds valid JSON, quotes and
        // escapes included. This must come before the move below, which empties v.
        if (nextIsId_) {
            JsonWriter w;
            w.string(v);
            idValue(w.take());
        }
        return put(Json(std::move(v)));
    }
    bool binary(binary_t&) override { return fail("datos binarios no admitidos"); }
    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (!textOk(k)) return false;
        // Depth 1 means directly inside the outermost container, so the id in {"params":{"id":3}}
        // is not taken for the request's own. The flag lasts until the next value, which clears
        // it.
        nextIsId_ = tree_.depth() == 1 && k == "id";
        tree_.key(std::move(k));
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        std::string what = ex.what();
        std::string where = " en el byte " + std::to_string(position) + ", cerca de «" + near(position) + "»";
        // The parser's kinds of failure are told apart by the wording of its message, so a change
        // in the library's texts would turn these cases into the general one below.
        if (what.find("UTF-8") != std::string::npos)
            return fail("Mensaje JSON no válido: el texto no es UTF-8 válido" + where);
        // A raw NUL byte is reported by the parser itself, while an escaped one decodes normally
        // and is caught by textOk. Both end in the same message.
        if (what.find("U+0000") != std::string::npos) return fail(kNul);
        return fail("Mensaje JSON no válido" + where);
    }

    const std::string& error() const { return error_; }
    const std::string& idText() const { return idText_; }
    bool idWasRefused() const { return idRefused_; }

private:
    static constexpr const char* kNul = "El mensaje contiene el carácter nulo (U+0000), que ningún texto admite";

    bool fail(std::string msg) {
        // The first refusal wins, so a later failure cannot hide the cause. Returning false is
        // what tells the parser to stop.
        if (error_.empty()) error_ = std::move(msg);
        return false;
    }
    bool textOk(const std::string& s) {
        return s.find('\0') == std::string::npos || fail(kNul);
    }
    std::string near(size_t position) const {
        // Starts up to 24 bytes before the error, then steps back over UTF-8 continuation bytes
        // (10xxxxxx) so that the excerpt does not open in the middle of a character. Position 100
        // starts at 76, or slightly earlier.
        size_t from = position > 24 ? position - 24 : 0;
        from = std::min(from, text_.size());
        while (from > 0 && from < text_.size() && (static_cast<unsigned char>(text_[from]) & 0xC0) == 0x80) --from;
        return excerpt(text_.substr(from), 40);
    }
    // The value that follows the top-level key "id": its text as sent.
    bool idValue(std::string text) {
        if (nextIsId_) {
            idText_ = std::move(text);
            nextIsId_ = false;
        }
        return true;
    }
    bool idRefused() {
        if (nextIsId_) {
            idRefused_ = true;
            nextIsId_ = false;
        }
        return true;
    }
    bool put(Json v) { return tree_.put(std::move(v)) != nullptr; }
    bool open(Json::value_t kind) {
        // An object or array as the id is refused like a boolean one. Clearing the flag here also
        // keeps the container's first inner value from being taken for the id.
        idRefused();
        // Checked before opening: with 64 containers open, the 65th is refused.
        if (tree_.depth() >= kMaxJsonDepth)
            return fail("El mensaje excede el anidamiento máximo de " + std::to_string(kMaxJsonDepth) + " niveles");
        return tree_.open(kind);
    }
    bool close() { return tree_.close(); }

    std::string_view text_;
    JsonTree tree_;
    bool nextIsId_ = false;
    // Starts as the JSON text null, so a line that fails before its id is reached still has
    // something to echo.
    std::string idText_ = "null";
    bool idRefused_ = false;
    std::string error_;
};

}  // namespace

RequestLine readRequestLine(std::string_view line) {
    RequestLine out;
    Reader r(line, out.body);
    bool ok = false;
    try {
        // The last two arguments demand that the whole line be one document, with nothing after
        // it, and refuse comments.
        ok = Json::sax_parse(line, &r, Json::input_format_t::json, true, false);
    } catch (const std::exception&) {
        throw ReadError("Mensaje JSON no válido", "null");
    }
    // The id goes along if it was read before the failure: {"id":7,"x": fails with idText "7",
    // while an id placed after the bad spot leaves "null".
    if (!ok) throw ReadError(r.error().empty() ? std::string("Mensaje JSON no válido") : r.error(), r.idText());
    out.idText = r.idText();
    out.idRefused = r.idWasRefused();
    return out;
}

Json parseJson(std::string_view text) { return std::move(readRequestLine(text).body); }

// Writes by the type the value holds, with no column to consult. A nested dataset goes back
// through writeDataset, so a filter set on this writer reaches its rows too.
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

// The column's kind, not the type the value holds, decides the JSON form; null is settled first
// for every kind.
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
            // Decimals that readCell kept as text go out digit for digit, without passing through
            // a double. The isDecimalText test matters because rawNumber output is not quoted.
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

// The general form, fetching cells one at a time through cell(); it also serves KeptRows, which
// does not override it.
void DataSource::writeColumn(JsonWriter& w, size_t col) const {
    const Column& c = column(col);
    for (size_t r = 0, rows = rowCount(); r < rows; ++r) writeCell(w, c, cell(r, col));
}

// Walks the stored rows directly instead of calling cell() for each value; at() throws if a row is
// shorter than the column index.
void Table::writeColumn(JsonWriter& w, size_t col) const {
    const Column& c = column(col);
    for (const std::vector<Value>& row : rows_) writeCell(w, c, row.at(col));
}

namespace {

// The filter is tied to one writer's address, so another JsonWriter used on the same thread
// meanwhile does not pick it up.
thread_local const JsonWriter* tFilteredWriter = nullptr;
thread_local RowFilter* tRowFilter = nullptr;
// Counts the filtered datasets now being written on this thread: 0 outside any, 1 while the cells
// of the outermost are written.
thread_local size_t tDatasetDepth = 0;

// The rows of a dataset a filter keeps, read through the source's cells.
class KeptRows final : public DataSource {
public:
    // Keeps a reference to the source, so it must not outlive it. rows holds source row numbers:
    // with {2, 5}, row 1 here is row 5 there.
    KeptRows(const DataSource& ds, std::vector<size_t> rows) : ds_(ds), rows_(std::move(rows)) {}
    size_t columnCount() const override { return ds_.columnCount(); }
    const Column& column(size_t i) const override { return ds_.column(i); }
    size_t rowCount() const override { return rows_.size(); }
    Value cell(size_t row, size_t col) const override { return ds_.cell(rows_.at(row), col); }

private:
    const DataSource& ds_;
    std::vector<size_t> rows_;
};

void writeDatasetAsIs(JsonWriter& w, const DataSource& ds);

// The destructor lowers the count even when writing throws, so a failed dataset does not shift the
// depth of the next one.
struct DepthScope {
    DepthScope() { ++tDatasetDepth; }
    ~DepthScope() { --tDatasetDepth; }
};

}  // namespace

// Saves the filter in force so that scopes can nest; they must end in reverse order and on the
// thread that began them. The writer and filter are held by pointer and must outlive the scope.
RowFilterScope::RowFilterScope(const JsonWriter& writer, RowFilter& filter)
    : writer_(&writer), filter_(&filter), previousWriter_(tFilteredWriter), previousFilter_(tRowFilter) {
    tFilteredWriter = writer_;
    tRowFilter = filter_;
}

RowFilterScope::~RowFilterScope() {
    tFilteredWriter = previousWriter_;
    tRowFilter = previousFilter_;
}

RowFilter* rowFilterFor(const JsonWriter& writer) { return tFilteredWriter == &writer ? tRowFilter : nullptr; }

void writeDataset(JsonWriter& w, const DataSource& ds) {
    RowFilter* f = rowFilterFor(w);
    if (!f) return writeDatasetAsIs(w, ds);
    // Read before DepthScope raises it, so the outermost dataset reports depth 0 and one inside
    // its cells reports 1.
    const size_t depth = tDatasetDepth;
    DepthScope deeper;
    int col = ds.findColumn("empresa_id");
    if (col < 0) {
        // With no company column there is nothing to judge rows by, so the filter is told the
        // depth, and if that call returns the dataset is written whole.
        f->withoutCompany(depth);
        return writeDatasetAsIs(w, ds);
    }
    // The rows are chosen before any output because the form is column by column: every column
    // must leave out the same rows or the arrays would no longer line up.
    std::vector<size_t> kept;
    const size_t n = ds.rowCount();
    kept.reserve(n);
    for (size_t r = 0; r < n; ++r)
        if (f->keep(ds.cell(r, size_t(col)))) kept.push_back(r);
    // When nothing was dropped, including when there are no rows, the source is written directly
    // and keeps its own writeColumn.
    if (kept.size() == n) return writeDatasetAsIs(w, ds);
    // The source is asked here because the check in writeDatasetAsIs is made on the wrapper.
    ds.checkWritable();
    writeDatasetAsIs(w, KeptRows(ds, std::move(kept)));
}

namespace {

void writeDatasetAsIs(JsonWriter& w, const DataSource& ds) {
    // Comes before the first output, so a dataset that refuses by throwing leaves no half-written
    // object in the writer.
    ds.checkWritable();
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
    // Same column order as the definitions above. A dataset without rows still gets an empty array
    // per column.
    for (size_t c = 0; c < ds.columnCount(); ++c) {
        const Column& col = ds.column(c);
        w.key(col.name);
        w.beginArray();
        ds.writeColumn(w, c);
        w.endArray();
    }
    w.endObject();
}

}  // namespace

Value valueFromJson(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null: return {};
        case Json::value_t::boolean: return j.get<bool>();
        case Json::value_t::number_integer: {
            int64_t v = j.get<int64_t>();
            // The narrowest fitting type is chosen: 2147483647 becomes an int32_t and 2147483648
            // stays an int64_t.
            if (v >= INT32_MIN && v <= INT32_MAX) return int32_t(v);
            return v;
        }
        // The parser gives non-negative integers this type, so ordinary positive numbers come
        // through here. The upper bound is tested before the cast, which would otherwise turn a
        // value above INT64_MAX negative.
        case Json::value_t::number_unsigned: {
            uint64_t v = j.get<uint64_t>();
            if (v <= uint64_t(INT32_MAX)) return int32_t(v);
            if (v > uint64_t(INT64_MAX)) throw Error("Entero fuera de rango");
            return int64_t(v);
        }
        case Json::value_t::number_float: return j.get<double>();
        case Json::value_t::string: return j.get<std::string>();
        case Json::value_t::object:
            // Only an object with a "table" key can be a value; other objects fall through to the
            // refusal, as arrays do.
            if (j.contains("table")) return DatasetPtr(readDataset(j));
            [[fallthrough]];
        default: throw Error("Valor no válido: " + excerpt(j.dump(-1, ' ', false, Json::error_handler_t::replace)));
    }
}

namespace {
// Declared ahead because the two call each other: a dataset reads its cells, and a DataSet cell
// reads a dataset one level deeper.
TablePtr readDatasetAt(const Json& j, int depth);
Value readCellAt(const Column& c, const Json& j, int depth);
}  // namespace

Value readCell(const Column& c, const Json& j) { return readCellAt(c, j, 0); }
TablePtr readDataset(const Json& j) { return readDatasetAt(j, 0); }

namespace {

Value readCellAt(const Column& c, const Json& j, int depth) {
    // Null gives an empty value for every kind, before any conversion is tried.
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
            // Amounts of all three kinds are reduced to decimal text, which is also what is
            // returned. A number the parser kept as text for its many digits takes the string
            // branch and loses none of them.
            std::string s;
            if (j.is_string()) {
                s = j.get<std::string>();
                if (!isDecimalText(s)) throw Error("Importe no válido en el campo " + excerpt(c.name) + ": " + excerpt(s));
            } else if (j.is_number_integer()) {
                s = j.dump();  // the digits as sent, unsigned ones too
            } else if (j.is_number_float()) {
                double d = j.get<double>();
                // With a scale from 1 to 18 the number is written with that many decimals: 12.5 at
                // scale 2 gives "12.50". Otherwise up to 15 significant digits are used, so 0.1
                // gives "0.1".
                bool fixed = c.scale > 0 && c.scale <= 18;
                int n = fixed ? std::snprintf(nullptr, 0, "%.*f", c.scale, d) : std::snprintf(nullptr, 0, "%.15g", d);
                // The first snprintf only measures. The buffer takes one extra character for the
                // terminator, removed below: "12.50" measures 5, is written into 6 and cut back to
                // 5.
                s.resize(size_t(std::max(n, 0)) + 1);
                if (fixed) std::snprintf(s.data(), s.size(), "%.*f", c.scale, d);
                else std::snprintf(s.data(), s.size(), "%.15g", d);
                s.resize(size_t(std::max(n, 0)));
            } else {
                throw Error("Importe no válido en el campo " + excerpt(c.name));
            }
            // The parse is only a range check for this kind; its result is dropped and the text is
            // kept.
            if (c.kind == FieldKind::Currency) {
                try {
                    (void)Currency::parse(s);
                } catch (const Error&) {
                    throw Error("Importe fuera de rango en el campo " + excerpt(c.name) + ": " + excerpt(s));
                }
            }
            return s;
        }
        case FieldKind::Date:
        case FieldKind::DateTime:
        case FieldKind::TimeStamp: {
            // A number or a time past the day's end is no date: refused in our words, naming the field.
            auto refused = [&](const std::string& v) {
                return Error("Fecha no válida en el campo " + excerpt(c.name) + ": " + excerpt(v));
            };
            if (!j.is_string()) throw refused(j.dump());
            const std::string& s = j.get_ref<const std::string&>();
            try {
                // Both branches are wrapped in Value because a conditional needs one common type.
                return c.kind == FieldKind::Date ? Value(Date::parse(s)) : Value(DateTime::parse(s));
            } catch (const Error&) {
                throw refused(s);
            }
        }
        case FieldKind::Blob:
            if (!j.is_string()) throw Error("Valor no válido en el campo " + excerpt(c.name));
            return Bytes{base64Decode(j.get<std::string>())};
        case FieldKind::DataSet: return DatasetPtr(readDatasetAt(j, depth + 1));
        default:
            if (j.is_object() || j.is_array()) throw Error("Valor no válido en el campo " + excerpt(c.name));
            // Other scalars sent for a text field are accepted and turned into their text.
            if (!j.is_string()) return valueFromJson(j).asString();
            return j.get<std::string>();
    }
}

TablePtr readDatasetAt(const Json& j, int depth) {
    // The outermost dataset is at depth 0, so 16 levels may nest inside it and the 17th is
    // refused.
    if (depth > kMaxDatasetDepth)
        throw Error("Los conjuntos de datos anidados exceden el máximo de " + std::to_string(kMaxDatasetDepth) +
                    " niveles");
    if (!j.is_object()) throw Error("El conjunto de datos debe ser un objeto con la clave table");
    if (!j.contains("table")) throw Error("Al conjunto de datos le falta la clave table (la lista de sus campos)");
    if (!j["table"].is_array()) throw Error("La clave table del conjunto de datos debe ser una lista de campos");
    std::vector<Column> cols;
    for (const auto& d : j["table"]) {
        if (!d.is_array() || d.empty() || !d[0].is_string()) throw Error("Definición de campo no válida");
        // A definition's kind is a text and its widths numbers; anything else is refused in our words.
        auto width = [&](size_t i) {
            // A short definition is allowed: missing widths count as 0, and a missing kind means
            // String below.
            if (d.size() <= i) return 0;
            // The range is tested before the cast, since converting a double that does not fit in
            // int is undefined. The negated comparison refuses NaN as well.
            if (!d[i].is_number() || !(std::fabs(d[i].get<double>()) < 2147483648.0))
                throw Error("Definición de campo no válida: " + excerpt(d[0].get<std::string>()));
            return int(d[i].get<double>());
        };
        if (d.size() > 1 && !d[1].is_string()) throw Error("Definición de campo no válida: " + excerpt(d[0].get<std::string>()));
        Column c;
        c.name = d[0].get<std::string>();
        c.kind = d.size() > 1 ? fieldKindFromCode(d[1].get<std::string>()) : FieldKind::String;
        c.size = width(2);
        c.precision = width(3);
        c.scale = width(4);
        cols.push_back(std::move(c));
    }
    size_t rows = 0;
    bool first = true;
    for (const auto& c : cols) {
        auto it = j.find(c.name);
        // A column absent from the object counts as having no values, which is accepted only if
        // the table has no rows: after a first column of 3, a missing second one gives 0 and is
        // refused.
        size_t n = (it == j.end()) ? 0 : it->size();
        if (it != j.end() && !it->is_array()) throw Error("Los valores del campo " + excerpt(c.name) + " no son una lista");
        if (first) rows = n;
        else if (n != rows) throw Error("El campo " + excerpt(c.name) + " no tiene el número de renglones de la tabla");
        first = false;
    }
    auto t = std::make_shared<Table>(cols);
    // Turns the columns back into rows. The checks above guarantee that every list exists and has
    // an entry r, which the unchecked indexing here relies on.
    for (size_t r = 0; r < rows; ++r) {
        std::vector<Value> row;
        row.reserve(cols.size());
        for (const auto& c : cols) row.push_back(readCellAt(c, j[c.name][r], depth));
        t->appendRow(std::move(row));
    }
    return t;
}

}  // namespace

// Uses a writer of its own, so a filter set for some other writer does not apply to the stream.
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
        // Only parse failures get this general message; a well-formed document that is not a valid
        // table keeps the more exact error readDataset raises.
        throw Error("El flujo no contiene una tabla en memoria válida");
    }
    return readDataset(j);
}

}  // namespace zf
