// Who may call the methods that grant rights or change what other users can do, through the RPC port.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "../organisation/datasets.h"
#include "links.h"
#include "rpc/administration.h"
#include "rpc/provider.h"
#include "testing.h"

namespace zf {
namespace {

// Company ids that the fixture inserts itself. The refusal texts contain them as numbers, so a
// test can tell from "9101." or "9102." which company the check stopped at.
constexpr int kA = 9101, kB = 9102;
// Only the beginning of the refusal, ending in a space. The tests append the company number and a
// period, giving "... de la empresa 9101."; the number goes through std::to_string, which makes
// the whole expression a std::string.
const char* const kNoAdmin = "El usuario de la sesión no es administrador de la empresa ";
// The complete sentence, with no company in it, because this rule does not depend on any company.
const char* const kSoloSuper = "Solo el superusuario puede realizar esta operación.";

// A user who logs in with `password`; its digest as the login computes it.
int addUser(const std::string& clave, const std::string& password) {
    // $1 fills both nombre and clave, so the name a test logs in with is also the one it reads
    // back from nombre. The generated usuario_id is returned for the link and grant calls.
    return test::sql().value<int>(R"(
        insert into usuarios (nombre, clave, contrasenia, estatus) values ($1, $1, upper(md5($2)), 'AC')
        returning usuario_id)", clave, password);
}

// Adds a new profile row and returns its id, with the abbreviation doubling as description.
// Repeated calls with the same company and abbreviation are expected to work: the first test adds
// a fresh ADM profile to each company on every turn of its loop.
int addProfile(int empresa, const std::string& abreviatura, const std::string& estatus = "AC") {
    return test::sql().value<int>(R"(
        insert into seguridad.ss_perfiles (empresa_id, aplicacion_id, abreviatura, descripcion, estatus)
        values ($1, 'ZF', $2, $2, $3) returning perfil_id)", empresa, abreviatura, estatus);
}

// Gives the user the whole profile in one company: operator '+', with no module, form or action
// named. The company is stored in the grant as well as in the profile, so pass the company the
// profile belongs to.
void grant(int usuario, int empresa, int perfil) {
    test::sql().exec(R"(
        insert into seguridad.ss_usuarios_permisos (usuario_id, empresa_id, perfil_id, operador, aplicacion_id)
        values ($1, $2, $3, '+', 'ZF'))", usuario, empresa, perfil);
}

// Ties the user to the company for application ZF. A link alone gives no administrator's right;
// several tests rely on a user who is linked to the second company without administering it.
void link(int usuario, int empresa) {
    test::sql().exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values ($1, $2, 'ZF')",
                     usuario, empresa);
}

// Two companies; ORDINARIO is linked to the first with a manager's profile, ADMIN administers both.
struct Installation {
    // Ids the database assigns, filled in by the constructor. The ADM profile of the second
    // company has no field because the tests never refer to it by id.
    int ordinario = 0, admin = 0, perfilGte = 0, perfilAdmA = 0, perfilDatos = 0;
    Installation() {
        auto& s = test::sql();
        // The companies go in first, since the profiles, links and grants below all carry their
        // ids.
        s.exec(R"(insert into empresas (empresa_id, clave, razon_social, nombre_comercial, estatus)
                  values ($1, 1, 'UNO SA', 'UNO', 'AC'), ($2, 2, 'DOS SA', 'DOS', 'AC'))", kA, kB);
        ordinario = addUser("ORDINARIO", "clave1");
        admin = addUser("ADMIN", "clave2");
        perfilGte = addProfile(kA, "GTE");
        perfilAdmA = addProfile(kA, "ADM");
        link(ordinario, kA);
        grant(ordinario, kA, perfilGte);
        link(admin, kA);
        link(admin, kB);
        grant(admin, kA, perfilAdmA);
        // Administering both companies takes two profiles and two grants, one pair for each
        // company.
        grant(admin, kB, addProfile(kB, "ADM"));
        // The calls that pass this id with a warehouse or cost centre carry no company number. The
        // 9101 expected in their refusals therefore has to be found from stored rows, and this row
        // holds the first company.
        perfilDatos = s.value<int>(R"(
            insert into seguridad.ss_perfildatos (empresa_id, sucursal_id, descripcion) values ($1, 1, 'DATOS')
            returning perfildat_id)", kA);
    }
};

// Leaves the client's session logged in for its later calls. The callers check that the last
// element of "result" is true; without that check a failed login would show up later as a puzzling
// refusal.
Json login(test::Client& c, const std::string& user, const std::string& password) {
    return c.call("TdmSAutenticacion.validarUsuario", {user, password, 0, "", "", ""});
}

// Returns an empty string when the reply has no "error", so comparing with "" means the call was
// served. Errors of single rows in AS_ApplyUpdates are inside "result" and are not seen here.
std::string errorOf(const Json& r) { return r.contains("error") ? r["error"].get<std::string>() : ""; }

// One call of every listed method, its company arguments the first company (the copies: both).
std::map<std::string, Json> callsOfEveryMethod(const Installation& in) {
    using test::datasetJson;
    Json empresas = datasetJson({"empresa_id"}, {{kA}});
    // A JSON null stands for a dataset argument that the client leaves out.
    Json ninguno = nullptr;
    Json usuarios = datasetJson({"seleccionado", "usuario_id"}, {{true, in.ordinario}});
    Json centros = datasetJson({"seleccionado", "centro_consumo_id"}, {{true, 1}});
    // The service URL points at the loopback host, so a call that is served cannot reach a machine
    // outside.
    Json parametros = datasetJson({"empresa_id", "clave", "valor"}, {{kA, "HTFAC", "http://127.0.0.1:1/"}});
    Json parametrosSuc = datasetJson({"empresa_id", "clave", "valor"}, {{kA, "X", "1"}});
    Json parametrosSO = datasetJson({"empresa_id", "sucursal_id", "descripcion_so", "clave", "valor"},
                                    {{kA, 1, "SO", "X", "1"}});
    Json acciones = datasetJson({"aplicacion_id", "modulo", "forma", "accion"}, {{"ZF", "M", "F", "A"}});
    int pd = in.perfilDatos;
    // Keyed by the full "Class.method" name, which the first test compares with the published
    // list; a newly listed method needs an entry here. Json::array is spelled out where the only
    // argument is itself a Json value, so that it stays a list of one argument and is not taken
    // for a copy of the dataset. The signature call targets ADMIN's row, not the ordinary caller's
    // own.
    return {
        {"TdmUsuarios.guardarUsuario",
         {"Nuevo", "NUEVO", "X", "AC", "", "", "", kA, empresas, ninguno, ninguno, ninguno, false, "", "ZF", 0}},
        {"TdmUsuarios.actualizarUsuario",
         {"Ordinario", "ORDINARIO", "X", "AC", "", "", "", kA, in.ordinario, false, empresas, ninguno, ninguno, ninguno,
          "", "ZF"}},
        {"TdmUsuarios.estableceEmpresasySucporUsuario",
         {in.ordinario, datasetJson({"check", "empresa_id", "sucursal_id"}, {{true, kA, 1}}), "ZF", 0}},
        {"TdmUsuarios.guardarImagenFirma", {in.admin, nullptr}},
        {"TdmUsuarios.asignarPerfilesAcciones", {in.perfilGte, kA, acciones, 0}},
        {"TdmUsuarios.copiarPerfil", {kA, in.perfilAdmA, kA, in.perfilGte, "ZF"}},
        {"TdmPerfilDatos.Asociar_Usuario", {pd, in.ordinario}},
        {"TdmPerfilDatos.Asociar_Usuarios", {pd, usuarios}},
        {"TdmPerfilDatos.Asociar_Almacen", {pd, 1}},
        {"TdmPerfilDatos.Actualizar_AplicacionAlmacenReq", {pd, 1, true}},
        {"TdmPerfilDatos.Actualizar_AplicacionAlmacenMov", {pd, 1, true}},
        {"TdmPerfilDatos.Asociar_CentroConsumo", {pd, 1}},
        {"TdmPerfilDatos.Asociar_CentrosConsumo", {pd, centros}},
        {"TdmPerfilDatos.Desasociar_Usuario", {pd, in.ordinario}},
        {"TdmPerfilDatos.Desasociar_Usuarios", {pd, usuarios}},
        {"TdmPerfilDatos.Desasociar_Almacen", {pd, 1}},
        {"TdmPerfilDatos.Desasociar_CentroConsumo", {pd, 1}},
        {"TdmPerfilDatos.Desasociar_CentrosConsumo", {pd, centros}},
        {"TdmSeguridad.LimpiaTablaMenus", {"ZF", 0}},
        {"TdmSeguridad.borrarAccionesBD", {"ZF"}},
        {"TdmSeguridad.eliminarPermisosPerfilesUsuarios", {"ZF"}},
        {"TdmEmpresas.RegistraEmpresa", {datasetJson({"razon_social"}, {{"TRES SA"}}), 0, 0, "", "ZF"}},
        {"TdmEmpresas.ActualizaEmpresa", Json::array({empresas})},
        {"TdmEmpresas.RegistrarParametrosFact", {ninguno, kA, "http://127.0.0.1:1/", "u", "p", "PAC"}},
        {"TdmEmpresas.InsertaParametrosFact", {ninguno, kA, "http://127.0.0.1:1/", "u", "p", "PAC"}},
        {"TdmEmpresas.ActualizaParametrosFact", {ninguno, kA, "http://127.0.0.1:1/", "u", "p", "PAC"}},
        {"TdmEmpresas.ActualizaPacsdeEmpresa",
         {kA, datasetJson({"pac_id", "usuario", "password", "es_favorito"}, {{1, "u", "p", true}}),
          datasetJson({"pac_id", "serie"}, {{1, "A"}})}},
        {"TdmEmpresas.ActualizaPacsdesdeCore", {kA}},
        {"TdmEmpresas.CopiarEmpresa", {kA, kB}},
        {"TdmReplicaEmpresa.ReplicaInfo", {kA, kB}},
        {"TdmPobladoInicial.pobladoInicial", {kA, 0}},
        {"TdmPobladoInicial.pobladoPerfiles", {kA, 0}},
        {"TdmPobladoInicial.Delete", {"turnos", kA}},
        {"TdmPobladoInicial.copiarClientes", {"", kA, kB}},
        {"TdmPobladoInicial.obtenerClientesACopiar", {kA, kB}},
        {"TtdGrupoEmpresas.guardarGrupoEmpresas", {"NORTE", in.admin, "ZF"}},
        {"TtdGrupoEmpresas.modificarGrupoEmpresas", {1, "NORTE"}},
        {"TdmSParametros.guardarParametros", Json::array({parametros})},
        {"TdmSParametros.guardarParametrosEmpresa", {parametros, 0}},
        {"TdmSParametros.guardarParametrosSucursal", {parametrosSuc, kA, 1}},
        {"TdmSParametros.InicializarParametros", {kA, 1, "FACTU", "COMPLETA"}},
        {"TdmSParametrosSO.InicializarParametrosSO", {kA, 1, "COMPLETA"}},
        {"TdmSParametrosSO.guardarParametros", {parametrosSO, 0}},
    };
}

// For the company rule the text names the first company even for the copies that run from the
// first to the second. ORDINARIO administers neither, so the source company has to be the one
// reported.
std::string expectedRefusal(const rpc::AdministrationMethod& m) {
    return m.rule == rpc::AdminRule::Superuser ? kSoloSuper : kNoAdmin + std::to_string(kA) + ".";
}

// Each method is called twice with the same arguments, first by ORDINARIO and then by ADMIN. The
// administrator's call really runs and may change data, so the refusal is checked before it on
// every turn.
TEST(AdministrationTest, EveryListedMethodRefusesAnOrdinaryUserAndServesAnAdministrator) {
    Installation in;
    test::TestServer server;
    auto calls = callsOfEveryMethod(in);
    std::set<std::string> listed, called;
    // Comparing the two sets catches both a listed method without a call and a call whose method
    // has left the list.
    for (const auto& m : rpc::administrationMethods()) listed.insert(m.method);
    for (const auto& [name, params] : calls) called.insert(name);
    // Fatal on purpose: calls.at() in the loop would throw for a listed method that has no entry.
    ASSERT_EQ(listed, called) << "every listed method has a call below, and no other";

    test::Client ordinario(server.port()), admin(server.port());
    ASSERT_EQ(login(ordinario, "ORDINARIO", "clave1")["result"].back(), true);
    ASSERT_EQ(login(admin, "ADMIN", "clave2")["result"].back(), true);
    for (const auto& m : rpc::administrationMethods()) {
        SCOPED_TRACE(m.method);
        // Builds the class name from the characters before the dot, "TdmUsuarios" for
        // "TdmUsuarios.copiarPerfil", and strchr plus one gives the method name. Each listed name
        // must contain a dot, since strchr returns null otherwise.
        std::string cls(m.method, std::strchr(m.method, '.'));
        const rpc::ClassEntry* c = test::registry()->find(cls);
        // A listed name that is not registered could never be reached by a client, so the list
        // must match the registry before the replies mean anything.
        ASSERT_TRUE(c && c->find(std::strchr(m.method, '.') + 1)) << "published";
        std::string e = errorOf(ordinario.call(m.method, calls.at(m.method)));
        // The refusal is searched for, not compared whole, because the methods put different
        // prefixes in front of it.
        EXPECT_NE(e.find(expectedRefusal(m)), std::string::npos) << e;
        // Position plus length must equal the size. In "TdmUsuarios.copiarPerfil " followed by the
        // refusal, the refusal starts at byte 25 and has to run to the last byte, so no text may
        // follow it.
        EXPECT_EQ(e.find(expectedRefusal(m)) + expectedRefusal(m).size(), e.size()) << "the refusal ends the text: " << e;
        // A copy may have replaced the destination's profiles: the administrator's rights are granted afresh.
        grant(in.admin, kA, addProfile(kA, "ADM"));
        // The copies name both companies, so the right is renewed in the second one too.
        grant(in.admin, kB, addProfile(kB, "ADM"));
        // For the company rule only the absence of the rights refusal is checked; the call may
        // still fail for another reason, such as arguments that match no stored data. For the
        // superuser rule an administrator of both companies must be refused as well.
        std::string a = errorOf(admin.call(m.method, calls.at(m.method)));
        if (m.rule == rpc::AdminRule::Superuser)
            EXPECT_NE(a.find(kSoloSuper), std::string::npos) << a;
        else
            EXPECT_EQ(a.find("administrador de la empresa"), std::string::npos) << a;
    }
}

// The section "Who may call what" of docs/protocol.md is the list: the same methods with the same rules.
TEST(AdministrationTest, TheProtocolPageListsTheSameMethodsAndRules) {
    // ZF_SOURCE_DIR has to be defined by the build as a string holding the source root, so the
    // page is found from any working directory.
    std::ifstream f(std::string(ZF_SOURCE_DIR) + "/docs/protocol.md");
    ASSERT_TRUE(f) << "docs/protocol.md";
    std::stringstream text;
    text << f.rdbuf();
    std::string page = text.str();
    // The heading is matched literally, so renaming it in the page fails the assertion below.
    size_t from = page.find("## Who may call what");
    ASSERT_NE(from, std::string::npos);
    // The section ends at the next second-level heading; the space in the pattern keeps "###"
    // headings inside it. If no heading follows, find gives npos, and substr cuts the oversized
    // length at the end of the page.
    size_t to = page.find("\n## ", from + 1);
    std::string section = page.substr(from, to - from);
    std::map<std::string, std::string> documented;
    // Matches table rows such as "| `TdmUsuarios.copiarPerfil` | administrator |". A name with a
    // digit, or a rule spelled in another way, does not match, and the method then counts as
    // undocumented.
    std::regex row(R"(\| `([A-Za-z]+\.[A-Za-z_]+)` \| (administrator|superuser) \|)");
    for (auto it = std::sregex_iterator(section.begin(), section.end(), row); it != std::sregex_iterator(); ++it)
        documented[(*it)[1]] = (*it)[2];
    std::map<std::string, std::string> inCode;
    for (const auto& m : rpc::administrationMethods())
        inCode[m.method] = m.rule == rpc::AdminRule::Superuser ? "superuser" : "administrator";
    // Compares names and rules together. The order of the rows in the page does not matter,
    // because both sides are maps sorted by name.
    EXPECT_EQ(documented, inCode);
}

// A method outside the list that asked for an administrator would be a fault of the code: the check says so.
TEST(AdministrationTest, OnlyListedMethodsCanRefuseWithTheAdministratorText) {
    Installation in;
    // No server runs in this test. The call context is built by hand around ORDINARIO's session,
    // so the check can be asked directly under any method name.
    test::Calls calls;
    calls.loginAsStored(in.ordinario);
    rpc::CallContext ctx(test::pool(), test::settings(), std::make_shared<rpc::Session>(calls.session()));
    ctx.setMethod("TdmBancos.obtenerBancos");
    // A bare module that only inherits the constructors, there to call requireAdministrator
    // without a real method around it.
    struct Probe : rpc::ServerModule {
        using ServerModule::ServerModule;
    } probe(ctx);
    try {
        // ORDINARIO has no administrator's right either, so the text expected below also shows
        // that the list is consulted before the rights are. ADD_FAILURE is reached only if nothing
        // is thrown.
        probe.requireAdministrator(kA);
        ADD_FAILURE() << "no refusal";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "El método TdmBancos.obtenerBancos no figura entre los métodos de administración.");
    }
    // The same probe now answers for a listed method: the method name is read from the context at
    // the time of the check, not when the module is built.
    ctx.setMethod("TdmUsuarios.copiarPerfil");
    try {
        probe.requireAdministrator(kA);
        ADD_FAILURE() << "no refusal";
    } catch (const std::exception& e) {
        // Called directly, the refusal has no prefix; through the port the same text arrives with
        // the method's name in front.
        EXPECT_EQ(std::string(e.what()), kNoAdmin + std::to_string(kA) + ".");
    }
}

