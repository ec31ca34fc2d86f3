// Each provider's update rule: the list docs/protocol.md gives, and what two sessions see of it.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "rpc/introspection.h"
#include "rpc/provider.h"
#include "testing.h"

namespace zf {
namespace {

// These markers fence the generated part of docs/protocol.md. They are searched for as exact text,
// trailing newline included, so rewording one here means changing the page with it. Text outside
// them is carried over as it was.
const char* kBegin = "<!-- provider rules: the list below is written by tests/rpc/provider_rules_test.cpp -->\n";
const char* kEnd = "<!-- end of the provider rules -->\n";


// One line per class that has providers, in the registry's order of classes.
std::string providerRules() {
    std::string out;
    const auto& reg = *test::registry();
    for (const auto& name : reg.classNames()) {
        const rpc::ClassEntry* cls = reg.find(name);
        // A class without providers gets no line. The others read "Class: rule; rule." with the
        // rules in the order the class holds them.
        if (cls->providers.empty()) continue;
        out += "- `" + cls->name + "`: ";
        for (size_t i = 0; i < cls->providers.size(); ++i)
            out += (i ? "; " : "") + rpc::providerRuleLine(*cls->providers[i]);
        out += ".\n";
    }
    return out;
}

TEST(ProviderRulesTest, TheProtocolPageListsEveryProvidersRuleAsTheRegistryHasIt) {
    const std::string path = std::string(ZF_SOURCE_DIR) + "/docs/protocol.md";
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string page = ss.str();
    size_t b = page.find(kBegin), e = page.find(kEnd);
    ASSERT_NE(b, std::string::npos) << "docs/protocol.md has no list of provider rules";
    ASSERT_NE(e, std::string::npos);
    // This has to wait for the checks above: adding to npos would wrap round to a small, plausible
    // offset. From here b to e spans just the list.
    b += std::string(kBegin).size();
    std::string expected = providerRules();
    // ZF_UPDATE_DOCS=1 writes the list the registry gives into the page.
    if (const char* u = std::getenv("ZF_UPDATE_DOCS"); u && std::string(u) == "1") {
        std::ofstream(path) << page.substr(0, b) << expected << page.substr(e);
        return;
    }
    EXPECT_EQ(page.substr(b, e - b), expected) << "run this test with ZF_UPDATE_DOCS=1 to write the list";
    // These look at the registry's list, not the page, so a changed rule for one of these
    // providers fails here even after the page has been regenerated to agree with it.
    EXPECT_NE(expected.find("`dspProductos` by key (`producto_id`)"), std::string::npos);
    EXPECT_NE(expected.find("`dspEmpresas` by key (`empresa_id`)"), std::string::npos);
    EXPECT_NE(expected.find("`dspSucursales` by every value as read"), std::string::npos);
}

void loginSuperuser(test::Client& c) {
    Json r = c.call("TdmSAutenticacion.validarUsuario", {"SUPERUSER", "superclave", 0, "", "", ""});
    ASSERT_EQ(r["result"].back(), true) << r.dump();
}

// The first row of a fetched dataset, as an object of its values.
Json firstRow(const Json& ds) {
    // Datasets arrive by column: table gives each column's name and type, and the values stand in
    // an array under that name. Nested datasets are skipped because they are details, not values
    // to match a row by. The dataset must have at least one row.
    Json row = Json::object();
    for (const auto& col : ds["table"]) {
        std::string name = col[0].get<std::string>();
        if (col[1] != "DataSet") row[name] = ds[name][0];
    }
    return row;
}

TEST(ProviderRulesTest, AStaleRowIsRefusedUnderTheDefaultRuleAndWrittenByKeyWhereTheProviderSaysSo) {
    test::sql().exec("insert into sucursales (sucursal_id, empresa_id, nombre) values (9100, 1, 'Leído')");
    test::sql().exec("insert into productos (producto_id, empresa_id, descripcion) values (9100, 1, 'Leído')");
    test::sql().exec("insert into empresas (empresa_id, razon_social) values (9100, 'Leído')");
    test::TestServer server;
    test::Client a(server.port()), b(server.port());
    loginSuperuser(a);
    loginSuperuser(b);
    struct Case {
        const char* cls;
        const char* provider;
        const char* key;
        const char* column;
        const char* table;
        bool staleRefused;
    };
    const Case cases[] = {
        {"TdmSucursales", "dspSucursales", "sucursal_id", "nombre", "sucursales", true},
        {"TdmSProductos", "dspProductos", "producto_id", "descripcion", "productos", false},
        {"TdmEmpresas", "dspEmpresas", "empresa_id", "razon_social", "empresas", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.provider);
        const std::string cls = k.cls;
        Json args = {{k.key, 9100}};
        // Both sessions read before either writes, so B still holds the values from before A's
        // change.
        Json readA = a.call(cls + ".AS_GetRecords", {k.provider, args});
        Json readB = b.call(cls + ".AS_GetRecords", {k.provider, args});
        ASSERT_FALSE(readA.contains("error")) << readA.dump();
        Json oldA = firstRow(readA["result"][0]), oldB = firstRow(readB["result"][0]);
        ASSERT_EQ(oldA[k.column], "Leído");
        // Sends one update with the whole row as read under old and a single changed column under
        // new. The answer is a pair: the number of rows refused, then their errors.
        auto change = [&](test::Client& c, const Json& old, const char* value) {
            Json delta = {{"rows", {{{"op", "update"}, {"old", old}, {"new", {{k.column, value}}}}}}};
            Json r = c.call(cls + ".AS_ApplyUpdates", {k.provider, delta, -1});
            EXPECT_FALSE(r.contains("error")) << r.dump();
            return r["result"];
        };
        EXPECT_EQ(change(a, oldA, "De A")[0], 0);
        Json late = change(b, oldB, "De B");
        std::string stored = test::sql().value<std::string>(
            "select " + std::string(k.column) + " from " + k.table + " where " + k.key + " = 9100");
        // B's old value is still Leído while the row now says De A. Matching every value finds no
        // row and counts one error; matching by key 9100 alone finds it and overwrites A's text.
        if (k.staleRefused) {
            ASSERT_EQ(late[0], 1) << late.dump();
            EXPECT_EQ(late[1][0]["error"], "El registro fue modificado o eliminado por otro usuario");
            EXPECT_EQ(stored, "De A");
        } else {
            EXPECT_EQ(late[0], 0) << late.dump();
            EXPECT_EQ(stored, "De B");
        }
    }
}

// The close-session flag is the creation handler's, which runs for every call of its class.
TEST(ProviderRulesTest, ProviderCallsCarryTheCloseSessionFlagOfTheirClass) {
    test::TestServer server;
    test::Client c(server.port());
    loginSuperuser(c);
    struct Case {
        const char* method;
        Json params;
        bool closeSession;
    };
    // Within TdmSucursales the provider calls and a method of its own give the same flag, while
    // the same provider calls on the other class give false: the flag follows the class, not the
    // method.
    const Case cases[] = {
        {"TdmSucursales.AS_GetProviderNames", Json::array(), true},
        {"TdmSucursales.AS_GetRecords", {"dspSucursales", {{"sucursal_id", 1}}}, true},
        {"TdmSucursales.ObtenerSucursales", {1}, true},
        {"TdmCapacidadesSucursales.AS_GetProviderNames", Json::array(), false},
        {"TdmCapacidadesSucursales.AS_GetRecords", {"dspCapacidadesSucursales", nullptr}, false},
    };
    for (const auto& k : cases) {
        Json r = c.call(k.method, k.params);
        EXPECT_FALSE(r.contains("error")) << r.dump();
        EXPECT_EQ(r["closeSession"], k.closeSession) << k.method;
    }
}

}  // namespace
}  // namespace zf
