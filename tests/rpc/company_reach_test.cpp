/*
 * Checks that a session gets at the rows of the companies its user is linked to, by naming company
 * 2 in calls from a user of company 1 and looking at both the reply and the database. The first
 * tests walk the registry and build their calls from what `rpc::companyPlaces` says about each
 * method's parameters, with no server started. The fixture's tests go through a server's port with
 * two sessions, the ordinary user and the superuser, and often send both the same call, so that a
 * short list can be told from a missing row. Seeds and checks of stored rows use direct SQL, which
 * bypasses the rules under test.
 */
#include <algorithm>
#include <iostream>

#include "../security/fixtures.h"
#include "links.h"
#include "rpc/companyreach.h"
#include "testing.h"

namespace zf {
namespace {

// The end of the message without its "Error en <method>. " start. Tests that compare the whole
// text put that start before it; the others search for this part.
const char* kRefused = "El usuario de la sesión no tiene acceso a la empresa 2.";


// The wire form of a dataset: "table" describes the columns, and each column then has an array
// with one value per row. `rowsOf(2)` is therefore a single row whose empresa_id is 2.
Json rowsOf(int empresa) {
    return {{"table", {{"empresa_id", "Integer", 0, 0, 0}}}, {"empresa_id", {empresa}}};
}

// Every published method that names a company, in a parameter or in the rows of a dataset, refuses a
// session whose user is not linked to it, before it reads or writes anything; the listed exceptions aside.
TEST(CompanyReach, EveryMethodThatNamesACompanyRefusesAnotherCompany) {
    // The user is linked to company 1 alone, so any try below that names company 2 has to be
    // refused, whatever else the call holds.
    int usuario = test::addLoginUser("ORDINARIO", "clave1");
    test::linkCompany(usuario, 1);
    test::Calls calls;
    calls.loginAs(usuario, "ORDINARIO");
    // A branch of the other company, for the methods that name a branch without its company.
    test::sql().exec("insert into sucursales (sucursal_id, empresa_id, clave, nombre) values (902, 2, 1, 'Ajena')");
    auto r = test::registry();
    size_t checked = 0;
    // Failures are gathered instead of asserted one by one, so the walk covers the whole registry
    // before the test reports how many there were.
    std::vector<std::string> open;
    for (const std::string& name : r->classNames()) {
        const rpc::ClassEntry* c = r->find(name);
        for (const auto& [key, m] : c->methods) {
            // Holds positions in the method's parameter list, sorted by how each names a company:
            // directly, as a list, through a branch alone or inside a dataset. A method marked
            // `any`, or with none of these four, is passed over.
            rpc::CompanyPlaces at = rpc::companyPlaces(c->name, m);
            if (at.any || (at.companies.empty() && at.datasets.empty() && at.companyLists.empty() &&
                           at.branchesAlone.empty()))
                continue;
            const std::string call = c->name + "." + m.name;
            // Builds a full set of arguments, with datasets naming company 1. Each try starts from
            // a fresh copy and changes the place under test, so one try cannot leak into the next.
            auto base = [&] {
                Json p = Json::array();
                for (const auto& prm : m.params)
                    p.push_back(prm.kind == "dataset" ? rowsOf(1) : test::plainArgument(prm));
                return p;
            };
            // A company parameter of another company, then a dataset row of one.
            std::vector<Json> tries;
            // The company parameters are set to 2 together, so a method with two of them makes one
            // try here, not two.
            if (!at.companies.empty()) {
                Json p = base();
                for (size_t i : at.companies) p[i] = 2;
                tries.push_back(p);
            }
            // The list mixes a company the session reaches with one it does not: "1, 2" must be
            // refused whole, not cut down to 1. Company parameters beside it are set to 1 so that
            // they cannot be the cause of the refusal.
            for (size_t l : at.companyLists) {
                Json p = base();
                for (size_t i : at.companies) p[i] = 1;
                p[l] = "1, 2";
                tries.push_back(p);
            }
            // Branch 902 was seeded under company 2, so the refusal has to name company 2 although
            // the call gives the branch and not its company.
            for (size_t b : at.branchesAlone) {
                Json p = base();
                p[b] = 902;
                tries.push_back(p);
            }
            // Datasets are tried one at a time: with two of them, the first try puts company 2 in
            // one while the other keeps its row of company 1, and the second try swaps them. A
            // check that read just the first dataset would be caught.
            for (size_t d : at.datasets) {
                Json p = base();
                for (size_t i : at.companies) p[i] = 1;
                p[d] = rowsOf(2);
                tries.push_back(p);
            }
            for (Json& p : tries) {
                ++checked;
                Json reply = calls.reply(call, p);
                std::string err = reply.value("error", "");
                // Any reply without the company refusal counts as open, an error of another kind
                // included, since such an error would mean that the call got past the company
                // check.
                if (err.find(kRefused) == std::string::npos) open.push_back(call + ": " + reply.dump().substr(0, 200));
            }
        }
    }
    EXPECT_TRUE(open.empty()) << open.size() << " not refused, first: " << (open.empty() ? "" : open[0]);
    // Keeps the test from passing on nothing: if `companyPlaces` found no places, no try would be
    // made and the list of open methods would be empty too.
    EXPECT_GT(checked, 500u);
}

// Each list whose "every company" is let through is a published method that names a company.
TEST(CompanyReach, TheListsOfEveryCompanyArePublished) {
    auto r = test::registry();
    // Counts the methods whose "every company" is let through. The total is compared exactly, so
    // publishing or withdrawing such a list means changing the number below on purpose.
    size_t found = 0;
    for (const std::string& name : r->classNames())
        for (const auto& [key, m] : r->find(name)->methods)
            if (rpc::companyPlaces(name, m).every) {
                ++found;
                const rpc::CompanyPlaces p = rpc::companyPlaces(name, m);
                // Being open to "every company" has a meaning only where a parameter can say it,
                // so such a method needs a company parameter or a list of companies.
                EXPECT_FALSE(p.companies.empty() && p.companyLists.empty()) << name << "." << m.name;
            }
    EXPECT_EQ(found, 20u);
}

// Through the server's port, with an ordinary user's session linked to company 1 and its branch 1.
class CompanyReachPortTest : public ::testing::Test {
protected:
    // The user is created and linked before the logins, and the parameters are seeded before any
    // test calls the server. Each login is asserted, because a call without a session could fail
    // for a reason that has nothing to do with companies.
    void SetUp() override {
        usuario = test::addLoginUser("ORDINARIO", "clave1");
        test::linkCompany(usuario, 1);
        test::linkBranch(usuario, 1, 1);
        // Saving parameters is an administrator's: the user administers its own company.
        test::administrador(usuario, 1);
        // Both companies hold the key HTFAC with different values, so a read or write that lands
        // in the wrong company shows at once. INTHB is seeded for company 2 alone.
        test::sql().exec(R"(
            insert into parametros (empresa_id, modulo_id, clave, descripcion, tipo, valor)
            values (1, 'FAC', 'HTFAC', 'timbrado', 'T', 'https://uno.example'),
                   (2, 'FAC', 'HTFAC', 'timbrado', 'T', 'https://dos.example'),
                   (2, 'INTER', 'INTHB', 'servidor', 'T', 'erp.dos.example'))");
        ASSERT_EQ(login(user, "ORDINARIO", "clave1"), true);
        // This account is not created by the fixture, so it must already be in the test database.
        ASSERT_EQ(login(super, "SUPERUSER", "superclave"), true);
    }
    // The last item of the result says whether the login succeeded. It is returned as JSON for the
    // caller to compare with true.
    static Json login(test::Client& c, const std::string& clave, const std::string& password) {
        return c.call("TdmSAutenticacion.validarUsuario", {clave, password, 0, "", "", ""})["result"].back();
    }
    // Reads HTFAC by direct SQL, outside the server, so what it returns is what is stored and not
    // what a session is allowed to see.
    std::string valor(int empresa) {
        return test::sql().value<std::string>(
            "select valor from parametros where empresa_id = $1 and clave = 'HTFAC'", empresa);
    }
    // One row in the column form of a dataset, with the company inside the row. For the methods
    // that take it, the dataset is where the company is named.
    static Json parametro(int empresa, const std::string& v, const std::string& clave = "HTFAC") {
        return {{"table", {{"empresa_id", "Integer", 0, 0, 0}, {"clave", "String", 5, 0, 0},
                           {"valor", "String", 1000, 0, 0}}},
                {"empresa_id", {empresa}}, {"clave", {clave}}, {"valor", {v}}};
    }
    static int64_t count(const std::string& sql) { return test::sql().value<int64_t>(sql); }
    // Declared before the clients because their initialisers need its port; destruction runs in
    // reverse, so the clients close first.
    test::TestServer server;
    test::Client user{server.port()}, super{server.port()};
    int usuario = 0;
};

TEST_F(CompanyReachPortTest, AnotherCompanysParametersAreNeitherWrittenNorRead) {
    Json r = user.call("TdmSParametros.guardarParametrosEmpresa", {parametro(2, "https://otro.example"), usuario});
    EXPECT_EQ(r.value("error", ""),
              "Error en TdmSParametros.guardarParametrosEmpresa. El usuario de la sesión no tiene acceso a la empresa 2.");
    EXPECT_EQ(valor(2), "https://dos.example");
    // The same refusal for a key that the seed gives to company 2 and not to company 1, so the
    // outcome does not hang on both companies having the key.
    r = user.call("TdmSParametros.guardarParametrosEmpresa", {parametro(2, "erp.otro.example", "INTHB"), usuario});
    EXPECT_EQ(r.value("error", ""),
              "Error en TdmSParametros.guardarParametrosEmpresa. El usuario de la sesión no tiene acceso a la empresa 2.");
    EXPECT_EQ(test::sql().value<std::string>("select valor from parametros where empresa_id = 2 and clave = 'INTHB'"),
              "erp.dos.example");
    // The count is taken just before the call because what matters is that it adds no rows, not
    // how many there are.
    int64_t antes = count("select count(*) from parametros where empresa_id = 2");
    r = user.call("TdmSParametros.InicializarParametros", {2, 0, "GENER", "COMPLETA"});
    EXPECT_EQ(r.value("error", ""),
              "Error en TdmSParametros.InicializarParametros. El usuario de la sesión no tiene acceso a la empresa 2.");
    EXPECT_EQ(count("select count(*) from parametros where empresa_id = 2"), antes);
    // One row of another company refuses the rows of one's own beside it.
    Json both = parametro(1, "https://nuevo.example");
    both["empresa_id"] = {1, 2};
    both["clave"] = {"HTFAC", "HTFAC"};
    both["valor"] = {"https://nuevo.example", "https://otro.example"};
    EXPECT_TRUE(user.call("TdmSParametros.guardarParametrosEmpresa", {both, usuario}).contains("error"));
    EXPECT_EQ(valor(1), "https://uno.example");

    // The same call with company 1's row alone goes through, so the refusals above come from the
    // company and not from the method or the shape of the dataset.
    EXPECT_FALSE(user.call("TdmSParametros.guardarParametrosEmpresa", {parametro(1, "https://nuevo.example"), usuario})
                     .contains("error"));
    EXPECT_EQ(valor(1), "https://nuevo.example");
    // The superuser writes company 2's row with the call that was refused to the ordinary user.
    EXPECT_FALSE(super.call("TdmSParametros.guardarParametrosEmpresa", {parametro(2, "https://super.example"), 1})
                     .contains("error"));
    EXPECT_EQ(valor(2), "https://super.example");

    // Reads by company, by key and by branch. The pair {1, 5} has a reachable company and a branch
    // the user is not linked to, so its message names the branch; the last two rows are the
    // session's own and must be answered.
    struct Case {
        const char* method;
        Json params;
        const char* error;  // "" : answered
    } cases[] = {
        {"TdmSParametros.obtenerParametrosEmpresa", {2, "FAC"},
         "Error en TdmSParametros.obtenerParametrosEmpresa. El usuario de la sesión no tiene acceso a la empresa 2."},
        {"TdmSParametros.obtenerParametroXEmpresa", {2, "HTFAC"},
         "Error en TdmSParametros.obtenerParametroXEmpresa. El usuario de la sesión no tiene acceso a la empresa 2."},
        {"TdmSParametros.obtenerParametrosSucursal", {1, 5, "FAC"},
         "Error en TdmSParametros.obtenerParametrosSucursal. El usuario de la sesión no tiene acceso a la sucursal 5 "
         "de la empresa 1."},
        {"TdmSParametros.obtenerParametrosEmpresa", {1, "FAC"}, ""},
        {"TdmSParametros.obtenerParametrosSucursal", {1, 1, "FAC"}, ""},
    };
    for (const auto& c : cases) {
        Json reply = user.call(c.method, c.params);
        // `value("error", "")` gives "" when the reply has no error, so one comparison serves the
        // refused and the answered cases alike.
        EXPECT_EQ(reply.value("error", ""), c.error) << c.method << " " << c.params.dump();
    }
}

TEST_F(CompanyReachPortTest, AnotherCompanysProviderAccountsStay) {
    test::sql().exec("insert into empresas_pacs (empresa_id, pac_id, usuario, password, es_favorito) "
                     "values (2, 1, 'cuenta', 'x', true)");
    // The rows carry no company column, so the 2 passed as the first argument is the one thing
    // that names the company.
    Json pacs = {{"table", {{"pac_id", "Integer", 0, 0, 0}, {"usuario", "String", 60, 0, 0},
                            {"password", "String", 60, 0, 0}, {"es_favorito", "Boolean", 0, 0, 0}}},
                 {"pac_id", {1}}, {"usuario", {"ajena"}}, {"password", {"robada"}}, {"es_favorito", {true}}};
    // Columns without rows: an empty dataset, which keeps the second dataset from playing a part
    // in the outcome.
    Json series = {{"table", {{"pac_id", "Integer", 0, 0, 0}}}, {"pac_id", Json::array()}};
    Json r = user.call("TdmEmpresas.ActualizaPacsdeEmpresa", {2, pacs, series});
    EXPECT_EQ(r.value("error", ""),
              "Error en TdmEmpresas.ActualizaPacsdeEmpresa. El usuario de la sesión no tiene acceso a la empresa 2.");
    // The stored account must still be "cuenta"; "ajena" here would mean that the delta was
    // applied before the company was checked.
    EXPECT_EQ(test::sql().value<std::string>("select usuario from empresas_pacs where empresa_id = 2"), "cuenta");
}

// These methods take no parameter, so there is nothing to refuse: the session decides which rows
// come back. The expected texts follow the order of the reply, because `test::column` is compared
// here without sorting.
TEST_F(CompanyReachPortTest, ListsOfEveryCompanyShowTheSessionsCompanies) {
    test::sql().exec("insert into clientes (empresa_id, clave, razon_social) values (1, 1, 'Uno'), (2, 1, 'Dos')");
    test::sql().exec("insert into bancos (empresa_id, clave, descripcion) values (1, 1, 'B1'), (2, 1, 'B2')");
    struct Case {
        const char* method;
        const char* column;
        const char* user;
        const char* super;
    } cases[] = {
        {"TdmClientes.ObtenerClientesTodos", "razon_social", "Uno", "Uno,Dos"},
        {"TdmBancos.obtenerBancosSinEmpresa", "descripcion", "B1", "B1,B2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::column(user.call(c.method)["result"][0], c.column), c.user) << c.method;
        EXPECT_EQ(test::column(super.call(c.method)["result"][0], c.column), c.super) << c.method;
    }
}

// A column of a reply's first dataset, its values sorted and joined by ",".
std::string sortedColumn(const Json& reply, const char* col) {
    // Sorting frees the comparison from the order of the statement. "UNO,DOS" is cut at position 3
    // into "UNO", then from position 4 into "DOS", and comes back as "DOS,UNO". An empty column
    // never enters the loop and gives "". A value with a comma inside would count as two, so the
    // seeds have none.
    const std::string all = test::column(reply["result"][0], col);
    std::vector<std::string> v;
    for (size_t from = 0; !all.empty();) {
        size_t at = all.find(',', from);
        v.push_back(all.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
    }
    std::sort(v.begin(), v.end());
    std::string out;
    for (const std::string& x : v) out += (out.empty() ? "" : ",") + x;
    return out;
}

// Hand-written lists that name no company (or ignore the one they are given) and read every company's rows:
// the ordinary user sees its company's rows, the superuser all, a user linked to none nothing.
TEST_F(CompanyReachPortTest, HandWrittenListsOfEveryCompanyShowTheSessionsCompanies) {
    // A third session, whose user gets no link to any company, shows what the same lists answer
    // when nothing is reachable.
    test::Client solo{server.port()};
    test::addLoginUser("SOLO", "clave1");
    ASSERT_EQ(login(solo, "SOLO", "clave1"), true);
    // Two further users, one for each company's data profile. Several methods below take `uno` as
    // a parameter, while the session's own user stays ORDINARIO.
    const int uno = test::addUser("UNO"), dos = test::addUser("DOS");
    test::sql().exec(R"(
        insert into empresas (empresa_id, clave, razon_social, nombre_comercial, grupo_empresa_id, estatus)
        values (1, 1, 'UNO SA', 'UNO', 5, 'AC'), (2, 2, 'DOS SA', 'DOS', 5, 'AC'))");
    test::sql().exec("insert into sucursales (sucursal_id, empresa_id, clave, nombre, estatus) "
                     "values (1, 1, 1, 'Propia', 'AC'), (5, 2, 2, 'Ajena', 'AC')");
    // Both customers' branches use branch 1 and differ in the company, so filtering by branch
    // would let SocioDos through to the ordinary user.
    test::sql().exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, nombre) "
                     "values (10, 1, 1, 'SocioUno'), (20, 1, 2, 'SocioDos')");
    test::sql().exec("insert into logs.log_notificaciones (empresa_id, proceso, error) "
                     "values (1, 'CXC', 'e1'), (2, 'CXC', 'e2')");
    // One statement builds a profile for each company and hangs a user, a warehouse and a
    // consumption centre on it. Ids are derived from the company: warehouses 101 and 102, centres
    // 201 and 202. PostgreSQL runs the inserts in the `with` parts to the end even where the main
    // query does not read them.
    test::sql().exec(R"(
        with p as (insert into seguridad.ss_perfildatos (empresa_id, sucursal_id, descripcion)
                   values (1, 1, 'P1'), (2, 5, 'P2') returning perfildat_id, empresa_id),
             u as (insert into seguridad.ss_perfildatos_usuarios (perfildat_id, usuario_id)
                   select perfildat_id, case empresa_id when 1 then $1 else $2 end from p),
             a as (insert into seguridad.ss_perfildatos_almacenes (perfildat_id, almacen_id)
                   select perfildat_id, 100 + empresa_id from p)
        insert into seguridad.ss_perfildatos_centros_consumo (perfildat_id, centro_consumo_id)
        select perfildat_id, 200 + empresa_id from p)",
                     uno, dos);
    test::sql().exec(R"(
        insert into seguridad.ss_acciones (aplicacion_id, modulo, forma_nombre, forma_caption, accion_nombre,
                                           accion_caption)
        values ('ZF', 'CXC', 'frmDoctos', 'Documentos', 'actAlta', 'Alta'))");
    test::sql().exec("insert into seguridad.ss_menu (aplicacion_id, modulo, grupo, accion_nombre, orden_modulo, "
                     "orden_grupo, orden_seccion, orden_accion) "
                     "values ('ZF', 'CXC', 'DOCS', 'actTfrmDoctos', 1, 1, 1, 1)");
    // The two profiles share abbreviation, description and action and differ in the company, so
    // the company is what the expected lists can be told apart by.
    test::sql().exec(R"(
        with p as (insert into seguridad.ss_perfiles (empresa_id, aplicacion_id, abreviatura, descripcion, estatus)
                   values (1, 'ZF', 'CAP', 'CAPTURA', 'AC'), (2, 'ZF', 'CAP', 'CAPTURA', 'AC')
                   returning perfil_id, empresa_id)
        insert into seguridad.ss_perfiles_acciones (perfil_id, empresa_id, aplicacion_id, modulo, forma, accion)
        select perfil_id, empresa_id, 'ZF', 'CXC', 'frmDoctos', 'actAlta' from p)");

