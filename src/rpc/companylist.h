// A company list as the summaries take it ("1,3"; blank: every company), as the ids a statement binds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/generalutils.h"
#include "rpc/companyreach.h"

namespace zf::rpc {

// The listed ids; a blank list is every company, for a session held to its companies the ones it is linked
// to (none at all: the id 0, which no row carries, so that "every company" never widens to all). For
// statements whose rows do not carry their company: "cardinality($1) = 0 or x.empresa_id = any($1)".
inline std::vector<int32_t> listedCompanies(ServerModule& m, const std::string& empresas) {
    std::vector<int32_t> ids = parseIdList(empresas);
    CompanyReach reach(m);
    if (!ids.empty() || !reach.restricted()) return ids;
    ids = reach.companies();
    if (ids.empty()) ids.push_back(0);
    return ids;
}

}  // namespace zf::rpc
