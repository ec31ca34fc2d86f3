/*
 * Checks the two calls of the company replication module: HayInfo, which tells what configuration
 * a company holds, and ReplicaInfo, which adds one company's configuration to another. Each test
 * writes its rows with SQL, makes the call through the fixture's logged-in client and then
 * compares the reply or the destination's tables. Failures are provoked by changing the schema or
 * naming a company that does not exist, so that the error text and the rollback can be checked.
 */
#include "fixtures.h"

namespace zf {
namespace {

// Starts with companies 1 and 2 and a superuser session in company 1. In the replication tests 1
// is the origin and 2 the destination.
class ReplicaEmpresaTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(1, "SUPERUSER");
        test::empresa(1);
        test::empresa(2);
    }
    // The reply holds the text at position 0 and the flag at position 1; the pair turns them
    // round, flag first.
    std::pair<bool, std::string> hayInfo(int empresa) {
        Json r = calls.result("TdmReplicaEmpresa.HayInfo", {empresa, ""});
        return {r[1].get<bool>(), r[0].get<std::string>()};
    }
    test::Calls calls;
};

TEST_F(ReplicaEmpresaTest, HayInfoListsTheGroupsACompanyHoldsInTheirOrder) {
    EXPECT_EQ(hayInfo(1), std::make_pair(false, std::string()));

    test::sql().exec("insert into bancos (empresa_id, clave) values (1, 1)");
    // The row without a module counts as a general parameter of company 1. Company 2's row must
    // not show in company 1's list. The banks were inserted first but are listed second, so the
    // order is the module's and not that of insertion.
    test::sql().exec("insert into parametros (empresa_id, modulo_id, clave) values (1, null, 'GNLOG'), (2, 'JXINV', 'X')");
    EXPECT_EQ(hayInfo(1), std::make_pair(true, std::string(" - Parámetros Generales \r\n - Bancos \r\n")));

    test::sql().exec("insert into inventarios.inv_articulos (empresa_id, articulo_id) values (2, 70)");
    // This row names no company; it reaches company 2 through article 70, inserted just above.
    test::sql().exec("insert into inventarios.inv_articulos_unidades_compra (articulo_id) values (70)");
    test::sql().exec("insert into modulos_procesos (modulo_id, modulo_aplicacion_id) values ('INA', 'JXINV'), ('LIQ', 'ZFLIQ')");
    // LIQ belongs to ZFLIQ, so this row adds no group to the list. The INA row added later belongs
    // to JXINV and does.
    test::sql().exec("insert into configuracion_procesos (modulo_id, empresa_id, proceso_id, subproceso_id) values ('LIQ', 2, 'CAP', 'CAP')");
    EXPECT_EQ(hayInfo(2).second, " - Parámetros de inventario \r\n - Articulos \r\n - Unidades de compra x Articulo \r\n");
    test::sql().exec("insert into configuracion_procesos (modulo_id, empresa_id, proceso_id, subproceso_id) values ('INA', 2, 'AU1', 'AUT')");
    EXPECT_NE(hayInfo(2).second.find(" - Configuración de procesos de flujos de inventario \r\n"), std::string::npos);
}

TEST_F(ReplicaEmpresaTest, TheModuleLeavesTheSessionOpen) {
    // The default is true, so a reply without the closeSession key fails the test as well.
    EXPECT_EQ(calls.reply("TdmReplicaEmpresa.HayInfo", {1, ""}).value("closeSession", true), false);
    EXPECT_EQ(calls.reply("TdmReplicaEmpresa.ReplicaInfo", {1, 2}).value("closeSession", true), false);
}

TEST_F(ReplicaEmpresaTest, HayInfoFailsWithTheDatabaseMessageAlone) {
    test::sql().exec("drop table jx_ivas");
    std::string e = calls.error("TdmReplicaEmpresa.HayInfo", {1, ""});
    // HayInfo passes the database's message on without a prefix, whereas ReplicaInfo puts its own
    // name in front.
    EXPECT_NE(e.find("jx_ivas"), std::string::npos) << e;
    EXPECT_EQ(e.find("TdmReplicaEmpresa"), std::string::npos) << e;
}

