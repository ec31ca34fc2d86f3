// What a published parameter names, stated once beside its method:
//   .method("obtenerLiquidacion", &T::obtenerLiquidacion,
//           {to::company("empresa"), to::row("liquidacionId", "liquidaciones", "liquidacion_id"), to::nothing("estatus")})
// A parameter that can name a row or a company (an integer, a text, a variant, a dataset) and states nothing
// is a publication error: the server does not start with it (publicationErrors).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zf::rpc {

struct Names {
    enum class What : uint8_t {
        Unstated,        // nothing said
        Nothing,         // names no row and no company: a status, a count, a date as text, a log's user
        Company,         // a company, reached by the session
        CompanyList,     // a text of company ids ("1,3"); blank is every company
        Branch,          // a company's branch (sucursales): of the method's one company, or found by its id
        CustomerBranch,  // a customer's branch number: held through its customer, names no company branch
        Row,             // a row of `table` by `key`: its company, or its parent's for a table without one
        Rows,            // a dataset whose rows name stored rows (`refs`): each held to the row it names
        Group,           // a company group: its companies the session reaches
        User,            // the user a list is computed for: the module holds it to the session's user
        GroupCompany,    // a company of the session's groups (the other company of a shared customer)
        GroupRow,        // a row of `table` of a company of the session's groups
    };
    What what = What::Unstated;
    std::string table, key;
    // Rows: each row's `column` names the row of `table` whose `key` it equals.
    struct Ref {
        std::string column, table, key;
    };
    std::vector<Ref> refs = {};
};

// A parameter's name as the method declares it ("var x" for a var parameter) and what it names; a bare
// name states nothing.
struct Arg {
    Arg(const char* n) : name(n) {}
    Arg(std::string n, Names w) : name(std::move(n)), names(std::move(w)) {}
    std::string name;
    Names names;
};

}  // namespace zf::rpc

namespace zf::to {
using rpc::Arg;
using rpc::Names;
inline Arg nothing(std::string n) { return {std::move(n), {Names::What::Nothing, {}, {}, {}}}; }
inline Arg company(std::string n) { return {std::move(n), {Names::What::Company, {}, {}, {}}}; }
inline Arg companies(std::string n) { return {std::move(n), {Names::What::CompanyList, {}, {}, {}}}; }
inline Arg branch(std::string n) { return {std::move(n), {Names::What::Branch, {}, {}, {}}}; }
inline Arg customerBranch(std::string n) { return {std::move(n), {Names::What::CustomerBranch, {}, {}, {}}}; }
inline Arg group(std::string n) { return {std::move(n), {Names::What::Group, {}, {}, {}}}; }
inline Arg user(std::string n) { return {std::move(n), {Names::What::User, {}, {}, {}}}; }
inline Arg groupCompany(std::string n) { return {std::move(n), {Names::What::GroupCompany, {}, {}, {}}}; }
inline Arg row(std::string n, std::string table, std::string key) {
    return {std::move(n), {Names::What::Row, std::move(table), std::move(key), {}}};
}
// A dataset whose `key` column names rows of `table` (a grid sent back as the server returned it, lines
// under their settlement); or, each column with the table and key it names:
//   to::rows("ds", {{"liquidacion_id", "liquidaciones", "liquidacion_id"}, {"cliente_id", "clientes", "cliente_id"}})
inline Arg rows(std::string n, std::string table, std::string key) {
    std::vector<Names::Ref> refs{{key, table, key}};
    return {std::move(n), {Names::What::Rows, std::move(table), std::move(key), std::move(refs)}};
}
inline Arg rows(std::string n, std::vector<Names::Ref> refs) {
    std::string table = refs.empty() ? "" : refs[0].table, key = refs.empty() ? "" : refs[0].key;
    return {std::move(n), {Names::What::Rows, std::move(table), std::move(key), std::move(refs)}};
}
inline Arg groupRow(std::string n, std::string table, std::string key) {
    return {std::move(n), {Names::What::GroupRow, std::move(table), std::move(key), {}}};
}
}  // namespace zf::to

namespace zf::rpc {

// What a method reaches as a whole, beside what its parameters name.
struct MethodReach {
    bool any = false;         // reaches other companies by design, for `why`
    bool every = false;       // a company of 0 or less, or a blank list, is every company: the session's rows
    bool narrows = false;     // likewise, and the method's own statement keeps to the session's companies
    bool groupReply = false;  // answers rows of the companies of the session's groups
    std::string why;
};
// For methods described as data (src/catalogs/catalogform.h).
inline MethodReach everyCompany() {
    MethodReach r;
    r.every = true;
    return r;
}
inline MethodReach anyCompany(std::string why) {
    MethodReach r;
    r.any = true;
    r.why = std::move(why);
    return r;
}

}  // namespace zf::rpc
