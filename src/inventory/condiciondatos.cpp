/*
 * Turns a client's textual condition into extra SQL around a finished list query. listaFiltrada
 * has Lector parse the text into a Condicion, which holds comparisons with numbered placeholders
 * and, apart, the literal values in the same order. It then matches each column name against the
 * list's own result columns, wraps the list as a subquery and appends the comparisons. Literals
 * travel only as parameters, so the numbering in Lector and the order in which listaFiltrada
 * appends the values must stay in step.
 */
#include "inventory/condiciondatos.h"

#include <memory>
#include <vector>

#include "core/ini.h"
#include "core/text.h"
#include "organisation/catalogcondition.h"

namespace zf::inventory {

namespace {

using organisation::ConditionTok;
using organisation::ConditionToken;

[[noreturn]] void refuse(const std::string& why) { throw Error("La condición no es válida: " + why); }

// Each comparison as its column, as written, and the rest of it over bound literals.
struct Comparacion {
    std::string columna, resto;
};
struct Condicion {
    std::vector<Comparacion> comparaciones;
    // The value at index i belongs to placeholder $<first + i>.
    std::vector<std::string> valores;
};

// Checks the notation alone, so that a refusal costs no statement; columns are checked afterwards.
class Lector {
public:
    explicit Lector(std::string_view texto) : toks_(organisation::tokenizeCondition(texto)) {}

    // The conditions with the column names as written, each literal as $<first + i>.
    Condicion leer(int primero) {
        Condicion c;
        while (peek().kind != ConditionTok::End) {
            // Even the first comparison needs its AND, which suits the "where true" it is appended
            // to. An empty condition yields no comparisons.
            if (!palabra("AND")) refuse("se esperaba AND antes de «" + excerpt(peek().text) + "»");
            const ConditionToken& col = take();
            if (col.kind != ConditionTok::Word || esClave(col.text)) refuse("se esperaba una columna después de AND");
            Comparacion k{col.text, ""};
            if (peek().kind == ConditionTok::Op) {
                std::string op = take().text;
                k.resto = " " + op + " " + literal(c, primero);
            } else if (palabra("LIKE")) {
                k.resto = " like " + literal(c, primero);
            } else if (palabra("IN")) {
                if (take().kind != ConditionTok::LParen) refuse("se esperaba ( después de IN");
                // With first placeholder 3, two literals after IN give " in ($3, $4)". An empty
                // list is refused, since literal meets the closing parenthesis.
                k.resto = " in (" + literal(c, primero);
                while (peek().kind == ConditionTok::Comma) {
                    take();
                    k.resto += ", " + literal(c, primero);
                }
                if (take().kind != ConditionTok::RParen) refuse("falta )");
                k.resto += ")";
            } else {
                refuse("se esperaba =, <>, <, <=, >, >=, LIKE o IN después de " + excerpt(col.text));
            }
            c.comparaciones.push_back(std::move(k));
        }
        return c;
    }

private:
    static bool esClave(const std::string& w) {
        return w == "AND" || w == "OR" || w == "NOT" || w == "LIKE" || w == "IN" || w == "IS" || w == "NULL" ||
               w == "WHERE" || w == "ORDER" || w == "BY" || w == "BETWEEN" || w == "ASC" || w == "DESC";
    }
    const ConditionToken& peek() const { return toks_[pos_]; }
    // Stays on the last token once there, so reading too far repeats it. leer relies on that token
    // being End.
    const ConditionToken& take() { return toks_[pos_ < toks_.size() - 1 ? pos_++ : pos_]; }
    // Consumes the word only on a match, so leer can try LIKE and then IN.
    bool palabra(const char* k) {
        if (peek().kind != ConditionTok::Word || peek().text != k) return false;
        ++pos_;
        return true;
    }
    std::string literal(Condicion& c, int primero) {
        const ConditionToken& t = take();
        if (t.kind != ConditionTok::Text && t.kind != ConditionTok::Number)
            refuse(t.kind == ConditionTok::End ? "la condición termina antes de tiempo"
                                               : "se esperaba un valor en lugar de «" + excerpt(t.text) + "»");
        c.valores.push_back(t.text);
        return "$" + std::to_string(primero + int(c.valores.size()) - 1);
    }

    std::vector<ConditionToken> toks_;
    size_t pos_ = 0;
};

}  // namespace

Dataset listaFiltrada(db::Connection& c, const std::string& lista, std::string_view orden, db::Params params,
                      std::string_view condicion) {
    // Numbering continues after the list's own parameters: with two of them, the first literal is
    // $3.
    Condicion cond = Lector(condicion).leer(int(params.size()) + 1);
    std::string sql = "select q.* from (" + lista + ") q where true";
    if (!cond.comparaciones.empty()) {
        std::vector<std::string> resultado = c.columnNames(lista, params);
        for (const Comparacion& k : cond.comparaciones) {
            const std::string* exacta = nullptr;
            // Case is ignored in matching, but exacta keeps the result's spelling, because a
            // quoted identifier is case-sensitive.
            for (const auto& r : resultado)
                if (toLower(r) == toLower(k.columna)) exacta = &r;
            if (!exacta) refuse("la columna " + excerpt(k.columna) + " no existe en la consulta");
            std::string quoted;
            for (char ch : *exacta) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            sql += " and q.\"" + quoted + "\"" + k.resto;
        }
    }
    // Ordering is applied outside the subquery, whose inner order SQL does not promise to keep.
    if (!orden.empty()) sql += " order by " + std::string(orden);
    for (auto& v : cond.valores) params.push_back(db::toParam(v));
    return std::make_shared<const db::Result>(c.run(sql, params));
}

}  // namespace zf::inventory
