// Dataset providers: a module's edit queries, read and written by clients through the seven provider calls.
#pragma once
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset.h"
#include "core/wire.h"
#include "rpc/names.h"

namespace zf::db { class Connection; }

namespace zf::rpc {

class CompanyReach;
struct ClassEntry;
class PreparedCall;

// ":name" parameters of a statement, outside quotes and casts, rewritten to $n.
struct NamedSql {
    std::string sql;
    std::vector<std::string> names;  // $1 is names[0], lower case
};
NamedSql bindNames(const std::string& sql);

// How a changed or deleted row is found again in its table.
enum class UpdateRule {
    WhereAll,  // by every value as it was read: a row someone changed meanwhile is not found
    KeyOnly    // by the key columns alone
};

// A column the server fills in every fetched row once the rows are read; a delta never writes it.
struct CalculatedColumn {
    using Fill = std::function<Value(const DataSource& rows, size_t row)>;
    std::string name;
    int size = 0;  // characters
    // Called once per fetch, so what the values need (a catalog, say) is built once per call.
    std::function<Fill(db::Connection&)> prepare;
};

// A detail query travelling nested inside each row of its master.
struct DetailDef {
    std::string field;  // name of the nested dataset column in the master
    std::string sql;    // with named parameters (:name) filled from the master's columns of the same name
    std::string table;
    std::vector<std::string> keys;
    bool cascadeUpdates = false;
    bool cascadeDeletes = false;
    std::vector<CalculatedColumn> calculated = {};
    // Read-only details nested in each row of this detail, their parameters filled from its columns.
    std::vector<DetailDef> details = {};
};

// The operations a delta row may carry.
enum class Operation { Insert, Update, Delete };

// A provider declared in its module as data. A delta may name only columns the statement selects
// that are columns of the table and not declared hidden or read-only; a column the statement
// computes is read-only by itself. A delta that breaks this is refused whole, before anything is written.
class Provider {
public:
    // sql is the edit statement with named parameters (":empresa_id"); table the table it edits.
    Provider(std::string name, std::string sql, std::string table)
        : name_(std::move(name)), sql_(std::move(sql)), table_(std::move(table)) {}

    static std::shared_ptr<Provider> make(std::string name, std::string sql, std::string table) {
        return std::make_shared<Provider>(std::move(name), std::move(sql), std::move(table));
    }
    // A provider over a module's memory table or working query: what a client reads of it between calls
    // is its layout without rows (`columns`, typed expressions; none for a layout set at run time), and
    // nothing is written through it.
    static std::shared_ptr<Provider> inMemory(std::string name, const std::string& columns = "") {
        auto p = make(std::move(name), "select " + columns + " where false", "");
        p->readOnly();
        return p;
    }
    Provider& key(std::vector<std::string> columns) { keys_ = std::move(columns); return *this; }
    Provider& keyOnly() { rule_ = UpdateRule::KeyOnly; return *this; }
    Provider& allowMultiple() { multiple_ = true; return *this; }
    // A written value of `column` must name a row of `table` by its `key`, else the row fails with
    // `what`, the value and "no existe." ("La empresa 77 no existe."): for references no foreign key
    // keeps, since other writers load the rows out of order.
    Provider& references(std::string column, std::string table, std::string key, std::string what) {
        references_.push_back({std::move(column), std::move(table), std::move(key), std::move(what)});
        return *this;
    }
    struct Reference {
        std::string column, table, key, what;
    };
    const std::vector<Reference>& references() const { return references_; }
    Provider& resolveToDataset() { resolveToDataset_ = true; return *this; }
    Provider& detail(DetailDef d) { details_.push_back(std::move(d)); return *this; }
    // Never served to a client and never named by a delta (password digests and the like).
    Provider& hide(std::vector<std::string> columns);
    // Served, never written by a delta (columns the server keeps).
    Provider& readOnly(std::vector<std::string> columns);
    // No delta at all.
    Provider& readOnly() { operations_.clear(); return *this; }
    // Only these operations.
    Provider& allow(std::set<Operation> ops) { operations_ = std::move(ops); return *this; }
    // Rows where `condition` (SQL over the table's columns, no outside input) holds, before or after a
    // change, are inserted, changed and deleted only by the superuser's session; others get `message`.
    Provider& superuserRows(std::string condition, std::string message) {
        superuserRows_ = std::move(condition);
        superuserMessage_ = std::move(message);
        return *this;
    }

