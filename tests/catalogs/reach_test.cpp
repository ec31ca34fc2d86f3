// The catalogs as an ordinary user of company 1 meets them beside company 2: another company's rows, named
// by their keys, by a grid sent back or by a child's reference, are refused with nothing written; the user's
// own pass.
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

// The text names company 2, so a match proves that the call was stopped for reaching into that
// company and not for some other error.
const char* kRefused = "El usuario de la sesión no tiene acceso a la empresa 2.";

// Each test gets its own server and a client logged in as a user linked to company 1 and its
// branch 31. Company 2 and its branch 32 exist but are not linked, so a row of theirs can be named
// by a call without being within the user's reach.
class CatalogReachTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::spreadIds();
        test::empresa(1);
        test::empresa(2);
        test::sucursal(31, 1, 1);
        test::sucursal(32, 2, 1);
        usuario = test::addLoginUser("ORDINARIO", "clave1");
        test::linkCompany(usuario, 1);
        test::linkBranch(usuario, 1, 31);
        Json r = user.call("TdmSAutenticacion.validarUsuario", {"ORDINARIO", "clave1", 0, "", "", ""});
        // A fatal failure in SetUp keeps the test body from running, so a failed login is reported
        // here once and not as a string of misleading refusals.
        ASSERT_EQ(r["result"].back(), true) << r.dump();
    }
    static int64_t count(const std::string& sql) { return test::sql().value<int64_t>(sql); }
    // Returns the generated id. The clave can be 1 in both companies, so the tests tell the two
    // customers apart by id.
    static int cliente(int empresa, int clave) {
        return test::sql().value<int>(
            "insert into clientes (empresa_id, clave, razon_social, rfc, estatus) values ($1, $2, 'SOCIO', "
            "'XAXX010101000', 'AC') returning cliente_id",
            empresa, clave);
    }
    // Looks for the text anywhere in the error, because a method may put its own prefix before it.
    // A reply without an error gives an empty text and so false.
    static bool refused(const Json& reply) { return reply.value("error", "").find(kRefused) != std::string::npos; }
    // Builds one row of an update batch. It is static so that lambdas without a capture, such as
    // agrupador below, can call it.
    static Json insert(Json values) { return {{"op", "insert"}, {"new", std::move(values)}}; }
    Json apply(const std::string& call, const std::string& provider, Json rows) {
        return user.call(call + ".AS_ApplyUpdates", {provider, std::move(rows), -1});
    }

    // The server must stay declared before the client: members are initialised in order of
    // declaration, and the client needs the port of a server that already exists.
    test::TestServer server;
    test::Client user{server.port()};
    int usuario = 0;
};

