// Why the database refused a delta's row, in the words of its fields and values.
#pragma once
#include <string>
#include <vector>

#include "db/connection.h"
#include "rpc/provider.h"

namespace zf::rpc {

// A client's value as a message quotes it.
std::string shown(const Json& v);

// The values of one delta row and its detail rows, each with the table it writes.
struct RowValues {
    std::string table;
    const Json* values;
    bool written;  // new values, not old ones
};

std::vector<RowValues> rowValues(const Json& row, const std::string& table, const std::vector<DetailDef>& details);

// Why the database refused a row, told by the field of the table and the value at fault; empty when the
// refusal is of no class told here. Runs after the row's savepoint was rolled back.
std::string refusalCause(db::Connection& c, const db::DbError& e, const std::string& op,
                         const std::vector<RowValues>& rows);

}  // namespace zf::rpc
