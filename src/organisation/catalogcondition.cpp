/*
 * Turns a client's filter and ordering text into an SQL fragment plus its bound literals. The text
 * is first cut into tokens, then a recursive-descent parser walks them once, checking the grammar
 * and appending each accepted piece to the result as it goes. Client text does not reach the SQL
 * directly: columns are written from the table's own list, literals become numbered parameters,
 * and keywords, operators and positions are written from checked tokens. The first thing that does
 * not fit raises an error, so no partial result is returned.
 */
#include "organisation/catalogcondition.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/error.h"
#include "core/ini.h"
#include "core/text.h"

namespace zf::organisation {

namespace {

using Tok = ConditionTok;
using Token = ConditionToken;

// These words are reserved in either case: a column called "order" cannot be named in a condition.
const std::set<std::string> kKeywords = {"WHERE", "ORDER", "BY",  "AND",     "OR",  "NOT", "LIKE",
                                         "IN",    "IS",    "NULL", "BETWEEN", "ASC", "DESC"};

[[noreturn]] void refuse(const std::string& why) { throw Error("La condición no es válida: " + why); }

// Tells whether the last token ends a value, which decides how a minus is read. In "a = -1" the
// last token is an operator, so -1 is a number; in "a -1" it is a column, so the minus is refused,
// as the grammar has no arithmetic.
bool isOperand(const std::vector<Token>& toks) {
    if (toks.empty()) return false;
    const Token& t = toks.back();
    return t.kind == Tok::Text || t.kind == Tok::Number || t.kind == Tok::RParen ||
           (t.kind == Tok::Word && !kKeywords.count(t.text));
}

}  // namespace

std::vector<ConditionToken> tokenizeCondition(std::string_view s) {
    std::vector<Token> out;
    size_t i = 0;
    // The bounds test lets callers look one or two characters ahead without checking. The cast is
    // needed because isdigit is undefined for negative char values, which accented bytes can be.
    auto digit = [&](size_t k) { return k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])); };
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (c == '\'') {
            std::string v;
            size_t j = i + 1;
            // A doubled quote stands for one quote and does not end the text: 'a''b' yields a'b,
            // and '' yields an empty text.
            for (;; ++j) {
                if (j >= s.size()) refuse("texto sin cerrar");
                if (s[j] == '\'') {
                    if (j + 1 < s.size() && s[j + 1] == '\'') {
                        v += '\'';
                        ++j;
                        continue;
                    }
                    break;
                }
                v += s[j];
            }
            out.push_back({Tok::Text, v});
            i = j + 1;
        } else if (digit(i) || (c == '-' && digit(i + 1) && !isOperand(out))) {
            size_t j = i + 1;
            while (digit(j)) ++j;
            // The dot belongs to the number only when a digit follows. "1.5" is one token; in "1."
            // the dot is left over and refused on the next turn.
            if (j < s.size() && s[j] == '.' && digit(j + 1)) {
                j += 2;
                while (digit(j)) ++j;
            }
            // Without this, "12abc" would split into a number and a word; "1e5" is refused here
            // too.
            if (j < s.size() && (std::isalpha(static_cast<unsigned char>(s[j])) || s[j] == '_'))
                refuse("número mal formado");
            out.push_back({Tok::Number, std::string(s.substr(i, j - i))});
            i = j;
        } else if (std::isalpha(c) || c == '_') {
            size_t j = i + 1;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
            std::string w(s.substr(i, j - i));
            std::string up = toUpper(w);
            // Keywords are stored in upper case so the parser can compare them exactly. Other
            // words keep the client's spelling, which the error messages quote.
            out.push_back({Tok::Word, kKeywords.count(up) ? up : w});
            i = j;
        } else if (c == '(' || c == ')' || c == ',') {
            out.push_back({c == '(' ? Tok::LParen : c == ')' ? Tok::RParen : Tok::Comma, std::string(1, char(c))});
            ++i;
        } else if (c == '=' || c == '<' || c == '>' || c == '!') {
            std::string op(1, char(c));
            if (i + 1 < s.size() && (s[i + 1] == '=' || (c == '<' && s[i + 1] == '>'))) op += s[i + 1];
            if (op == "!") refuse("carácter no permitido «!»");
            out.push_back({Tok::Op, op == "!=" ? "<>" : op});
            // op still holds the characters as read, so its size is the amount consumed.
            i += op.size();
        } else {
            // The excerpt covers a whole UTF-8 character, so the message does not cut one in half;
            // max keeps at least one byte.
            refuse("carácter no permitido «" + excerpt(s.substr(i, std::max<size_t>(1, utf8SequenceAt(s, i)))) + "»");
        }
    }
    // The parser reads ahead without bounds checks and relies on this closing token.
    out.push_back({Tok::End, ""});
    return out;
}

