/*
 * Checks how a list query is narrowed by a condition written as text: a bad condition is refused
 * with its own message, and the literals of a good one are bound as parameters that follow the
 * list's own. One test turns the exception into its text through a helper, the other reads back
 * the rows left by the filter.
 */
#include "inventory/condiciondatos.h"
#include "testing.h"

namespace zf {
namespace {

std::string refusal(const std::string& lista, const std::string& condicion) {
    db::Connection c(test::pool());
    try {
        inventory::listaFiltrada(c, lista, "", {}, condicion);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(CondicionDatos, RefusalsComeBeforeTheListRuns) {
    // Run, this list would fail on its own: the refusals show it never ran.
    const std::string falla = "select 1 / (select count(*) - count(*) from pg_class)::integer as x";
    // The list has the single column x, so y is refused. Had the list run, the message would be
    // the database's division by zero.
    EXPECT_EQ(refusal(falla, "AND y = 1"), "La condición no es válida: la columna y no existe en la consulta");
    EXPECT_EQ(refusal("select from nowhere at all", "AND x = 1 OR x = 2"),
              "La condición no es válida: se esperaba AND antes de «OR»")
        << "the notation is checked before the list is even described";
    EXPECT_EQ(refusal("select 1 as x", "AND x IN ()"), "La condición no es válida: se esperaba un valor en lugar de «)»");
    EXPECT_EQ(refusal("select 1 as x", "AND x ="), "La condición no es válida: la condición termina antes de tiempo");
}

TEST(CondicionDatos, LiteralsAreBoundAfterTheListsOwnParameters) {
    db::Connection c(test::pool());
    const std::string lista = "select * from (values ('a''b', 1), ('c', 2), ('d', 3)) v(nombre, n) where n >= $1";
    auto filas = [&](const std::string& condicion) {
        auto ds = inventory::listaFiltrada(c, lista, "n desc", {db::toParam(2)}, condicion);
        std::string s;
        for (size_t i = 0; i < ds->rowCount(); ++i) s += ds->cell(i, "nombre").asString() + ";";
        return s;
    };
    EXPECT_EQ(filas(""), "d;c;");
    // With $1 = 2 the list holds c and d. The condition then keeps c, and NOMBRE matches the
    // column nombre whatever its case.
    EXPECT_EQ(filas("and NOMBRE in ('c', 'x') and n < 9"), "c;");
    EXPECT_EQ(filas("AND nombre LIKE 'd%'"), "d;");
    // The doubled quote stands for one, so the value is a'b. Its row has n = 1, hence the
    // parameter 0 here.
    auto todo = inventory::listaFiltrada(c, lista, "", {db::toParam(0)}, "AND nombre = 'a''b'");
    EXPECT_EQ(todo->rowCount(), 1u);
}

}  // namespace
}  // namespace zf
