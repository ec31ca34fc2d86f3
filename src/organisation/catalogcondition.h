// A client's filter and ordering over one catalog table, checked against a small grammar and rebuilt
// from its tokens: columns quoted as the table writes them, literals bound as parameters.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zf::organisation {

struct CatalogCondition {
    std::string sql;                  // "" or " WHERE … ORDER BY …" over $first…$n
    std::vector<std::string> params;  // the literals in order, as text
};

// condition := [WHERE expr] [ORDER BY column [ASC|DESC] {, column [ASC|DESC]}]
// expr      := term {OR term};  term := factor {AND factor};  factor := NOT factor | predicate
// predicate := ( expr ) | operand [cmp operand | [NOT] LIKE operand | [NOT] IN ( operand {, operand} )
//                                 | IS [NOT] NULL | [NOT] BETWEEN operand AND operand]
// operand   := column | 'text' | number | NULL
// Raises zf::Error naming what was refused.
CatalogCondition parseCatalogCondition(std::string_view text, const std::vector<std::string>& columns,
                                       int firstParam = 1);

}  // namespace zf::organisation
