// Through the port, an administrator of company A meets company B, the groups and the copies of companies.
#include <algorithm>

#include "links.h"
#include "../security/fixtures.h"
#include "fixtures.h"

namespace zf {
namespace {

// Companies 1 and 2 share the group NORTE, company 3 is alone in SUR, and each has one branch. The
// ordinary user is linked to company 1 and its branch and administers it, so a row of company 2 or
// 3 in its replies means the reach is too wide. Tests that need more reach add the links or rights
// themselves.
class OrganisationReachTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::spreadIds();
        auto& s = test::sql();
        grupo = s.value<int>("insert into empresas_grupos (nombre, estatus) values ('NORTE', 'AC') returning empresa_grupo_id");
        otroGrupo = s.value<int>("insert into empresas_grupos (nombre, estatus) values ('SUR', 'AC') returning empresa_grupo_id");
        test::empresa(1, grupo, "A");
        test::empresa(2, grupo, "B");
        test::empresa(3, otroGrupo, "C");
        // Branches come after the companies because each row carries its company's id, and before
        // the user, whose branch link needs sucA.
        sucA = sucursal(1);
        sucB = sucursal(2);
        sucC = sucursal(3);
        usuario = test::addLoginUser("ORDINARIO", "clave1");
        test::linkCompany(usuario, 1);
        test::linkBranch(usuario, 1, sucA);
        test::administrador(usuario, 1);
        // The sessions open last, once the user, its password and its links are in the database. A
        // fatal failure here ends SetUp, and GoogleTest then skips the test body.
        ASSERT_EQ(login(user, "ORDINARIO", "clave1"), true);
        ASSERT_EQ(login(super, "SUPERUSER", "superclave"), true);
    }
    // The answer is the last element of the result array, which callers compare with true.
    static Json login(test::Client& c, const std::string& clave, const std::string& password) {
        return c.call("TdmSAutenticacion.validarUsuario", {clave, password, 0, "", "", ""})["result"].back();
    }
    // Each branch gets clave 1 within its own company and a name made from the company's id:
    // sucursal(2) inserts 'S2' and returns the generated id.
    static int sucursal(int empresa) {
        return test::sql().value<int>("insert into sucursales (empresa_id, clave, nombre, estatus) "
                                      "values ($1, 1, 'S' || $1, 'AC') returning sucursal_id", empresa);
    }
    // One column of a reply's dataset, sorted.
    static std::vector<int> ids(const Json& reply, const char* col) {
        std::vector<int> v;
        auto t = test::table(reply["result"][0]);
        for (size_t i = 0; i < t->rowCount(); ++i) v.push_back(t->cell(i, col).asInt());
        // Vectors compare position by position, so sorting lets a test check which rows came back
        // without depending on their order.
        std::sort(v.begin(), v.end());
        return v;
    }
    // The text is compared whole. It has no full stop between the call's name and "El usuario",
    // unlike the group and copy refusals further down, which have one there.
    static std::string noAdmin(const std::string& call, int empresa) {
        return "Error en " + call + " El usuario de la sesión no es administrador de la empresa " +
               std::to_string(empresa) + ".";
    }
    // The server is declared before the clients because members are initialised in declaration
    // order and both clients take its port.
    test::TestServer server;
    test::Client user{server.port()}, super{server.port()};
    int usuario = 0, grupo = 0, otroGrupo = 0, sucA = 0, sucB = 0, sucC = 0;
};

using V = std::vector<int>;

