#include "organisation/catalogcondition.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace zf {
namespace {

const std::vector<std::string> kColumnas = {"clavemetodopago", "nombre", "fechainicio", "estatus"};

struct Aceptada {
    const char* condicion;
    const char* sql;
    std::vector<std::string> params;
};

TEST(CatalogConditionTest, AcceptedConditionsAreRebuiltWithQuotedColumnsAndBoundLiterals) {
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
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.condicion);
        auto r = organisation::parseCatalogCondition(c.condicion, kColumnas);
        EXPECT_EQ(r.sql, c.sql);
        EXPECT_EQ(r.params, c.params);
    }
    EXPECT_EQ(organisation::parseCatalogCondition("WHERE nombre = 'a'", kColumnas, 3).sql, " WHERE \"nombre\" = $3");
}

TEST(CatalogConditionTest, AnythingOutsideTheGrammarIsRefusedNamingWhat) {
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
        {"ORDER BY 1", "se esperaba una columna"},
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
            organisation::parseCatalogCondition(condicion, kColumnas);
            ADD_FAILURE() << "aceptada";
        } catch (const Error& e) {
            std::string msg = e.what();
            EXPECT_EQ(msg.rfind("La condición no es válida: ", 0), 0u) << msg;
            EXPECT_NE(msg.find(motivo), std::string::npos) << msg;
        }
    }
}

}  // namespace
}  // namespace zf