namespace {

// Each grammar method consumes its tokens from pos_ and appends to out_ in the same order. An
// instance serves one run(), which moves the result out, and columns_ is a reference that must
// outlive it.
class Parser {
public:
    Parser(std::vector<Token> toks, const std::vector<std::string>& columns, size_t selected, int firstParam)
        : toks_(std::move(toks)), columns_(columns), selected_(selected), next_(firstParam) {}

    // For "where a = 'x' order by 2 desc" the result is ' WHERE "a" = $1 ORDER BY 2 DESC' with
    // params {x}. Both clauses are optional, so an empty text gives an empty sql.
    CatalogCondition run() {
        if (keyword("WHERE")) {
            emit("WHERE");
            expr();
        }
        if (keyword("ORDER")) {
            expectKeyword("BY");
            emit("ORDER BY");
            do {
                if (peek().kind == Tok::Number) emit(position(take().text));
                else if (peek().kind != Tok::Word || kKeywords.count(peek().text))
                    refuse("se esperaba una columna en ORDER BY");
                else emit(column(take().text));
                if (keyword("ASC")) emit("ASC");
                else if (keyword("DESC")) emit("DESC");
            } while (comma());
        }
        // Leftover tokens are refused, so "where a = 1 b" is not quietly cut short after the 1.
        if (peek().kind != Tok::End) refuse("sobra «" + peek().text + "»");
        return std::move(out_);
    }

private:
    const Token& peek() const { return toks_[pos_]; }
    // Callers take a token only after peek() has shown its kind, and none takes End, so pos_ stays
    // inside the vector.
    const Token& take() { return toks_[pos_++]; }
    // Consumes the word only on a match, so alternatives can be tried in turn. A quoted 'AND' is a
    // Text token and does not match.
    bool keyword(const char* k) {
        if (peek().kind == Tok::Word && peek().text == k) {
            ++pos_;
            return true;
        }
        return false;
    }
    void expectKeyword(const char* k) {
        if (!keyword(k)) refuse(std::string("se esperaba ") + k);
    }
    bool comma() {
        if (peek().kind != Tok::Comma) return false;
        ++pos_;
        emit(",");
        return true;
    }
    // The leading space separates the pieces and lets the caller append the fragment straight to a
    // statement.
    void emit(const std::string& s) { out_.sql += " " + s; }

    // Matches without regard to case but writes the table's spelling, since a quoted identifier is
    // case-sensitive in PostgreSQL: clave finds Clave and becomes "Clave". Quotes inside a name
    // are doubled.
    std::string column(const std::string& name) {
        for (const auto& c : columns_)
            if (toLower(c) == toLower(name)) {
                std::string q = "\"";
                for (char ch : c) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                return q + "\"";
            }
        refuse("la columna " + name + " no existe en la tabla");
    }

    // Digits only, so that what is written into the statement is a plain whole number.
    std::string position(const std::string& n) {
        bool whole = n.find_first_not_of("0123456789") == std::string::npos;
        // Nine digits fit any unsigned long, so stoul cannot overflow. Longer, signed or decimal
        // numbers become 0 and fail the range test below; "007" is written as 7.
        size_t v = whole && n.size() <= 9 ? std::stoul(n) : 0;
        if (v < 1 || v > selected_)
            refuse("la posición " + n + " de ORDER BY debe estar entre 1 y " + std::to_string(selected_));
        return std::to_string(v);
    }