// A group reaches the companies of it that the session reaches; a link to the group reaches none.
TEST_F(OrganisationReachTest, AGroupAnswersItsCompaniesThatTheSessionReaches) {
    // The user now has a link to SUR as a group but none to company 3, which belongs to it; both
    // calls must still refuse.
    test::linkGroup(usuario, otroGrupo);
    const std::string sinGrupo = ". El usuario de la sesión no tiene acceso al grupo de empresas " + std::to_string(otroGrupo) + ".";
    for (const char* call : {"TdmEmpresas.ObtenerEmpresasxGrupo", "TdmSucursales.ObtenerSucursalesXGrupo"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(user.call(call, {otroGrupo}).value("error", ""), std::string("Error en ") + call + sinGrupo);
    }
    // NORTE holds companies 1 and 2, and company 2 drops out because the user has no link to it.
    EXPECT_EQ(ids(user.call("TdmEmpresas.ObtenerEmpresasxGrupo", {grupo}), "empresa_id"), V{1});
    EXPECT_EQ(ids(user.call("TdmSucursales.ObtenerSucursalesXGrupo", {grupo}), "sucursal_id"), V{sucA});
    // The two CC calls answer a row with id 0 beside the company's own, and sorting puts it first.
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(ids(user.call("TdmEmpresas.ObtenerEmpresasCC", {1}), "empresa_id"), (V{0, 1}));
    EXPECT_EQ(ids(user.call("TdmSucursales.ObtenerSucursalesCC", {1}), "sucursal_id"), (V{0, sucA}));
    // The groups of the user's companies, as the consolidated reports read them.
    EXPECT_EQ(ids(user.call("TtdGrupoEmpresas.ObtenerGrupoEmpresasCons", {usuario, "ZF"}), "grupo_empresa_id"), V{grupo});
    // The superuser reaches every company of a group.
    EXPECT_EQ(ids(super.call("TdmEmpresas.ObtenerEmpresasxGrupo", {grupo}), "empresa_id"), (V{1, 2}));
    EXPECT_EQ(ids(super.call("TdmSucursales.ObtenerSucursalesXGrupo", {grupo}), "sucursal_id"), (V{sucA, sucB}));
}

// Every company's capacities (0, 0, user 0) are the session's companies' capacities.
TEST_F(OrganisationReachTest, EveryCompanysCapacitiesAreTheSessionsCompanies) {
    auto& s = test::sql();
    int magna = s.value<int>("insert into productos (empresa_id, clave, descripcion, estatus) values (1, 1, 'MAGNA', 'AC') "
                             "returning producto_id");
    int diesel = s.value<int>("insert into productos (empresa_id, clave, descripcion, estatus) values (2, 1, 'DIESEL', 'AC') "
                              "returning producto_id");
    // One capacity row for each company, so the branches in a reply show exactly which companies
    // were read.
    s.exec("insert into sucursales_capacidades (empresa_id, sucursal_id, producto_id, capacidad) values "
           "(1, $1, $2, 100), (2, $3, $4, 200)", sucA, magna, sucB, diesel);
    Json r = user.call("TdmCapacidadesSucursales.ObtenerCapacidadesSucursales", {0, 0, 0, "ZF"});
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(ids(r, "sucursal_id"), V{sucA});
    EXPECT_EQ(ids(super.call("TdmCapacidadesSucursales.ObtenerCapacidadesSucursales", {0, 0, 0, "ZF"}), "sucursal_id"),
              (V{sucA, sucB}));
    // Another user's list stays the superuser's to ask for.
    EXPECT_NE(user.call("TdmCapacidadesSucursales.ObtenerCapacidadesSucursales", {0, 0, usuario + 1, "ZF"})
                  .value("error", "")
                  .find("no es el usuario de la sesión"),
              std::string::npos);
}

// The customers to copy are read by whom may copy them: the administrator of both companies.
TEST_F(OrganisationReachTest, TheCustomersToCopyAskAnAdministratorOfBoth) {
    test::sql().exec("insert into clientes (empresa_id, clave, rfc, razon_social, estatus) values "
                     "(2, 1, 'BBB010101BBB', 'CLIENTE DE B', 'AC')");
    const char* call = "TdmPobladoInicial.obtenerClientesACopiar";
    // The user administers company 1 but not 2, so the refusal has to name company 2.
    Json r = user.call(call, {2, 1});
    EXPECT_EQ(r.value("error", ""), noAdmin(call, 2));
    // An error alone is not enough: the reply must not carry the customer's name in a result
    // either. Testing contains first keeps operator[] from adding an empty result to the reply.
    EXPECT_FALSE(r.contains("result") && r["result"].dump().find("CLIENTE DE B") != std::string::npos);
    // The right is granted in the database while the session stays open, and the next call must
    // honour it without a new login.
    test::administrador(usuario, 2);
    r = user.call(call, {2, 1});
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(test::table(r["result"][0])->rowCount(), 1u);
}

// The copy empties the destination first: a company copied onto itself is refused, nothing touched.
TEST_F(OrganisationReachTest, ACompanyIsNotCopiedOntoItself) {
    auto& s = test::sql();
    s.exec("insert into addendas (empresa_id, nombre, abreviatura, estatus) values (1, 'ADDENDA A', 'A', 'AC')");
    // One sum over three tables that hold rows of company 1; a deletion in one of them lowers it.
    auto filas = [&] {
        return s.value<int64_t>("select count(*) from addendas where empresa_id = 1") +
               s.value<int64_t>("select count(*) from usuarios_empresas where empresa_id = 1") +
               s.value<int64_t>("select count(*) from sucursales where empresa_id = 1");
    };
    int64_t antes = filas();
    EXPECT_EQ(user.call("TdmEmpresas.CopiarEmpresa", {1, 1}).value("error", ""),
              "Error en TdmEmpresas.CopiarEmpresa. La empresa origen y la empresa destino deben ser distintas.");
    EXPECT_EQ(filas(), antes);
    // A fresh login shows that the user can still enter after the refused copy.
    EXPECT_TRUE(login(user, "ORDINARIO", "clave1"));
    // Between two companies it administers, the copy runs.
    test::linkCompany(usuario, 3);
    test::administrador(usuario, 3);
    Json r = user.call("TdmEmpresas.CopiarEmpresa", {1, 3});
    ASSERT_FALSE(r.contains("error")) << r.dump();
    // Company 3 had no addenda, so its single row came from company 1, which keeps its own: rows
    // are copied, not moved.
    EXPECT_EQ(s.value<int64_t>("select count(*) from addendas where empresa_id = 3"), 1);
    EXPECT_EQ(s.value<int64_t>("select count(*) from addendas where empresa_id = 1"), 1);
}

}  // namespace
}  // namespace zf
