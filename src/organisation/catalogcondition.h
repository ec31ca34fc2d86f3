// A client's filter and ordering over one catalog table, checked against a small grammar and rebuilt
// from its tokens: columns quoted as the table writes them, literals bound as parameters.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zf::organisation {

// The tokens of a condition: words (keywords in upper case), quoted texts (quotes removed), numbers,
// comparisons ("<>" also for "!="), parentheses and commas, then End. Raises on anything else.
enum class ConditionTok { Word, Text, Number, Op, LParen, RParen, Comma, End };
struct ConditionToken {
    ConditionTok kind;
    std::string text;
};
std::vector<ConditionToken> tokenizeCondition(std::string_view text);

struct CatalogCondition {
    std::string sql;                  // "" or " WHERE … ORDER BY …" over $first…$n
    std::vector<std::string> params;  // the literals in order, as text
};

// condition := [WHERE expr] [ORDER BY key [ASC|DESC] {, key [ASC|DESC]}];  key := column | position
// expr      := term {OR term};  term := factor {AND factor};  factor := NOT factor | predicate
// predicate := ( expr ) | operand [cmp operand | [NOT] LIKE operand | [NOT] IN ( operand {, operand} )
//                                 | IS [NOT] NULL | [NOT] BETWEEN operand AND operand]
// operand   := column | 'text' | number | NULL
// position  := a whole number from 1 to `selected`, the number of columns the statement selects (all
//              of `columns` when not given), written into the statement: a bound one would sort by a
//              constant.
// Raises zf::Error naming what was refused.
CatalogCondition parseCatalogCondition(std::string_view text, const std::vector<std::string>& columns,
                                       int firstParam = 1, std::optional<size_t> selected = std::nullopt);

}  // namespace zf::organisation