    // Precedence comes from the call depth: OR here, AND in term, NOT in factor. "a or b and c"
    // therefore groups b with c, as SQL does.
    void expr() {
        term();
        while (keyword("OR")) {
            emit("OR");
            term();
        }
    }
    void term() {
        factor();
        while (keyword("AND")) {
            emit("AND");
            factor();
        }
    }
    void factor() {
        if (keyword("NOT")) {
            emit("NOT");
            Nesting n(*this);
            factor();
        } else {
            predicate();
        }
    }
    void predicate() {
        // A parenthesis here opens a whole expression, not an operand, so "(a) = 1" is refused at
        // the "=".
        if (peek().kind == Tok::LParen) {
            take();
            emit("(");
            Nesting n(*this);
            expr();
            close();
            return;
        }
        // An operand with nothing after it is accepted, which allows a boolean column on its own.
        operand();
        if (peek().kind == Tok::Op) {
            emit(take().text);
            operand();
        } else if (keyword("IS")) {
            emit("IS");
            if (keyword("NOT")) emit("NOT");
            expectKeyword("NULL");
            emit("NULL");
        } else {
            // This NOT follows an operand, as in "a not in (1, 2)"; the leading one belongs to
            // factor.
            bool negated = keyword("NOT");
            if (negated) emit("NOT");
            if (keyword("LIKE")) {
                emit("LIKE");
                operand();
            } else if (keyword("IN")) {
                emit("IN");
                if (peek().kind != Tok::LParen) refuse("se esperaba ( después de IN");
                take();
                emit("(");
                // At least one operand is required, so "in ()" is refused.
                do operand();
                while (comma());
                close();
            } else if (keyword("BETWEEN")) {
                emit("BETWEEN");
                operand();
                // This AND belongs to BETWEEN and has to be consumed here. In "a between 1 and 5
                // and b = 2" only the second AND is left for term.
                expectKeyword("AND");
                emit("AND");
                operand();
            } else if (negated) {
                refuse("se esperaba LIKE, IN o BETWEEN después de NOT");
            }
        }
    }
    void close() {
        if (peek().kind != Tok::RParen) refuse("falta )");
        take();
        emit(")");
    }
    void operand() {
        const Token& t = peek();
        if (t.kind == Tok::Text || t.kind == Tok::Number) {
            // The literal and its number are added together, which keeps params in step with the
            // placeholders: with a firstParam of 3, two literals become $3 and $4.
            out_.params.push_back(take().text);
            emit("$" + std::to_string(next_++));
        } else if (t.kind == Tok::Word && t.text == "NULL") {
            take();
            emit("NULL");
        } else if (t.kind == Tok::Word && !kKeywords.count(t.text)) {
            emit(column(take().text));
        } else {
            refuse(t.kind == Tok::End ? "la condición termina antes de tiempo" : "no se esperaba «" + t.text + "»");
        }
    }

    // Parentheses and NOTs open one level each; the recursion stays well within the thread's stack.
    static constexpr int kMaxNesting = 32;
    // Holds one nesting level for the life of the local object, so it is given back on return as
    // well as on an exception. Level 32 is accepted, the next one refused.
    struct Nesting {
        explicit Nesting(Parser& p) : p_(p) {
            if (++p_.nesting_ > kMaxNesting) refuse("anida más de " + std::to_string(kMaxNesting) + " niveles");
        }
        ~Nesting() { --p_.nesting_; }
        Parser& p_;
    };

    std::vector<Token> toks_;
    int nesting_ = 0;
    const std::vector<std::string>& columns_;
    size_t selected_;
    size_t pos_ = 0;
    int next_;
    CatalogCondition out_;
};

}  // namespace

CatalogCondition parseCatalogCondition(std::string_view text, const std::vector<std::string>& columns,
                                       int firstParam, std::optional<size_t> selected) {
    return Parser(tokenizeCondition(text), columns, selected.value_or(columns.size()), firstParam).run();
}

}  // namespace zf::organisation
