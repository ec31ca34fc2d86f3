// Through the port, an administrator of company A meets company B's data profiles and users.
#include <algorithm>
#include <optional>

#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

using K = FieldKind;

// Company 1 and company 2 have one branch each. ORDINARIO belongs to company 1 alone and is made
// its administrator, while the superuser logs in on a second connection to the same server. A test
// can so send one call through both sessions and tell a refusal due to the session from one due to
// the data.
class SecurityReachTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::spreadIds();
        auto& s = test::sql();
        // The company ids are fixed because the tests write 1 and 2 in their calls and in the
        // expected messages. The branch ids are generated and read back.
        s.exec("insert into empresas (empresa_id, clave, razon_social, estatus) values (1, 1, 'A', 'AC'), (2, 2, 'B', 'AC')");
        sucA = s.value<int>("insert into sucursales (empresa_id, clave, nombre, estatus) values (1, 1, 'A1', 'AC') returning sucursal_id");
        sucB = s.value<int>("insert into sucursales (empresa_id, clave, nombre, estatus) values (2, 1, 'B1', 'AC') returning sucursal_id");
        usuario = test::addLoginUser("ORDINARIO", "clave1");
        test::linkCompany(usuario, 1);
        test::linkBranch(usuario, 1, sucA);
        test::administrador(usuario, 1);
        // A failed login here is fatal, and googletest then does not run the test body.
        ASSERT_EQ(login(user, "ORDINARIO", "clave1"), true);
        ASSERT_EQ(login(super, "SUPERUSER", "superclave"), true);
    }
    static Json login(test::Client& c, const std::string& clave, const std::string& password) {
        // The success flag is the last element of the login's reply, after the id, key, name and
        // message.
        return c.call("TdmSAutenticacion.validarUsuario", {clave, password, 0, "", "", ""})["result"].back();
    }
    // A data profile of the company's branch with one user, one warehouse and one consumption centre.
    struct Perfil {
        // The keys of the profile and of the three rows tied to it, so a test can name either the
        // profile or something it holds.
        int id, almacen, centro, miembro;
    };
    // Leaves one row in each of the three association tables, which is why the tests start from
    // counts of 1. The name becomes a suffix: "A" gives warehouse ALA, centre CCA and user MA.
    Perfil perfil(int empresa, int sucursal, const std::string& nombre) {
        auto& s = test::sql();
        Perfil p{};
        p.id = s.value<int>("insert into seguridad.ss_perfildatos (empresa_id, sucursal_id, descripcion) values ($1, $2, $3) "
                            "returning perfildat_id", empresa, sucursal, nombre);
        p.almacen = almacen(empresa, sucursal, nombre);
        p.centro = centro(empresa, sucursal, nombre);
        p.miembro = test::addUser("M" + nombre);
        // No column list is given, so the values follow the table's column order: the profile
        // first, then the user.
        s.exec("insert into seguridad.ss_perfildatos_usuarios values ($1, $2)", p.id, p.miembro);
        s.exec("insert into seguridad.ss_perfildatos_almacenes (perfildat_id, almacen_id) values ($1, $2)", p.id, p.almacen);
        s.exec("insert into seguridad.ss_perfildatos_centros_consumo values ($1, $2)", p.id, p.centro);
        return p;
    }
    // Makes a warehouse that is in no profile yet. $3 fills both the key and the description.
    static int almacen(int empresa, int sucursal, const std::string& nombre) {
        return test::sql().value<int>("insert into inventarios.inv_almacenes (empresa_id, sucursal_id, clave, descripcion) "
                                      "values ($1, $2, $3, $3) returning almacen_id", empresa, sucursal, "AL" + nombre);
    }
    static int centro(int empresa, int sucursal, const std::string& nombre) {
        return test::sql().value<int>("insert into inventarios.inv_centros_consumo (empresa_id, sucursal_id, clave, descripcion) "
                                      "values ($1, $2, $3, $3) returning centro_consumo_id", empresa, sucursal, "CC" + nombre);
    }
    static int64_t count(const std::string& sql, int id) { return test::sql().value<int64_t>(sql, id); }
    // The whole message is compared, company number included, so a refusal for another reason or
    // another company fails the test.
    static std::string refused(const std::string& call, int empresa) {
        return "Error en " + call + ". El usuario de la sesión no tiene acceso a la empresa " + std::to_string(empresa) + ".";
    }
    // The list of users or centres as the client ticks it.
    static Json marcados(const char* columna, const std::vector<std::pair<int, int>>& filas) {
        std::vector<std::vector<Value>> rows;
        // The pairs are (profile, id) but the rows are (ticked, id, profile): {a.id, b.centro}
        // becomes {true, b.centro, a.id}.
        for (auto [perfil, id] : filas) rows.push_back({true, id, perfil});
        return test::clientTable({{"seleccionado", K::Boolean}, {columna, K::Integer}, {"perfildat_id", K::Integer}}, rows);
    }
    // Must stay declared before the clients: members are built in this order and the clients need
    // its port. They are also destroyed before it.
    test::TestServer server;
    test::Client user{server.port()}, super{server.port()};
    int usuario = 0, sucA = 0, sucB = 0;
};

