/*
 * Implements the column lookup, column checks and row reading shared by all data sources, and the
 * life cycle of the in-memory table. A table takes definitions while closed and new rows while
 * open, and each appended row is as wide as the column list at that moment. A missing column gives
 * -1, a null or an Error, depending on which lookup the caller chose.
 */
#include "core/dataset.h"

#include <algorithm>
#include <array>
#include <strings.h>

#include "core/text.h"

namespace zf {

namespace {
// Indexed by the enumerator's value, so the order must follow FieldKind exactly; a new kind needs
// its text at the same position.
constexpr std::array<std::string_view, 18> kCodes = {
    "Boolean", "SmallInt", "Integer", "LargeInt", "String", "Memo", "Float", "BCD", "FMTBCD",
    "Date", "Time", "DateTime", "Blob", "GUID", "Currency", "DataSet", "WideString", "TimeStamp"};
}

std::string_view fieldKindCode(FieldKind k) { return kCodes[size_t(k)]; }

// Lengths are compared first because strncasecmp over the code's length alone would let "Date"
// match the start of "DateTime".
FieldKind fieldKindFromCode(std::string_view code) {
    for (size_t i = 0; i < kCodes.size(); ++i)
        if (code.size() == kCodes[i].size() && strncasecmp(code.data(), kCodes[i].data(), code.size()) == 0)
            return FieldKind(i);
    throw Error("Tipo de campo desconocido: " + excerpt(code));
}

// Names are scanned in column order, so the first match wins.
int DataSource::findColumn(std::string_view name) const {
    for (size_t i = 0; i < columnCount(); ++i) {
        const auto& n = column(i).name;
        if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return int(i);
    }
    return -1;
}

// Looks only for surplus columns; a missing one surfaces later, when RowReader::v asks for it.
void requireKnownColumns(const Dataset& ds, std::string_view dataset, const std::vector<std::string_view>& known) {
    if (!ds) return;
    for (size_t i = 0; i < ds->columnCount(); ++i) {
        const std::string& n = ds->column(i).name;
        bool ok = std::any_of(known.begin(), known.end(), [&](std::string_view k) {
            return k.size() == n.size() && strncasecmp(k.data(), n.data(), n.size()) == 0;
        });
        if (!ok)
            throw Error("El conjunto de datos " + std::string(dataset) + " trae la columna " + n +
                        ", que el método no conoce.");
    }
}

// A column that is present is read the same way in both modes; opcional matters only once the
// lookup has failed.
Value RowReader::v(std::string_view c) const {
    int i = ds.findColumn(c);
    if (i >= 0) return ds.cell(row, size_t(i));
    if (opcional) return Value();
    throw Error("El conjunto de datos " + (nombre.empty() ? std::string() : std::string(nombre) + " ") +
                "no trae la columna " + std::string(c) + ", que el método lee.");
}

size_t DataSource::columnIndex(std::string_view name) const {
    int i = findColumn(name);
    if (i < 0) throw Error("Campo '" + std::string(name) + "' no encontrado");
    return size_t(i);
}

void Table::addColumn(Column c) {
    if (active_) throw Error("No se pueden agregar campos a una tabla abierta");
    if (findColumn(c.name) >= 0) throw Error("Campo duplicado: " + c.name);
    columns_.push_back(std::move(c));
}

void Table::reset() {
    rows_.clear();
    active_ = false;
    indexFieldNames_.clear();
    columns_.clear();
}

size_t Table::appendRow() {
    if (!active_) throw Error("La tabla no está abierta");
    // Builds one default Value, a null, per column, so set() can reach every position.
    rows_.emplace_back(columns_.size());
    return rows_.size() - 1;
}

size_t Table::appendRow(std::vector<Value> values) {
    if (!active_) throw Error("La tabla no está abierta");
    // A row of another width would make cell() or set() go out of range on some column.
    if (values.size() != columns_.size()) throw Error("El renglón no tiene el número de campos de la tabla");
    rows_.push_back(std::move(values));
    return rows_.size() - 1;
}

TablePtr toTable(const DataSource& src) {
    std::vector<Column> cols;
    for (size_t i = 0; i < src.columnCount(); ++i) cols.push_back(src.column(i));
    // This constructor opens the table at once, so appendRow works without createDataSet. Columns
    // are taken whole, scale included, and skip addColumn's duplicate check.
    auto t = std::make_shared<Table>(std::move(cols));
    for (size_t r = 0; r < src.rowCount(); ++r) {
        std::vector<Value> row;
        row.reserve(src.columnCount());
        for (size_t c = 0; c < src.columnCount(); ++c) row.push_back(src.cell(r, c));
        t->appendRow(std::move(row));
    }
    return t;
}

size_t currentRow(const DataSource& ds) {
    // Checked first so that the 0 returned is a row that exists.
    if (ds.empty()) throw Error("El conjunto de datos no tiene un renglón actual");
    return 0;
}

}  // namespace zf
