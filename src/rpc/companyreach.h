// The companies a session reaches: a method that names a company, or a branch of one, reads and writes
// only where the session's user is linked to it (usuarios_empresas, usuarios_sucursales, in any
// application); the superuser reaches every one. docs/protocol.md lists where the rule looks and the
// methods that reach another company by design.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/wire.h"
#include "rpc/module.h"

namespace zf::rpc {

struct Method;

// The session's links, read once (in one statement) the first time a company is asked for. A session
// without a login (it reaches only the methods open before login) and the superuser's are not held.
//   CompanyReach reach(*this);
//   reach.company(empresa);  // refuses: "El usuario de la sesión no tiene acceso a la empresa N."
class CompanyReach {
public:
    explicit CompanyReach(ServerModule& m) : m_(m) {}
    bool restricted() const;
    bool reaches(int empresa);
    void company(int empresa);
    void branch(int empresa, int sucursal);
    // A read's rows of companies the session does not reach are left out; rows that need no filtering
    // (an unrestricted session, no `empresa_id` column) come back as they are, uncopied.
    Dataset rowsReached(const Dataset& rows);
    TablePtr rowsReached(TablePtr rows);  // filtered in place
    // The companies of a restricted session, for a statement whose rows do not carry their company:
    //   "where $1 or s.empresa_id = any($2)", !reach.restricted(), reach.companies()
    std::vector<int32_t> companies();

private:
    struct Links {
        std::set<int> companies;
        std::set<std::pair<int, int>> branches;
    };
    const Links& links();
    ServerModule& m_;
    std::optional<Links> links_;
};

std::string noCompanyAccess(int empresa);

// Where a method names a company: the parameters that do, the branch parameters beside one (company,
// branch), the dataset parameters whose rows carry one; `any` for a listed exception or a method open
// before login.
struct CompanyPlaces {
    std::vector<size_t> companies;
    std::vector<std::pair<size_t, size_t>> branches;
    std::vector<size_t> branchesAlone;  // a branch named without its company: the company is the branch's own
    std::vector<size_t> datasets;
    std::vector<size_t> companyLists;  // texts of company ids ("1,3"); blank is every company
    bool forUser = false;              // names the user a list is computed for
    bool any = false;
};
CompanyPlaces companyPlaces(std::string_view className, const Method& m);

// The rule for one call, before the method runs. A listed list asked for "every company" (a company of
// 0 or less, a blank company list) is let through: the answer is then the company asked for, and the
// reply must pass limitedReply.
std::optional<int> checkCompanies(std::string_view className, const Method& m, const Json& params,
                                  ServerModule& module);
// A reply line held whole, its datasets without the rows of companies the session does not reach; a reply
// whose datasets carry no company is refused as the company asked for.
std::string limitedReply(std::string_view line, int empresa, ServerModule& module);
// The lists whose "every company" is let through (docs/protocol.md).
bool listsEveryCompany(std::string_view className, const Method& m);
// The rows of one dataset as the wire carries it, nested details too.
void checkRowCompanies(const Json& dataset, CompanyReach& reach);
// A provider delta's rows: the company in their old and new values, details too.
void checkDeltaCompanies(const Json& rows, CompanyReach& reach);

}  // namespace zf::rpc
