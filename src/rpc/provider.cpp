// A provider's rows as a client reads them: its hidden columns left out, its details nested in each row.
#include "rpc/provider.h"

#include <set>

#include "core/text.h"
#include "db/connection.h"
#include "rpc/provider_bind.h"

namespace zf::rpc {

namespace {

// The rows read, each followed by its calculated values.
TablePtr withCalculated(const DataSource& rows, const std::vector<CalculatedColumn>& calculated,
                        const std::vector<CalculatedColumn::Fill>& fills) {
    auto out = std::make_shared<Table>();
    for (size_t col = 0; col < rows.columnCount(); ++col) out->addColumn(rows.column(col));
    for (const auto& cc : calculated) out->addColumn({cc.name, FieldKind::String, cc.size});
    out->createDataSet();
    for (size_t r = 0; r < rows.rowCount(); ++r) {
        std::vector<Value> row;
        for (size_t col = 0; col < rows.columnCount(); ++col) row.push_back(rows.cell(r, col));
        // The fills stand in the same order as the calculated columns, so each value lands under
        // its own name. A fill is handed the source rows, not the row being built, and so cannot
        // see the other calculated values.
        for (const auto& fill : fills) row.push_back(fill(rows, r));
        out->appendRow(std::move(row));
    }
    return out;
}

// A result's rows with later columns of a name already seen (without regard to case) renamed
// <name>_1, <name>_2, so that every column of a served dataset can be told apart.
TablePtr distinctTable(const DataSource& src) {
    std::set<std::string> seen;
    std::vector<Column> cols;
    bool renamed = false;
    for (size_t i = 0; i < src.columnCount(); ++i) {
        Column col = src.column(i);
        std::string base = col.name;
        // The insert both tests the name and claims it, and each retry adds the next number to the
        // original name. Columns id, ID, id come out as id, ID_1, id_2: the third finds id and
        // id_1 taken.
        for (int n = 1; !seen.insert(toLower(col.name)).second; ++n) {
            col.name = base + "_" + std::to_string(n);
            renamed = true;
        }
        cols.push_back(std::move(col));
    }
    // Renaming keeps every column in its place, so when a copy is needed the cells are taken over
    // by position.
    if (!renamed) return toTable(src);
    auto t = std::make_shared<Table>(std::move(cols));
    for (size_t r = 0; r < src.rowCount(); ++r) {
        std::vector<Value> row;
        for (size_t c = 0; c < src.columnCount(); ++c) row.push_back(src.cell(r, c));
        t->appendRow(std::move(row));
    }
    return t;
}

// Each row of `rows` followed by its nested details, whose parameters take the row's columns of the
// same name; deeper details nest the same way.
TablePtr withDetails(db::Connection& c, const DataSource& rows, const std::vector<DetailDef>& details) {
    auto out = std::make_shared<Table>();
    for (size_t col = 0; col < rows.columnCount(); ++col) out->addColumn(rows.column(col));
    for (const auto& d : details) out->addColumn({d.field, FieldKind::DataSet});
    out->createDataSet();
    // The parameter names are parsed once per detail, ahead of the row loop, since the SQL is the
    // same for each row; only the bound values change.
    std::vector<NamedSql> sql;
    for (const auto& d : details) sql.push_back(bindNames(d.sql));
    for (size_t r = 0; r < rows.rowCount(); ++r) {
        std::vector<Value> row;
        for (size_t col = 0; col < rows.columnCount(); ++col) row.push_back(rows.cell(r, col));
        for (size_t k = 0; k < details.size(); ++k) {
            // Looks only in the immediate parent's row, so a deeper detail that needs a
            // grandparent's value must have it selected by the level between. A name the parent
            // lacks gives an empty Value, not an error.
            auto byName = [&](const std::string& n) -> Value {
                int i = rows.findColumn(n);
                return i < 0 ? Value() : rows.cell(r, size_t(i));
            };
            // One query runs per row and detail: 100 rows with 2 details make 200, before any
            // deeper level. Names are made distinct first, so the next level's lookup by name is
            // unambiguous.
            TablePtr d = distinctTable(c.run(sql[k].sql, paramsFor(sql[k], Json(), byName)));
            row.push_back(DatasetPtr(details[k].details.empty() ? d : withDetails(c, *d, details[k].details)));
        }
        out->appendRow(std::move(row));
    }
    return out;
}

}  // namespace

Provider& Provider::sessionUserForParam(std::string name) {
    // Kept in lower case, so whatever is compared with it must be lowered too. A second call
    // replaces the name, unlike hide and readOnly, which add to theirs.
    sessionUserFor_ = toLower(name);
    return *this;
}

Provider& Provider::sessionUser(std::string param) {
    sessionUser_ = toLower(param);
    return *this;
}

// Parsed from the master SQL at each call. Parameters of the details are not among them, as those
// are filled from the parent row.
std::vector<std::string> Provider::paramNames() const { return bindNames(sql_).names; }

// Runs the master query with the client's parameters, then builds the served table: the visible
// columns first, then one dataset column per detail in the order of details_. Each master row runs
// every detail's query again on the same connection.
TablePtr Provider::getRecords(db::Connection& c, const Json& params) const {
    NamedSql ns = bindNames(sql_);
    db::Result master = c.run(ns.sql, paramsFor(ns, params, nullptr));
    TablePtr t = distinctTable(master);
    if (details_.empty() && hidden_.empty()) return t;
    std::vector<size_t> served;
    auto out = std::make_shared<Table>();
    for (size_t col = 0; col < t->columnCount(); ++col) {
        // Hidden columns are dropped only from the output; `t` keeps them, so a detail can still
        // take its parameter from one. The test sees the names after distinctTable: hiding id
        // leaves a second id column, by then id_1, visible.
        if (hidden_.count(toLower(t->column(col).name))) continue;
        // Maps output positions to those of `t`: with the second of three columns hidden it holds
        // 0 and 2.
        served.push_back(col);
        out->addColumn(t->column(col));
    }
    for (const auto& d : details_) out->addColumn({d.field, FieldKind::DataSet});
    out->createDataSet();
    std::vector<NamedSql> detailSql;
    for (const auto& d : details_) detailSql.push_back(bindNames(d.sql));
    std::vector<std::vector<CalculatedColumn::Fill>> fills(details_.size());
    for (size_t r = 0; r < t->rowCount(); ++r) {
        std::vector<Value> row;
        for (size_t col : served) row.push_back(t->cell(r, col));
        for (size_t k = 0; k < detailSql.size(); ++k) {
            const NamedSql& ns2 = detailSql[k];
            auto byName = [&](const std::string& n) -> Value {
                int i = t->findColumn(n);
                return i < 0 ? Value() : t->cell(r, size_t(i));
            };
            db::Result d = c.run(ns2.sql, paramsFor(ns2, Json(), byName));
            const auto& calculated = details_[k].calculated;
            // Nested details are decided first, so calculated columns are added only to a detail
            // that has no details of its own.
            if (!details_[k].details.empty()) {
                row.push_back(DatasetPtr(withDetails(c, *distinctTable(d), details_[k].details)));
                continue;
            }
            if (calculated.empty()) {
                row.push_back(DatasetPtr(distinctTable(d)));
                continue;
            }
            // Prepared when the first master row gets here and reused for the rest, so a master
            // without rows prepares nothing. `calculated` is not empty at this point, hence an
            // empty slot can only mean not yet prepared.
            if (fills[k].empty())
                for (const auto& cc : calculated) fills[k].push_back(cc.prepare(c));
            row.push_back(DatasetPtr(withCalculated(d, calculated, fills[k])));
        }
        out->appendRow(std::move(row));
    }
    return out;
}

Provider& Provider::hide(std::vector<std::string> columns) {
    // Lowered to match the lookup in getRecords. Calls add up, and naming a column twice changes
    // nothing.
    for (auto& col : columns) hidden_.insert(toLower(col));
    return *this;
}

Provider& Provider::readOnly(std::vector<std::string> columns) {
    // getRecords does not consult this set: a read-only column is still served unless it is also
    // hidden.
    for (auto& col : columns) readOnly_.insert(toLower(col));
    return *this;
}

}  // namespace zf::rpc
