/*
 * Follows the deposit types of one company from an empty table to a dropped one: the last clave,
 * the columns and values of the list, and the error text. The steps share one set of tables, so
 * their order matters.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

TEST(TiposDepositoTest, ListColumnsAndLastClave) {
    test::Calls calls;
    calls.loginAs(1);
    test::linkCompanies(1, {7});
    test::empresa(7, 0, "GASOLINERA SIETE");
    // Status 'AC' exists in two modules with different descriptions. The list must use the 'VPE'
    // one; a join on the status alone would return each deposit type twice.
    test::sql().exec("insert into modulos_procesos (modulo_id, descripcion) values ('VPE', 'V'), ('ZZZ', 'Z')");
    test::sql().exec(R"(insert into estatus (estatus_id, descripcion, modulo_id) values
        ('AC', 'ACTIVO', 'VPE'), ('AC', 'VIGENTE', 'ZZZ'))");
    EXPECT_EQ(calls.result("TdmTiposDeposito.consultLastID", {7}), Json::array({0}));
    // Company 8 has the larger clave 9, so the answer 5 shows that the maximum is taken within
    // company 7.
    test::sql().exec(R"(insert into depositos_tipos (empresa_id, clave, descripcion, estatus, usuario_id, momento) values
        (7, 3, 'BANCARIO', 'AC', 4, now()), (7, 5, 'EFECTIVO', 'AC', null, now()), (8, 9, 'OTRA', 'AC', null, now()))");
    EXPECT_EQ(calls.result("TdmTiposDeposito.consultLastID", {7}), Json::array({5}));

    auto t = test::table(calls.result("TdmTiposDeposito.obtenerTiposDepositos", {7})[0]);
    EXPECT_EQ(test::columnNames(t), (std::vector<std::string>{"tipo_deposito_id", "clave", "descripcion", "estatus",
                                                               "estatus_des", "usuario_id", "momento", "empresa_id",
                                                               "empresa_des"}));
    EXPECT_EQ(test::columna(t, "clave"), (std::vector<std::string>{"3", "5"}));
    EXPECT_EQ(test::columna(t, "estatus_des"), (std::vector<std::string>{"ACTIVO", "ACTIVO"}));
    EXPECT_EQ(t->cell(0, "empresa_des").asString(), "7 GASOLINERA SIETE");

    // Dropping the table forces a database error, so this must come last. The expected prefix
    // spells ConsultLastID with a capital, unlike the name called.
    test::sql().exec("drop table depositos_tipos");
    EXPECT_EQ(calls.error("TdmTiposDeposito.consultLastID", {7}),
              "Error en TdmTiposDeposito.ConsultLastID. " + test::dbError("select * from depositos_tipos"));
}

}  // namespace
}  // namespace zf
