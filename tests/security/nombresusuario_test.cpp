// Login names a user save refuses, and dataset arguments with columns their method does not know,
// through the RPC port.
#include <gtest/gtest.h>

#include "../organisation/datasets.h"
#include "testing.h"

namespace zf {
namespace {

using test::datasetJson;
// A fixed id instead of a generated one, so that free functions such as `guardar` can name the
// company without being handed a `Company`.
constexpr int kA = 9201;

// Name and key are the same text. The password is stored as the upper-case hexadecimal MD5 of
// `password`, while `login` sends the plain text.
int addUser(const std::string& clave, const std::string& password) {
    return test::sql().value<int>(R"(
        insert into usuarios (nombre, clave, contrasenia, estatus) values ($1, $1, upper(md5($2)), 'AC')
        returning usuario_id)", clave, password);
}

// ADMIN administers the company; ORDINARIO is linked to it with no administrator profile.
struct Company {
    // `perfil` is the ordinary profile that ORDINARIO holds, and `perfilDatos` a data profile of
    // the same company. The administrator's profile id is needed only inside the constructor and
    // is not kept.
    int admin = 0, ordinario = 0, perfil = 0, perfilDatos = 0;
    // Built from the bottom up: the company, then users and profiles, whose generated ids are read
    // back, and last the grants and links that refer to those ids.
    Company() {
        auto& s = test::sql();
        s.exec("insert into empresas (empresa_id, clave, razon_social, estatus) values ($1, 1, 'UNO SA', 'AC')", kA);
        admin = addUser("ADMIN", "clave1");
        ordinario = addUser("ORDINARIO", "clave2");
        int adm = s.value<int>(R"(insert into seguridad.ss_perfiles (empresa_id, aplicacion_id, abreviatura, estatus)
                                  values ($1, 'ZF', 'ADM', 'AC') returning perfil_id)", kA);
        perfil = s.value<int>(R"(insert into seguridad.ss_perfiles (empresa_id, aplicacion_id, abreviatura, estatus)
                                 values ($1, 'ZF', 'CON', 'AC') returning perfil_id)", kA);
        // ADMIN gets the ADM profile ($4) and ORDINARIO the CON profile ($5). This difference is
        // what separates the two sessions, as both are linked to the company below.
        s.exec(R"(insert into seguridad.ss_usuarios_permisos (usuario_id, empresa_id, perfil_id, operador, aplicacion_id)
                  values ($1, $3, $4, '+', 'ZF'), ($2, $3, $5, '+', 'ZF'))", admin, ordinario, kA, adm, perfil);
        s.exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values ($1, $3, 'ZF'), ($2, $3, 'ZF')",
               admin, ordinario, kA);
        perfilDatos = s.value<int>(R"(insert into seguridad.ss_perfildatos (empresa_id, sucursal_id, descripcion)
                                      values ($1, 1, 'DATOS') returning perfildat_id)", kA);
    }
};

// Returns void because a fatal assertion needs it. Such a failure leaves this function only: the
// calling test goes on, and its later calls then fail as well.
void login(test::Client& c, const std::string& user, const std::string& password) {
    Json r = c.call("TdmSAutenticacion.validarUsuario", {user, password, 0, "", "", ""});
    ASSERT_EQ(r["result"].back(), true) << r.dump();
}

// An empty string stands for a reply without an error, so comparing with "" is how these tests
// state success.
std::string errorOf(const Json& r) { return r.contains("error") ? r["error"].get<std::string>() : ""; }

// Only the companies grid is passed in; the other three grids go as null. The order of the values
// is the method's parameter order.
Json guardar(const std::string& nombre, const std::string& clave, const Json& empresas) {
    return {nombre, clave, "X", "AC", "", "", "", kA, empresas, nullptr, nullptr, nullptr, false, "", "ZF", 0};
}

TEST(NombresUsuarioTest, ASavedUserNeedsAKeyWithinItsSizeAndWithoutControlCharacters) {
    // The users must be in the database before the login further down, so the rows are created
    // first.
    Company co;
    test::TestServer server;
    test::Client c(server.port());
    login(c, "ADMIN", "clave1");
    Json empresas = datasetJson({"empresa_id"}, {{kA}});
    const std::string prefix = "Error en TdmUsuarios.guardarUsuario. ";
    // The limit counts characters, not bytes: fifteen letters a and fifteen accented letters are
    // 30 characters but 45 bytes in UTF-8, and are saved, while 31 plain letters are refused. The
    // literal "an\x01" "a" is split because a hexadecimal escape would otherwise swallow the
    // following a. The C1 case is U+0085, whose two bytes both lie above the ASCII range, so a
    // test of single bytes below 0x20 would miss it.
    struct Case {
        const char* what;
        std::string nombre, clave, error;  // error empty: saved
    } cases[] = {
        {"empty key", "Ana", "", "La clave del usuario no puede quedar vacía."},
        {"blank key", "Ana", "   ", "La clave del usuario no puede quedar vacía."},
        {"31 characters", "Ana", std::string(31, 'a'), "La clave del usuario admite a lo más 30 caracteres."},
        {"200 KB", "Ana", std::string(200 << 10, 'a'), "La clave del usuario admite a lo más 30 caracteres."},
        {"a control character", "Ana", "an\x01" "a", "La clave del usuario no admite caracteres de control."},
        {"a tab", "Ana", "an\ta", "La clave del usuario no admite caracteres de control."},
        {"delete", "Ana", "an\x7f", "La clave del usuario no admite caracteres de control."},
        {"a C1 control", "Ana", "an\xc2\x85", "La clave del usuario no admite caracteres de control."},
        {"a name of 101", std::string(101, 'n'), "ana", "El nombre del usuario admite a lo más 100 caracteres."},
        {"a line break in the name", "Ana\nMaría", "ana", "El nombre del usuario no admite caracteres de control."},
        {"30 accented characters", "José Núñez", std::string(15, 'a') + "ÁÉÍÓÚáéíóúÑñÜüç", ""},
        {"an empty name", "", "sinnombre", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Counted anew for each case, as the cases that are saved leave their rows behind for the
        // next ones.
        int64_t before = test::sql().value<int64_t>("select count(*) from usuarios");
        std::string e = errorOf(c.call("TdmUsuarios.guardarUsuario", guardar(k.nombre, k.clave, empresas)));
        int64_t after = test::sql().value<int64_t>("select count(*) from usuarios");
        if (k.error.empty()) {
            EXPECT_EQ(e, "");
            EXPECT_EQ(after, before + 1);
            // Looks for the key exactly as sent: one that was cut short or altered on the way in
            // would give 0 here although the row count had grown.
            EXPECT_EQ(test::sql().value<int64_t>("select count(*) from usuarios where clave = $1", k.clave), 1);
        } else {
            // The whole message is compared, so each case also fixes which rule answers, not
            // merely that the save failed.
            EXPECT_EQ(e, prefix + k.error);
            EXPECT_EQ(after, before) << "nothing written";
        }
    }
    // An edit is held to the same rule.
    Json editar = {"Ana", "", "X", "AC", "", "", "", kA, co.ordinario, false, empresas, nullptr, nullptr, nullptr, "", "ZF"};
    // The empty key is sent for ORDINARIO, who already has one. It is refused rather than taken as
    // "leave the key unchanged".
    EXPECT_EQ(errorOf(c.call("TdmUsuarios.actualizarUsuario", editar)),
              "Error en TdmUsuarios.actualizarUsuario. La clave del usuario no puede quedar vacía.");
    EXPECT_EQ(test::sql().value<std::string>("select clave from usuarios where usuario_id = $1", co.ordinario), "ORDINARIO");
}

// Each case sends a dataset in which one column name is foreign to the method, and expects that
// name in the answer. The same calls are made by a user without the administrator profile and by
// the administrator; identical answers mean that the column is reported ahead of any lack of
// rights. The second half sends known columns and expects them to be stored.
TEST(NombresUsuarioTest, ADatasetWithAColumnItsMethodDoesNotKnowIsRefusedByName) {
    Company co;
    test::TestServer server;
    test::Client ordinario(server.port()), admin(server.port());
    login(ordinario, "ORDINARIO", "clave2");
    login(admin, "ADMIN", "clave1");
    // `ds` is the name of the method's dataset parameter, which differs between methods:
    // `empresas`, `dsDatos`, `perfiles_acciones`, `ds` or `parametros`.
    auto texto = [](const std::string& ds, const std::string& col) {
        return "El conjunto de datos " + ds + " trae la columna " + col + ", que el método no conoce.";
    };
    // The column is quoted as it was sent, hence EMPRESA in capitals. What counts as known depends
    // on the method: `empresa_id` belongs to the company's parameters, but the general
    // `guardarParametros` refuses a company column. The user and data-profile methods put a space
    // after their prefix, the parameter methods a line break (\r\n), and the expected texts keep
    // that difference.
    struct Case {
        const char* method;
        Json params;
        std::string error;
    } cases[] = {
        {"TdmUsuarios.guardarUsuario", guardar("Ana", "ana", datasetJson({"empresa_id", "empresa"}, {{kA, kA}})),
         "Error en TdmUsuarios.guardarUsuario. " + texto("empresas", "empresa")},
        {"TdmUsuarios.estableceEmpresasySucporUsuario",
         {co.ordinario, datasetJson({"checked", "empresa_id", "sucursal_id"}, {{true, kA, 1}}), "ZF", 0},
         "Error en TdmUsuarios.estableceEmpresasySucporUsuario. " + texto("dsDatos", "checked")},
        {"TdmUsuarios.asignarPerfilesAcciones",
         {co.perfil, kA, datasetJson({"aplicacion_id", "modulo", "forma", "accion_nombre"}, {{"ZF", "M", "F", "A"}}), 0},
         "Error en TdmUsuarios.asignarPerfilesAcciones. " + texto("perfiles_acciones", "accion_nombre")},
        {"TdmPerfilDatos.Asociar_Usuarios",
         {co.perfilDatos, datasetJson({"seleccionado", "usuario"}, {{true, co.ordinario}})},
         "Error en TdmPerfilDatos.Asociar_Usuarios. " + texto("ds", "usuario")},
        {"TdmSParametros.guardarParametrosEmpresa",
         {datasetJson({"empresa_id", "clave", "valr"}, {{kA, "HTFAC", "http://127.0.0.1:1/"}}), 0},
         "Error en TdmSParametros.guardarParametrosEmpresa.\r\n" + texto("parametros", "valr")},
        {"TdmSParametros.guardarParametros", {datasetJson({"clave", "valor", "EMPRESA"}, {{"HTFAC", "x", kA}})},
         "Error en TdmSParametros.guardarParametros.\r\n" + texto("parametros", "EMPRESA")},
        {"TdmSParametrosSO.guardarParametros",
         {datasetJson({"empresa_id", "sucursal_id", "clave", "valor", "sistema"}, {{kA, 1, "X", "1", "SO"}}), 0},
         "Error en TdmSParametrosSO.guardarParametros.\r\n" + texto("parametros", "sistema")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.method);
        // Both sessions can run the same case one after the other because a refused call leaves
        // nothing behind that could change the second answer.
        EXPECT_EQ(errorOf(ordinario.call(k.method, k.params)), k.error);
        EXPECT_EQ(errorOf(admin.call(k.method, k.params)), k.error) << "refused for an administrator as well";
    }
    // The cases for `guardarUsuario` and `Asociar_Usuarios` carried otherwise usable rows, so a
    // column check made after writing would show up in these two counts.
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from usuarios where clave = 'ana'"), 0);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from seguridad.ss_perfildatos_usuarios"), 0);

