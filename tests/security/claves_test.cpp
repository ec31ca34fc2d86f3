// Login names that read alike name one user at most, by every path that writes a key.
#include "fixtures.h"
#include "links.h"
#include "security/claves.h"
#include "testing.h"

namespace zf {
namespace {

using K = FieldKind;
using test::clientTable;

// The grid keeps its columns but has no rows, so the save gets a well-formed table that asks for
// nothing.
Json empty(const std::vector<std::pair<std::string, K>>& columns) { return clientTable(columns, {}); }

// The users are linked to company 1, which the editing administrator administers.
Json linked() { return clientTable({{"empresa_id", K::Integer}}, {{1}}); }

// The parameters are positional. `actualizar` below takes the same grids, but with the user's id
// and the boolean put before them and without the closing integer, so a change to one list can't
// be copied blindly to the other.
Json guardar(const std::string& clave) {
    return Json::array({"Nuevo", clave, "D1", "AC", "CAJERO", "OPERACION", "NU", 1, linked(), empty({{"empresa_id", K::Integer}, {"sucursal_id", K::Integer}}),
                        empty({{"empresa_id", K::Integer}, {"perfil_id", K::Integer}, {"modulo", K::String},
                               {"forma", K::String}, {"accion", K::String}, {"operador", K::String},
                               {"aplicacion_id", K::String}}),
                        empty({{"empresa_grupo_id", K::Integer}, {"activo", K::Boolean}}), false, "n@example.com", "ZF", 1});
}

// `id` is the row being edited. The look-alike check has to leave that row out, or a user could
// not be saved with the key it already has.
Json actualizar(int id, const std::string& clave) {
    return Json::array({"Ana L.", clave, "D2", "AC", "ROL", "CLAS", "AL", 1, id, false, linked(), empty({{"empresa_id", K::Integer}, {"sucursal_id", K::Integer}}),
                        empty({{"empresa_id", K::Integer}, {"perfil_id", K::Integer}, {"modulo", K::String},
                               {"forma", K::String}, {"accion", K::String}, {"operador", K::String},
                               {"aplicacion_id", K::String}}),
                        empty({{"empresa_grupo_id", K::Integer}, {"activo", K::Boolean}}), "n@example.com", "ZF"});
}

const std::string kReserved = "La clave SUPERUSER está reservada para el superusuario.";
const std::string kLookAlike = "La clave del usuario se confunde con la de otro usuario.";

// Keys of SUPERUSER and of an existing user "ana", disguised in the ways a key can be: each reads alike.
struct Disguise {
    // Label printed when a case fails, since several of the keys look the same on screen.
    const char* what;
    std::string clave;
    // Bound to one of the two constants above, not to a copy: the skeleton test tells the two
    // kinds of case apart by this address.
    const std::string& refusal;
};
// Some entries mix alphabets on purpose. In the Cyrillic SUPERUSER the letters S, P and E are
// Cyrillic while U and R stay Latin, so a check that only looks for wholly foreign words would let
// it through.
const Disguise kDisguises[] = {
    {"braille blank", "SUPERUSER\u2800", kReserved},
    {"tag letter", "SUPERUSER\U000E0041", kReserved},
    {"interlinear anchor", "SUPERUSER\uFFF9", kReserved},
    {"Cyrillic letters", "\u0405U\u0420\u0415RU\u0405\u0415R", kReserved},
    {"lower case and a blank", "superuser ", kReserved},
    {"full-width letters", "\uFF33\uFF35\uFF30\uFF25\uFF32\uFF35\uFF33\uFF25\uFF32", kReserved},
    {"another user's key and a braille blank", "ana\u2800", kLookAlike},
    {"another user's key in Cyrillic", "\u0430n\u0430", kLookAlike},
    {"another user's key in capitals", "ANA", kLookAlike},
};

TEST(ClavesTest, KeysThatReadAlikeHaveOneSkeleton) {
    for (const Disguise& d : kDisguises) {
        // Addresses are compared, not texts: an entry that refers to `kReserved` is measured
        // against SUPERUSER, any other against "ana".
        const std::string plain = &d.refusal == &kReserved ? "SUPERUSER" : "ana";
        EXPECT_EQ(security::esqueletoClave(d.clave), security::esqueletoClave(plain)) << d.what;
    }
    // The other direction: folding must not go so far that a longer key, or one that differs in
    // its digit, falls together with "ana".
    EXPECT_NE(security::esqueletoClave("ana"), security::esqueletoClave("anabel"));
    EXPECT_NE(security::esqueletoClave("ana1"), security::esqueletoClave("ana2"));
}

class ClavesPortTest : public ::testing::Test {
protected:
    // Rows are written before the logins, because ORDINARIO has to exist when `validarUsuario`
    // runs. The assertions are fatal, so a refused login keeps the test body from running with a
    // session that has no rights.
    void SetUp() override {
        usuario = test::addLoginUser("ORDINARIO", "clave1");
        test::linkCompany(usuario, 1);
        test::linkBranch(usuario, 1, 1);
        test::administrador(usuario, 1);
        ana = test::addUser("ana");
        test::linkCompany(ana, 1);
        beto = test::addUser("beto");
        test::linkCompany(beto, 1);
        ASSERT_EQ(user.call("TdmSAutenticacion.validarUsuario", {"ORDINARIO", "clave1", 0, "", "", ""})["result"].back(), true);
        ASSERT_EQ(super.call("TdmSAutenticacion.validarUsuario", {"SUPERUSER", "superclave", 0, "", "", ""})["result"].back(),
                  true);
    }
    static std::string error(const Json& reply) { return reply.value("error", ""); }
    // Counts by the exact spelling, so a disguised key that slipped in is found under its own
    // bytes.
    static int64_t users(const std::string& clave) {
        return test::sql().value<int64_t>("select count(*) from usuarios where clave = $1", clave);
    }
    int usuario = 0, ana = 0, beto = 0;
    // Declared before the clients because they take its port when constructed; members are built
    // in this order and destroyed in reverse.
    test::TestServer server;
    test::Client user{server.port()}, super{server.port()};
};

// Neither a new user nor an edited one takes a key that reads as SUPERUSER or as another user's; a key of
// its own passes.
TEST_F(ClavesPortTest, TheEditorRefusesALookAlikeKey) {
    for (const Disguise& d : kDisguises) {
        SCOPED_TRACE(d.what);
        EXPECT_EQ(error(user.call("TdmUsuarios.guardarUsuario", guardar(d.clave))),
                  "Error en TdmUsuarios.guardarUsuario. " + d.refusal);
        EXPECT_EQ(users(d.clave), 0);
        // The edited user is beto, not ana: for ana the last three disguises would be variants of
        // her own key.
        EXPECT_EQ(error(user.call("TdmUsuarios.actualizarUsuario", actualizar(beto, d.clave))),
                  "Error en TdmUsuarios.actualizarUsuario. " + d.refusal);
    }
    EXPECT_EQ(test::sql().value<std::string>("select clave from usuarios where usuario_id = $1", beto), "beto");
    // "anabel" begins with the whole of "ana" and still passes, so the comparison is of complete
    // keys, not of prefixes.
    Json own = user.call("TdmUsuarios.guardarUsuario", guardar("anabel"));
    EXPECT_FALSE(own.contains("error")) << own.dump();
    EXPECT_EQ(users("anabel"), 1);
    // A user keeps its own key, in whatever case it was stored.
    Json same = user.call("TdmUsuarios.actualizarUsuario", actualizar(ana, "ana"));
    EXPECT_FALSE(same.contains("error")) << same.dump();
}

// Through the user provider the same rule holds for every session, the superuser's included.
TEST_F(ClavesPortTest, TheProviderRefusesALookAlikeKeyToEverySession) {
    // The `old` part names the row by its id alone and `new` carries just the key, so the key is
    // the one thing the provider can object to.
    auto rename = [&](test::Client& c, const std::string& clave) {
        Json row = {{"op", "update"}, {"old", {{"usuario_id", beto}}}, {"new", {{"clave", clave}}}};
        return c.call("TdmUsuarios.AS_ApplyUpdates", {"dspUsuarios", Json::array({row}), 0});
    };
    // Pointers, so that the loop uses the fixture's logged-in clients themselves.
    for (test::Client* c : {&user, &super})
        for (const Disguise& d : kDisguises) {
            SCOPED_TRACE(d.what);
            EXPECT_EQ(error(rename(*c, d.clave)), "Error en TdmUsuarios.AS_ApplyUpdates. " + d.refusal);
        }
    Json inserted = super.call("TdmUsuarios.AS_ApplyUpdates",
                               {"dspUsuarios",
                                Json::array({{{"op", "insert"}, {"new", {{"clave", "superuser"}, {"nombre", "X"}}}}}), 0});
    // The superuser's own session gets the reserved-key answer too, on an insert as on the updates
    // above.
    EXPECT_EQ(error(inserted), "Error en TdmUsuarios.AS_ApplyUpdates. " + kReserved);
    EXPECT_EQ(test::sql().value<std::string>("select clave from usuarios where usuario_id = $1", beto), "beto");
    EXPECT_EQ(users("superuser"), 0);
    // The same call with a distinct key goes through, which shows that the refusals above came
    // from the key and not from the session or the shape of the delta.
    Json own = rename(user, "roberto");
    EXPECT_FALSE(own.contains("error")) << own.dump();
    EXPECT_EQ(test::sql().value<std::string>("select clave from usuarios where usuario_id = $1", beto), "roberto");
}

}  // namespace
}  // namespace zf
