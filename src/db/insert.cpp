/*
 * Collects the columns, values and clauses of one insert, then joins them into a statement and
 * runs it. Values pass through bind into params_ in the order of the calls, and the text keeps
 * their $n; expressions, rows and conditions get there through fill. Clauses are stored apart and
 * put in SQL order by text(), so where may be given before the last column.
 */
#include "db/insert.h"

#include <algorithm>
#include <stdexcept>

namespace zf::db {

Insert::Insert(std::string_view table) : table_(table) {}

Insert& Insert::add(std::string_view column, std::string expression) {
    // A mistake of the code, not of the caller's data: the server would refuse the statement anyway.
    if (std::find(columns_.begin(), columns_.end(), column) != columns_.end())
        throw std::logic_error("insert into " + table_ + ": column " + std::string(column) + " given twice");
    columns_.emplace_back(column);
    values_.push_back(std::move(expression));
    return *this;
}

// The number is the count after the push, so the first value is $1. With two values bound already,
// a cast of "date" gives "$3::date".
std::string Insert::bind(Param p, std::string_view cast) {
    params_.push_back(std::move(p));
    std::string s = "$" + std::to_string(params_.size());
    if (!cast.empty()) s.append("::").append(cast);
    return s;
}

// With one value bound before, "{} + {}" and two arguments become "$2 + $3". The scan knows no
// SQL: a {} inside a quoted literal takes a value too.
std::string Insert::fill(std::string_view sql, Params args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] == '{' && i + 1 < sql.size() && sql[i + 1] == '}') {
            if (next == args.size())
                throw std::logic_error("insert into " + table_ + ": more {} than values in " + std::string(sql));
            out += bind(std::move(args[next++]), {});
            ++i;
        } else {
            out += sql[i];
        }
    }
    if (next != args.size())
        throw std::logic_error("insert into " + table_ + ": fewer {} than values in " + std::string(sql));
    return out;
}

Insert& Insert::setFrom(std::string clause) {
    from_ = std::move(clause);
    return *this;
}

Insert& Insert::setWhere(std::string clause) {
    where_ = std::move(clause);
    return *this;
}

Insert& Insert::then(std::string_view sql) {
    then_ = sql;
    return *this;
}

Insert& Insert::returning(std::string_view columns) {
    returning_ = columns;
    return *this;
}

std::string Insert::text() const {
    std::string s = "insert into " + table_ + " (";
    for (size_t i = 0; i < columns_.size(); ++i) s.append(i ? ", " : "").append(columns_[i]);
    // A values list cannot carry a where, so either clause turns the statement into a select;
    // without from, it yields one row if the condition holds.
    const bool select = !from_.empty() || !where_.empty();
    s += select ? ") select " : ") values (";
    for (size_t i = 0; i < values_.size(); ++i) s.append(i ? ", " : "").append(values_[i]);
    if (!select) s += ")";
    if (!from_.empty()) s.append(" from ").append(from_);
    if (!where_.empty()) s.append(" where ").append(where_);
    if (!then_.empty()) s.append(" ").append(then_);
    if (!returning_.empty()) s.append(" returning ").append(returning_);
    return s;
}

int64_t Insert::exec(Connection& c) const { return c.run(text(), params_).affected(); }

Result Insert::run(Connection& c) const { return c.run(text(), params_); }

}  // namespace zf::db
