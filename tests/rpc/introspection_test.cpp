// What the server says it publishes, and refusals that name the parameter, through the port.
#include "testing.h"

namespace zf {
namespace {

void loginSuperuser(test::Client& c) {
    Json r = c.call("TdmSAutenticacion.validarUsuario", {"SUPERUSER", "superclave", 0, "", "", ""});
    ASSERT_EQ(r["result"].back(), true) << r.dump();
}

TEST(IntrospectionTest, TheRegistryDescribesEachMethodAndProviderToALoggedInSession) {
    test::TestServer server;
    test::Client c(server.port());
    EXPECT_EQ(c.call("Registry.list")["error"], "Acceso denegado: inicie sesión antes de llamar a Registry.list");
    loginSuperuser(c);

    Json d = c.call("Registry.describe", {"tdmempresas.registraempresa"});
    ASSERT_FALSE(d.contains("error")) << d.dump();
    EXPECT_EQ(d["result"][0], Json::parse(R"({"class": "TdmEmpresas", "method": "RegistraEmpresa", "anonymous": false,
        "params": [{"name": "ds", "kind": "dataset", "mode": "in"}, {"name": "empresaId", "kind": "integer", "mode": "in"},
                   {"name": "usuarioId", "kind": "integer", "mode": "in"}, {"name": "paramIni", "kind": "string", "mode": "in"},
                   {"name": "aplicacionId", "kind": "string", "mode": "in"}]})"));

    // Every method of the registry, in its order, and every provider with its rule.
    Json cls = c.call("Registry.list", {"TdmSucursales"})["result"][0];
    const rpc::ClassEntry* entry = test::registry()->find("TdmSucursales");
    ASSERT_EQ(cls["methods"].size(), entry->order.size());
    for (size_t i = 0; i < entry->order.size(); ++i) {
        const rpc::Method* m = entry->find(entry->order[i]);
        EXPECT_EQ(cls["methods"][i]["method"], m->name);
        EXPECT_EQ(cls["methods"][i]["params"].size(), m->params.size()) << m->name;
    }
    EXPECT_EQ(cls["providers"], Json::parse(R"([{"name": "dspSucursales", "params": ["sucursal_id"],
        "keys": ["sucursal_id"], "rule": "all", "operations": ["insert", "update", "delete"]},
        {"name": "dspAux", "params": [], "keys": [], "rule": "read-only", "operations": []}])"));

    Json all = c.call("Registry.list")["result"][0]["classes"];
    size_t built = 0;
    for (const auto& n : test::registry()->classNames()) built += test::registry()->find(n)->built;
    EXPECT_EQ(all.size(), built);
    EXPECT_GT(built, 100u);

    struct Refused {
        const char* method;
        Json params;
        const char* error;
    };
    const Refused refused[] = {
        {"Registry.describe", {"TdmEmpresas.NoExiste"}, "Registry.describe: Método desconocido: TdmEmpresas.NoExiste"},
        {"Registry.describe", {"TdmNoExiste.x"}, "Registry.describe: Clase desconocida: TdmNoExiste"},
        {"Registry.list", {"TdmNoExiste"}, "Registry.list: Clase desconocida: TdmNoExiste"},
        {"Registry.borrar", Json::array(), "Registry.borrar: Método desconocido: Registry.borrar"},
    };
    for (const auto& r : refused) EXPECT_EQ(c.call(r.method, r.params)["error"], r.error) << r.method;
}

TEST(IntrospectionTest, CountAndKindRefusalsNameTheParameters) {
    test::TestServer server;
    test::Client c(server.port());
    struct Case {
        const char* method;
        Json params;
        const char* error;
    };
    const Case cases[] = {
        {"TdmSAutenticacion.validaVersion", {"1.38"},
         "El método TdmSAutenticacion.validaVersion espera 2 parámetros (versionCliente, aplicacionId) y recibió 1"},
        {"TdmSAutenticacion.validaVersion", {1, "ZF"},
         "TdmSAutenticacion.validaVersion: Parámetro 1 (versionCliente): se esperaba un valor de tipo String y "
         "llegó un número: 1"},
        {"TdmSAutenticacion.getServerVersion", {true},
         "TdmSAutenticacion.getServerVersion: Parámetro 1 (aplicacionId): se esperaba un valor de tipo String y "
         "llegó un valor lógico: true"},
        {"TdmSAutenticacion.validaVersion", {{{"version", "1.38"}}, "ZF"},
         "TdmSAutenticacion.validaVersion: Parámetro 1 (versionCliente): se esperaba un valor de tipo String y "
         "llegó un objeto: {\"version\":\"1.38\"}"},
        {"TdmSAutenticacion.getServerVersion", Json::array(),
         "El método TdmSAutenticacion.getServerVersion espera 1 parámetro (aplicacionId) y recibió 0"},
    };
    for (const auto& k : cases) EXPECT_EQ(c.call(k.method, k.params)["error"], k.error) << k.method;
}

}  // namespace
}  // namespace zf