    // Both companies were seeded in group 5. This puts company 1 in group 1 and company 2 in group
    // 2, so the cases run with no group in common; sharing one is tried after the loop, with group
    // 7.
    test::sql().exec("update empresas set grupo_empresa_id = empresa_id where empresa_id in (1, 2)");

    // Each row gives a call, the column to compare and what the two sessions must see. TODAS is a
    // row the method answers to both sessions, not a seeded branch. Where the superuser gets "1,2"
    // for a call that passes company 1, the parameter does not narrow the list.
    struct Case {
        const char* method;
        Json params;
        const char* column;
        const char* user;   // sorted
        const char* super;  // sorted
    } cases[] = {
        {"TdmSucursales.obtenerTodasSucursales", Json::array(), "nombre", "Propia", "Ajena,Propia"},
        {"TdmSucursales.ObtenerSucursalesCC", {1}, "nombre", "Propia,TODAS", "Ajena,Propia,TODAS"},
        {"TdmEmpresas.ObtenerEmpresas", Json::array(), "razon_social", "UNO SA", "DOS SA,UNO SA"},
        {"TdmUsuarios.EmpresasSucursales", Json::array(), "nombre", "Propia", "Ajena,Propia"},
        {"TdmUsuarios.obtenerEmpresas", Json::array(), "nombre_comercial", "UNO", "DOS,UNO"},
        {"TdmUsuarios.obtenerUsuarioEmpresas", {uno, "ZF"}, "razon_social", "UNO SA", "DOS SA,UNO SA"},
        {"TdmUsuarios.obtenerUsuarioSucursales", {uno, "ZF"}, "nombre", "Propia", "Ajena,Propia"},
        {"TdmUsuarios.obtenerUsuarioModulos", {"ZF"}, "empresa_id", "1", "1,2"},
        {"TdmUsuarios.obtenerUsuarioFormas", {"ZF"}, "empresa_id", "1", "1,2"},
        {"TdmUsuarios.obtenerUsuarioAcciones", {"ZF"}, "empresa_id", "1", "1,2"},
        {"TdmUsuarios.obtenerUsuarioModulosDisponibles", {uno, "ZF"}, "empresa_id", "1", "1,2"},
        {"TdmUsuarios.obtenerUsuarioFormasDisponibles", {uno, "ZF"}, "empresa_id", "1", "1,2"},
        {"TdmUsuarios.obtenerUsuarioAccionesDisponibles", {uno, "ZF"}, "empresa_id", "1", "1,2"},
        {"TdmUsuarios.obtenerPermisosAccionesUsuario", {uno, 1, "ZF"}, "empresa_id", "1", "1,2"},
        {"TdmUsuarios.obtenerPermisosPerfiles", {"ZF"}, "empresa_id", "1", "1,2"},
        {"TdmSReportesCxC.obtenerLogErroresNotificacion", Json::array(), "error", "e1", "e1,e2"},
        {"TdmSMovimientosCredito.obtenerSucursalesClientes", Json::array(), "nombre", "SocioUno",
         "SocioDos,SocioUno"},
        {"TdmPerfilDatos.TodosUsuariosAsociados", Json::array(), "clave", "UNO", "DOS,UNO"},
        {"TdmPerfilDatos.TodosAlmacenesAsociados", Json::array(), "almacen_id", "101", "101,102"},
        {"TdmPerfilDatos.TodosCentrosConsumoAsociados", Json::array(), "centro_consumo_id", "201", "201,202"},
    };
    for (const auto& c : cases) {
        // Both sessions send identical parameters, so a difference between the answers can come
        // only from who is asking.
        Json mine = user.call(c.method, c.params), all = super.call(c.method, c.params);
        ASSERT_FALSE(mine.contains("error")) << c.method << " " << mine.dump();
        ASSERT_FALSE(all.contains("error")) << c.method << " " << all.dump();
        EXPECT_EQ(sortedColumn(mine, c.column), c.user) << c.method;
        EXPECT_EQ(sortedColumn(all, c.column), c.super) << c.method;
        // A company parameter of its own is refused to a user linked to none; the rest answer it nothing.
        Json none = solo.call(c.method, c.params);
        // Two outcomes are right for the unlinked user: the refusal that names company 1, where
        // the call passes it as a checked parameter, or an answer with no values in the column. An
        // error of another kind fails the first check.
        if (none.contains("error"))
            EXPECT_NE(none.value("error", "").find("no tiene acceso a la empresa 1."), std::string::npos)
                << c.method << " " << none.dump();
        else
            EXPECT_EQ(sortedColumn(none, c.column), "") << c.method;
    }
    // The companies grouped with the one asked for lend their branches only where the session reaches
    // them: a link to the group reaches none of its companies.
    test::sql().exec("update empresas set grupo_empresa_id = 7 where empresa_id in (1, 2)");
    // Company 2 is now in the same group as company 1, yet its branch "Ajena" must stay out,
    // because the user is linked to company 1 and not to 2.
    EXPECT_EQ(sortedColumn(user.call("TdmSucursales.ObtenerSucursalesCC", {1}), "nombre"), "Propia,TODAS");
    test::linkGroup(usuario, 7);
    // The answer must not change after the user is linked to the group itself.
    EXPECT_EQ(sortedColumn(user.call("TdmSucursales.ObtenerSucursalesCC", {1}), "nombre"), "Propia,TODAS");
    // A list that is no group method keeps to the session's companies, grouped ones aside.
    EXPECT_EQ(sortedColumn(user.call("TdmSucursales.obtenerTodasSucursales", Json::array()), "nombre"), "Propia");
}

TEST_F(CompanyReachPortTest, ProvidersApplyAndReadOnlyTheSessionsCompanies) {
    int ajeno = test::sql().value<int>(
        "insert into bancos (empresa_id, clave, descripcion) values (2, 7, 'Ajeno') returning banco_id");
    // The row names its company in the delta itself, so the check can work from what was sent,
    // without looking up a stored row.
    auto apply = [&](int empresa, const char* descripcion) {
        Json delta = Json::array({{{"op", "insert"},
                                   {"new", {{"empresa_id", empresa}, {"clave", 9}, {"descripcion", descripcion}}}}});
        return user.call("TdmBancos.AS_ApplyUpdates", {"dspBancos", delta, -1});
    };
    EXPECT_EQ(apply(2, "Intruso").value("error", ""),
              "Error en TdmBancos.AS_ApplyUpdates. El usuario de la sesión no tiene acceso a la empresa 2.");
    // An error reply alone would not prove that the row was kept out, so the table is searched for
    // the refused text as well.
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from bancos where descripcion = 'Intruso'"), 0);
    EXPECT_EQ(apply(1, "Propio")["result"][0], 0);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from bancos where descripcion = 'Propio'"), 1);

    // The bank named by its key is another company's: the read is refused.
    Json mine = user.call("TdmBancos.AS_GetRecords", {"dspBancos", {{"banco_id", ajeno}}});
    EXPECT_NE(mine.value("error", "").find(kRefused), std::string::npos) << mine.dump();

    // The superuser reads the same key and gets the row, which shows that the read refused above
    // was of a bank that exists.
    Json all = super.call("TdmBancos.AS_GetRecords", {"dspBancos", {{"banco_id", ajeno}}});
    EXPECT_EQ(test::column(all["result"][0], "descripcion"), "Ajeno");
}

// A delta row that leaves the company out, of a provider that finds its row by key alone (or by the values
// the client sends, which need not name it), is held to the stored row's company, or its header's for a
// table without one: another company's row is neither changed nor deleted, the user's own is, and the
// superuser's session writes either.
TEST_F(CompanyReachPortTest, ProvidersHoldTheStoredRowToTheSessionsCompanies) {
    // One entry for each way a provider's row leads to a company: a column of its own, the header
    // a line belongs to, a composite key that holds the header, or the values as read. A new entry
    // needs a seed that stores "Original" in the named column and returns the key as JSON.
    struct Case {
        const char* cls;
        const char* provider;
        const char* table;
        const char* column;  // a text the delta changes, seeded "Original"
        const char* seed;    // a row of company $1; returns its key as JSON
    } cases[] = {
        {"TdmUnidadesMedida", "dspUnidadesMedida", "unidades_medida", "descripcion",
         "insert into unidades_medida (empresa_id, descripcion) values ($1, 'Original') "
         "returning json_build_object('unidad_medida_id', unidad_medida_id)::text"},
        {"TdmSubLineas", "dspSubLineas", "inventarios.inv_sublineas", "descripcion",
         "insert into inventarios.inv_sublineas (empresa_id, descripcion) values ($1, 'Original') "
         "returning json_build_object('sublinea_id', sublinea_id)::text"},
        {"TdmTiposMovtosAlmacen", "dspTiposMovtosAlmacen", "inventarios.inv_tipos_movtos_almacen", "descripcion",
         "insert into inventarios.inv_tipos_movtos_almacen (empresa_id, descripcion) values ($1, 'Original') "
         "returning json_build_object('tipo_movto_id', tipo_movto_id)::text"},
        {"TdmAlmacenes", "dspAlmacenes", "inventarios.inv_almacenes", "descripcion",
         "insert into inventarios.inv_almacenes (empresa_id, sucursal_id, descripcion) values ($1, 1, 'Original') "
         "returning json_build_object('almacen_id', almacen_id)::text"},
        {"TdmCotizaciones", "dspCotizaciones", "inventarios.inv_cotizaciones", "observaciones",
         "insert into inventarios.inv_cotizaciones (empresa_id, observaciones) values ($1, 'Original') "
         "returning json_build_object('cotizacion_id', cotizacion_id)::text"},
        // Lines without a company of their own: their quotation's.
        {"TdmCotizaciones", "dspCotizacionesDet", "inventarios.inv_cotizaciones_detalle", "codig_articulo",
         "with c as (insert into inventarios.inv_cotizaciones (empresa_id) values ($1) returning cotizacion_id) "
         "insert into inventarios.inv_cotizaciones_detalle (cotizacion_id, codig_articulo) "
         "select cotizacion_id, 'Original' from c "
         "returning json_build_object('cotizacion_det_id', cotizacion_det_id)::text"},
        // Their order's, the key holding the order.
        {"TdmPedidos", "dspPedidosDet", "inventarios.inv_pedidos_det", "descripcion",
         "with p as (insert into inventarios.inv_pedidos (pedido_id, empresa_id, sucursal_id) "
         "select coalesce(max(pedido_id), 0) + 1, $1, 1 from inventarios.inv_pedidos returning pedido_id) "
         "insert into inventarios.inv_pedidos_det (pedido_id, renglon, descripcion) "
         "select pedido_id, 1, 'Original' from p "
         "returning json_build_object('pedido_id', pedido_id, 'renglon', renglon)::text"},
        {"TdmMovimientosAlmacen", "dspEntradasAlmacenDetEdit", "inventarios.inv_entradas_almacen_detalle",
         "descripcion",
         "with e as (insert into inventarios.inv_entradas_almacen (empresa_id) values ($1) "
         "returning entrada_almacen_id) insert into inventarios.inv_entradas_almacen_detalle "
         "(entrada_almacen_id, articulo_id, empresa_id, descripcion) "
         "select entrada_almacen_id, 1, $1, 'Original' from e "
         "returning json_build_object('entrada_almacen_det_id', entrada_almacen_det_id)::text"},
        // Found by every value as read, the client sending only some.
        {"TdmBancos", "dspBancos", "bancos", "descripcion",
         "insert into bancos (empresa_id, clave, descripcion) values ($1, 7, 'Original') "
         "returning json_build_object('banco_id', banco_id)::text"},
    };
    // What a clean apply answers: the number of rows that failed, then the list of their errors,
    // so [0, []] means that each row was written.
    const Json written = Json::array({0, Json::array()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        // Each call runs the seed again and so makes a new row. The key comes back as an object,
        // such as {"banco_id": 12} or {"pedido_id": 3, "renglon": 1}.
        auto seed = [&](int empresa) { return Json::parse(test::sql().value<std::string>(c.seed, empresa)); };
        // "old" holds the key and nothing else, so the company is missing on purpose. An update
        // adds "new" with the one changed column, while a delete has no "new" at all.
        auto apply = [&](test::Client& who, const std::string& op, const Json& key) {
            Json row = {{"op", op}, {"old", key}};
            if (op == "update") row["new"] = {{c.column, "Cambiado"}};
            return who.call(std::string(c.cls) + ".AS_ApplyUpdates", {c.provider, Json::array({row}), -1});
        };
        // Turns the key into a condition: {"pedido_id": 3, "renglon": 1} becomes "pedido_id = 3
        // and renglon = 1". The keys are integers, which `dump` writes without quotes, so the text
        // can go into the statement as it is.
        auto stored = [&](const Json& key) {  // "" once deleted
            std::string w;
            for (auto it = key.begin(); it != key.end(); ++it)
                w += (w.empty() ? "" : " and ") + it.key() + " = " + it->dump();
            db::Result r =
                test::sql().query("select " + std::string(c.column) + "::text from " + c.table + " where " + w);
            return r.rowCount() ? r.get<std::string>(0, 0) : std::string();
        };
        // Three rows because the steps use them up: `ajeno` must survive both refusals to be
        // updated by the superuser, `propio` is changed and then deleted by its own user, and
        // `otro` is left for the superuser's delete.
        Json ajeno = seed(2), propio = seed(1), otro = seed(2);
        for (const char* op : {"update", "delete"}) {
            EXPECT_EQ(apply(user, op, ajeno).value("error", ""),
                      "Error en " + std::string(c.cls) + ".AS_ApplyUpdates. " + kRefused) << op;
            // Checked after each operation, so a failure tells whether the update or the delete
            // got through.
            EXPECT_EQ(stored(ajeno), "Original") << op;
        }
        // With an error reply `value` gives null, which differs from `written`, so the comparison
        // fails cleanly instead of throwing.
        EXPECT_EQ(apply(user, "update", propio).value("result", Json()), written);
        EXPECT_EQ(stored(propio), "Cambiado");
        EXPECT_EQ(apply(user, "delete", propio).value("result", Json()), written);
        EXPECT_EQ(stored(propio), "");
        // The superuser's update of the row that was just refused proves that its key was good and
        // that the refusal came from the session.
        EXPECT_EQ(apply(super, "update", ajeno).value("result", Json()), written);
        EXPECT_EQ(stored(ajeno), "Cambiado");
        EXPECT_EQ(apply(super, "delete", otro).value("result", Json()), written);
        EXPECT_EQ(stored(otro), "");
    }
}

// A key its column cannot read fails its own row, as before, and does not hide another company's row
// beside it in the same delta.
TEST_F(CompanyReachPortTest, AnUnreadableKeyDoesNotHideAnotherCompanysRow) {
    auto unidad = [&](int empresa) {
        return test::sql().value<int>(
            "insert into unidades_medida (empresa_id, descripcion) values ($1, 'Original') returning unidad_medida_id",
            empresa);
    };
    int ajena = unidad(2), propia = unidad(1);
    // The key is passed as JSON so that it can also be the text "uno", which an integer column
    // cannot read.
    auto change = [](const Json& key) {
        return Json{{"op", "update"}, {"old", {{"unidad_medida_id", key}}}, {"new", {{"descripcion", "Cambiada"}}}};
    };
    auto apply = [&](const Json& rows) {
        return user.call("TdmUnidadesMedida.AS_ApplyUpdates", {"dspUnidadesMedida", rows, -1});
    };
    auto descripcion = [&](int id) {
        return test::sql().value<std::string>("select descripcion from unidades_medida where unidad_medida_id = $1", id);
    };
    // The unreadable row stands first on purpose: looking up the stored companies must not stop at
    // it, or company 2's row behind it would go unchecked.
    EXPECT_EQ(apply(Json::array({change("uno"), change(ajena)})).value("error", ""),
              std::string("Error en TdmUnidadesMedida.AS_ApplyUpdates. ") + kRefused);
    EXPECT_EQ(descripcion(ajena), "Original");
    // With company 1's row in second place there is nothing to refuse, so the delta is applied row
    // by row: the reply is [1, [error]], one failure, and the other row is still written.
    Json r = apply(Json::array({change("uno"), change(propia)}));
    ASSERT_EQ(r.value("result", Json()).size(), 2u) << r.dump();
    EXPECT_EQ(r["result"][0], 1);
    // 22P02 is PostgreSQL's code for text that cannot be read as the column's type, so the failure
    // is the database's own and not a company refusal.
    EXPECT_EQ(r["result"][1][0].value("sqlstate", ""), "22P02") << r.dump();
    EXPECT_EQ(descripcion(propia), "Cambiada");
}

// A line is written only under a header of the session's companies; a nested detail is held to its stored
// company as its master is; and one such row refuses the user's own rows beside it.
TEST_F(CompanyReachPortTest, DetailsAreWrittenOnlyUnderTheSessionsCompanies) {
    const std::string refused = std::string("Error en TdmCotizaciones.AS_ApplyUpdates. ") + kRefused;
    int propia = test::sql().value<int>(
        "insert into inventarios.inv_cotizaciones (empresa_id) values (1) returning cotizacion_id");
    int ajena = test::sql().value<int>(
        "insert into inventarios.inv_cotizaciones (empresa_id) values (2) returning cotizacion_id");
    // This line under the session's own quotation is the one that `moved` later tries to carry to
    // the other company's.
    int linea = test::sql().value<int>(
        "insert into inventarios.inv_cotizaciones_detalle (cotizacion_id, codig_articulo) "
        "values ($1, 'Propia') returning cotizacion_det_id",
        propia);
    auto lines = [&](const Json& rows) {
        return user.call("TdmCotizaciones.AS_ApplyUpdates", {"dspCotizacionesDet", rows, -1});
    };
    auto under = [&](int cotizacion) {
        return count("select count(*) from inventarios.inv_cotizaciones_detalle where cotizacion_id = " +
                     std::to_string(cotizacion));
    };
    // Three rows to combine: `insert` adds a line to company 2's quotation, `moved` takes the
    // session's own line there by changing its header, and `mine` adds a line to company 1's.
    Json insert = {{"op", "insert"}, {"new", {{"cotizacion_id", ajena}, {"codig_articulo", "Intrusa"}}}};
    Json moved = {{"op", "update"}, {"old", {{"cotizacion_det_id", linea}}}, {"new", {{"cotizacion_id", ajena}}}};
    Json mine = {{"op", "insert"}, {"new", {{"cotizacion_id", propia}, {"codig_articulo", "Nueva"}}}};
    EXPECT_EQ(lines(Json::array({insert})).value("error", ""), refused);
    EXPECT_EQ(lines(Json::array({moved})).value("error", ""), refused);
    // The permitted row comes first, so a check made row by row would already have written it when
    // the second was refused.
    EXPECT_EQ(lines(Json::array({mine, insert})).value("error", ""), refused);
    EXPECT_EQ(under(ajena), 0);
    // Still 1, the line seeded above: it was not moved away, and `mine` was not written beside the
    // refused row.
    EXPECT_EQ(under(propia), 1);
    // The very row that was held back in the mixed delta goes in alone, taking the count from 1 to
    // 2.
    EXPECT_EQ(lines(Json::array({mine})).value("result", Json()), Json::array({0, Json::array()}));
    EXPECT_EQ(under(propia), 2);

    int cliente = test::sql().value<int>(
        "insert into clientes (empresa_id, clave, razon_social) values (1, 1, 'Uno') returning cliente_id");
    int otro = test::sql().value<int>(
        "insert into clientes (empresa_id, clave, razon_social) values (2, 1, 'Dos') returning cliente_id");
    // This contact belongs to company 2's customer; below it is sent as a detail of company 1's
    // customer, so its master alone gives no sign of the other company.
    int ajeno = test::sql().value<int>("insert into clientes_contactos (cliente_id, empresa_id, nombre) "
                                       "values ($1, 2, 'Ajeno') returning cliente_contacto_id",
                                       otro);
    int propio = test::sql().value<int>("insert into clientes_contactos (cliente_id, empresa_id, nombre) "
                                        "values ($1, 1, 'Propio') returning cliente_contacto_id",
                                        cliente);
    // Sends two rows for the same customer: the first renames it, the second changes nothing
    // itself ("new" is empty) and carries the contact under "details". The contact is thus the
    // only part of the delta that varies between the two calls.
    auto customer = [&](int contacto) {
        Json line = {{"op", "update"}, {"old", {{"cliente_contacto_id", contacto}}}, {"new", {{"nombre", "Nuevo"}}}};
        Json own = {{"op", "update"}, {"old", {{"cliente_id", cliente}}}, {"new", {{"razon_social", "Uno nuevo"}}}};
        Json nested = {{"op", "update"}, {"old", {{"cliente_id", cliente}}}, {"new", Json::object()},
                       {"details", {{"contactos", Json::array({line})}}}};
        Json rows = Json::array({own, nested});
        return user.call("TdmClientes.AS_ApplyUpdates", {"dspClientes", rows, -1});
    };
    auto nombre = [&](int contacto) {
        return test::sql().value<std::string>("select nombre from clientes_contactos where cliente_contacto_id = $1",
                                              contacto);
    };
    auto razon = [&] {
        return test::sql().value<std::string>("select razon_social from clientes where cliente_id = $1", cliente);
    };
    EXPECT_EQ(customer(ajeno).value("error", ""), std::string("Error en TdmClientes.AS_ApplyUpdates. ") + kRefused);
    EXPECT_EQ(nombre(ajeno), "Ajeno");
    // The rename stands before the nested row and is allowed in itself; still being "Uno" shows
    // that a refusal deep in one row holds back the rows ahead of it as well.
    EXPECT_EQ(razon(), "Uno");
    // With the session's own contact the same two rows pass, and both the detail and the rename
    // are stored.
    EXPECT_EQ(customer(propio).value("result", Json()), Json::array({0, Json::array()}));
    EXPECT_EQ(nombre(propio), "Nuevo");
    EXPECT_EQ(razon(), "Uno nuevo");
}

// "Every company" (0) answers the rows of the session's companies where the rows carry their company,
// and is refused as a company of its own anywhere else.
TEST_F(CompanyReachPortTest, EveryCompanyIsTheSessionsCompanies) {
    test::sql().exec("insert into sucursales (empresa_id, nombre) values (1, 'Propia'), (2, 'Ajena')");
    // The ordinary user gets an answer and not a refusal: 0 is narrowed to the session's
    // companies, which leaves out "Ajena".
    EXPECT_EQ(test::column(user.call("TdmSucursales.ObtenerSucursales", {0})["result"][0], "nombre"), "Propia");
    EXPECT_EQ(test::column(super.call("TdmSucursales.ObtenerSucursales", {0})["result"][0], "nombre"),
              "Propia,Ajena");
    // Not a list of every company: 0 is refused as a company of its own.
    EXPECT_EQ(user.call("TdmSParametros.obtenerParametroXEmpresa", {0, "HTFAC"}).value("error", ""),
              "Error en TdmSParametros.obtenerParametroXEmpresa. El usuario de la sesión no tiene acceso a la empresa 0.");
    // A second method of the same kind, this one answering a list: even there 0 is not read as
    // "every company" unless the method is open to it.
    EXPECT_EQ(user.call("TdmSParametros.obtenerParametrosEmpresa", {0, "FAC"}).value("error", ""),
              "Error en TdmSParametros.obtenerParametrosEmpresa. El usuario de la sesión no tiene acceso a la empresa 0.");
}

// The lists that read 0 (or -1) as every company answer the session's companies, whether their rows
// carry their company or the method keeps to the session's companies itself.
TEST_F(CompanyReachPortTest, TheListsThePartsOpenToEveryCompanyAnswerTheSessionsCompanies) {
    auto& s = test::sql();
    s.exec("insert into empresas_grupos (empresa_grupo_id, nombre) values (5, 'G-UNO'), (6, 'G-DOS')");
    // A company that is already there is left as it is, so the groups are set by the separate
    // update that follows, which works in either case.
    s.exec(R"(insert into empresas (empresa_id, clave, razon_social, estatus) values (1, 1, 'UNO', 'AC'), (2, 2, 'DOS', 'AC')
              on conflict (empresa_id) do nothing)");
    // Company 1 goes to group 5 and company 2 to group 6, so the list of groups can also be told
    // apart by company.
    s.exec("update empresas set grupo_empresa_id = case empresa_id when 1 then 5 else 6 end where empresa_id in (1, 2)");
    // Both documents name customer 1 and have the same type, date and status, so the company is
    // what should decide which reference a session sees.
    s.exec(R"(insert into documentos_cxc (empresa_id, cliente_id, tipo, importe, saldo, referencia, fecha, aplicable, estatus)
              values (1, 1, 'C', 10, 10, 'R1', '2026-01-05', true, 'CAP'), (2, 1, 'C', 20, 20, 'R2', '2026-01-05', true, 'CAP'))");
    s.exec(R"(insert into emb_documentos (documento_cxp_id, empresa_id, proveedor_id, tipo, importe, saldo, referencia, fecha,
                                          aplicable, estatus)
              values (901, 1, 1, 'C', 10, 10, 'P1', '2026-01-05', true, 'CAP'),
                     (902, 2, 1, 'C', 20, 20, 'P2', '2026-01-05', true, 'CAP'))");
    const Json dia = "2026-01-31T00:00:00";
    // `super` is null where the superuser's list is not compared exactly; the loop then just looks
    // for company 2's row in it.
    struct Case {
        const char* method;
        Json params;
        const char* column;
        const char* user;
        const char* super;
    } cases[] = {
        {"TdmSMovimientosCredito.obtenerCargosPorAplicar", {0, 0, 0, 0, dia}, "referencia", "R1", "R1,R2"},
        {"TdmSMovimientosCredito.obtenerDocumentosxAplicar", {0, 0, 0, 0, dia, "C"}, "referencia", "R1", "R1,R2"},
        {"TdmCompras.obtenerCargosPorAplicar", {0, 0, 0, dia}, "referencia", "P1", "P1,P2"},
        {"TdmEmpresas.ObtenerEmpresasxUsuario", {0, "ZF"}, "razon_social", "UNO", nullptr},
        {"TtdGrupoEmpresas.ObtenerGrupoEmpresasCons", {-1, "ZF"}, "nombre", "G-UNO", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        Json u = user.call(c.method, c.params);
        ASSERT_TRUE(u.contains("result")) << u.dump();
        EXPECT_EQ(sortedColumn(u, c.column), c.user);
        Json a = super.call(c.method, c.params);
        // Without an exact list the column's first letter picks the text to find: "nombre" looks
        // for "G-DOS" and "razon_social" for "DOS".
        if (c.super) EXPECT_EQ(sortedColumn(a, c.column), c.super);
        else EXPECT_NE(test::column(a["result"][0], c.column).find(c.column[0] == 'n' ? "G-DOS" : "DOS"), std::string::npos);
    }
    // Rows without their company: the application list keeps to the session's companies in its statement.
    Json ap = user.call("TdmCompras.obtenerAplicaciones", {0, 0, 0, dia});
    // Here the test asks only that 0 is accepted and the call is answered; it makes no claim about
    // the rows.
    EXPECT_TRUE(ap.contains("result")) << ap.dump();
    // A company the session does not reach stays refused beside them.
    EXPECT_EQ(user.call("TdmCompras.obtenerCargosPorAplicar", {2, 0, 0, dia}).value("error", ""),
              "Error en TdmCompras.obtenerCargosPorAplicar. El usuario de la sesión no tiene acceso a la empresa 2.");
}

// A list held to leave out another company's rows is written again: its amounts leave exactly as read,
// past what a double holds.
TEST_F(CompanyReachPortTest, ALimitedListKeepsItsAmountsExact) {
    // Adds two columns whose values do not fit a double: 12345678901234.5678 has 18 digits, and
    // 9007199254740993 is 2^53 + 1, which a double would turn into 9007199254740992.
    test::sql().exec("alter table sucursales add column importe numeric(20,4), add column folio bigint");
    test::sql().exec("insert into sucursales (empresa_id, nombre, importe, folio) values "
                     "(1, 'Propia', 12345678901234.5678, 9007199254740993), (2, 'Ajena', 1.5, 7)");
    // Sent and read as raw text. Parsing the reply into JSON would turn the decimal into a double
    // and lose the very digits being checked.
    user.send(Json({{"id", 77}, {"method", "TdmSucursales.ObtenerSucursales"}, {"params", {0}}}).dump());
    std::string line = user.readLine();
    EXPECT_NE(line.find("12345678901234.5678"), std::string::npos) << line;
    // The amount must leave as a number; keeping its digits by sending it as a quoted string would
    // not do.
    EXPECT_EQ(line.find("\"12345678901234.5678\""), std::string::npos) << line;
    EXPECT_NE(line.find("9007199254740993"), std::string::npos) << line;
    EXPECT_EQ(line.find("Ajena"), std::string::npos) << line;
    // `rfind` from position 0 can match only at the start, so this checks that the rewritten reply
    // still opens with its id and result.
    EXPECT_EQ(line.rfind("{\"id\":77,\"result\":[", 0), 0u) << line;
}

// A session whose user is linked to no company reaches none of them, and lists of every company show it
// nothing.
TEST(CompanyReachUnlinked, ReachesNoCompany) {
    test::TestServer server;
    test::Client c{server.port()};
    test::addLoginUser("SOLO", "clave1");
    test::sql().exec("insert into clientes (empresa_id, clave, razon_social) values (1, 1, 'Uno'), (2, 1, 'Dos')");
    ASSERT_EQ(c.call("TdmSAutenticacion.validarUsuario", {"SOLO", "clave1", 0, "", "", ""})["result"].back(), true);
    EXPECT_EQ(c.call("TdmSParametros.obtenerParametrosEmpresa", {1, "FAC"}).value("error", ""),
              "Error en TdmSParametros.obtenerParametrosEmpresa. El usuario de la sesión no tiene acceso a la empresa 1.");
    Json todos = c.call("TdmClientes.ObtenerClientesTodos");
    // The list must be answered, not refused, so that the empty column below means "no rows for
    // this session" and not an error.
    ASSERT_FALSE(todos.contains("error")) << todos.dump();
    EXPECT_EQ(test::column(todos["result"][0], "razon_social"), "");
}

}  // namespace
}  // namespace zf