// Nearly every table gets something the destination lacks, and several get something both
// companies hold with different contents, so that adding and keeping are checked in one run.
TEST_F(ReplicaEmpresaTest, ReplicationAddsWhatTheDestinationLacksAndKeepsWhatItHas) {
    test::sql().exec(R"(insert into parametros (empresa_id, modulo_id, clave, valor) values
                        (1, 'JXCXC', 'PIVA', '16'), (1, null, 'HTFAC', 'https://origen/'), (2, null, 'HTFAC', 'https://destino/'))");
    test::sql().exec("insert into bancos (empresa_id, clave, descripcion) values (1, 1, 'BANORTE'), (1, 2, 'INBURSA'), (2, 1, 'PROPIO')");
    test::sql().exec("insert into jx_ivas (empresa_id, iva) values (1, 16), (1, 8)");
    test::sql().exec("insert into modulos_procesos (modulo_id, modulo_aplicacion_id) values ('INA', 'JXINV'), ('LIQ', 'ZFLIQ')");
    test::sql().exec("insert into configuracion_procesos (modulo_id, empresa_id, proceso_id, subproceso_id) values ('INA', 1, 'AU1', 'AUT'), ('LIQ', 1, 'CAP', 'CAP')");
    test::sql().exec(R"(insert into seguridad.ss_perfiles (perfil_id, empresa_id, aplicacion_id, abreviatura, descripcion)
                        values (1, 1, 'ZF', 'ADM', 'ADMINISTRADOR'), (2, 1, 'ZF', 'ENC', 'ENCARGADO'),
                               (3, 2, 'ZF', 'ENC', 'ENCARGADO PROPIO'))");
    // Explicit ids do not advance the sequence. Set to 3, it yields 4 next, so a copied profile
    // cannot take an id from 1 to 3.
    test::sql().exec("select setval('seguridad.ss_perfiles_perfil_id_seq', 3)");
    test::sql().exec(R"(insert into seguridad.ss_perfiles_acciones (perfil_id, empresa_id, aplicacion_id, modulo, forma, accion) values
                        (1, 1, 'ZF', 'CXC', 'frmA', 'actA'), (2, 1, 'ZF', 'CXC', 'frmB', 'actB'))");

    calls.result("TdmReplicaEmpresa.ReplicaInfo", {1, 2});
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(clave || '=' || valor, ',' order by clave) from parametros where empresa_id = 2"),
              "HTFAC=https://destino/,PIVA=16");
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(clave || '=' || descripcion, ',' order by clave) from bancos where empresa_id = 2"),
              "1=PROPIO,2=INBURSA");
    EXPECT_EQ(test::count("select count(*) from jx_ivas where empresa_id = 2"), 2);
    // LIQ stays behind because its application is ZFLIQ; the INA row, of JXINV, is copied.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(modulo_id, ',') from configuracion_procesos where empresa_id = 2"),
              "INA");
    // The left join keeps profiles without actions and shows them as '-'. ENC exists in both
    // companies, so the destination's own stays and does not receive actB.
    EXPECT_EQ(test::sql().value<std::string>(R"(
        select string_agg(p.abreviatura || ':' || coalesce(a.accion, '-'), ',' order by p.abreviatura)
          from seguridad.ss_perfiles p left join seguridad.ss_perfiles_acciones a on a.perfil_id = p.perfil_id
         where p.empresa_id = 2)"),
              "ADM:actA,ENC:-")
        << "a new profile brings its actions; the destination's own profile is left as it was";

    calls.result("TdmReplicaEmpresa.ReplicaInfo", {1, 2});
    EXPECT_EQ(test::count("select count(*) from bancos where empresa_id = 2"), 2) << "a second run adds nothing";
}

TEST_F(ReplicaEmpresaTest, AFailedReplicationLeavesNothingBehind) {
    test::sql().exec("insert into parametros (empresa_id, clave, valor) values (1, 'PIVA', '16')");
    test::sql().exec("insert into bancos (empresa_id, clave, descripcion) values (1, 1, 'BANORTE')");
    // The constraint accepts BANORTE in company 1 and rejects it elsewhere, so the origin's row
    // stands and its copy fails.
    test::sql().exec("alter table bancos add constraint sin_banorte check (descripcion <> 'BANORTE' or empresa_id = 1)");
    std::string e = calls.error("TdmReplicaEmpresa.ReplicaInfo", {1, 2});
    EXPECT_EQ(e.rfind("TdmReplicaEmpresa.ReplicaInfo. ", 0), 0u) << e;
    EXPECT_NE(e.find("sin_banorte"), std::string::npos) << e;
    // The parameter could be copied without trouble, yet it must be absent too: the replication is
    // a single transaction.
    EXPECT_EQ(test::count("select count(*) from parametros where empresa_id = 2"), 0);

    e = calls.error("TdmReplicaEmpresa.ReplicaInfo", {1, 99});
    EXPECT_EQ(e.rfind("TdmReplicaEmpresa.ReplicaInfo. ", 0), 0u) << e;
    EXPECT_NE(e.find("No existe la empresa destino 99"), std::string::npos) << e;
}

}  // namespace
}  // namespace zf