// The providers over what decides rights write for administrators only: an ordinary user cannot rename its
// profile into the administrator's, nor touch the menu, the users or the groups.
TEST(AdministrationTest, ProvidersOverRightsWriteForAdministratorsOnly) {
    // Compared as exact strings with what a provider gives as its table, schema included.
    const std::set<std::string> rightsTables = {"seguridad.ss_perfiles", "seguridad.ss_perfildatos",
                                                "seguridad.ss_menu", "seguridad.ss_acciones", "empresas",
                                                "empresas_grupos"};
    // Counts the providers found. Without it the loop would pass even if no table name matched.
    int seen = 0;
    for (const auto& name : test::registry()->classNames()) {
        const rpc::ClassEntry* c = test::registry()->find(name);
        for (const auto& p : c->providers) {
            if (!rightsTables.count(p->table())) continue;
            ++seen;
            EXPECT_TRUE(p->isAdministered()) << name << "." << p->name();
        }
    }
    // A lower bound, so further providers over these tables can be added without touching the
    // test.
    EXPECT_GE(seen, 6);

    Installation in;
    test::TestServer server;
    test::Client ordinario(server.port()), admin(server.port());
    ASSERT_EQ(login(ordinario, "ORDINARIO", "clave1")["result"].back(), true);
    ASSERT_EQ(login(admin, "ADMIN", "clave2")["result"].back(), true);
    // Sends one changed row as the client does: the key under "old", the changed column under
    // "new". For profile 7 the delta is
    // {"rows":[{"op":"update","old":{"perfil_id":7},"new":{"abreviatura":"ADM"}}]}.
    auto rename = [&](test::Client& c, const std::string& to) {
        Json delta = {{"rows", {{{"op", "update"}, {"old", {{"perfil_id", in.perfilGte}}}, {"new", {{"abreviatura", to}}}}}}};
        return c.call("TdmUsuarios.AS_ApplyUpdates", {"dspPerfilesUsuarios", delta, 0});
    };
    // Reads the stored value back from the database, so the checks do not depend on what the reply
    // claims.
    auto abreviatura = [&] {
        return test::sql().value<std::string>("select abreviatura from seguridad.ss_perfiles where perfil_id = $1",
                                              in.perfilGte);
    };
    // ORDINARIO holds this very profile, and administrators are recognised by the profile's
    // abbreviation, so this rename would have made it an administrator.
    Json r = rename(ordinario, "ADM");
    EXPECT_EQ(r.dump().find("El usuario de la sesión no es administrador de la empresa del renglón.") != std::string::npos,
              true) << r.dump();
    EXPECT_EQ(abreviatura(), "GTE");
    // The administrator's rename goes through. The new name is not ADM, so the change gives nobody
    // a right.
    r = rename(admin, "GER");
    // The first element of the result is the number of rows refused; 0 means the single row was
    // written.
    EXPECT_EQ(r["result"][0], 0) << r.dump();
    EXPECT_EQ(abreviatura(), "GER");
    // A profile moved into a company the user reaches but does not administer is refused as well.
    test::linkCompany(in.admin, 1);
    // The stored row belongs to the first company, which ADMIN administers, so only the new
    // company can cause the refusal. ADMIN is linked to company 1 but holds no profile there.
    Json moved = {{"rows", {{{"op", "update"}, {"old", {{"perfil_id", in.perfilGte}}}, {"new", {{"empresa_id", 1}}}}}}};
    r = admin.call("TdmUsuarios.AS_ApplyUpdates", {"dspPerfilesUsuarios", moved, 0});
    EXPECT_NE(r.dump().find("no es administrador de la empresa del renglón"), std::string::npos) << r.dump();
    EXPECT_EQ(test::sql().value<int>("select empresa_id from seguridad.ss_perfiles where perfil_id = $1", in.perfilGte), kA);

    // Actions belong to an application, not to a company, so the superuser rule applies. The
    // refusal stops the whole call and is read from "error", unlike the row refusals above.
    Json menu = {{"rows", {{{"op", "insert"}, {"new", {{"aplicacion_id", "ZF"}, {"modulo", "M"}}}}}}};
    EXPECT_EQ(errorOf(ordinario.call("TdmSeguridad.AS_ApplyUpdates", {"dspSSAcciones", menu, 0})), kSoloSuper);
    EXPECT_EQ(errorOf(admin.call("TdmSeguridad.AS_ApplyUpdates", {"dspSSAcciones", menu, 0})), kSoloSuper);
    // Through the provider a group is the superuser's to write. An administrator creates one
    // through guardarGrupoEmpresas, as the last test shows.
    Json grupo = {{"rows", {{{"op", "insert"}, {"new", {{"empresa_grupo_id", 77}, {"nombre", "SUR"}}}}}}};
    EXPECT_EQ(errorOf(admin.call("TtdGrupoEmpresas.AS_ApplyUpdates", {"dspGrupoEmpresas", grupo, 0})), kSoloSuper);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from empresas_grupos where empresa_grupo_id = 77"), 0);
}