namespace zf {
namespace {

// Every parameter that can name a row or a company says what it names; a method reaching any company says why.
TEST(CompanyReach, EveryPublishedParameterStatesWhatItNames) {
    auto errors = rpc::publicationErrors(*test::registry());
    // Prints each undeclared parameter, since the assertion shows just the number and the first
    // one.
    for (const auto& e : errors) std::cout << "sin declarar: " << e << "\n";
    EXPECT_TRUE(errors.empty()) << errors.size() << ", first: " << (errors.empty() ? "" : errors[0]);
    // Methods that reach any company do exist, so an empty answer would mean that the declarations
    // were not being read.
    EXPECT_FALSE(rpc::anyCompanyMethods(*test::registry()).empty());
}

// A settlement of another company named by its own id, no company beside it: refused before it is read or
// changed; one of the session's own company is not.
TEST_F(CompanyReachPortTest, ASettlementNamedByItsIdStaysInItsCompany) {
    // Both settlements use branch 1, so the branch gives no hint of the other company; the id is
    // all that the calls pass.
    auto settlement = [](int empresa) {
        return test::sql().value<int>("insert into liquidaciones (empresa_id, sucursal_id, fecha, estatus) "
                                      "values ($1, 1, '2021-03-01', 'CAP') returning liquidacion_id",
                                      empresa);
    };
    int mine = settlement(1), other = settlement(2);
    for (const char* call : {"TdmLiqDespachador.cancelaLiquidacion", "TdmLiqDespachador.confirmaLiquidacion"}) {
        SCOPED_TRACE(call);
        Json r = user.call(call, {other, usuario});
        EXPECT_EQ(r.value("error", ""), std::string("Error en ") + call + ". " + kRefused);
        // The status must still be CAP after each call: a cancellation or confirmation carried out
        // before the check would have changed it.
        EXPECT_EQ(test::sql().value<std::string>("select estatus from liquidaciones where liquidacion_id = $1", other),
                  "CAP");
        // For the session's own settlement only the company refusal is ruled out. Both calls act
        // on the same row one after the other, so the second may meet a status left by the first
        // and answer with another error.
        EXPECT_EQ(user.call(call, {mine, usuario}).value("error", "").find(kRefused), std::string::npos);
    }
    Json read = user.call("TdmLiqDespachador.ObtenerLiquidacion", {other});
    EXPECT_NE(read.value("error", "").find(kRefused), std::string::npos) << read.dump();
    // A key the declarations do not name still shows nothing of another company: the reply's rows are held.
    Json listed = user.call("TdmLiqDespachador.AS_GetRecords", {"dspLiquidacion", {{"liquidacion_id", other}}});
    // The reply is a dataset in column form, so no rows means that the key column is there with an
    // empty array.
    EXPECT_EQ(listed["result"][0]["liquidacion_id"].size(), 0u) << listed.dump();
}

// A delta's company is read as the database reads it, and a nested line is held to the header it names.
TEST_F(CompanyReachPortTest, ADeltaNamesAnotherCompanyNoWayTheDatabaseWouldRead) {
    int other = test::sql().value<int>("insert into liquidaciones (empresa_id, sucursal_id, fecha, estatus) "
                                       "values (2, 1, '2021-03-01', 'CAP') returning liquidacion_id");
    int mine = test::sql().value<int>("insert into liquidaciones (empresa_id, sucursal_id, fecha, estatus) "
                                      "values (1, 1, '2021-03-01', 'CAP') returning liquidacion_id");
    const std::string prefix = "Error en TdmLiqDespachador.AS_ApplyUpdates. ";
    // Three texts that differ from "2" as strings but stand for the same number; comparing the
    // text with the session's companies would not recognise them. Each must get the refusal that
    // names company 2.
    for (Json empresa : {Json("+2"), Json(" 2"), Json("2.0")}) {
        Json row = {{"op", "update"}, {"old", {{"liquidacion_id", mine}}}, {"new", {{"empresa_id", empresa}}}};
        Json r = user.call("TdmLiqDespachador.AS_ApplyUpdates", {"dspLiquidacion", Json::array({row}), -1});
        EXPECT_EQ(r.value("error", ""), prefix + kRefused) << empresa.dump();
    }
    // A sign without digits names no company at all, so it gets a message about the field and not
    // a refusal of a company.
    Json odd = {{"op", "update"}, {"old", {{"liquidacion_id", mine}}}, {"new", {{"empresa_id", "+"}}}};
    EXPECT_EQ(user.call("TdmLiqDespachador.AS_ApplyUpdates", {"dspLiquidacion", Json::array({odd}), -1})
                  .value("error", ""),
              prefix + "El campo empresa_id debe ser un número entero: +.");
    // The one settlement of company 2 is `other`, seeded above; a count of 2 would mean that an
    // update had moved `mine` there.
    EXPECT_EQ(count("select count(*) from liquidaciones where empresa_id = 2"), 1);
    // A payment line under the user's own settlement that names the other company's settlement.
    Json line = {{"op", "insert"},
                 {"new", {{"liquidacion_id", other}, {"renglon", 1}, {"empresa_id", 1}, {"importe", 10}}}};
    // The master is the session's own and the line even states company 1, but its liquidacion_id
    // is that of `other`. The line has to be judged by the header it names, not by the master it
    // is nested in.
    Json head = {{"op", "update"}, {"old", {{"liquidacion_id", mine}}}, {"details", {{"qryLiquidacionesPagos", {line}}}}};
    Json r = user.call("TdmLiqDespachador.AS_ApplyUpdates", {"dspLiquidacion", Json::array({head}), -1});
    EXPECT_EQ(r.value("error", ""), prefix + kRefused) << r.dump();
    EXPECT_EQ(count("select count(*) from liquidaciones_pagos"), 0);
}

// A group reaches its companies that the session reaches; a group of which it reaches none is refused,
// whatever links to groups the user has, active or not.
TEST_F(CompanyReachPortTest, AGroupMethodReachesTheSessionsCompaniesOfTheGroup) {
    test::spreadIds();
    auto& s = test::sql();
    s.exec("insert into empresas_grupos (empresa_grupo_id, nombre) values (7, 'SIETE'), (9, 'NUEVE'), (11, 'ONCE')");
    // Companies 1 and 2 share group 7 and company 3 is alone in group 9, while no company is
    // placed in group 11. The user reaches company 1, and so a part of group 7.
    s.exec(R"(insert into empresas (empresa_id, clave, razon_social, grupo_empresa_id)
              values (1, 1, 'UNO', 7), (2, 2, 'DOS', 7), (3, 3, 'TRES', 9))");
    s.exec(R"(insert into clientes (empresa_id, clave, rfc, razon_social)
              values (1, 1, 'UNO010101AAA', 'Uno'), (2, 1, 'DOS010101AAA', 'Dos'), (3, 1, 'TRE010101AAA', 'Tres'))");
    // An active link to group 9 and an inactive one to group 11: neither may open its group,
    // because reach comes from the companies the user is linked to.
    s.exec(R"(insert into usuarios_grupos_empresas (usuario_id, empresa_grupo_id, activo, aplicacion_id)
              values ($1, 9, true, 'ZF'), ($1, 11, false, 'ZF'))",
           usuario);
    auto refused = [](int grupo) {
        return "Error en TdmClientes.obtenerListClientesRFC. El usuario de la sesión no tiene acceso al grupo de "
               "empresas " + std::to_string(grupo) + ".";
    };
    // The refusal names the group and not a company, since the group is what the call passed.
    EXPECT_EQ(user.call("TdmClientes.obtenerListClientesRFC", {9}).value("error", ""), refused(9));
    EXPECT_EQ(user.call("TdmClientes.obtenerListClientesRFC", {11}).value("error", ""), refused(11));
    // Reaching one company of the group is enough to be answered; which rows then come back is the
    // next test's matter.
    EXPECT_FALSE(user.call("TdmClientes.obtenerListClientesRFC", {7}).contains("error"));
    EXPECT_FALSE(super.call("TdmClientes.obtenerListClientesRFC", {9}).contains("error"));
}

// Over a group's companies the session reaches, and only those: the reply's rows carry no company of theirs.
TEST_F(CompanyReachPortTest, AGroupMethodAnswersOnlyTheSessionsCompaniesOfTheGroup) {
    test::spreadIds();
    auto& s = test::sql();
    s.exec("insert into empresas_grupos (empresa_grupo_id, nombre) values (7, 'SIETE'), (9, 'NUEVE')");
    s.exec(R"(insert into empresas (empresa_id, clave, razon_social, grupo_empresa_id)
              values (1, 1, 'UNO', 7), (2, 2, 'DOS', 7), (3, 3, 'TRES', 9))");
    s.exec(R"(insert into clientes (empresa_id, clave, rfc, razon_social)
              values (1, 1, 'UNO010101AAA', 'Uno'), (2, 1, 'DOS010101AAA', 'Dos'), (3, 1, 'TRE010101AAA', 'Tres'))");
    Json mine = user.call("TdmClientes.obtenerListClientesRFC", {7});
    ASSERT_FALSE(mine.contains("error")) << mine.dump();
    // Group 7 holds companies 1 and 2, but the user reaches 1, so one RFC comes back. The
    // superuser's two, just below, show that the other customer was there to be found.
    EXPECT_EQ(sortedColumn(mine, "rfc"), "UNO010101AAA");
    EXPECT_EQ(sortedColumn(super.call("TdmClientes.obtenerListClientesRFC", {7}), "rfc"), "DOS010101AAA,UNO010101AAA");
    EXPECT_EQ(sortedColumn(super.call("TdmClientes.obtenerListClientesRFC", {9}), "rfc"), "TRE010101AAA");
}

// A shared customer's note is looked up through the groups of the session's companies: a note of a company
// grouped with the session's passes, one of a company outside those groups is refused.
TEST_F(CompanyReachPortTest, ASharedCustomersNoteOutsideTheSessionsGroupsIsRefused) {
    test::spreadIds();
    auto& s = test::sql();
    s.exec("insert into empresas_grupos (empresa_grupo_id, nombre) values (7, 'SIETE'), (9, 'NUEVE')");
    s.exec(R"(insert into empresas (empresa_id, clave, razon_social, grupo_empresa_id)
              values (1, 1, 'UNO', 7), (2, 2, 'DOS', 7), (3, 3, 'TRES', 9))");
    // A link to the other group gives no reach to its companies.
    test::linkGroup(usuario, 9);
    // Makes a note that differs between calls in its company alone, so the outcome of the
    // validation can depend on nothing else in the row.
    auto nota = [&](int empresa) {
        return s.value<int>(R"(insert into documentos_cxc (empresa_id, cliente_id, tipo, importe, saldo, referencia, fecha,
                                                           aplicable, estatus)
                               values ($1, 1, 'C', 10, 10, 'N', '2026-01-05', true, 'CAP') returning documento_cxc_id)",
                            empresa);
    };
    // Company 2 shares group 7 with the session's company 1; company 3 is in group 9, to which the
    // user has a link but where it reaches no company.
    const int grouped = nota(2), outside = nota(3);
    // Passes although the user is not linked to company 2: this method goes by the groups of the
    // session's companies, which is wider than the rule in the other tests.
    Json ok = user.call("TdmClientesCompartidos.validarEstatusNDV", {grouped, 1, 1, 1, 10.0, false, false});
    EXPECT_FALSE(ok.contains("error")) << ok.dump();
    EXPECT_EQ(user.call("TdmClientesCompartidos.validarEstatusNDV", {outside, 1, 1, 1, 10.0, false, false})
                  .value("error", ""),
              "Error en TdmClientesCompartidos.validarEstatusNDV. El usuario de la sesión no tiene acceso a la "
              "empresa 3.");
    EXPECT_FALSE(super.call("TdmClientesCompartidos.validarEstatusNDV", {outside, 1, 1, 1, 10.0, false, false})
                     .contains("error"));
}

