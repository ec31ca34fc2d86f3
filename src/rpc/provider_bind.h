// What the provider's files share to bind a statement's values: "$n" placeholders, a table's columns and their
// types, a client's value as a column's parameter.
#pragma once
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/ini.h"
#include "db/connection.h"
#include "rpc/provider.h"

namespace zf::rpc {

// "$n".
std::string placeholder(size_t n);

std::string quoteIdent(const std::string& s);

// A table's columns, their types and which of them a new row fills by itself, from the database catalog.
struct TableInfo {
    std::map<std::string, std::string> types;  // lower-case name → type name
    std::map<std::string, std::string> names;  // lower-case name → the table's own spelling
    std::vector<std::string> order;
    std::set<std::string> defaulted;  // lower-case names of the columns whose default is a value, not null

    bool has(const std::string& col) const { return types.count(toLower(col)) > 0; }
    const std::string& type(const std::string& col) const { return types.at(toLower(col)); }
    // Whether a row inserted without the column gets a value in it.
    bool takesDefault(const std::string& col) const { return defaulted.count(toLower(col)) > 0; }
    // Delta names are matched without regard to case; the statement names the column as the table does.
    std::string ident(const std::string& col) const {
        for (const auto& n : order)
            if (n == col) return quoteIdent(n);
        return quoteIdent(names.at(toLower(col)));
    }
};

TableInfo tableInfo(db::Connection& c, const std::string& table);

// A JSON value bound for a column of the given type; untyped text lets the server read it as the column.
db::Param columnParam(const std::string& type, const Json& v);

// The statement's values: by `byName` when given, else from the client's parameters (an object by name or a
// list in order).
db::Params paramsFor(const NamedSql& ns, const Json& params, const std::function<Value(const std::string&)>& byName);

}  // namespace zf::rpc
