// An insert written as column = value pairs, so a column and its value are read on one line and cannot
// drift apart the way a list of 40 columns beside a list of 40 positional values does.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace zf::db {

// The statement's text follows the pairs in the order they are given, so a call site prepares the same
// statement on every call. Expressions are the module's own literal SQL; outside values only ever travel
// as bound parameters, written `{}` in an expression and numbered in order.
class Insert {
public:
    explicit Insert(std::string_view table);

    // The column takes a bound value; `cast` names its type where the server cannot infer it (a value
    // of an insert that selects has no column type to take).
    template <class T> Insert& value(std::string_view column, const T& v, std::string_view cast = {}) {
        return add(column, bind(toParam(v), cast));
    }
    // The column takes an expression: literal SQL whose `{}` are the values that follow, in order.
    template <class... A> Insert& expr(std::string_view column, std::string_view sql, const A&... args) {
        return add(column, fill(sql, Params{toParam(args)...}));
    }
    // The values are selected from these rows: literal SQL after "from", its `{}` as in expr.
    template <class... A> Insert& from(std::string_view sql, const A&... args) {
        return setFrom(fill(sql, Params{toParam(args)...}));
    }
    // The row is written only where this holds: literal SQL after "where", its `{}` as in expr; with
    // `from`, it follows the rows' clause, which then holds no "where" of its own.
    template <class... A> Insert& where(std::string_view sql, const A&... args) {
        return setWhere(fill(sql, Params{toParam(args)...}));
    }
    // Literal SQL after the values, before returning (an "on conflict" clause).
    Insert& then(std::string_view sql);
    Insert& returning(std::string_view columns);

    std::string text() const;
    const Params& params() const { return params_; }

    int64_t exec(Connection& c) const;  // the rows it wrote
    Result run(Connection& c) const;    // with its returning clause

private:
    Insert& add(std::string_view column, std::string expression);
    Insert& setFrom(std::string clause);
    Insert& setWhere(std::string clause);
    std::string bind(Param p, std::string_view cast);
    std::string fill(std::string_view sql, Params args);

    std::string table_;
    std::vector<std::string> columns_, values_;
    std::string from_, where_, then_, returning_;
    Params params_;
};

}  // namespace zf::db
