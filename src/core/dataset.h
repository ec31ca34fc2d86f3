// Datasets: the tables a method returns or receives, whether a live query result or a table in memory.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace zf {

class JsonWriter;

enum class FieldKind {
    Boolean, SmallInt, Integer, LargeInt, String, Memo, Float, BCD, FMTBCD,
    Date, Time, DateTime, Blob, GUID, Currency, DataSet,
    WideString,  // a client-side Unicode string of a size
    TimeStamp    // a timestamp column of a query: a date-time of the platform's time-stamp kind
};

std::string_view fieldKindCode(FieldKind k);
FieldKind fieldKindFromCode(std::string_view code);  // raises on an unknown code

struct Column {
    std::string name;
    FieldKind kind = FieldKind::String;
    int size = 0;       // characters of a string, memo or GUID
    int precision = 0;  // digits of a float or decimal
    int scale = 0;      // decimals of a decimal
};

// Read access shared by query results and in-memory tables.
class DataSource {
public:
    virtual ~DataSource() = default;
    virtual size_t columnCount() const = 0;
    virtual const Column& column(size_t i) const = 0;
    virtual size_t rowCount() const = 0;
    virtual Value cell(size_t row, size_t col) const = 0;
    // A column's values in row order, each as writeCell writes it (core/wire.h); a source holding its
    // cells as text may write them without building a Value per cell.
    virtual void writeColumn(JsonWriter& w, size_t col) const;
    // Raises when a cell could not be written, before anything of the dataset is.
    virtual void checkWritable() const {}

    int findColumn(std::string_view name) const;  // case-insensitive; -1 when absent
    size_t columnIndex(std::string_view name) const;  // raises when absent
    Value cell(size_t row, std::string_view name) const { return cell(row, columnIndex(name)); }
    bool empty() const { return rowCount() == 0; }
};

using Dataset = std::shared_ptr<const DataSource>;

// A dataset argument may carry only the columns its method knows (case-insensitive); any other is
// refused before anything is read, naming the dataset and the column. No dataset passes.
void requireKnownColumns(const Dataset& ds, std::string_view dataset, const std::vector<std::string_view>& known);

// A table held in memory: field definitions, then rows once its storage is created.
class Table final : public DataSource {
public:
    Table() = default;
    explicit Table(std::vector<Column> columns) : columns_(std::move(columns)), active_(true) {}

    size_t columnCount() const override { return columns_.size(); }
    const Column& column(size_t i) const override { return columns_.at(i); }
    size_t rowCount() const override { return rows_.size(); }
    Value cell(size_t row, size_t col) const override { return rows_.at(row).at(col); }
    using DataSource::cell;
    void writeColumn(JsonWriter& w, size_t col) const override;  // the cells as held, no copies

    // Definitions can change only while the table is closed.
    void addColumn(Column c);
    const std::vector<Column>& columns() const { return columns_; }
    bool active() const { return active_; }
    void createDataSet() { active_ = true; }  // storage from the definitions
    void close() { active_ = false; }
    void emptyRows() { rows_.clear(); }
    void reset();  // no rows, no definitions, no indexes, closed

    std::vector<std::string>& indexFieldNames() { return indexFieldNames_; }

    size_t appendRow();                   // a row of nulls; returns its index
    size_t appendRow(std::vector<Value> values);
    void set(size_t row, size_t col, Value v) { rows_.at(row).at(col) = std::move(v); }
    void set(size_t row, std::string_view col, Value v) { set(row, columnIndex(col), std::move(v)); }
    void removeRow(size_t row) { rows_.erase(rows_.begin() + long(row)); }

private:
    std::vector<Column> columns_;
    std::vector<std::vector<Value>> rows_;
    std::vector<std::string> indexFieldNames_;
    bool active_ = false;
};

using TablePtr = std::shared_ptr<Table>;

// A copy of any source into a new in-memory table, nested datasets shared.
TablePtr toTable(const DataSource& src);

// The row a method reads as the current row of a dataset a client sent: its first, since the wire
// carries no cursor (docs/protocol.md). A dataset without rows raises.
size_t currentRow(const DataSource& ds);

// One row of a client's dataset read by column name. A column the method reads and the dataset lacks
// raises, naming the column (and the dataset, when the reader is given its name), so a misspelt column is
// never stored as zero; a column that may be absent is read through opt(). A null reads as an empty text,
// 0, false or the zero date.
struct RowReader {
    const DataSource& ds;
    size_t row;
    std::string_view nombre;  // the dataset's parameter name, for the refusal
    bool opcional = false;    // absent columns read as null

    RowReader(const DataSource& d, size_t r, std::string_view n = {}) : ds(d), row(r), nombre(n) {}

    bool has(std::string_view c) const { return ds.findColumn(c) >= 0; }
    // The same row, where an absent column reads as null.
    RowReader opt() const {
        RowReader r = *this;
        r.opcional = true;
        return r;
    }
    Value opt(std::string_view c) const { return opt().v(c); }

    Value v(std::string_view c) const;
    std::string txt(std::string_view c) const { return v(c).asString(); }
    int ent(std::string_view c) const {
        Value x = v(c);
        return x.isNull() ? 0 : x.asInt();
    }
    Currency dec(std::string_view c) const {
        Value x = v(c);
        return x.isNull() ? Currency() : x.asCurrency();
    }
    double dbl(std::string_view c) const {
        Value x = v(c);
        return x.isNull() ? 0 : x.asDouble();
    }
    bool bol(std::string_view c) const {
        Value x = v(c);
        return !x.isNull() && x.asBool();
    }
    DateTime fecha(std::string_view c) const {
        Value x = v(c);
        return x.isNull() ? DateTime{} : x.asDateTime();
    }
};

}  // namespace zf