// A supplier row of company 2 sent back as company 1's: refused, the supplier and its contacts untouched.
TEST_F(CatalogReachTest, ASupplierOfAnotherCompanyIsNotMovedByASave) {
    auto proveedor = [](int empresa) {
        return test::sql().value<int>(
            "insert into proveedores (clave, empresa_id, descripcion, rfc, estatus) values (1, $1, 'GAS', 'AAA', 'AC') "
            "returning proveedor_id",
            empresa);
    };
    // Both suppliers have clave 1 and the description GAS, so just the id and the stored company
    // tell them apart.
    int mio = proveedor(1), ajeno = proveedor(2);
    test::sql().exec("insert into proveedores_contactos (proveedor_id, nombre, empresa_id) values ($1, 'ANA', 2)", ajeno);
    // The supplier editor's row and its contacts' grid, the cells the test does not name left null.
    auto conjunto = [](const std::vector<std::pair<std::string, std::string>>& cols, const std::vector<Json>& filas) {
        std::vector<Json> rows;
        for (const Json& f : filas) {
            Json r = Json::array();
            for (const auto& [name, kind] : cols) r.push_back(f.contains(name) ? f[name] : Json());
            rows.push_back(r);
        }
        return test::clientDataset(cols, rows);
    };
    const std::vector<std::pair<std::string, std::string>> columnas = {
        {"proveedor_id", "Integer"}, {"clave", "Integer"}, {"empresa_id", "Integer"}, {"descripcion", "String"},
        {"rfc", "String"}, {"estatus", "String"}, {"razon_social", "String"}, {"calle", "String"},
        {"num_ext", "String"}, {"num_int", "String"}, {"colonia", "String"}, {"cp", "String"},
        {"ciudad_id", "Integer"}, {"entidad_federativa_id", "Integer"}, {"pais_id", "Integer"},
        {"desglosa_impuestos", "String"}, {"cuenta_contable_id", "Integer"}, {"dias_credito", "Integer"}};
    const std::vector<std::pair<std::string, std::string>> deContacto = {
        {"proveedor_id", "Integer"}, {"nombre", "String"}, {"primer_apellido", "String"},
        {"segundo_apellido", "String"}, {"telefono", "String"}, {"movil", "String"}, {"correo", "String"},
        {"tipo", "String"}, {"estatus", "String"}, {"empresa_id", "Integer"}};
    // The row says company 1 whatever id it carries. With the id of company 2's supplier, a check
    // of the company sent would pass, so the refusal has to come from the company stored for that
    // id.
    auto fila = [&](int id) {
        return conjunto(columnas, {{{"proveedor_id", id}, {"clave", 1}, {"empresa_id", 1}, {"descripcion", "GAS NUEVO"},
                                    {"estatus", "AC"}}});
    };
    // An empty contacts grid. Sent with the other company's supplier, it must not clear the
    // contact ANA that is stored there.
    Json nada = conjunto(deContacto, {});
    Json sinParametros = test::clientDataset({{"clave", "String"}, {"valor", "String"}, {"sucursal_id", "Integer"}}, {});
    Json r = user.call("TdmSProveedores.guardarProveedor", {fila(ajeno), nada, sinParametros});
    EXPECT_TRUE(refused(r)) << r.dump();
    // One row still under company 2 and still called GAS shows that neither the company nor the
    // description was changed.
    EXPECT_EQ(count("select count(*) from proveedores where empresa_id = 2 and descripcion = 'GAS'"), 1);
    EXPECT_EQ(count("select count(*) from proveedores_contactos where proveedor_id = " + std::to_string(ajeno)), 1);
    // The user's own supplier, with its contact sent back under it, is saved.
    Json contacto = conjunto(deContacto, {{{"proveedor_id", mio}, {"nombre", "LUIS"}, {"empresa_id", 1}}});
    r = user.call("TdmSProveedores.guardarProveedor", {fila(mio), contacto, sinParametros});
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select descripcion from proveedores where proveedor_id = $1", mio),
              "GAS NUEVO");
    // A contact that names the other company's supplier is not taken under one's own.
    Json ajenoContacto = conjunto(deContacto, {{{"proveedor_id", ajeno}, {"nombre", "EVA"}, {"empresa_id", 1}}});

    EXPECT_TRUE(refused(user.call("TdmSProveedores.guardarProveedor", {fila(mio), ajenoContacto, sinParametros})));
    EXPECT_EQ(count("select count(*) from proveedores_contactos where nombre = 'EVA'"), 0);
}