// The user rows' providers: one's own row is one's own; another user's row is written only by an
// administrator of every company that user is linked to, a user linked nowhere (a new one) by the superuser.
TEST(AdministrationTest, UserRowProvidersWriteAnotherUsersRowOnlyForItsCompaniesAdministrator) {
    Installation in;
    int suelto = addUser("SUELTO", "clave3");  // linked nowhere
    int mixto = addUser("MIXTO", "clave4");    // in the first company and in one ADMIN does not administer
    link(mixto, kA);
    // No administrator profile is created for this third company, so ADMIN covers only one of
    // MIXTO's two links.
    test::sql().exec("insert into empresas (empresa_id, clave, razon_social, estatus) values (9103, 3, 'TRES SA', 'AC')");
    link(mixto, 9103);
    test::TestServer server;
    test::Client ordinario(server.port()), admin(server.port()), super(server.port());
    ASSERT_EQ(login(ordinario, "ORDINARIO", "clave1")["result"].back(), true);
    ASSERT_EQ(login(admin, "ADMIN", "clave2")["result"].back(), true);
    // SUPERUSER is not added by the fixture; the account must already exist in the test database.
    ASSERT_EQ(login(super, "SUPERUSER", "superclave")["result"].back(), true);
    // This refusal speaks of the user's companies in the plural and gives no company number, so it
    // is matched without one.
    const std::string kNoUserAdmin = "El usuario de la sesión no es administrador de las empresas del usuario del renglón.";
    auto update = [](int usuario, const std::string& nombre) {
        return Json{{"rows", {{{"op", "update"}, {"old", {{"usuario_id", usuario}}}, {"new", {{"nombre", nombre}}}}}}};
    };
    // The new row has no usuario_id and therefore no links. With no company to administer, only
    // the superuser may write it.
    Json insert = {{"rows", {{{"op", "insert"}, {"new", {{"clave", "NUEVO"}, {"nombre", "NUEVO"}, {"estatus", "AC"}}}}}}};
    struct Case {
        const char* what;
        // A reference, so that the cases share the three clients already logged in above.
        test::Client& who;
        const char* provider;
        Json delta;
        int usuario;       // the row whose name is checked; 0 for the insert
        bool written;
    } cases[] = {
        {"one's own row", ordinario, "dspUsuarios", update(in.ordinario, "PROPIO"), in.ordinario, true},
        {"an administrator's row by an ordinary user", ordinario, "dspUsuarios", update(in.admin, "X"), in.admin, false},
        {"the same through the second provider", ordinario, "DataSetProvider1", update(in.admin, "X"), in.admin, false},
        {"a new user by an ordinary user", ordinario, "dspUsuarios", insert, 0, false},
        {"a user of the administered company", admin, "dspUsuarios", update(in.ordinario, "DEL ADMIN"), in.ordinario,
         true},
        {"a user also in a company not administered", admin, "DataSetProvider1", update(mixto, "X"), mixto, false},
        {"a user linked nowhere", admin, "dspUsuarios", update(suelto, "X"), suelto, false},
        {"a new user by an administrator", admin, "dspUsuarios", insert, 0, false},
        {"the superuser", super, "dspUsuarios", update(mixto, "DEL SUPER"), mixto, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives one comparable text for both kinds of case: the stored name for an update, or the
        // number of users with clave NUEVO for the insert, where "0" must stay "0".
        auto nombre = [&] {
            return c.usuario ? test::sql().value<std::string>("select nombre from usuarios where usuario_id = $1", c.usuario)
                             : std::to_string(test::sql().value<int64_t>("select count(*) from usuarios where clave = 'NUEVO'"));
        };
        // Read anew for each case, because earlier cases change the rows: ORDINARIO's name becomes
        // PROPIO and later DEL ADMIN. A case that is written must send a name different from the
        // one stored at that point, or the comparison below fails.
        const std::string before = nombre();
        Json r = c.who.call("TdmUsuarios.AS_ApplyUpdates", {c.provider, c.delta, 0});
        // These providers report a refusal for the row, so even the refused cases must come back
        // without a call error.
        ASSERT_FALSE(r.contains("error")) << r.dump();
        if (c.written) {
            EXPECT_EQ(r["result"][0], 0) << r.dump();
            EXPECT_NE(nombre(), before);
        } else {
            // One row was sent and one was refused, so the count is 1.
            EXPECT_EQ(r["result"][0], 1) << r.dump();
            EXPECT_NE(r.dump().find(kNoUserAdmin), std::string::npos) << r.dump();
            EXPECT_EQ(nombre(), before) << "nothing written";
        }
    }
}

// What decides: a granted, active administrator profile in each company concerned, or a profile the
// setting names; nothing is written on a refusal.
TEST(AdministrationTest, TheAdministratorProfileCountsOnlyInItsOwnCompany) {
    Installation in;
    int soloA = addUser("SOLOA", "clave3");
    link(soloA, kA);
    link(soloA, kB);
    // SOLOA is linked to both companies but holds the administrator profile only in the first.
    grant(soloA, kA, in.perfilAdmA);
    int inactivo = addUser("INACTIVO", "clave4");
    link(inactivo, kA);
    // The user is active and the grant is in place; only the profile's status differs from AC, so
    // that status alone decides the refusal.
    grant(inactivo, kA, addProfile(kA, "ADM", "BA"));
    int gerente = addUser("GERENTE", "clave5");
    link(gerente, kA);
    grant(gerente, kA, in.perfilGte);
    test::TestServer plain;
    // The setting lists the abbreviations that count as administrator. The lower-case "gte" and
    // the space after the comma must still match the stored GTE.
    test::TestServer managers("administrator_profiles = ADM, gte");
    auto acciones = test::datasetJson({"aplicacion_id", "modulo", "forma", "accion"}, {{"ZF", "M", "F", "A"}});
    struct Case {
        const char* who;
        const char* password;
        bool managersAdminister;
        // Source company, source profile, destination company, destination profile and
        // application. The second case changes only the destination to the second company, and the
        // refusal must name that one.
        Json params;
        std::string refusal;  // empty: served
    } cases[] = {
        {"SOLOA", "clave3", false, {kA, in.perfilAdmA, kA, in.perfilGte, "ZF"}, ""},
        {"SOLOA", "clave3", false, {kA, in.perfilAdmA, kB, in.perfilGte, "ZF"}, kNoAdmin + std::to_string(kB) + "."},
        {"INACTIVO", "clave4", false, {kA, in.perfilAdmA, kA, in.perfilGte, "ZF"}, kNoAdmin + std::to_string(kA) + "."},
        {"GERENTE", "clave5", false, {kA, in.perfilAdmA, kA, in.perfilGte, "ZF"}, kNoAdmin + std::to_string(kA) + "."},
        {"GERENTE", "clave5", true, {kA, in.perfilAdmA, kA, in.perfilGte, "ZF"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.who) + (c.managersAdminister ? " with GTE named" : ""));
        // Each case starts from a single action on the source profile. Without the delete, the row
        // copied by the first case would still be on the destination profile, and the second case
        // would count 1 instead of 0.
        test::sql().exec("delete from seguridad.ss_perfiles_acciones");
        test::sql().exec(R"(insert into seguridad.ss_perfiles_acciones (perfil_id, empresa_id, aplicacion_id, modulo, forma, accion)
                            values ($1, $2, 'ZF', 'M', 'F', 'A'))", in.perfilAdmA, kA);
        // Picks the server by its setting; the user's rows in the database are the same for both.
        test::Client client((c.managersAdminister ? managers : plain).port());
        ASSERT_EQ(login(client, c.who, c.password)["result"].back(), true);
        std::string e = errorOf(client.call("TdmUsuarios.copiarPerfil", c.params));
        int copied = test::sql().value<int>("select count(*)::int from seguridad.ss_perfiles_acciones where perfil_id = $1",
                                            in.perfilGte);
        if (c.refusal.empty()) {
            EXPECT_EQ(e, "");
            EXPECT_EQ(copied, 1);
        } else {
            // The whole text is compared here. This method puts only its name and a space before
            // the refusal, while the two calls after the loop have "Error en" in front.
            EXPECT_EQ(e, "TdmUsuarios.copiarPerfil " + c.refusal);
            EXPECT_EQ(copied, 0) << "nothing written";
        }
    }
    // The ordinary user granting its own profile every action: refused, the profile unchanged.
    test::Client ordinario(plain.port());
    // This server runs without the extra setting, so ORDINARIO's GTE profile does not count as
    // administrator.
    ASSERT_EQ(login(ordinario, "ORDINARIO", "clave1")["result"].back(), true);
    EXPECT_EQ(errorOf(ordinario.call("TdmUsuarios.asignarPerfilesAcciones", {in.perfilGte, kA, acciones, in.ordinario})),
              std::string("Error en TdmUsuarios.asignarPerfilesAcciones. ") + kNoAdmin + std::to_string(kA) + ".");
    // One action is stored first, so that the count after the refused deletion shows it is still
    // there.
    test::sql().exec("insert into seguridad.ss_acciones (aplicacion_id, modulo, forma_nombre, accion_nombre) values ('ZF', 'M', 'F', 'A')");
    EXPECT_EQ(errorOf(ordinario.call("TdmSeguridad.borrarAccionesBD", {"ZF"})),
              std::string("Error en TdmSeguridad.borrarAccionesBD ") + kSoloSuper);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from seguridad.ss_acciones where aplicacion_id = 'ZF'"), 1);
}

// The user editor as the client sends it: the companies concerned are those whose links or grants the rows
// add or remove. SOLOA administers the first company and is a plain user of the second.
TEST(AdministrationTest, OnlyTheRowsThatChangeSomethingConcernTheirCompanies) {
    Installation in;
    auto& s = test::sql();
    int soloA = addUser("SOLOA", "clave3");
    link(soloA, kA);
    link(soloA, kB);
    grant(soloA, kA, in.perfilAdmA);
    // In the second company SOLOA holds only the manager's profile, which does not administer on a
    // server with default settings.
    grant(soloA, kB, addProfile(kB, "GTE"));
    s.exec("insert into empresas_grupos (empresa_grupo_id, nombre, estatus) values (71, 'NORTE', 'AC'), (72, 'SUR', 'AC')");
    // Group 71 ends up holding the first company and group 72 the second, so a group row concerns
    // the company behind its group.
    s.exec("update empresas set grupo_empresa_id = case empresa_id when $1 then 71 else 72 end where empresa_id in ($1, $2)",
           kA, kB);
    test::TestServer server;
    test::Client c(server.port());
    ASSERT_EQ(login(c, "SOLOA", "clave3")["result"].back(), true);
    using test::datasetJson;
    // The group grid lists every group; a row with activo false adds no link. The editor's company (here the
    // second) is not used and adds nothing.
    Json grupos = datasetJson({"empresa_grupo_id", "usuario_id", "nombre", "activo", "permiso"},
                              {{71, 0, "NORTE", true, true}, {72, 0, "SUR", false, false}});
    Json empresas = datasetJson({"empresa_id"}, {{kA}});
    // Served although the editor's company is the second: the company row and the active group 71
    // both lead to the first, and the inactive row of group 72 adds nothing.
    EXPECT_EQ(errorOf(c.call("TdmUsuarios.guardarUsuario", {"Nuevo", "NUEVO", "X", "AC", "", "", "", kB, empresas,
                                                             nullptr, nullptr, grupos, false, "", "ZF", soloA})),
              "");
    int nuevo = s.value<int>("select usuario_id from usuarios where clave = 'NUEVO'");
    // The check list's unchecked rows change nothing; a checked row of the second company is refused.
    Json lista = datasetJson({"check", "empresa_id", "sucursal_id"}, {{true, kA, 1}, {false, kB, 1}});
    EXPECT_EQ(errorOf(c.call("TdmUsuarios.estableceEmpresasySucporUsuario", {nuevo, lista, "ZF", soloA})), "");
    // Exactly one branch link: the checked row was written and the unchecked one left nothing
    // behind.
    EXPECT_EQ(s.value<int64_t>("select count(*) from usuarios_sucursales where usuario_id = $1", nuevo), 1);
    // Differs from the list before only in the second row's check mark, which now asks for a link
    // in the second company.
    Json otra = datasetJson({"check", "empresa_id", "sucursal_id"}, {{true, kA, 1}, {true, kB, 1}});
    EXPECT_EQ(errorOf(c.call("TdmUsuarios.estableceEmpresasySucporUsuario", {nuevo, otra, "ZF", soloA})),
              "Error en TdmUsuarios.estableceEmpresasySucporUsuario. " + std::string(kNoAdmin) + std::to_string(kB) +
                  ".");
    EXPECT_EQ(s.value<int64_t>("select count(*) from usuarios_sucursales where usuario_id = $1 and empresa_id = $2",
                               nuevo, kB), 0);
    // An edit that keeps the group rows as they are concerns only the first company.
    EXPECT_EQ(errorOf(c.call("TdmUsuarios.actualizarUsuario",
                             {"Nuevo", "NUEVO", "X", "AC", "", "", "", kA, nuevo, false, empresas,
                              datasetJson({"empresa_id", "sucursal_id"}, {{kA, 1}}), nullptr, grupos, "", "ZF"})),
              "");
    // Linking the user to the second company's group concerns the second company.
    Json sur = datasetJson({"empresa_grupo_id", "activo"}, {{72, true}});
    // The company and branch rows still name only the first company. The second comes in through
    // group 72 alone, and the refusal must name it.
    EXPECT_EQ(errorOf(c.call("TdmUsuarios.actualizarUsuario",
                             {"Nuevo", "NUEVO", "X", "AC", "", "", "", kA, nuevo, false, empresas,
                              datasetJson({"empresa_id", "sucursal_id"}, {{kA, 1}}), nullptr, sur, "", "ZF"})),
              "Error en TdmUsuarios.actualizarUsuario. " + std::string(kNoAdmin) + std::to_string(kB) + ".");
}

// An administrator who may edit a user sets its password as sent; a session that may not is refused, nothing
// written.
TEST(AdministrationTest, TheEditorsPasswordIsWrittenWhereTheUserMayBeEdited) {
    Installation in;
    int soloA = addUser("SOLOA", "clave3");
    link(soloA, kA);
    grant(soloA, kA, in.perfilAdmA);
    test::TestServer server;
    test::Client c(server.port()), ordinario(server.port());
    ASSERT_EQ(login(c, "SOLOA", "clave3")["result"].back(), true);
    // Both sessions are opened before any edit, because the edits below replace ORDINARIO's stored
    // password.
    ASSERT_EQ(login(ordinario, "ORDINARIO", "clave1")["result"].back(), true);
    auto digest = [&] {
        return test::sql().value<std::string>("select contrasenia from usuarios where usuario_id = $1", in.ordinario);
    };
    auto edit = [&](test::Client& who, const std::string& password) {
        // Repeats the grant ORDINARIO already has, so the edit changes no right. In
        // callsOfEveryMethod the same user's edit sends no grants and is expected to be refused.
        Json grants = test::datasetJson({"empresa_id", "perfil_id", "modulo", "forma", "accion", "operador"},
                                        {{kA, in.perfilGte, nullptr, nullptr, nullptr, "+"}});
        return errorOf(who.call("TdmUsuarios.actualizarUsuario",
                                {"Ordinario", "ORDINARIO", password, "AC", "", "", "", kA, in.ordinario, false,
                                 test::datasetJson({"empresa_id"}, {{kA}}), nullptr, grants, nullptr, "", "ZF"}));
    };
    EXPECT_EQ(edit(c, "NUEVA1"), "");
    // The text is stored exactly as sent, whereas addUser stores an upper-case MD5 digest. This
    // method does not compute a digest itself.
    EXPECT_EQ(digest(), "NUEVA1");
    EXPECT_EQ(edit(c, ""), "") << "blank: the user sets one at its next login";
    EXPECT_EQ(digest(), "");
    // One's own password, links kept: no right needed.
    EXPECT_EQ(edit(ordinario, "PROPIA"), "");
    EXPECT_EQ(digest(), "PROPIA");
    // Linked to a company SOLOA does not administer (another application's link too), the user is no longer
    // SOLOA's to edit.
    test::linkCompany(in.ordinario, kB, "OV");
    // The arguments name only the first company, as before. The refusal comes from the user's
    // stored link to the second company, so the rows sent are not the only thing that decides.
    EXPECT_EQ(edit(c, "NUEVA2"), "Error en TdmUsuarios.actualizarUsuario. " + std::string(kNoAdmin) + std::to_string(kB) + ".");
    EXPECT_EQ(digest(), "PROPIA");
}

// An administrator creates groups and renames those it is linked to; an ordinary user neither.
TEST(AdministrationTest, AnAdministratorCreatesAndRenamesItsGroups) {
    Installation in;
    auto& s = test::sql();
    // A group that ADMIN is not linked to, used for the refused rename below.
    s.exec("insert into empresas_grupos (empresa_grupo_id, nombre, estatus) values (81, 'AJENO', 'AC')");
    test::TestServer server;
    test::Client admin(server.port()), ordinario(server.port());
    ASSERT_EQ(login(admin, "ADMIN", "clave2")["result"].back(), true);
    ASSERT_EQ(login(ordinario, "ORDINARIO", "clave1")["result"].back(), true);
    const std::string pre = "Error en TtdGrupoEmpresas.guardarGrupoEmpresas. ";
    // The second argument must be the session's own user; passing another user is refused further
    // down.
    EXPECT_EQ(errorOf(admin.call("TtdGrupoEmpresas.guardarGrupoEmpresas", {"NORTE", in.admin, "ZF"})), "");
    Json grupos = admin.call("TtdGrupoEmpresas.ObtenerGrupoEmpresas", {"ZF", in.admin});
    ASSERT_TRUE(grupos.contains("result")) << grupos.dump();
    EXPECT_EQ(test::column(grupos["result"][0], "nombre"), "NORTE") << "listed for its creator";
    int norte = s.value<int>("select empresa_grupo_id from empresas_grupos where nombre = 'NORTE'");
    // Creating the group linked ADMIN to it, and that link is what allows the rename.
    EXPECT_EQ(errorOf(admin.call("TtdGrupoEmpresas.modificarGrupoEmpresas", {norte, "NORTE BAJA"})), "");
    EXPECT_EQ(s.value<std::string>("select nombre from empresas_grupos where empresa_grupo_id = $1", norte), "NORTE BAJA");
    // Administering companies is not enough here: without a link to group 81 the rename is
    // refused, and the text names the group instead of a company.
    EXPECT_EQ(errorOf(admin.call("TtdGrupoEmpresas.modificarGrupoEmpresas", {81, "MIO"})),
              "Error en TtdGrupoEmpresas.modificarGrupoEmpresas. El usuario de la sesión no está ligado al grupo 81.");
    EXPECT_EQ(errorOf(admin.call("TtdGrupoEmpresas.guardarGrupoEmpresas", {"OTRO", in.ordinario, "ZF"})),
              pre + "El usuario indicado no es el usuario de la sesión.");
    // ORDINARIO passes its own id, so the refusal comes from the missing administrator's right and
    // not from the user check. It names the first company, the only one ORDINARIO is linked to.
    EXPECT_EQ(errorOf(ordinario.call("TtdGrupoEmpresas.guardarGrupoEmpresas", {"SUR", in.ordinario, "ZF"})),
              pre + kNoAdmin + std::to_string(kA) + ".");
    // Each refused call used a name of its own, so one count shows that none of the three was
    // written.
    EXPECT_EQ(s.value<int64_t>("select count(*) from empresas_grupos where nombre in ('MIO', 'OTRO', 'SUR')"), 0);
}

}  // namespace
}  // namespace zf