    // The columns of the server's own lists pass, in any case of letters.
    test::sql().exec(R"(insert into parametros (empresa_id, modulo_id, clave, descripcion, tipo, valor)
                        values ($1, 'FACTU', 'HTFAC', 'Dirección', 'T', 'http://127.0.0.1:1/'))", kA);
    // The list is fetched instead of written by hand, so the save below is tried with the very
    // columns the server gives its clients.
    Json lista = admin.call("TdmSParametros.obtenerParametrosEmpresa", {kA, "FACTU"});
    ASSERT_FALSE(lista.contains("error")) << lista.dump();
    // The dataset is the last element of the result and is handed back unchanged.
    EXPECT_EQ(errorOf(admin.call("TdmSParametros.guardarParametrosEmpresa", {lista["result"].back(), co.admin})), "");
    EXPECT_EQ(errorOf(admin.call("TdmPerfilDatos.Asociar_Usuarios",
                                 {co.perfilDatos, datasetJson({"SELECCIONADO", "Usuario_Id", "clave", "nombre"},
                                                              {{true, co.ordinario, "ORDINARIO", "x"}})})),
              "");
    // One ticked row gave one association, so SELECCIONADO and Usuario_Id were really read under
    // their other spelling and not just let through.
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from seguridad.ss_perfildatos_usuarios"), 1);
}

