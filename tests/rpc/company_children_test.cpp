// Rows written through a provider are held to the parent their references name: a line without its own
// company is its settlement's, a contact its customer's; a row may name only rows the session reaches.
#include "../security/fixtures.h"
#include "links.h"
#include "rpc/reachswitches.h"
#include "testing.h"

namespace zf {
namespace {

// Sends deltas to a running test server as an ordinary user linked to company 1 and checks which
// rows reach the database. Parents for companies 1 and 2 are seeded by direct SQL, rows go in
// through `apply`, and `count` then shows what was stored. The main tests pair a row under company
// 2's parent, which must be refused and leave nothing, with the like row under company 1's, which
// must be written. The derived fixture at the end turns single checks off through switches shared
// with the server and must put them back after each test.
class CompanyChildrenTest : public ::testing::Test {
protected:
    // The user comes first because the links need its id, and the login comes last, once company
    // and branch are linked. A failed login ends the set-up with a fatal failure, so the test body
    // does not run without a session.
    void SetUp() override {
        test::spreadIds();
        usuario = test::addLoginUser("ORDINARIO", "clave1");
        test::sql().exec("insert into empresas (empresa_id, razon_social, clave) values (1, 'A', 1), (2, 'B', 2) "
                         "on conflict do nothing");
        test::sql().exec("insert into sucursales (sucursal_id, empresa_id, clave, nombre) "
                         "values (1, 1, 1, 'A1'), (2, 2, 1, 'B1') on conflict do nothing");
        test::linkCompany(usuario, 1);
        test::linkBranch(usuario, 1, 1);
        ASSERT_EQ(user.call("TdmSAutenticacion.validarUsuario", {"ORDINARIO", "clave1", 0, "", "", ""})["result"].back(),
                  true);
    }
    static int64_t count(const std::string& sql) { return test::sql().value<int64_t>(sql); }
    // `$1` fills both the company and the branch, which works because the set-up gives branch 1 to
    // company 1 and branch 2 to company 2.
    static int settlement(int empresa) {
        return test::sql().value<int>("insert into liquidaciones (empresa_id, sucursal_id, fecha, estatus) "
                                      "values ($1, $1, '2021-03-01', 'CAP') returning liquidacion_id",
                                      empresa);
    }
    static int customer(int empresa) {
        return test::sql().value<int>(
            "insert into clientes (empresa_id, clave, razon_social) values ($1, 7, 'Socio') returning cliente_id",
            empresa);
    }
    // Goes out on the ordinary user's connection and returns the whole reply, so a caller can look
    // for "error" as well as for a result.
    Json apply(const std::string& cls, const std::string& provider, const Json& rows) {
        return user.call(cls + ".AS_ApplyUpdates", {provider, rows, -1});
    }
    int usuario = 0;
    // Declared before `user`, whose initialiser asks it for the port; members are built in this
    // order and destroyed in reverse, so the client goes before its server.
    test::TestServer server;
    test::Client user{server.port()};
};

// Just the end of the message, so the tests search for it inside "error" instead of comparing the
// whole text.
const char* kRefusedB = "El usuario de la sesión no tiene acceso a la empresa 2.";

// A settlement line sent without its company is held to its settlement: under B's refused, under A's written.
TEST_F(CompanyChildrenTest, ASettlementLineWithoutItsCompanyIsItsSettlements) {
    const int mine = settlement(1), theirs = settlement(2);
    // If the settlement's id were also 2, a refusal naming 2 would not show whether the company or
    // the id had been taken for the company.
    ASSERT_NE(theirs, 2);
    struct Case {
        const char* provider;
        const char* table;
        Json figures;  // what a new line of the table has no meaning without
    };
    for (const Case& c : {Case{"dspLiquidacionesProductos", "liquidaciones_productos", Json::object()},
                          Case{"dspLiquidacionesOtrosProductos", "liquidaciones_otros_productos", Json::object()},
                          Case{"dspLiquidacionesVentas", "liquidaciones_ventas", Json::object()},
                          Case{"dspLiquidacionesPagos", "liquidaciones_pagos", {{"importe", "10"}}}}) {
        // `extra` is merged last and so wins over the figures: for settlement 40 with
        // {"empresa_id": 1} the new row holds liquidacion_id 40, renglon 1, the figures and
        // company 1.
        auto line = [&](int liquidacion, Json extra = Json::object()) {
            Json v = {{"liquidacion_id", liquidacion}, {"renglon", 1}};
            v.update(c.figures);
            v.update(extra);
            return Json::array({{{"op", "insert"}, {"new", v}}});
        };
        auto lines = [&](int liquidacion) {
            return count(std::string("select count(*) from ") + c.table +
                         " where liquidacion_id = " + std::to_string(liquidacion));
        };
        Json bare = apply("TdmLiqDespachador", c.provider, line(theirs));
        EXPECT_NE(bare.value("error", "").find(kRefusedB), std::string::npos) << c.provider << " " << bare.dump();
        // The line claims company 1, which the session reaches, while its settlement is company
        // 2's; the claim must not outweigh the reference.
        Json disguised = apply("TdmLiqDespachador", c.provider, line(theirs, {{"empresa_id", 1}}));
        EXPECT_NE(disguised.value("error", "").find(kRefusedB), std::string::npos) << c.provider << " " << disguised.dump();
        EXPECT_EQ(lines(theirs), 0) << c.provider;
        // The same line under the session's own settlement must go in, which shows that the
        // refusals above came from the parent and not from a value the table lacks.
        Json own = apply("TdmLiqDespachador", c.provider, line(mine));
        EXPECT_FALSE(own.contains("error")) << c.provider << " " << own.dump();
        EXPECT_EQ(lines(mine), 1) << c.provider;
    }
}

// A customer's contact, account or branch is held to its customer, with or without a company of its own.
TEST_F(CompanyChildrenTest, ACustomersChildRowsAreItsCustomers) {
    const int mine = customer(1), theirs = customer(2);
    ASSERT_NE(theirs, 2);
    struct Case {
        const char* provider;
        const char* table;
        Json values;
    };
    const Case cases[] = {
        {"dspClientesContactos", "clientes_contactos", {{"nombre", "Intruso"}}},
        {"dspClientesCuentasBancarias", "clientes_cuentas_bancarias", {{"cuenta_bancaria", "123"}}},
        {"dspClientesSucursales", "clientes_sucursales", {{"sucursal_id", 5}, {"clave", "S5"}}},
    };
    for (const Case& c : cases) {
        auto row = [&](int cliente, Json extra) {
            Json v = c.values;
            v["cliente_id"] = cliente;
            v.update(extra);
            return Json::array({{{"op", "insert"}, {"new", v}}});
        };
        auto under = [&](int cliente) {
            return count(std::string("select count(*) from ") + c.table + " where cliente_id = " + std::to_string(cliente));
        };
        for (const Json& extra : {Json::object(), Json{{"empresa_id", 1}}}) {
            // Branches are tried just without a company, so the three tables make five refused
            // tries: two for contacts, two for accounts and one for branches.
            if (extra.contains("empresa_id") && std::string(c.table) == "clientes_sucursales") continue;
            Json r = apply("TdmClientes", c.provider, row(theirs, extra));
            EXPECT_NE(r.value("error", "").find(kRefusedB), std::string::npos) << c.provider << " " << r.dump();
        }
        EXPECT_EQ(under(theirs), 0) << c.provider;
        Json own = apply("TdmClientes", c.provider, row(mine, std::string(c.table) == "clientes_sucursales"
                                                                  ? Json::object()
                                                                  : Json{{"empresa_id", 1}}));
        EXPECT_FALSE(own.contains("error")) << c.provider << " " << own.dump();
        EXPECT_EQ(under(mine), 1) << c.provider;
    }
}

// A settlement of A may not name B's dispatcher; its own dispatcher it may.
TEST_F(CompanyChildrenTest, ARowNamesOnlyRowsOfTheSessionsCompanies) {
    auto dispatcher = [](int empresa) {
        return test::sql().value<int>("insert into despachadores (empresa_id, nombre) values ($1, 'D') "
                                      "returning despachador_id",
                                      empresa);
    };
    const int mine = dispatcher(1), theirs = dispatcher(2);
    // Company and branch are both the session's own, which leaves the dispatcher as the one
    // reference that can cause a refusal.
    auto header = [&](int despachador) {
        return Json::array({{{"op", "insert"},
                             {"new", {{"empresa_id", 1}, {"sucursal_id", 1}, {"fecha", "2021-03-01"},
                                      {"venta", 0}, {"pagos", 0}, {"diferencia", 0}, {"estatus", "CAP"},
                                      {"despachador_id", despachador}}}}});
    };
    Json r = apply("TdmLiqDespachador", "dspLiquidacion", header(theirs));
    EXPECT_NE(r.value("error", "").find(kRefusedB), std::string::npos) << r.dump();
    EXPECT_EQ(count("select count(*) from liquidaciones where despachador_id = " + std::to_string(theirs)), 0);
    Json own = apply("TdmLiqDespachador", "dspLiquidacion", header(mine));
    EXPECT_FALSE(own.contains("error")) << own.dump();
    EXPECT_EQ(count("select count(*) from liquidaciones where despachador_id = " + std::to_string(mine)), 1);
}


// Each kind of check is what holds its rows: switched off (as only a test does), B's rows are reached.
class CompanyChecksSwitchedOffTest : public CompanyChildrenTest {
protected:
    // The switches outlive the test, so both are restored here, where it happens even when an
    // assertion has ended the body early.
    void TearDown() override {
        rpc::reachSwitches().children = true;
        rpc::reachSwitches().rowsSentBack = true;
    }
};

TEST_F(CompanyChecksSwitchedOffTest, WithoutTheParentsALineGoesUnderAnotherCompanysSettlement) {
    const int theirs = settlement(2);
    auto line = [&](int renglon) {
        return Json::array({{{"op", "insert"}, {"new", {{"liquidacion_id", theirs}, {"renglon", renglon}}}}});
    };
    EXPECT_NE(apply("TdmLiqDespachador", "dspLiquidacionesProductos", line(1)).value("error", "").find(kRefusedB),
              std::string::npos);
    rpc::reachSwitches().children = false;
    Json r = apply("TdmLiqDespachador", "dspLiquidacionesProductos", line(2));
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(count("select count(*) from liquidaciones_productos where liquidacion_id = " + std::to_string(theirs)), 1);
}

TEST_F(CompanyChecksSwitchedOffTest, WithoutTheStoredRowsCompanyAnotherCompanysRowIsChanged) {
    const int theirs = test::sql().value<int>(
        "insert into productos (empresa_id, clave, descripcion, estatus) values (2, 1, 'MAGNA', 'AC') returning producto_id");
    // The delta carries the key and the new text but no company, so the stored row is the one
    // place from which company 2 can be learnt.
    auto rename = [&](const std::string& d) {
        return apply("TdmSProductos", "dspProductos",
                     Json::array({{{"op", "update"}, {"old", {{"producto_id", theirs}}}, {"new", {{"descripcion", d}}}}}));
    };
    EXPECT_NE(rename("AJENA").value("error", "").find(kRefusedB), std::string::npos);
    rpc::reachSwitches().rowsSentBack = false;
    Json r = rename("AJENA");
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select descripcion from productos where producto_id = $1", theirs), "AJENA");
}

}  // namespace
}  // namespace zf
