/*
 * Checks the list of due-date notification settings, which joins each setting with the name of its
 * company group. Settings must be listed even when no group matches, and a failing query must
 * report the method's own prefix.
 */
#include "links.h"
#include "testing.h"

namespace zf {
namespace {

TEST(ParametrosNotificacionTest, ListsEverySettingWithItsGroupNameWhenTheGroupExists) {
    test::Calls calls;
    calls.loginAs(1);
    test::linkCompanies(1, {1});
    auto& sql = test::sql();
    int grupo = sql.value<int>("insert into empresas_grupos (nombre) values ('NORTE') returning empresa_grupo_id");
    // The three rows cover a group that exists, no group at all, and a group id without a row.
    sql.exec("insert into notificaciones_vencimientos_config (notificacion_id, grupo_id) values "
             "(1, $1), (2, null), (3, 999)", grupo);
    auto t = test::table(calls.result("TdmParametrosNotificacion.obtenerNotificacionesVencimientosConfig")[0]);
    ASSERT_EQ(t->rowCount(), 3u);
    EXPECT_GE(t->findColumn("grupo_id"), 0);
    // Names are collected by id, so the test does not depend on the row order.
    std::map<int, Value> names;
    for (size_t i = 0; i < 3; ++i) names[t->cell(i, "notificacion_id").asInt()] = t->cell(i, "nombre_grupo");
    EXPECT_EQ(names[1].asString(), "NORTE");
    EXPECT_TRUE(names[2].isNull());
    EXPECT_TRUE(names[3].isNull());

    auto one = test::table(calls.result("TdmParametrosNotificacion.AS_GetRecords",
                                        {"dspParametrosNotificacion", {{"notificacion_id", 2}}})[0]);
    EXPECT_EQ(one->rowCount(), 1u);
}

TEST(ParametrosNotificacionTest, ErrorsCarryThePrefix) {
    test::Calls calls;
    calls.loginAs(1);
    test::linkCompanies(1, {1});
    // Removing the table makes the query fail, which brings out the error message.
    test::sql().exec("drop table notificaciones_vencimientos_config");
    std::string e = calls.error("TdmParametrosNotificacion.obtenerNotificacionesVencimientosConfig");
    EXPECT_EQ(e.rfind("Error en TdmParametrosNotificacion.obtenerNotificacionesVencimientosConfig. ", 0), 0u) << e;
}

}  // namespace
}  // namespace zf