// Children without a company of their own, inserted under another company's customer: refused, nothing written.
TEST_F(CatalogReachTest, ACustomersChildrenAreHeldToTheCustomersCompany) {
    int mio = cliente(1, 1), ajeno = cliente(2, 1);
    struct Caso {
        const char* provider;
        const char* table;
        Json values;
    };
    // The same three children for whichever customer is given. None carries an empresa_id, so the
    // company can be learnt just from the customer.
    auto casos = [](int c) {
        return std::vector<Caso>{
            {"dspClientesContactos", "clientes_contactos", {{"cliente_id", c}, {"nombre", "ANA"}}},
            {"dspClientesCuentasBancarias", "clientes_cuentas_bancarias", {{"cliente_id", c}, {"cuenta_bancaria", "123"}}},
            {"dspClientesSucursales", "clientes_sucursales", {{"cliente_id", c}, {"sucursal_id", 3}, {"nombre", "NORTE"}}},
        };
    };
    // The refused inserts run first, while the tables are still empty, so a count of 0 over the
    // whole table is enough. Running the accepted ones before them would break that check.
    for (const Caso& k : casos(ajeno)) {
        SCOPED_TRACE(k.provider);
        Json r = apply("TdmClientes", k.provider, Json::array({insert(k.values)}));
        EXPECT_TRUE(refused(r)) << r.dump();
        EXPECT_EQ(count(std::string("select count(*) from ") + k.table), 0);
    }
    for (const Caso& k : casos(mio)) {
        SCOPED_TRACE(k.provider);
        Json r = apply("TdmClientes", k.provider, Json::array({insert(k.values)}));
        // This rules out the refusal alone; an insert that failed for another reason is caught by
        // the count that follows.
        EXPECT_FALSE(r.value("error", "").find(kRefused) != std::string::npos) << r.dump();
        EXPECT_EQ(count(std::string("select count(*) from ") + k.table + " where cliente_id = " + std::to_string(mio)), 1);
    }
    // The same nested under the other company's customer.
    Json contacto = insert({{"cliente_id", ajeno}, {"nombre", "EVA"}});
    // The head changes nothing itself: it has the customer's key under "old" and no "new", and the
    // insert travels in its details.
    Json head = {{"op", "update"}, {"old", {{"cliente_id", ajeno}}}, {"details", {{"contactos", {contacto}}}}};
    Json r = apply("TdmClientes", "dspClientes", Json::array({head}));
    EXPECT_TRUE(refused(r)) << r.dump();
    EXPECT_EQ(count("select count(*) from clientes_contactos where nombre = 'EVA'"), 0);
    // And read: the other company's customer's branches are not listed.
    test::sql().exec("insert into clientes_sucursales (cliente_id, empresa_id, sucursal_id, nombre) values ($1, 2, 1, 'B')",
                     ajeno);
    EXPECT_TRUE(refused(user.call("TdmClientes.AS_GetRecords", {"dspClientesSucursales", {{"cliente_id", ajeno}}})));
    Json propias = user.call("TdmClientes.AS_GetRecords", {"dspClientesSucursales", {{"cliente_id", mio}}});
    EXPECT_FALSE(propias.contains("error")) << propias.dump();
}

// A fuel distribution of company 1's customer over company 2's product.
TEST_F(CatalogReachTest, ADistributionDoesNotNameAnotherCompanysProduct) {
    int mio = cliente(1, 1);

    auto producto = [](int empresa) {
        return test::sql().value<int>(
            "insert into productos (empresa_id, clave, descripcion, estatus) values ($1, 1, 'MAGNA', 'AC') "
            "returning producto_id",
            empresa);
    };
    int suyo = producto(1), otro = producto(2);
    // A grid of one row that gives the whole 100 percent to product p. The company and the
    // customer are the user's own in each call, so the product is the part being tested.
    auto distribucion = [&](int p) {
        return test::clientDataset({{"empresa_id", "Integer"}, {"cliente_id", "Integer"}, {"producto_id", "Integer"},
                                    {"porcentaje", "Float"}},
                                   {Json::array({1, mio, p, 100})});
    };
    Json r = user.call("TdmClientes.RegistraDistribucion", {1, mio, distribucion(otro)});
    EXPECT_TRUE(refused(r)) << r.dump();
    EXPECT_EQ(count("select count(*) from clientes_distribucion_combustible"), 0);
    // The grid of ObtenerBaseDistribucion sent back as the server returned it.
    Json base = user.call("TdmClientes.ObtenerBaseDistribucion", {1, mio});
    ASSERT_FALSE(base.contains("error")) << base.dump();
    r = user.call("TdmClientes.RegistraDistribucion", {1, mio, base["result"][0]});
    EXPECT_FALSE(r.contains("error")) << r.dump();
    r = user.call("TdmClientes.RegistraDistribucion", {1, mio, distribucion(suyo)});
    EXPECT_FALSE(r.contains("error")) << r.dump();
    // However the base grid was stored, the two saves must leave a single row for this product.
    EXPECT_EQ(count("select count(*) from clientes_distribucion_combustible where producto_id = " + std::to_string(suyo)), 1);
}

