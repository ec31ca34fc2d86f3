/*
 * Checks the key formats in aplicaciones.apl_claves_config: resetting a company to its defaults,
 * listing them by user, and reading one through the provider. The reset replaces the rows of one
 * company in a single transaction, so the tests look at the whole table after success and after
 * failure. The listing depends on a chain of package, module and permission tables, which its test
 * fills by hand.
 */
#include "links.h"
#include "testing.h"

namespace zf {
namespace {

// Links user 1 to companies 1 and 2, the two the tests compare.
struct Logged : test::Calls {
    Logged() { loginAs(1); test::linkWithBranches(1, {1, 2}); }
};

// Keeps the dataset's order, so comparing the result also checks the sorting.
std::vector<std::string> claves(const Json& dataset) {
    auto t = test::table(dataset);
    std::vector<std::string> v;
    for (size_t i = 0; i < t->rowCount(); ++i) v.push_back(t->cell(i, "clave").asString());
    return v;
}

TEST(ClavesConfigTest, InitialisingTwiceLeavesTheFiveDefaultsOfTheCompany) {
    Logged calls;
    auto& sql = test::sql();
    // PROPIA is not a default and must disappear from company 1. LINEAS of company 2 shares its
    // key with a default but has length 7 instead of 3, so a reset that reached the wrong company
    // would show.
    sql.exec("insert into aplicaciones.apl_claves_config (clave, modulo, empresa_id, longitud) values "
             "('PROPIA', 'JXINV', 1, 9), ('LINEAS', 'JXINV', 2, 7)");
    // The second run finds the defaults already there and must replace them, not add to them.
    calls.result("TdmClavesConfig.InicializacionClaves", {1});
    calls.result("TdmClavesConfig.InicializacionClaves", {1});
    // In SQL a null in any part makes the joined text null, so this also requires the eight
    // columns to be filled.
    auto r = sql.query(
        "select clave || '|' || modulo || '|' || descripcion || '|' || campo || '|' || longitud || '|' || tipo || '|' || "
        "relleno || '|' || numero_relleno from aplicaciones.apl_claves_config where empresa_id = 1 order by clave");
    std::vector<std::string> got;
    for (size_t i = 0; i < r.rowCount(); ++i) got.push_back(r.get<std::string>(i, 0));
    EXPECT_EQ(got, (std::vector<std::string>{"ARTICS|JXINV|ARTICULOS|clave|4|N|IZ|0", "LINEAS|JXINV|LINEAS|clave|3|N|IZ|0",
                                             "SERVIC|JXINV|SERVICIOS|clave|4|N|IZ|0",
                                             "SUBLNA|JXINV|SUBLINEAS|clave|3|N|IZ|0",
                                             "TIPLNA|JXINV|TIPOS DE LINEA|clave|1|N|IZ|0"}));
    EXPECT_EQ(sql.value<int>("select longitud from aplicaciones.apl_claves_config where empresa_id = 2"), 7)
        << "another company's formats are untouched";
}

TEST(ClavesConfigTest, ListsTheFormatsOfTheModulesTheUserReaches) {
    Logged calls;
    auto& sql = test::sql();
    calls.result("TdmClavesConfig.InicializacionClaves", {1});
    // FOLIO is reachable through a package and OTRA is not, because its module is related to none.
    // The FOLIO of company 2 must not add a second entry to the list of company 1.
    sql.exec("insert into aplicaciones.apl_claves_config (clave, modulo, empresa_id) values "
             "('FOLIO', 'JXCXC', 1), ('OTRA', 'OTRO', 1), ('FOLIO', 'JXCXC', 2)");
    // A format is reached in steps: the application's package names a module, and apl_modulos_rel
    // relates that module to the one stored with the format. Here pkgCxc leads to CXC and on to
    // JXCXC, the module of FOLIO.
    sql.exec("insert into aplicaciones.apl_paquetes (sispa_paquete, sispa_aplicacion_id, sispa_modulo) values "
             "('pkgInv', 'ZF', 'INV'), ('pkgCxc', 'ZF', 'CXC')");
    sql.exec("insert into aplicaciones.apl_modulos_rel (modulo_id, modulo_rel_id) values "
             "('INV', 'JXINV'), ('CXC', 'JXCXC')");
    // Ties an action of module CXC to its package through bpl, so that a permission on the action
    // can lead to the package.
    sql.exec("insert into seguridad.ss_acciones (aplicacion_id, modulo, forma_nombre, accion_nombre, bpl) values "
             "('ZF', 'CXC', 'frmDoc', 'actVer', 'pkgCxc')");
    // User 7 gets this one action, in company 1 only, and nothing in INV. That leaves FOLIO as the
    // only format it can list.
    sql.exec("insert into seguridad.ss_usuarios_permisos (usuario_id, empresa_id, perfil_id, modulo, forma, accion, "
             "operador, aplicacion_id) values (7, 1, null, 'CXC', 'frmDoc', 'actVer', '+', 'ZF')");

    EXPECT_EQ(claves(calls.result("TdmClavesConfig.ObtenerClavesConfig", {1, 0, "ZF"})[0]),
              (std::vector<std::string>{"ARTICS", "FOLIO", "LINEAS", "SERVIC", "SUBLNA", "TIPLNA"}))
        << "user 0: every module of the application's packages, in key order";
    EXPECT_EQ(claves(calls.result("TdmClavesConfig.ObtenerClavesConfig", {1, 7, "ZF"})[0]),
              std::vector<std::string>{"FOLIO"})
        << "a user without inventory gets none of the default rows";
    // User 8 has no permissions and gets an empty list, unlike user 0, for whom permissions are
    // not considered.
    EXPECT_TRUE(claves(calls.result("TdmClavesConfig.ObtenerClavesConfig", {1, 8, "ZF"})[0]).empty());
    EXPECT_TRUE(claves(calls.result("TdmClavesConfig.ObtenerClavesConfig", {2, 7, "ZF"})[0]).empty())
        << "the user's grants are of company 1";
}

TEST(ClavesConfigTest, TheProviderReadsOneFormatByItsThreeKeys) {
    Logged calls;
    calls.result("TdmClavesConfig.InicializacionClaves", {1});
    // The keys are passed by name, and the provider returns just the matching row of the five
    // defaults.
    auto t = test::table(calls.result("TdmClavesConfig.AS_GetRecords",
                                      {"dspClavesConfig", {{"clave", "ARTICS"}, {"modulo", "JXINV"}, {"empresa_id", 1}}})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "longitud").asInt(), 4);
}

TEST(ClavesConfigTest, AFailedInitialisationKeepsTheCompanysFormats) {
    Logged calls;
    auto& sql = test::sql();
    // A row that the reset deletes before inserting the defaults, so its survival proves the
    // rollback.
    sql.exec("insert into aplicaciones.apl_claves_config (clave, modulo, empresa_id, longitud) values ('PROPIA', 'JXINV', 1, 9)");
    // Lets the other keys through and fails at SERVIC, so the reset breaks after part of its work
    // is done. Returning new matters: a null from a before trigger would silently skip the insert.
    sql.exec("create function prueba_falla() returns trigger language plpgsql as "
             "$$ begin if new.clave = 'SERVIC' then raise exception 'formato rechazado'; end if; return new; end $$");
    sql.exec("create trigger prueba_falla before insert on aplicaciones.apl_claves_config "
             "for each row execute function prueba_falla()");
    std::string e = calls.error("TdmClavesConfig.InicializacionClaves", {1});
    EXPECT_EQ(e.rfind("Error en TdmClavesConfig.InicializacionClaves. ", 0), 0u) << e;
    EXPECT_NE(e.find("formato rechazado"), std::string::npos) << e;
    // Aggregates the whole table, so a default left over from the failed run would show up beside
    // PROPIA.
    EXPECT_EQ(sql.value<std::string>("select string_agg(clave, ',') from aplicaciones.apl_claves_config"), "PROPIA")
        << "the deletion and the first four inserts are undone";

    // Removing the table makes the listing itself fail, to check the prefix on its error.
    sql.exec("drop table aplicaciones.apl_claves_config");
    e = calls.error("TdmClavesConfig.ObtenerClavesConfig", {1, 0, "ZF"});
    EXPECT_EQ(e.rfind("Error en TdmClavesConfig.ObtenerClavesConfig. ", 0), 0u) << e;
}

}  // namespace
}  // namespace zf
