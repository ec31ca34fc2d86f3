/*
 * Exercises TdmAgrupadoresTipos and TdmClientesAgrupadores through the test RPC client against a
 * live database. Rows go in by plain SQL, a method or provider is called by name, and the reply is
 * compared whole. Most fixtures hold a near miss, such as the same number in another column or
 * another company, so a lookup with too loose a filter fails. The session must be logged in and
 * linked to its companies before a call.
 */
#include <algorithm>

#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

class AgrupadoresTiposTest : public ::testing::Test {
protected:
    void SetUp() override { calls.loginAs(1); test::linkWithBranches(1, {1, 2}); }
    // The column name is pasted into the statement because SQL cannot bind an identifier; pass
    // only literals such as "agrupador3".
    void cliente(int empresa, const std::string& columna, int agrupador) {
        test::sql().exec("insert into clientes (empresa_id, razon_social, " + columna + ") values ($1, 'SOCIO', $2)",
                         empresa, agrupador);
    }
    test::Calls calls;
};

TEST_F(AgrupadoresTiposTest, AgrupadorAsignadoLooksOnlyAtTheTypesColumn) {
    cliente(1, "agrupador3", 40);
    cliente(1, "agrupador2", 41);
    // The decoy: 41 does stand in agrupador3, but for company 2, so the case {3, 41} of company 1
    // is true only if the company filter is lost.
    cliente(2, "agrupador3", 41);
    struct Case {
        int tipo, agrupador;
        bool asignado;
    } cases[] = {{3, 40, true}, {3, 41, false}, {2, 41, true}, {2, 40, false}, {1, 40, false}, {5, 40, false}};
    for (const auto& c : cases)
        EXPECT_EQ(calls.result("TdmAgrupadoresTipos.AgrupadorAsignado", {1, c.tipo, c.agrupador}),
                  Json::array({c.asignado}))
            << c.tipo << " " << c.agrupador;
}

TEST_F(AgrupadoresTiposTest, ATypeOutsideOneToFiveFailsBeforeAnyStatement) {
    // With the table gone, a statement on clientes can only give a database error. Getting the
    // range message for 0, 6 and -1 therefore shows that the type is checked first.
    test::sql().exec("drop table clientes cascade");
    for (int tipo : {0, 6, -1})
        EXPECT_EQ(calls.error("TdmAgrupadoresTipos.AgrupadorAsignado", {1, tipo, 40}),
                  "Error en TdmAgrupadoresTipos.AgrupadorAsignado El tipo de agrupador " + std::to_string(tipo) +
                      " no es uno de los tipos 1 a 5");
    // The control: type 3 passes the range check, reaches the missing table and reports the
    // database's own text. rfind with position 0 tests only the start of the message.
    EXPECT_EQ(calls.error("TdmAgrupadoresTipos.AgrupadorAsignado", {1, 3, 40}).rfind(
                  "Error en TdmAgrupadoresTipos.AgrupadorAsignado " + test::dbError("select * from clientes"), 0),
              0u);
}

TEST_F(AgrupadoresTiposTest, ProviderNestsTheFetchedTypesGroupersOfItsCompany) {
    test::sql().exec(R"(insert into agrupadores_tipos (agrupador_tipo_id, empresa_id, descripcion, estatus)
                        values (3, 1, 'ZONA', 'AC'), (4, 1, 'RUTA', 'AC'))");
    // Only 10 and 11 match both type 3 and company 1; 12 differs in company and 13 in type.
    test::sql().exec(R"(insert into clientes_agrupadores
                            (cliente_agrupador_id, clave, empresa_id, agrupador_tipo_id, descripcion, estatus)
                        values (10, 1, 1, 3, 'NORTE', 'AC'), (11, 2, 1, 3, 'SUR', 'AC'),
                               (12, 1, 2, 3, 'OTRA EMPRESA', 'AC'), (13, 1, 1, 4, 'OTRO TIPO', 'AC'))");
    auto t = test::table(calls.result("TdmAgrupadoresTipos.AS_GetRecords",
                                      {"dspAgrupadoresTipos", {{"agrupador_tipo_id", 3}}})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    Value nested = t->cell(0, "clientes_agrupadores");
    ASSERT_TRUE(nested.is<DatasetPtr>());
    const auto& d = *nested.get<DatasetPtr>();
    std::vector<std::string> nombres;
    for (size_t i = 0; i < d.rowCount(); ++i) nombres.push_back(d.cell(i, "descripcion").asString());
    // Sorted here so that the test does not depend on the order of the nested rows.
    std::sort(nombres.begin(), nombres.end());
    EXPECT_EQ(nombres, (std::vector<std::string>{"NORTE", "SUR"}));

    auto solo = test::table(calls.result("TdmAgrupadoresTipos.AS_GetRecords",
                                         {"dspClientesAgrupadores", {{"agrupador_tipo_id", 3}, {"empresa_id", 2}}})[0]);
    EXPECT_EQ(test::columna(solo, "descripcion"), (std::vector<std::string>{"OTRA EMPRESA"}));
}

TEST(ClientesAgrupadoresTest, ListCarriesTheTypesDescriptionOfTheSameCompany) {
    test::Calls calls;
    calls.loginAs(1);
    test::linkWithBranches(1, {1});
    test::sql().exec(R"(insert into agrupadores_tipos (agrupador_tipo_id, empresa_id, descripcion)
                        values (3, 1, 'ZONA'), (4, 2, 'AJENO'))");
    // Partner grouper 10 points at type 4, which exists only for company 2, so it must stay in the
    // list with a null type description. Inserting 11 first shows that the reply is not in
    // insertion order.
    test::sql().exec(R"(insert into clientes_agrupadores (cliente_agrupador_id, empresa_id, agrupador_tipo_id, descripcion)
                        values (11, 1, 3, 'SUR'), (10, 1, 4, 'SIN TIPO'), (12, 2, 3, 'OTRA'))");
    auto t = test::table(calls.result("TdmClientesAgrupadores.obtenerClientesAgrupadores", {1})[0]);
    EXPECT_EQ(test::columna(t, "descripcion"), (std::vector<std::string>{"SIN TIPO", "SUR"}));
    EXPECT_TRUE(t->cell(0, "descripcion_agrupador_tipo").isNull()) << "type 4 belongs to another company";
    EXPECT_EQ(t->cell(1, "descripcion_agrupador_tipo").asString(), "ZONA");
}

}  // namespace
}  // namespace zf
