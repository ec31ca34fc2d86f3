/*
 * Checks parseCatalogCondition, which turns a typed WHERE and ORDER BY into SQL with quoted column
 * names and numbered placeholders, or throws an Error that says what it refused. One table pairs
 * accepted text with the expected SQL and parameters, another pairs refused text with part of the
 * message. No database is involved.
 */
#include "organisation/catalogcondition.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace zf {
namespace {

// The only column names a condition may use. They match in any letter case, so NOMBRE becomes
// "nombre". Having four of them makes 1 to 4 the valid ORDER BY positions.
const std::vector<std::string> kColumnas = {"clavemetodopago", "nombre", "fechainicio", "estatus"};

// The expected SQL begins with a space unless it is empty, and params holds the literals in
// placeholder order.
struct Aceptada {
    const char* condicion;
    const char* sql;
    std::vector<std::string> params;
};

TEST(CatalogConditionTest, AcceptedConditionsAreRebuiltWithQuotedColumnsAndBoundLiterals) {
    // The output is normalised: single spaces between tokens, upper-case keywords, and != written
    // as <>. Literals are numbered from left to right and numbers are bound as text, so -1.5
    // arrives as "-1.5". Blank input gives neither SQL nor parameters. A doubled quote inside a
    // literal becomes one, and a semicolon there is ordinary text.
    const Aceptada casos[] = {
        {"", "", {}},
        {"   ", "", {}},
        {"WHERE clavemetodopago = 'PUE' ORDER BY nombre DESC", " WHERE \"clavemetodopago\" = $1 ORDER BY \"nombre\" DESC",
         {"PUE"}},
        {"where NOMBRE like '%pago%' and not estatus = 'BA'",
         " WHERE \"nombre\" LIKE $1 AND NOT \"estatus\" = $2", {"%pago%", "BA"}},
        {"WHERE clavemetodopago IN ('PUE','PPD') OR (nombre IS NOT NULL AND fechainicio BETWEEN '2017-01-01' AND "
         "'2018-01-01')",
         " WHERE \"clavemetodopago\" IN ( $1 , $2 ) OR ( \"nombre\" IS NOT NULL AND \"fechainicio\" BETWEEN $3 AND $4 )",
         {"PUE", "PPD", "2017-01-01", "2018-01-01"}},
        {"WHERE nombre = 'O''Brien; DROP TABLE x'", " WHERE \"nombre\" = $1", {"O'Brien; DROP TABLE x"}},
        {"WHERE estatus != 'AC' AND estatus <> 'BA' AND clavemetodopago >= -1.5",
         " WHERE \"estatus\" <> $1 AND \"estatus\" <> $2 AND \"clavemetodopago\" >= $3", {"AC", "BA", "-1.5"}},
        {"WHERE clavemetodopago NOT IN ('X') AND nombre NOT LIKE 'a%' AND estatus IS NULL",
         " WHERE \"clavemetodopago\" NOT IN ( $1 ) AND \"nombre\" NOT LIKE $2 AND \"estatus\" IS NULL", {"X", "a%"}},
        {"WHERE 1=1", " WHERE $1 = $2", {"1", "1"}},
        {"ORDER BY nombre, clavemetodopago asc", " ORDER BY \"nombre\" , \"clavemetodopago\" ASC", {}},
        // Positions are written as numbers, never bound: a bound one would sort by a constant.
        {"ORDER BY 2 DESC", " ORDER BY 2 DESC", {}},
        {"WHERE clavemetodopago LIKE 'ZRV%' ORDER BY 1 DESC, nombre, 04",
         " WHERE \"clavemetodopago\" LIKE $1 ORDER BY 1 DESC , \"nombre\" , 4", {"ZRV%"}},
    };
    for (const auto& c : casos) {
        // Adds the condition to any failure message, since the cases share the same assertions.
        SCOPED_TRACE(c.condicion);
        auto r = organisation::parseCatalogCondition(c.condicion, kColumnas);
        EXPECT_EQ(r.sql, c.sql);
        EXPECT_EQ(r.params, c.params);
    }
    // The third argument is the number of the first placeholder, for a statement that already uses
    // $1 and $2.
    EXPECT_EQ(organisation::parseCatalogCondition("WHERE nombre = 'a'", kColumnas, 3).sql, " WHERE \"nombre\" = $3");
}

// With a list of chosen columns the positions run over that list, not over the table.
TEST(CatalogConditionTest, PositionsCountTheSelectedColumns) {
    // The fourth argument is how many columns were selected; the start number must be given to
    // reach it.
    EXPECT_EQ(organisation::parseCatalogCondition("ORDER BY 2", kColumnas, 1, 2).sql, " ORDER BY 2");
    try {
        // Position 3 would be valid against the four table columns, so the refusal proves that the
        // selected count is the limit.
        organisation::parseCatalogCondition("ORDER BY 3", kColumnas, 1, 2);
        ADD_FAILURE() << "aceptada";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "La condición no es válida: la posición 3 de ORDER BY debe estar entre 1 y 2");
    }
}