// A data profile named by its id is read and changed only in its own company.
TEST_F(SecurityReachTest, AnotherCompanysDataProfileIsNeitherReadNorChanged) {
    Perfil a = perfil(1, sucA, "A"), b = perfil(2, sucB, "B");
    for (const char* m : {"UsuariosAsociados", "AlmacenesAsociados", "CentrosConsumoAsociados"}) {
        SCOPED_TRACE(m);
        const std::string call = std::string("TdmPerfilDatos.") + m;
        // With no error in the reply, value() yields an empty string, so an accepted call fails
        // the comparison.
        EXPECT_EQ(user.call(call, {b.id}).value("error", ""), refused(call, 2));
        Json mine = user.call(call, {a.id});
        ASSERT_FALSE(mine.contains("error")) << mine.dump();
        EXPECT_EQ(test::table(mine["result"][0])->rowCount(), 1u);
        // The superuser gets the one row of the same profile, so the refusal above came from the
        // session and not from a missing profile.
        EXPECT_EQ(test::table(super.call(call, {b.id})["result"][0])->rowCount(), 1u);
    }
    const char* perfiles = "select count(*) from seguridad.ss_perfildatos_almacenes where perfildat_id = $1";
    // Another company's warehouse is not added to one's own profile, nor one's own to another's.
    EXPECT_EQ(user.call("TdmPerfilDatos.Asociar_Almacen", {a.id, b.almacen}).value("error", ""),
              refused("TdmPerfilDatos.Asociar_Almacen", 2));
    EXPECT_EQ(user.call("TdmPerfilDatos.Desasociar_Almacen", {b.id, b.almacen}).value("error", ""),
              refused("TdmPerfilDatos.Desasociar_Almacen", 2));
    // Both counts still stand at 1: a refused call that had written would show 2 for the first or
    // 0 for the second.
    EXPECT_EQ(count(perfiles, a.id), 1);
    EXPECT_EQ(count(perfiles, b.id), 1);
    // A warehouse of company 1 outside the profile, so that an accepted call moves the count from
    // 1 to 2.
    int otro = almacen(1, sucA, "A2");
    EXPECT_FALSE(user.call("TdmPerfilDatos.Asociar_Almacen", {a.id, otro}).contains("error"));
    EXPECT_EQ(count(perfiles, a.id), 2);

    // Lists sent back ticked: each row held to its profile, a centre to its own company.
    const char* centros = "select count(*) from seguridad.ss_perfildatos_centros_consumo where perfildat_id = $1";
    // Both profile ids are the user's own here, and the ticked centre alone belongs to company 2.
    EXPECT_EQ(user.call("TdmPerfilDatos.Asociar_CentrosConsumo",
                        {a.id, marcados("centro_consumo_id", {{a.id, b.centro}})}).value("error", ""),
              refused("TdmPerfilDatos.Asociar_CentrosConsumo", 2));
    // The first argument is the user's own profile but the ticked row carries b.id, so checking
    // the argument alone would let this through.
    EXPECT_EQ(user.call("TdmPerfilDatos.Desasociar_Usuarios", {a.id, marcados("usuario_id", {{b.id, b.miembro}})})
                  .value("error", ""),
              refused("TdmPerfilDatos.Desasociar_Usuarios", 2));
    EXPECT_EQ(count(centros, a.id), 1);
    EXPECT_EQ(count("select count(*) from seguridad.ss_perfildatos_usuarios where perfildat_id = $1", b.id), 1);
    int propio = centro(1, sucA, "A2");
    Json ok = user.call("TdmPerfilDatos.Asociar_CentrosConsumo", {a.id, marcados("centro_consumo_id", {{a.id, propio}})});
    EXPECT_FALSE(ok.contains("error")) << ok.dump();
    EXPECT_EQ(count(centros, a.id), 2);
    const char* miembros = "select count(*) from seguridad.ss_perfildatos_usuarios where perfildat_id = $1";
    ok = user.call("TdmPerfilDatos.Desasociar_Usuarios", {a.id, marcados("usuario_id", {{a.id, a.miembro}})});
    EXPECT_FALSE(ok.contains("error")) << ok.dump();
    EXPECT_EQ(count(miembros, a.id), 0);
}