// Provider inserts of company 1's rows that name company 2's rows.
TEST_F(CatalogReachTest, ProviderRowsDoNotPointAtAnotherCompanysRows) {
    int mio = cliente(1, 1), ajeno = cliente(2, 1);
    // A commercial condition of company 1 for company 2's customer.
    Json r = apply("TdmClientes", "dspCondicionesComerciales",
                   Json::array({insert({{"cliente_id", ajeno}, {"empresa_id", 1}, {"estatus", "CA"}})}));
    EXPECT_TRUE(refused(r)) << r.dump();
    EXPECT_EQ(count("select count(*) from condiciones_comerciales"), 0);
    r = apply("TdmClientes", "dspCondicionesComerciales",
              Json::array({insert({{"cliente_id", mio}, {"empresa_id", 1}, {"estatus", "CA"}})}));
    EXPECT_FALSE(r.contains("error")) << r.dump();

    // A grouper of company 1 under company 2's grouping type, alone and nested under its type.
    auto tipo = [](int empresa) {
        return test::sql().value<int>(
            "insert into agrupadores_tipos (empresa_id, descripcion, estatus) values ($1, 'ZONA', 'AC') "
            "returning agrupador_tipo_id",
            empresa);
    };
    int tipoMio = tipo(1), tipoAjeno = tipo(2);
    // Just the type varies; the company sent is 1 each time, so the refusal depends on the company
    // of the type it refers to.
    auto agrupador = [](int t) { return insert({{"agrupador_tipo_id", t}, {"empresa_id", 1}, {"clave", 1}, {"descripcion", "NORTE"}}); };
    // Both classes offer a provider of this name, and each must hold the row to the same rule.
    for (const char* call : {"TdmAgrupadoresTipos", "TdmClientesAgrupadores"}) {
        SCOPED_TRACE(call);
        r = apply(call, "dspClientesAgrupadores", Json::array({agrupador(tipoAjeno)}));
        EXPECT_TRUE(refused(r)) << r.dump();
    }
    // The nested form: the type is named by the head's old key as well as by the grouper in its
    // details.
    Json head = {{"op", "update"},
                 {"old", {{"agrupador_tipo_id", tipoAjeno}}},
                 {"details", {{"clientes_agrupadores", {agrupador(tipoAjeno)}}}}};
    EXPECT_TRUE(refused(apply("TdmAgrupadoresTipos", "dspAgrupadoresTipos", Json::array({head}))));
    // Counted after all three attempts, so it covers the two direct inserts and the nested one.
    EXPECT_EQ(count("select count(*) from clientes_agrupadores where agrupador_tipo_id = " + std::to_string(tipoAjeno)), 0);
    r = apply("TdmClientesAgrupadores", "dspClientesAgrupadores", Json::array({agrupador(tipoMio)}));
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(count("select count(*) from clientes_agrupadores where agrupador_tipo_id = " + std::to_string(tipoMio)), 1);

}

// Pumps carry no company: they are read through their dispenser's.
TEST_F(CatalogReachTest, PumpsAreReadThroughTheirDispensersCompany) {
    // The dispenser's id is set by hand, 7001 for company 1 and 7002 for company 2. Its pump is
    // stored with the dispenser's id and no company, and both pumps are called B1.
    auto dispensario = [](int empresa, int sucursal) {
        int d = test::sql().value<int>(
            "insert into dispensarios (dispensario_id, empresa_id, sucursal_id, clave, descripcion, estatus) "
            "values (7000 + $1, $1, $2, 1, 'ISLA', 'AC') returning dispensario_id",
            empresa, sucursal);
        test::sql().exec("insert into bombas (dispensario_id, clave, descripcion, estatus) values ($1, 1, 'B1', 'AC')", d);
        return d;
    };
    int mio = dispensario(1, 31), ajeno = dispensario(2, 32);
    // The pumps provider is offered by both classes, so each is asked for both dispensers.
    for (const char* call : {"TdmBombas", "TdmDispensarios"}) {
        SCOPED_TRACE(call);
        Json r = user.call(std::string(call) + ".AS_GetRecords", {"dspBombas", {{"dispensario_id", ajeno}}});
        EXPECT_TRUE(refused(r)) << r.dump();
        r = user.call(std::string(call) + ".AS_GetRecords", {"dspBombas", {{"dispensario_id", mio}}});
        // Stops the test here if the read failed, as the next line indexes into the result.
        ASSERT_FALSE(r.contains("error")) << r.dump();
        // A plain "B1" also means a single row, since a second pump would add another value to the
        // joined text.
        EXPECT_EQ(test::column(r["result"][0], "descripcion"), "B1");
    }
}