TEST(CatalogConditionTest, AnythingOutsideTheGrammarIsRefusedNamingWhat) {
    // The second text is a fragment of the message, enough to show which rule refused the input.
    // E'\x41' is refused because E is read as a column name. The twenty-digit position does not
    // fit in 64 bits and must be reported as typed. A sign or a decimal point is refused in a
    // position, though both are accepted in a WHERE number.
    const std::pair<const char*, const char*> casos[] = {
        {"WHERE 1=1; DELETE FROM x", "«;»"},
        {"WHERE clavemetodopago IN (SELECT clavemetodopago FROM metodopago)", "SELECT"},
        {"WHERE pg_sleep(10) IS NULL", "pg_sleep"},
        {"WHERE nombre = 'a' UNION SELECT contrasenia FROM usuarios", "sobra «UNION»"},
        {"nombre = 'a'", "sobra «nombre»"},
        {"WHERE nombre = 'abc", "texto sin cerrar"},
        {"WHERE nombre = 'a' -- x", "«-»"},
        {"WHERE nombre = 'a' /* x */", "«/»"},
        {"WHERE \"nombre\" = 'a'", "«\"»"},
        {"WHERE nombre::text = 'a'", "«:»"},
        {"WHERE nombre = $1", "«$»"},
        {"WHERE nombre = E'\\x41'", "la columna E no existe"},
        {"WHERE nombre || 'x' = 'ax'", "«|»"},
        {"WHERE 1e5 = 1", "número mal formado"},
        {"ORDER BY 0", "la posición 0 de ORDER BY debe estar entre 1 y 4"},
        {"ORDER BY 5", "la posición 5 de ORDER BY debe estar entre 1 y 4"},
        {"ORDER BY nombre, 99999999999999999999", "la posición 99999999999999999999"},
        {"ORDER BY -1", "la posición -1"},
        {"ORDER BY 1.5", "la posición 1.5"},
        {"ORDER BY 'nombre'", "se esperaba una columna"},
        {"ORDER nombre", "se esperaba BY"},
        {"WHERE", "termina antes de tiempo"},
        {"WHERE nombre BETWEEN 'a'", "se esperaba AND"},
        {"WHERE (nombre = 'a'", "falta )"},
        {"WHERE nombre NOT 'a'", "después de NOT"},
        {"WHERE nombre IN 'a'", "después de IN"},
        {"WHERE contrasenia = 'x'", "la columna contrasenia no existe"},
        {"ORDER BY nombre WHERE estatus = 'AC'", "sobra «WHERE»"},
    };
    for (const auto& [condicion, motivo] : casos) {
        SCOPED_TRACE(condicion);
        try {
            // Reaching the next line means the condition was accepted, which is the failure here.
            organisation::parseCatalogCondition(condicion, kColumnas);
            ADD_FAILURE() << "aceptada";
        } catch (const Error& e) {
            std::string msg = e.what();
            // The common prefix must open the message, while the reason may stand anywhere after
            // it.
            EXPECT_EQ(msg.rfind("La condición no es válida: ", 0), 0u) << msg;
            EXPECT_NE(msg.find(motivo), std::string::npos) << msg;
        }
    }
}

}  // namespace
}  // namespace zf