    // Writes change what other users can do ("Who may call what", docs/protocol.md): only the superuser
    // writes through the provider, or, with `companyColumn`, an administrator of the company each row is
    // in, before and after the change.
    Provider& administered(std::string companyColumn = "") {
        administered_ = true;
        adminColumn_ = std::move(companyColumn);
        return *this;
    }
    bool isAdministered() const { return administered_; }
    const std::string& adminColumn() const { return adminColumn_; }
    // Rows of users (their id in `userColumn`): one's own row is one's own; another user's is written only
    // by the superuser or an administrator of every company that user is linked to (a user linked
    // nowhere, a new one included, by the superuser alone).
    Provider& administeredUsers(std::string userColumn) {
        administered_ = true;
        userColumn_ = std::move(userColumn);
        return *this;
    }
    const std::string& userColumn() const { return userColumn_; }
    // Rows of users (their id in `userColumn`) that a session reads and writes only for itself and the
    // users it shares a company with (the superuser for any).
    Provider& companyUsers(std::string userColumn) {
        companyUserColumn_ = std::move(userColumn);
        return *this;
    }
    const std::string& companyUserColumn() const { return companyUserColumn_; }

    // The named parameter `param` of the edit statement is the session's user id (0 for the superuser),
    // whatever the client sends: rows can be limited to what that user may see.
    Provider& sessionUser(std::string param);
    const std::string& sessionUserParam() const { return sessionUser_; }
    // The named parameter is a user id that decides what the rows show: it must be the session's user
    // (ServerModule::visibleUser) before anything is read.
    Provider& visibleUserParam(std::string name) { visibleUserParam_ = std::move(name); return *this; }
    const std::string& visibleUserParam() const { return visibleUserParam_; }
    // The named parameter is a user id that widens what the rows show: kept when it is the session's
    // user or the session is the superuser's, else read as the session's user (ServerModule::sessionUserFor).
    Provider& sessionUserForParam(std::string name);
    const std::string& sessionUserForParam() const { return sessionUserFor_; }

    const std::string& name() const { return name_; }
    const std::string& sql() const { return sql_; }
    const std::string& table() const { return table_; }
    const std::vector<std::string>& keys() const { return keys_; }
    UpdateRule rule() const { return rule_; }
    bool multiple() const { return multiple_; }
    const std::set<Operation>& operations() const { return operations_; }
    bool resolvesToDataset() const { return resolveToDataset_; }
    const std::vector<DetailDef>& details() const { return details_; }

    // The names of the statement's parameters, in order of first appearance.
    std::vector<std::string> paramNames() const;
    // What the statement's parameters name (rpc/names.h), one statement each; a parameter that states
    // nothing is a publication error:
    //   .params({to::row("dispensario_id", "dispensarios", "dispensario_id")})
    Provider& params(std::vector<Arg> a) { params_ = std::move(a); return *this; }
    // A check of a delta's rows inside its transaction, before any is written; what it raises refuses the
    // whole delta, under the call's prefix.
    using RowsCheck = std::function<void(db::Connection&, const Json& rows)>;
    Provider& beforeApply(RowsCheck check) { beforeApply_ = std::move(check); return *this; }
    const std::vector<Arg>& paramStatements() const { return params_; }

    // Rows of the edit statement for the client's parameter values (a JSON object by name,
    // or a list in order), with the details nested in each row.
    TablePtr getRecords(db::Connection& c, const Json& params) const;

    // Writes a delta (docs/protocol.md) in one transaction; returns the per-row error report.
    // maxErrors 0: any error rolls everything back; -1: the good rows stay; n: stop after n errors.
    // A delta the column policy refuses raises before anything is written.
    // `rowsRefused`, when given, is a condition over the table's row (as `superuserRows`) that marks the rows
    // this session may not touch, with `refusedMessage`.
    // `reach`, for a session held to its companies: a changed or deleted row is of a company it reaches as
    // stored too (found by its key, or its header's for a table without `empresa_id`), and a row is written
    // under a header of such a company; else the whole delta raises noCompanyAccess, nothing written.
    Json applyUpdates(db::Connection& c, const Json& delta, int maxErrors, bool superuser = false,
                      const std::string* rowsRefused = nullptr, const std::string* refusedMessage = nullptr,
                      CompanyReach* reach = nullptr) const;

private:
    // Raises when a delta names what the column policy forbids; reads only the catalog.
    void checkDelta(db::Connection& c, const Json& rows) const;

    std::string name_, sql_, table_;
    std::vector<std::string> keys_;
    std::vector<Arg> params_;
    RowsCheck beforeApply_;
    UpdateRule rule_ = UpdateRule::WhereAll;
    bool multiple_ = false;
    bool resolveToDataset_ = false;
    std::vector<DetailDef> details_;
    std::vector<Reference> references_;
    std::set<std::string> hidden_, readOnly_;  // lower case
    std::set<Operation> operations_ = {Operation::Insert, Operation::Update, Operation::Delete};
    std::string superuserRows_, superuserMessage_;
    bool administered_ = false;
    std::string adminColumn_, userColumn_, companyUserColumn_;
    std::string sessionUser_;
    std::string visibleUserParam_;
    std::string sessionUserFor_;
};

// Whether `method` names one of the provider calls every class answers (AS_GetRecords and its kin).
bool isProviderCall(std::string_view method);
// Such a call ready to run; nullptr when `method` is none of them.
std::unique_ptr<PreparedCall> prepareProviderCall(const ClassEntry& cls, std::string_view method, const Json& params);

}  // namespace zf::rpc
