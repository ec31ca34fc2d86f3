/*
 * Covers company groups from creation and renaming to the lists that each user gets to see. What a
 * list contains depends on the session, so the tests switch user with loginAsStored() before they
 * ask, and that login stays in force for later calls. User 1 is the ordinary user and user 2 the
 * superuser. Links from users to groups and to companies are inserted directly where a test needs
 * a certain mix.
 */
#include "fixtures.h"

namespace zf {
namespace {

class GrupoEmpresasTest : public ::testing::Test {
protected:
    // Both users need a stored row, because the tests later log in again from those rows with
    // loginAsStored().
    void SetUp() override {
        calls.loginAs(1, "SUPERUSER");
        test::usuario(1, "PRUEBA");
        test::usuario(2, "SUPERUSER");
    }
    // Logs in as the given user first and leaves that session open. Calls made after it run as
    // that user until the next login.
    std::vector<std::string> grupos(const std::string& app, int usuario) {
        calls.loginAsStored(usuario);
        auto t = test::table(calls.result("TtdGrupoEmpresas.ObtenerGrupoEmpresas", {app, usuario})[0]);
        std::vector<std::string> v;
        for (size_t i = 0; i < t->rowCount(); ++i) v.push_back(t->cell(i, "nombre").asString());
        return v;
    }
    test::Calls calls;
};

TEST_F(GrupoEmpresasTest, ANewGroupIsListedForItsCreatorInItsApplicationOnly) {
    // The third parameter is the application in which the new group is linked to user 1.
    calls.result("TtdGrupoEmpresas.guardarGrupoEmpresas", {"NORTE", 1, "ZF"});
    auto r = test::sql().one("select estatus, momento = current_date as hoy from empresas_grupos");
    EXPECT_EQ(r.get<std::string>(0, "estatus"), "AC");
    EXPECT_TRUE(r.get<bool>(0, "hoy"));
    EXPECT_EQ(grupos("ZF", 1), std::vector<std::string>{"NORTE"});
    // The link was made for ZF, so the same user finds nothing under OV.
    EXPECT_TRUE(grupos("OV", 1).empty());

    // SUR is linked to nobody and has status BA, yet the superuser list below must include it,
    // even for an application without links.
    test::sql().exec("insert into empresas_grupos (nombre, estatus) values ('SUR', 'BA')");
    EXPECT_EQ(grupos("OV", 2), (std::vector<std::string>{"NORTE", "SUR"})) << "the superuser sees every group";

    int id = test::sql().value<int>("select empresa_grupo_id from empresas_grupos where nombre = 'NORTE'");
    // Only the name changes: the link of user 1 stays, so the group appears under its new name.
    calls.result("TtdGrupoEmpresas.modificarGrupoEmpresas", {id, "NORESTE"});
    EXPECT_EQ(grupos("ZF", 1), std::vector<std::string>{"NORESTE"});
}

TEST_F(GrupoEmpresasTest, AFailedLinkLeavesNoGroupBehind) {
    // The constraint rejects the link row for application ZFX, which makes the save fail although
    // the group itself is valid.
    test::sql().exec("alter table usuarios_grupos_empresas add constraint prueba_app check (aplicacion_id in ('ZF', 'OV'))");
    std::string e = calls.error("TtdGrupoEmpresas.guardarGrupoEmpresas", {"NORTE", 1, "ZFX"});
    EXPECT_EQ(e.rfind("Error en TtdGrupoEmpresas.guardarGrupoEmpresas. ", 0), 0u) << e;
    // Both tables must be empty, so the group and its link are stored together or not at all.
    EXPECT_EQ(test::count("select count(*) from empresas_grupos"), 0);
    EXPECT_EQ(test::count("select count(*) from usuarios_grupos_empresas"), 0);
}

TEST_F(GrupoEmpresasTest, KeysFromTheSequenceAndTheLastIdInUse) {
    // With no groups the last id is 0, not null and not an error.
    EXPECT_EQ(calls.result("TtdGrupoEmpresas.ConsultLastID")[0], 0);
    int a = calls.result("TtdGrupoEmpresas.NextId")[0];
    int b = calls.result("TtdGrupoEmpresas.NextId")[0];
    EXPECT_NE(a, b);
    // The higher id is inserted first, so 40 shows that the largest id is returned and not the
    // most recent one.
    test::sql().exec("insert into empresas_grupos (empresa_grupo_id, nombre) values (40, 'X'), (7, 'Y')");
    EXPECT_EQ(calls.result("TtdGrupoEmpresas.ConsultLastID")[0], 40);
}

TEST_F(GrupoEmpresasTest, GroupsInUseByCompaniesAndGroupsOfAUsersCompanies) {
    // Group 3 has no company and must not appear. Company 13 points to group 9, which has no row
    // here.
    test::sql().exec("insert into empresas_grupos (empresa_grupo_id, nombre) values (1, 'NORTE'), (2, 'SUR'), (3, 'SIN USO')");
    test::empresa(10, 1);
    test::empresa(11, 1);
    test::empresa(12, 2);
    test::empresa(13, 9);
    // -1 is every company: the session's companies, none for a user linked to none.
    calls.loginAsStored(1);
    EXPECT_TRUE(test::table(calls.result("TtdGrupoEmpresas.ObtenerGrupoEmpresasCons", {-1, "ZF"})[0])->empty());
    calls.loginAsStored(2);
    auto t = test::table(calls.result("TtdGrupoEmpresas.ObtenerGrupoEmpresasCons", {-1, "ZF"})[0]);
    // The four companies use groups 1, 1, 2 and 9, so each group is listed once and the unused
    // group 3 is left out.
    ASSERT_EQ(t->rowCount(), 3u);
    EXPECT_EQ(t->cell(0, "grupo_empresa_id").asInt(), 1);
    EXPECT_EQ(t->cell(1, "nombre").asString(), "SUR");
    EXPECT_TRUE(t->cell(2, "grupo_empresa_id").isNull()) << "a group id without a group row";

    // Company 12 is linked under OV only, which separates the two ways of asking: -1 still
    // includes its group SUR, while asking for user 1 under ZF does not.
    test::sql().exec("insert into usuarios_empresas values (1, 10, 'ZF'), (1, 11, 'ZF'), (1, 12, 'OV')");
    calls.loginAsStored(1);
    t = test::table(calls.result("TtdGrupoEmpresas.ObtenerGrupoEmpresasCons", {-1, "ZF"})[0]);
    ASSERT_EQ(t->rowCount(), 2u) << "the groups of the session's companies, of any application";
    EXPECT_EQ(t->cell(0, "nombre").asString() + "," + t->cell(1, "nombre").asString(), "NORTE,SUR");
    t = test::table(calls.result("TtdGrupoEmpresas.ObtenerGrupoEmpresasCons", {1, "ZF"})[0]);
    // Companies 10 and 11 share group 1, and it is still listed once.
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "nombre").asString(), "NORTE");
    EXPECT_EQ(t->cell(0, "usuario_id").asInt(), 1);
    calls.loginAsStored(2);
    EXPECT_TRUE(test::table(calls.result("TtdGrupoEmpresas.ObtenerGrupoEmpresasCons", {2, "ZF"})[0])->empty())
        << "no superuser exception here";
}

TEST_F(GrupoEmpresasTest, GroupRowsTravelThroughTheProvider) {
    test::sql().exec("insert into empresas_grupos (empresa_grupo_id, nombre, estatus) values (4, 'NORTE', 'AC')");
    // The provider is addressed by name, and the filter is an object that pairs a column with its
    // value.
    auto t = test::table(
        calls.result("TtdGrupoEmpresas.AS_GetRecords", {"dspGrupoEmpresas", {{"empresa_grupo_id", 4}}})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "nombre").asString(), "NORTE");
}

TEST_F(GrupoEmpresasTest, GetIvaDefaultIsZeroForAnUnknownCompany) {
    test::empresa(10);
    test::sql().exec("update empresas set iva_default = 0.16 where empresa_id = 10");
    EXPECT_DOUBLE_EQ(calls.result("TtdGrupoEmpresas.GetIvaDefault", {10})[0].get<double>(), 0.16);
    // No company 99 exists, and the call answers with a rate of zero and not an error.
    EXPECT_DOUBLE_EQ(calls.result("TtdGrupoEmpresas.GetIvaDefault", {99})[0].get<double>(), 0.0);
}

}  // namespace
}  // namespace zf