// The lists of every user show the users of the session's companies and those linked to none.
TEST_F(SecurityReachTest, TheListsOfEveryUserShowTheSessionsCompanies) {
    // DEA and DEB are linked to a company and LIBRE to none. SUCB gets just a branch link and
    // PERMB just the administrator's permission, both in company 2, and that must be enough to
    // hide them.
    int deA = test::addLoginUser("DEA", "x"), deB = test::addLoginUser("DEB", "x"), libre = test::addLoginUser("LIBRE", "x");
    int sucursalB = test::addLoginUser("SUCB", "x"), permisoB = test::addLoginUser("PERMB", "x");
    test::linkCompany(deA, 1);
    test::linkCompany(deB, 2);
    test::linkBranch(sucursalB, 2, sucB);
    test::administrador(permisoB, 2);
    auto ids = [](const Json& reply) {
        std::vector<int> v;
        auto t = test::table(reply["result"][0]);
        for (size_t i = 0; i < t->rowCount(); ++i) v.push_back(t->cell(i, "usuario_id").asInt());
        // Sorted so that the comparison does not depend on the order of the list.
        std::sort(v.begin(), v.end());
        return v;
    };
    std::vector<int> mios{usuario, deA, libre};
    // The superuser's row, written at its login, is linked to no company either.
    if (auto su = test::sql().value<std::optional<int>>("select usuario_id from usuarios where clave = 'SUPERUSER'"))
        mios.push_back(*su);
    std::sort(mios.begin(), mios.end());
    std::vector<int> todos{usuario, deA, deB, libre, sucursalB, permisoB};
    std::sort(todos.begin(), todos.end());
    // Json::array keeps the arguments an array even when there are none.
    for (auto [m, params] : {std::pair<const char*, Json>{"obtenerListUsuarios", Json::array({1})},
                             std::pair<const char*, Json>{"obtenerUsuariosAll", Json::array()}}) {
        SCOPED_TRACE(m);
        const std::string call = std::string("TdmUsuarios.") + m;
        EXPECT_EQ(ids(user.call(call, params)), mios);
        std::vector<int> all = ids(super.call(call, params));
        // The superuser's list must contain these users but may hold more, such as its own row, so
        // equality is not asked for.
        for (int u : todos) EXPECT_TRUE(std::count(all.begin(), all.end(), u)) << u;
    }
    // The company it is given is not used: 0 or another company's lists the same.
    EXPECT_EQ(ids(user.call("TdmUsuarios.obtenerListUsuarios", {0})), mios);
    EXPECT_EQ(ids(user.call("TdmUsuarios.obtenerListUsuarios", {2})), mios);
}

}  // namespace
}  // namespace zf
