// The companies a session reaches: a method that names a company, a branch of one or a row of a table that
// carries its company reads and writes only where the session's user is linked to that company
// (usuarios_empresas, usuarios_sucursales, in any application); the superuser reaches every one. What each
// method names is declared where its class is published (declareReach); docs/protocol.md lists the rule
// and the methods that reach other companies by design.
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

namespace zf::rpc {

struct Method;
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
    // The companies of the company groups the session's user is linked to (active links), beside its own.
    bool reachesInGroups(int empresa);
    void companyInGroups(int empresa);
    void group(int grupo);  // refuses: "El usuario de la sesión no tiene acceso al grupo de empresas N."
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
    std::optional<std::set<int>> groups_linked_;
    bool groups_ = false;
    std::optional<int> every_;
};

std::string noCompanyAccess(int empresa);

// A reply the filter cannot narrow to the session's companies.
class ReplyRefused : public Error {
public:
    using Error::Error;
};

// What the methods of one published class reach, declared in its publish function beside its methods.
// A parameter declared for the class is read in every method of the class that has a parameter of that
// name (any case); what one method does otherwise is declared for that method.
//   rpc::declareReach(r, "TdmLiqDespachador")
//       .companies({"empresa"})
//       .branches({"sucursal"})
//       .row("liquidacionId", "liquidaciones", "liquidacion_id")
//       .anyCompany("X", "why it reaches every company");
class ReachDeclaration {
public:
    ReachDeclaration(Registry& r, std::string_view className);
    // Parameters that name a company of the session.
    ReachDeclaration& companies(std::initializer_list<std::string_view> params);
    // Parameters that name a branch: of the method's one company parameter, or else of the company the
    // branch belongs to (branch ids are unique over the companies).
    ReachDeclaration& branches(std::initializer_list<std::string_view> params);
    // Texts of company ids ("1,3"); blank is every company.
    ReachDeclaration& companyLists(std::initializer_list<std::string_view> params);
    // The user a list is computed for (the module holds it to the session's user): a company of 0 or less
    // beside it is that user's companies, which the method narrows itself.
    ReachDeclaration& users(std::initializer_list<std::string_view> params);
    // A parameter naming a row of `table` by `key`: the row's `empresa_id` must be reached. A value that
    // names no row leaves the call to the method.
    ReachDeclaration& row(std::string_view param, std::string_view table, std::string_view key);
    // Parameters naming a company group: one the session's user is linked to (an active link). A method
    // with one reads and answers the companies of those groups.
    ReachDeclaration& groups(std::initializer_list<std::string_view> params);

    // One method: reaches companies the session is not linked to by design, for `why`.
    ReachDeclaration& anyCompany(std::string_view method, std::string_view why);
    // One method: a company of 0 or less, or a blank company list, means every company; the call answers
    // the rows of the session's companies.
    ReachDeclaration& everyCompany(std::string_view method);
    // One method: a company of 0 or less, or a blank company list, means every company, and the method's own
    // statement keeps to the session's companies (its rows do not carry theirs).
    ReachDeclaration& narrowsEveryCompany(std::string_view method);
    // One method: these parameters name companies of the session's groups (the other company of a shared
    // customer), and the method answers rows of those companies.
    ReachDeclaration& groupCompanies(std::string_view method, std::initializer_list<std::string_view> params);
    // One method: a row of `table` of a company of the session's groups.
    ReachDeclaration& groupRow(std::string_view method, std::string_view param, std::string_view table,
                               std::string_view key);
    // One method: a parameter naming a row of `table`, where the class's name for it means another row.
    ReachDeclaration& row(std::string_view method, std::string_view param, std::string_view table,
                          std::string_view key);
    // One method: it answers rows of the companies of the session's groups (a shared customer's).
    ReachDeclaration& groupReply(std::string_view method);
    // One method: its branch parameters are a customer's branches, not the company's.
    ReachDeclaration& customerBranches(std::string_view method);
    // One method: a parameter the class declares means something else here.
    ReachDeclaration& notDeclared(std::string_view method, std::string_view param);

private:
    std::string class_;
};

inline ReachDeclaration declareReach(Registry& r, std::string_view className) { return ReachDeclaration(r, className); }

// A declared row: the parameter, its table and key, and whether a group company reaches it.
struct RowPlace {
    size_t param = 0;
    std::string table, key;
    bool group = false;
};

// Where one method names a company, resolved from its class's declarations.
struct CompanyPlaces {
    std::vector<size_t> companies;
    std::vector<size_t> groupCompanies;
    std::vector<std::pair<size_t, size_t>> branches;
    std::vector<size_t> branchesAlone;  // a branch named without its company: the company is the branch's own
    std::vector<size_t> datasets;
    std::vector<size_t> companyLists;  // texts of company ids ("1,3"); blank is every company
    std::vector<RowPlace> rows;
    std::vector<size_t> groups;
    bool forUser = false;  // a company of 0 or less is the method's to narrow (a list for a user, or declared so)
    bool every = false;    // a company of 0 or less is every company, answered as the session's
    bool any = false;      // reaches other companies by design (or is open before login)
    bool groupReply = false;  // answers the companies of the session's groups
    std::string why;
};
CompanyPlaces companyPlaces(std::string_view className, const Method& m);

// Declared names that no published method of their class has: a slip in a declaration.
std::vector<std::string> undeclaredNames(const Registry& r);
// The methods declared to reach any company, with why.
std::vector<std::pair<std::string, std::string>> anyCompanyMethods();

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
