// A query's result: column metadata, nulls and typed reads over libpq's result.
#pragma once
#include <libpq-fe.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/dataset.h"

namespace zf::db {

struct PgResultDeleter {
    void operator()(PGresult* r) const;  // db::clearResult
};

class Row;

class Result final : public DataSource {
public:
    Result() = default;
    explicit Result(PGresult* r);

    size_t columnCount() const override { return columns_.size(); }
    const Column& column(size_t i) const override { return columns_.at(i); }
    size_t rowCount() const override { return rows_; }
    Value cell(size_t row, size_t col) const override;
    using DataSource::cell;
    void writeColumn(JsonWriter& w, size_t col) const override;
    void checkWritable() const override;  // dates outside years 1 to 9999 (infinity) cannot travel

    unsigned typeOid(size_t col) const { return oids_.at(col); }
    bool isNull(size_t row, size_t col) const { return PQgetisnull(res_.get(), int(row), int(col)); }
    const char* text(size_t row, size_t col) const { return PQgetvalue(res_.get(), int(row), int(col)); }
    int64_t affected() const;  // rows changed by the command

    template <class T> T get(size_t row, size_t col) const;
    template <class T> T get(size_t row, std::string_view name) const { return get<T>(row, columnIndex(name)); }
    Row row(size_t i) const;

private:
    // Every cell's text and length (-1 for null), column after column, made once when a result of many rows is
    // first written: the writer goes column by column, and libpq keeps the cells row by row, one block a row
    // spread over the whole result, so reading them in column order missed the cache at nearly every cell.
    struct CellText {
        const char* text;
        int length;
    };
    struct ColumnIndex {
        std::once_flag made;
        std::vector<CellText> cells;
    };
    const CellText* columnCells(size_t col) const;  // null for a result of few rows or of very many cells

    std::shared_ptr<PGresult> res_;
    std::vector<Column> columns_;
    std::vector<unsigned> oids_;
    size_t rows_ = 0;
    std::shared_ptr<ColumnIndex> index_;
};

// One row of a result; reads by column name or position.
class Row {
public:
    Row(const Result& r, size_t i) : r_(&r), i_(i) {}
    template <class T> T get(std::string_view name) const { return r_->get<T>(i_, name); }
    template <class T> T get(size_t col) const { return r_->get<T>(i_, col); }
    bool isNull(std::string_view name) const { return r_->isNull(i_, r_->columnIndex(name)); }
    Value value(std::string_view name) const { return r_->cell(i_, name); }
    const Result& result() const { return *r_; }
    size_t index() const { return i_; }
private:
    const Result* r_;
    size_t i_;
};

inline Row Result::row(size_t i) const { return Row(*this, i); }

// Typed reads: a null reads as the type's empty value; std::optional<T> tells null apart.
template <> std::string Result::get<std::string>(size_t, size_t) const;
template <> int32_t Result::get<int32_t>(size_t, size_t) const;
template <> int64_t Result::get<int64_t>(size_t, size_t) const;
template <> double Result::get<double>(size_t, size_t) const;
template <> bool Result::get<bool>(size_t, size_t) const;
template <> Currency Result::get<Currency>(size_t, size_t) const;
template <> DateTime Result::get<DateTime>(size_t, size_t) const;
template <> Date Result::get<Date>(size_t, size_t) const;
template <> Bytes Result::get<Bytes>(size_t, size_t) const;
template <> Value Result::get<Value>(size_t, size_t) const;

template <class T> T Result::get(size_t row, size_t col) const {
    static_assert(sizeof(T) == 0, "no typed read for this type");
}

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace zf::db
