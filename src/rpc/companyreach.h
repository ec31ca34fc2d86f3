// The companies a session reaches: a method that names a company, a branch of one or a row of a table that
// carries its company reads and writes only where the session's user is linked to that company
// (usuarios_empresas, usuarios_sucursales, in any application); the superuser reaches every one. What each
// method's parameters name is stated beside the method where it is published (rpc/names.h); docs/protocol.md
// lists the rule and the methods that reach other companies by design.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/replyfilter.h"
#include "core/wire.h"
#include "rpc/module.h"
#include "rpc/registry.h"

namespace zf::rpc {

struct Method;
class Provider;
class Registry;

// The session's links, read once (in one statement) the first time a company is asked for. A session
// without a login (it reaches only the methods open before login) and the superuser's are not held.
//   CompanyReach reach(*this);
//   reach.company(empresa);  // refuses: "El usuario de la sesión no tiene acceso a la empresa N."
class CompanyReach final : public RowFilter {
public:
    explicit CompanyReach(ServerModule& m) : m_(m) {}
    ServerModule& module() { return m_; }
    bool restricted() const;
    bool reaches(int empresa);
    void company(int empresa);
    void branch(int empresa, int sucursal);
    // The companies of the groups of the session's companies, beside its own: a shared customer's other company.
    bool reachesInGroups(int empresa);
    void companyInGroups(int empresa);
    // The companies of group `grupo` the session reaches; refuses a group of which it reaches none:
    // "El usuario de la sesión no tiene acceso al grupo de empresas N."
    std::vector<int32_t> group(int grupo);
    // A read's rows of companies the session does not reach are left out; rows that need no filtering
    // (an unrestricted session, no `empresa_id` column) come back as they are, uncopied.
    Dataset rowsReached(const Dataset& rows);
    TablePtr rowsReached(TablePtr rows);  // filtered in place
    // The companies of a restricted session, for a statement whose rows do not carry their company:
    //   "where $1 or s.empresa_id = any($2)", !reach.restricted(), reach.companies()
    std::vector<int32_t> companies();

    // As a reply's filter: the rows of companies reached (those of the session's groups for a group
    // method); a list asked for every company refuses a result without `empresa_id`.
    void filterReply(bool groups, std::optional<int> everyCompany) {
        groups_ = groups;
        every_ = everyCompany;
    }
    bool keep(const Value& empresa) override;
    void withoutCompany(size_t depth) override;

private:
    struct Links {
        std::set<int> companies;
        std::set<std::pair<int, int>> branches;
        std::set<int> branchCompanies;
    };
    const Links& links();
    const std::set<int>& groupCompanies();
    ServerModule& m_;
    std::optional<Links> links_;
    std::optional<std::set<int>> groupCompanies_;
    bool groups_ = false;
    std::optional<int> every_;
};

std::string noCompanyAccess(int empresa);

// A reply the filter cannot narrow to the session's companies.
class ReplyRefused : public Error {
public:
    using Error::Error;
};

// A declared row: the parameter, its table and key, and whether a group company reaches it.
struct RowPlace {
    size_t param = 0;
    std::string table, key;
    bool group = false;
};

// Where one method names a company, from what its parameters state (rpc/names.h).
struct CompanyPlaces {
    std::vector<size_t> companies;
    std::vector<size_t> groupCompanies;
    std::vector<std::pair<size_t, size_t>> branches;
    std::vector<size_t> branchesAlone;  // a branch named without its company: the company is the branch's own
    std::vector<size_t> datasets;
    std::vector<size_t> companyLists;  // texts of company ids ("1,3"); blank is every company
    std::vector<RowPlace> rows;
    // Datasets of rows sent back: each row's column held to the stored row it names.
    struct RowSet {
        size_t param = 0;
        std::vector<Names::Ref> refs;
    };
    std::vector<RowSet> rowSets;
    std::vector<size_t> groups;
    bool forUser = false;  // a company of 0 or less is the method's to narrow (a list for a user, or declared so)
    bool every = false;    // a company of 0 or less is every company, answered as the session's
    bool any = false;      // reaches other companies by design (or is open before login)
    bool groupReply = false;  // answers the companies of the session's groups
    std::string why;
};
CompanyPlaces companyPlaces(std::string_view className, const Method& m);

// Kinds of parameter that can name a row or a company, and so must state what they name.
bool mustState(const std::string& kind);
// What the published classes leave unstated or state wrongly: a parameter that can name a row or a company
// and says nothing, a method reaching every company without why, a provider's parameter without a statement.
// The server does not start while one is listed.
std::vector<std::string> publicationErrors(const Registry& r);
// The methods declared to reach any company, with why.
std::vector<std::pair<std::string, std::string>> anyCompanyMethods(const Registry& r);

// Where a row of `table` takes its company: its own `empresa_id`, and the parents its references name (a
// settlement line its settlement, a pump its dispenser). Read from the schema's foreign keys and the links
// the schema does not declare, once per table.
struct ParentLink {
    std::string table;                    // the parent, with `empresa_id` (or a parent of its own)
    std::vector<std::string> mine, theirs;  // the child's columns and the parent's they name
};
struct CompanyPath {
    bool own = false;  // the table has `empresa_id`
    std::vector<ParentLink> parents;
    bool any() const { return own || !parents.empty(); }
};
const CompanyPath& companyPath(db::Connection& c, const std::string& table);
// A statement over `alias` (a row of `table`) that selects each company the row belongs to, as `empresa_id`:
// its own, and through each parent link its parents'.
std::string companiesOfRowSql(db::Connection& c, const std::string& table, const std::string& alias);

// A provider read's parameters, held to what its statements say they name.
void checkProviderParams(const Provider& p, const Json& argsByName, CompanyReach& reach);

// The rule for one call, before the method runs; the reply's filter is set on `reach`. True when the
// reply is to pass that filter (a restricted session, a method not reaching other companies by design).
bool checkCompanies(std::string_view className, const Method& m, const Json& params, CompanyReach& reach);
// The rows of one dataset as the wire carries it, nested details too.
void checkRowCompanies(const Json& dataset, CompanyReach& reach);
// A provider delta's rows: the company in their old and new values, details too.
void checkDeltaCompanies(const Json& rows, CompanyReach& reach);
// A company or branch id as the database reads it from a cell ("+9972", " 9972", 9972.0); none for a null or
// blank; refuses a value that is not a plain integer, naming `column`.
std::optional<int64_t> companyIdOf(const Json& v, std::string_view column);

}  // namespace zf::rpc