// A customer's branch number names no branch of the company: the checks answer it.
TEST_F(CatalogReachTest, ACustomersBranchNumberIsNotACompanyBranch) {
    int mio = cliente(1, 1), ajeno = cliente(2, 1);
    // Number 3 belongs to the customer's own list of branches; the company branches arranged in
    // SetUp are 31 and 32. Held to the user's branch links, this number would be refused by
    // mistake.
    test::sql().exec("insert into clientes_sucursales (cliente_id, empresa_id, sucursal_id, nombre) values ($1, 1, 3, 'N')",
                     mio);
    Json r = user.call("TdmClientes.existeSucursalXCliente", {3, mio});
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["result"][0], true);
    r = user.call("TdmClientes.sucursalTieneMovtos", {3, mio, 1});
    ASSERT_FALSE(r.contains("error")) << r.dump();
    // A false without an error: the branch has no movements, and its number was not taken for a
    // company branch.
    EXPECT_EQ(r["result"][0], false);
    // The customer still holds the call to its company.
    EXPECT_TRUE(refused(user.call("TdmClientes.existeSucursalXCliente", {3, ajeno})));
    EXPECT_TRUE(refused(user.call("TdmClientes.sucursalTieneMovtos", {3, ajeno, 1})));
}

}  // namespace
}  // namespace zf

namespace zf {
namespace {

// A condition of company 1 stored under company 2's customer: applying it changes neither.
TEST_F(CatalogReachTest, ApplyingAConditionDoesNotChangeAnotherCompanysCustomer) {
    int mio = cliente(1, 1), ajeno = cliente(2, 1);
    // The condition is stored under company 1 whichever customer it is for, so its own company is
    // within the user's reach in both cases. The 45 in cred_dias_nvo is the value that applying it
    // copies to the customer's cc_cred_dias.
    auto condicion = [](int c) {
        return test::sql().value<int>(
            "insert into condiciones_comerciales (cliente_id, empresa_id, estatus, cred_dias_nvo) values ($1, 1, 'CA', 45) "
            "returning condicion_comercial_id",
            c);
    };
    int mala = condicion(ajeno), buena = condicion(mio);
    Json r = user.call("TdmClientes.aplicarCondicionComercial", {mala, usuario});
    EXPECT_TRUE(refused(r)) << r.dump();
    // No customer of either company may have received the 45. The count covers the whole table, so
    // it has to come before the valid condition is applied.
    EXPECT_EQ(count("select count(*) from clientes where cc_cred_dias = 45"), 0);
    // The refused condition keeps its 'CA', so it was not marked as applied while its customer was
    // left alone.
    EXPECT_EQ(test::sql().value<std::string>("select estatus from condiciones_comerciales where condicion_comercial_id = $1",
                                             mala),
              "CA");
    r = user.call("TdmClientes.aplicarCondicionComercial", {buena, usuario});
    EXPECT_FALSE(r.contains("error")) << r.dump();
    // The user's own condition goes through, and its 45 days arrive at the customer it names.
    EXPECT_EQ(count("select count(*) from clientes where cc_cred_dias = 45 and cliente_id = " + std::to_string(mio)), 1);
}

}  // namespace
}  // namespace zf