// A key that reads as another user's (case, full-width letters, blanks, invisible characters) is refused, by
// the editor's methods and for one's own record; the superuser's look-alikes are the superuser's alone.
TEST(NombresUsuarioTest, AKeyThatReadsAsAnotherUsersIsRefused) {
    Company co;
    test::TestServer server;
    test::Client admin(server.port()), ordinario(server.port());
    login(admin, "ADMIN", "clave1");
    login(ordinario, "ORDINARIO", "clave2");
    Json empresas = datasetJson({"empresa_id"}, {{kA}});
    // Kept without the method's prefix, because the same sentences are expected from the save, the
    // edit and the provider, each with its own prefix.
    const std::string confunde = "La clave del usuario se confunde con la de otro usuario.";
    const std::string reservada = "La clave SUPERUSER está reservada para el superusuario.";
    // The byte sequences are UTF-8: EF BC A1 is the full-width A, E2 80 8B the zero-width space
    // and C2 AD the soft hyphen. " Ad", soft hyphen, "min " needs three foldings at once: the
    // outer blanks, the invisible character and the case. ADMINISTRA shares its first five letters
    // with ADMIN and is still saved, as whole keys are compared.
    struct Case {
        const char* what;
        std::string clave, error;  // error empty: saved
    } cases[] = {
        {"lower case", "admin", confunde},
        {"full-width letters", "\xEF\xBC\xA1\xEF\xBC\xA4\xEF\xBC\xAD\xEF\xBC\xA9\xEF\xBC\xAE", confunde},
        {"a zero-width space", "AD\xE2\x80\x8BMIN", confunde},
        {"a soft hyphen and blanks", " Ad\xC2\xADmin ", confunde},
        {"the superuser in lower case", "superuser", reservada},
        {"the superuser mixed", "SuperUser", reservada},
        {"the superuser with a zero-width space", "SUPER\xE2\x80\x8BUSER", reservada},
        {"the superuser in full-width letters",
         "\xEF\xBC\xB3\xEF\xBC\xB5\xEF\xBC\xB0\xEF\xBC\xA5\xEF\xBC\xB2\xEF\xBC\xB5\xEF\xBC\xB3\xEF\xBC\xA5"
         "\xEF\xBC\xB2",
         reservada},
        {"a key of its own", "ADMINISTRA", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        int64_t before = test::sql().value<int64_t>("select count(*) from usuarios");
        std::string e = errorOf(admin.call("TdmUsuarios.guardarUsuario", guardar("Otro", k.clave, empresas)));
        EXPECT_EQ(e, k.error.empty() ? "" : "Error en TdmUsuarios.guardarUsuario. " + k.error);
        // The count grows by one for a saved key and stays put for a refused one, so a refusal
        // that came after the insert would be noticed.
        EXPECT_EQ(test::sql().value<int64_t>("select count(*) from usuarios"), before + (k.error.empty() ? 1 : 0));
    }
    // The ordinary user renaming itself, its links and grants kept: its own record needs no right, the key does.
    Json grants = datasetJson({"empresa_id", "perfil_id", "modulo", "forma", "accion", "operador"},
                              {{kA, co.perfil, nullptr, nullptr, nullptr, "+"}});
    // Everything but the key stays the same from call to call, so any difference in the answers
    // below is due to the key.
    auto renombra = [&](const std::string& clave) {
        return errorOf(ordinario.call("TdmUsuarios.actualizarUsuario", {"Ordinario", clave, "X", "AC", "", "", "", kA,
                                                                         co.ordinario, false, empresas, nullptr, grants,
                                                                         nullptr, "", "ZF"}));
    };
    const std::string pre = "Error en TdmUsuarios.actualizarUsuario. ";
    // EF BD 93 is a full-width small s, so this key matches only if width and case are both
    // folded.
    EXPECT_EQ(renombra("\xEF\xBD\x93uperuser"), pre + reservada);
    // The invisible character here is U+2060, the word joiner, at the end of the key, where
    // trimming ordinary blanks would not remove it.
    EXPECT_EQ(renombra("Admin\xE2\x81\xA0"), pre + confunde);
    EXPECT_EQ(test::sql().value<std::string>("select clave from usuarios where usuario_id = $1", co.ordinario), "ORDINARIO");
    // Accepted and also stored: from here on the key is in lower case, which is the value expected
    // after the provider calls.
    EXPECT_EQ(renombra("ordinario"), "") << "its own key in another case is its own";
    // Through the user providers a key that reads as the superuser's or another user's is refused as the
    // editor refuses it, the whole delta; another change of one's own row goes through.
    struct Alike {
        const char* clave;
        // Refers to the two messages declared above, which outlive the loop.
        const std::string& error;
    };
    for (const Alike& k : {Alike{"S\xEF\xBC\xB5PERUSER", reservada}, Alike{"ADMIN\xE2\x80\x8B", confunde}}) {
        SCOPED_TRACE(k.clave);
        // The delta is an object with `rows`, each row giving the id in `old` and only the changed
        // field in `new`.
        Json delta = {{"rows", {{{"op", "update"}, {"old", {{"usuario_id", co.ordinario}}}, {"new", {{"clave", k.clave}}}}}}};
        // These refused updates go through `DataSetProvider1`, the accepted one below through
        // `dspUsuarios`, so both provider names are exercised.
        Json r = ordinario.call("TdmUsuarios.AS_ApplyUpdates", {"DataSetProvider1", delta, 0});
        EXPECT_EQ(r.value("error", ""), "Error en TdmUsuarios.AS_ApplyUpdates. " + k.error) << r.dump();
    }
    // Still the spelling saved by the rename above, so neither refused delta touched the row.
    EXPECT_EQ(test::sql().value<std::string>("select clave from usuarios where usuario_id = $1", co.ordinario), "ordinario");
    Json propio = {{"rows", {{{"op", "update"}, {"old", {{"usuario_id", co.ordinario}}}, {"new", {{"nombre", "Ordi"}}}}}}};
    // The name alone is changed, by a user without the administrator profile on its own row; the
    // first element of the result is 0 when the delta is applied.
    EXPECT_EQ(ordinario.call("TdmUsuarios.AS_ApplyUpdates", {"dspUsuarios", propio, 0})["result"][0], 0);
}

// The user editor's grids as the server returns them are taken back by the save, the group grid's `permiso`
// included; group rows with `activo` false add nothing for the administrator to answer for.
TEST(NombresUsuarioTest, TheEditorsGridsAsReturnedAreSavedBack) {
    // The four grids are read for the administrator and then sent, unchanged, as the grids of a
    // new user, of an edit of that user and, for companies with branches, of the separate method
    // that sets them. A column that the server hands out but refuses to take back would fail one
    // of these steps.
    Company co;
    // Group 91 will hold the administrator's company, group 92 one to which the administrator is
    // not linked. The second gives the save a group that this administrator could not answer for.
    test::sql().exec("insert into empresas_grupos (empresa_grupo_id, nombre, estatus) values (91, 'CENTRO', 'AC'), "
                     "(92, 'AJENO', 'AC')");
    test::sql().exec("update empresas set grupo_empresa_id = 91 where empresa_id = $1", kA);
    test::sql().exec("insert into empresas (empresa_id, clave, razon_social, estatus, grupo_empresa_id) "
                     "values (9202, 2, 'DOS SA', 'AC', 92)");
    test::TestServer server;
    test::Client admin(server.port());
    login(admin, "ADMIN", "clave1");
    // Gives the first element of the result, or a null value when there is none, so that a failed
    // call is recorded with its method's name and reply instead of breaking on the access. The
    // check is not fatal because a lambda that returns a value cannot hold a fatal assertion.
    auto lista = [&](const char* metodo, Json params) {
        Json r = admin.call(metodo, std::move(params));
        EXPECT_TRUE(r.contains("result")) << metodo << ": " << r.dump();
        return r.value("result", Json::array()).empty() ? Json() : r["result"][0];
    };
    Json empresas = lista("TdmUsuarios.obtenerUsuarioEmpresas", {co.admin, "ZF"});
    Json sucursales = lista("TdmUsuarios.obtenerUsuarioSucursales", {co.admin, "ZF"});
    Json permisos = lista("TdmUsuarios.obtenerAccionesUsuario", {co.admin, "ZF"});
    Json grupos = lista("TdmUsuarios.obtenerPermisosGruposEmpresasUsuario", {co.admin, co.admin, "ZF"});
    // Fatal, since without this column the saves below would pass without trying what the test is
    // about.
    ASSERT_TRUE(grupos.contains("permiso")) << grupos.dump();
    // The grids go in the order companies, branches, permissions, groups; in the edit further down
    // they come after the id and the boolean.
    Json nuevo = {"Nueva", "NUEVA", "X", "AC", "", "", "", kA, empresas, sucursales, permisos, grupos, false, "", "ZF",
                  co.admin};
    EXPECT_EQ(errorOf(admin.call("TdmUsuarios.guardarUsuario", nuevo)), "");
    int id = test::sql().value<int>("select usuario_id from usuarios where clave = 'NUEVA'");
    // The key is again NUEVA, the edited user's own, so the look-alike rule has to let it pass.
    Json editado = {"Nueva", "NUEVA", "X", "AC", "", "", "", kA, id, false, empresas, sucursales, permisos, grupos, "",
                    "ZF"};
    EXPECT_EQ(errorOf(admin.call("TdmUsuarios.actualizarUsuario", editado)), "");
    // An explicit empty array, as the method takes no parameters. The list is then passed on as it
    // came, to the method that refused a `checked` column in the earlier test.
    Json datos = lista("TdmUsuarios.EmpresasSucursales", Json::array());
    EXPECT_EQ(errorOf(admin.call("TdmUsuarios.estableceEmpresasySucporUsuario", {id, datos, "ZF", co.admin})), "");
}

}  // namespace
}  // namespace zf