// A reply's row whose company is no integer names no company the session reaches: it is left out, the
// session's own rows kept.
TEST_F(CompanyReachPortTest, AReplyRowWhoseCompanyIsNoIntegerIsLeftOut) {
    // The company column is text here, so it can hold what no integer column would: "1" is the
    // session's company, "dos" has no digits, and "2x" starts with one but must not be read as 2.
    Json grid = {{"table", {{"empresa_id", "String", 20, 0, 0}, {"edcp_fecha", "DateTime", 0, 0, 0},
                            {"edcp_referencia", "String", 40, 0, 0}, {"edcp_observaciones", "String", 40, 0, 0},
                            {"edcp_importe", "Float", 0, 0, 0}, {"estatus_importacion", "String", 20, 0, 0}}},
                 {"empresa_id", {"1", "dos", "2x"}},
                 {"edcp_fecha", {"2026-01-05T00:00:00", "2026-01-05T00:00:00", "2026-01-05T00:00:00"}},
                 {"edcp_referencia", {"PROPIA", "AJENA", "OTRA"}},
                 {"edcp_observaciones", {"", "", ""}},
                 {"edcp_importe", {1.0, 2.0, 3.0}},
                 {"estatus_importacion", {"", "", ""}}};
    Json mine = user.call("TdmSEstadosCuentaBancos.validaDuplicidadMovtosEDCPagos", {1, grid, ""});
    ASSERT_FALSE(mine.contains("error")) << mine.dump();
    // The reply is the message, then the grid.
    EXPECT_EQ(test::column(mine["result"][1], "edcp_referencia"), "PROPIA") << mine.dump();
    // The superuser gets the three rows back in order, which shows that the method itself drops
    // none of them and that the ordinary session's limit did.
    Json all = super.call("TdmSEstadosCuentaBancos.validaDuplicidadMovtosEDCPagos", {1, grid, ""});
    EXPECT_EQ(test::column(all["result"][1], "edcp_referencia"), "PROPIA,AJENA,OTRA") << all.dump();
}


}  // namespace
}  // namespace zf
