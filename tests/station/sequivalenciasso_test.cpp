/*
 * Checks the table so_equivalencias, which pairs internal ids with the ids used by a station's
 * operating system. Tests either seed pairs directly with mapea or save a dataset through
 * guardarEquivalenciasSO, then compare the stored rows as one text, look ids up in both
 * directions, or list a catalog beside its pairs. What differs between catalogs is the scope of a
 * pair: some belong to one branch, some to the whole company, and EMPRESAS follows the companies
 * the user reaches. That scope decides which rows a save deletes, which rows it accepts and which
 * pairs a lookup or listing finds.
 */
#include "../organisation/datasets.h"
#include "../organisation/fixtures.h"
#include "station/sequivalenciasso.h"
#include "links.h"
#include "testing.h"

namespace zf {
namespace {

using Json = nlohmann::json;

// Company 1 with branches 10 and 11, company 2 with branch 20; user 7 linked to company 1 only.
class SEquivalenciasSOTest : public ::testing::Test {
protected:
    // User 7 is the session user of the tests unless they log in the superuser. Branches 12 and 13
    // are linked but not created here, as LookupsInBothDirections makes calls for both of them.
    void SetUp() override {
        test::empresa(1);
        test::empresa(2);
        test::sucursal(10, 1, 10);
        test::sucursal(11, 1, 11);
        test::sucursal(20, 2, 20);
        test::usuario(7, "CAPTURISTA");
        test::usuario(1, "SUPERUSER");
        test::sql().exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values (7, 1, 'ZF')");
        calls.loginAs(7, "CAPTURISTA");
        test::linkBranch(7, 1, 10);
        test::linkBranch(7, 1, 11);
        test::linkBranch(7, 1, 12, "ZF-PRUEBAS");
        test::linkBranch(7, 1, 13, "ZF-PRUEBAS");
    }
    // Inserts straight into the table, past the checks of the save, so a test can start from pairs
    // of companies the user could not write to. Without clienteSucursal the column stays null.
    void mapea(int empresa, int sucursal, const std::string& tabla, int zf, const std::string& so,
               std::optional<int> clienteSucursal = std::nullopt) {
        test::sql().exec(R"(insert into so_equivalencias (empresa_id, sucursal_id, tabla, zentrafil_id,
                                                         sistema_operacion_id, cliente_sucursal_id)
                            values ($1, $2, $3, $4, $5, $6))",
                         empresa, sucursal, tabla, zf, so, clienteSucursal);
    }
    // The stored mappings of a catalog as "empresa/sucursal/zf=so", in that order.
    std::string mapeos(const std::string& tabla) {
        // Joining text with null gives null in SQL, so the customer branch and its slash vanish
        // together when it is not set: 1/10/1=B1 against 1/10/500=C500/2. An aggregate over no
        // rows is null as well, and value_or turns that into an empty text.
        return test::sql().value<std::optional<std::string>>(R"(
            select string_agg(empresa_id || '/' || sucursal_id || '/' || zentrafil_id || '=' ||
                              coalesce(sistema_operacion_id, 'null') ||
                              coalesce('/' || cliente_sucursal_id, ''), ', '
                              order by empresa_id, sucursal_id, zentrafil_id)
              from so_equivalencias where tabla = $1)", tabla).value_or("");
    }
    // Builds the dataset that the save receives. With conClienteSucursal each row must carry a
    // sixth value, the customer branch, after the table name.
    static Json filas(const std::vector<std::vector<Json>>& rows, bool conClienteSucursal = false) {
        std::vector<std::string> cols = {"empresa_id", "sucursal_id", "zentrafil_id", "sistema_operacion_id", "tabla"};
        if (conClienteSucursal) cols.push_back("cliente_sucursal_id");
        return test::datasetJson(cols, rows);
    }
    // Returns the whole reply instead of the result, so callers can check that it holds no error.
    // The 7 is the id of the fixture's user, and it is sent unchanged even after the superuser
    // logs in.
    Json guarda(const Json& ds, int empresa, int sucursal, const std::string& tabla) {
        return calls.reply("TdmSEquivalenciasSO.guardarEquivalenciasSO", {ds, empresa, sucursal, tabla, 7, 0});
    }
    // With deSO false the id is the station's and the answer is the internal one. With deSO true
    // it is the other way round, and the id must be a number.
    std::string lookup(int empresa, int sucursal, const std::string& tabla, const std::string& id, bool deSO) {
        return calls.result("TdmSEquivalenciasSO.obtieneEquivalencia", {empresa, sucursal, tabla, id, deSO})[0];
    }
    test::Calls calls;
};

TEST_F(SEquivalenciasSOTest, ASaveReplacesTheMappingsOfItsScope) {
    mapea(1, 10, "SUCURSALES", 10, "S-OLD");
    mapea(1, 11, "SUCURSALES", 11, "S-OLD11");
    mapea(2, 20, "SUCURSALES", 20, "S-OTHER");
    // SUCURSALES is saved for the whole company: the call names branch 10, yet the old pair of
    // branch 11 goes too. The new row keeps its own branch, 11, and company 2 is left alone.
    EXPECT_FALSE(guarda(filas({{1, 11, 10, "S10", "SUCURSALES"}}), 1, 10, "SUCURSALES").contains("error"));
    EXPECT_EQ(mapeos("SUCURSALES"), "1/11/10=S10, 2/20/20=S-OTHER") << "every branch of company 1 replaced";

    mapea(1, 10, "DESPACHADORES", 1, "D1");
    mapea(1, 11, "DESPACHADORES", 1, "D1-11");
    // DESPACHADORES is saved per branch, so D1 of branch 10 is replaced while D1-11 of branch 11
    // stays.
    EXPECT_FALSE(guarda(filas({{1, 10, 2, "D2", "DESPACHADORES"}, {1, 10, 3, "", "DESPACHADORES"}}), 1, 10,
                        "DESPACHADORES")
                     .contains("error"));
    EXPECT_EQ(mapeos("DESPACHADORES"), "1/10/2=D2, 1/10/3=, 1/11/1=D1-11") << "empty station ids are stored";

    // Customers keep their customer branch; another catalog's column is not written.
    EXPECT_FALSE(guarda(filas({{1, 10, 500, "C500", "CLIENTES", 2}}, true), 1, 10, "CLIENTES").contains("error"));
    EXPECT_EQ(mapeos("CLIENTES"), "1/10/500=C500/2");
    // The dataset does carry a customer branch, 4, but the stored text ends at B1 with no "/4"
    // after it.
    EXPECT_FALSE(guarda(filas({{1, 10, 1, "B1", "BANCOS", 4}}, true), 1, 10, "BANCOS").contains("error"));
    EXPECT_EQ(mapeos("BANCOS"), "1/10/1=B1");
}

TEST_F(SEquivalenciasSOTest, CompaniesAreReplacedOnlyForTheCompaniesTheUserSees) {
    mapea(1, 10, "EMPRESAS", 1, "E1");
    mapea(2, 20, "EMPRESAS", 2, "E2");
    // The company column follows the mapped company, whatever the row says (of a company the user reaches).
    test::linkCompany(7, 99, "ZF-PRUEBAS");
    // The row claims company 99 but maps company 1, so it is stored under 1. Company 2 is out of
    // the user's reach, and its pair survives the save.
    EXPECT_FALSE(guarda(filas({{99, 10, 1, "E1-NEW", "EMPRESAS"}}), 1, 10, "EMPRESAS").contains("error"));
    EXPECT_EQ(mapeos("EMPRESAS"), "1/10/1=E1-NEW, 2/20/2=E2");

    // What counts is the mapped company, 2, and not the 1 in the row's company column. Since user
    // 7 does not reach company 2, the save is refused and the pairs stay as they were.
    std::string e = calls.error("TdmSEquivalenciasSO.guardarEquivalenciasSO",
                                {filas({{1, 20, 2, "E2-NEW", "EMPRESAS"}}), 1, 10, "EMPRESAS", 7, 0});
    EXPECT_EQ(e, "Error en TdmSEquivalenciasSO.guardarEquivalenciasSO. El renglón no corresponde a la tabla, "
                 "empresa o sucursal indicadas.");
    EXPECT_EQ(mapeos("EMPRESAS"), "1/10/1=E1-NEW, 2/20/2=E2");

    calls.loginAs(1, "SUPERUSER");
    // The superuser reaches both companies, so the pair of company 1 is deleted because the
    // dataset does not list it. The 0 in the company column is replaced by the mapped company, 2.
    EXPECT_FALSE(guarda(filas({{0, 20, 2, "E2-NEW", "EMPRESAS"}}), 1, 10, "EMPRESAS").contains("error"));
    EXPECT_EQ(mapeos("EMPRESAS"), "2/20/2=E2-NEW") << "the superuser replaces every company's";
}

TEST_F(SEquivalenciasSOTest, ARowOfAnotherScopeRefusesTheWholeSave) {
    test::linkCompany(7, 2, "ZF-PRUEBAS");  // the other scope is the method's to refuse
    mapea(1, 10, "BANCOS", 1, "B1");
    struct Case {
        std::vector<Json> row;
        std::string tabla;
    };
    // Each case breaks one part of the scope: the table name, the company, the branch of a catalog
    // kept per branch, and the company of a catalog kept per company.
    for (const Case& c : {Case{{1, 10, 5, "T5", "TURNOS"}, "BANCOS"}, Case{{2, 10, 5, "B5", "BANCOS"}, "BANCOS"},
                          Case{{1, 11, 5, "B5", "BANCOS"}, "BANCOS"},
                          Case{{2, 10, 5, "C5", "CTAS_BANCARIAS"}, "CTAS_BANCARIAS"}}) {
        // A valid row goes first, so a save that wrote rows before checking them all would leave
        // B2 behind or lose B1. The stored pairs checked after the loop show that neither
        // happened.
        std::string e = calls.error("TdmSEquivalenciasSO.guardarEquivalenciasSO",
                                    {filas({{1, 10, 2, "B2", c.tabla}, c.row}), 1, 10, c.tabla, 7, 0});
        EXPECT_EQ(e, "Error en TdmSEquivalenciasSO.guardarEquivalenciasSO. El renglón no corresponde a la tabla, "
                     "empresa o sucursal indicadas.")
            << Json(c.row).dump();
    }
    EXPECT_EQ(mapeos("BANCOS"), "1/10/1=B1");
    EXPECT_EQ(mapeos("CTAS_BANCARIAS"), "");
    // A company catalog takes rows of any branch of the company.
    EXPECT_FALSE(guarda(filas({{1, 11, 5, "C5", "CTAS_BANCARIAS"}}), 1, 10, "CTAS_BANCARIAS").contains("error"));
    EXPECT_EQ(mapeos("CTAS_BANCARIAS"), "1/11/5=C5");
}

TEST_F(SEquivalenciasSOTest, LookupsInBothDirections) {
    test::linkCompany(7, 2, "ZF-PRUEBAS");  // a company the user reaches, without these mappings
    test::linkBranch(7, 2, 20, "ZF-PRUEBAS");
    mapea(1, 10, "PRODUCTOS", 3, "P7");
    mapea(1, 10, "TURNOS", 1, "A1");
    mapea(1, 11, "TURNOS", 2, "A1");
    // The pair is stored under branch 10 and asked for from branch 11.
    EXPECT_EQ(lookup(1, 11, "PRODUCTOS", "P7", false), "3") << "products are looked up for the company";
    EXPECT_EQ(lookup(1, 11, "PRODUCTOS", "3", true), "P7");
    EXPECT_EQ(lookup(2, 20, "PRODUCTOS", "P7", false), "");
    EXPECT_EQ(lookup(1, 10, "TURNOS", "A1", false), "1");
    // A1 stands for shift 1 in branch 10 and shift 2 in branch 11, so without the branch the
    // answer would be ambiguous.
    EXPECT_EQ(lookup(1, 11, "TURNOS", "A1", false), "2") << "shifts are looked up with the branch";
    EXPECT_EQ(lookup(1, 10, "TURNOS", "a1", false), "") << "station ids compare exactly";
    // With deSO true the id is taken as an internal one, so the station's text A1 fails as a
    // number instead of finding nothing.
    EXPECT_EQ(calls.error("TdmSEquivalenciasSO.obtieneEquivalencia", {1, 10, "TURNOS", "A1", true}),
              "Error en TdmSEquivalenciasSO.obtieneEquivalencia. 'A1' no es un número entero válido.");

    // Of two branches' product mappings the call's own branch comes first, then the lowest branch.
    mapea(1, 11, "PRODUCTOS", 4, "P7");
    mapea(1, 12, "PRODUCTOS", 5, "P7");
    // P7 now maps to 3, 4 and 5 in branches 10, 11 and 12. Branches 11 and 12 get their own pair,
    // while 13 has none and falls back to branch 10, the lowest.
    EXPECT_EQ(lookup(1, 11, "PRODUCTOS", "P7", false), "4");
    EXPECT_EQ(lookup(1, 12, "PRODUCTOS", "P7", false), "5");
    EXPECT_EQ(lookup(1, 13, "PRODUCTOS", "P7", false), "3");

    mapea(1, 10, "CLIENTES", 500, "C-9", 3);
    Json r = calls.result("TdmSEquivalenciasSO.obtieneEquivalenciaCliente", {1, 10, "C-9", false, nullptr});
    // The customer's branch comes first as a number, then the customer id as text. When nothing is
    // found the same two places hold 0 and an empty text.
    EXPECT_EQ(r, Json::array({3, "500"}));
    r = calls.result("TdmSEquivalenciasSO.obtieneEquivalenciaCliente", {1, 11, "C-9", false, nullptr});
    EXPECT_EQ(r, Json::array({0, ""})) << "customers are mapped per branch";
}

TEST_F(SEquivalenciasSOTest, CatalogListingsWithTheirMappings) {
    auto& s = test::sql();
    // Only dispensers 1 and 2 can be listed for branch 10: number 3 has status BA and number 4
    // belongs to branch 11.
    s.exec(R"(insert into dispensarios (dispensario_id, empresa_id, sucursal_id, clave, descripcion, estatus)
              values (1, 1, 10, 1, 'DISP 1', 'AC'), (2, 1, 10, 2, 'DISP 2', 'AC'), (3, 1, 10, 3, 'DISP 3', 'BA'),
                     (4, 1, 11, 4, 'DISP 4', 'AC'))");
    mapea(1, 10, "DISPENSARIOS", 1, "B-1");
    mapea(1, 11, "DISPENSARIOS", 2, "B-2 of 11");
    Json ds = calls.result("TdmSEquivalenciasSO.llenarGrid", {1, 10, "DISPENSARIOS"})[0];
    auto t = test::table(ds);
    // The column count is asserted because the loop below reads exactly four columns.
    ASSERT_EQ(t->columnCount(), 4u);
    std::vector<std::string> cols;
    for (size_t c = 0; c < 4; ++c) cols.push_back(t->column(c).name);
    EXPECT_EQ(cols, (std::vector<std::string>{"Dispensario ID", "Clave", "Nombre", "ID Sistema de operación"}));
    ASSERT_EQ(t->rowCount(), 2u) << "the branch's active dispensers";
    EXPECT_EQ(t->cell(0, "ID Sistema de operación").asString(), "B-1");
    EXPECT_TRUE(t->cell(1, "ID Sistema de operación").isNull()) << "another branch's mapping is not listed";

    // The general grid does not serve customers. They have their own listing, llenarGridClientes,
    // with filters.
    EXPECT_EQ(calls.error("TdmSEquivalenciasSO.llenarGrid", {1, 10, "CLIENTES"}),
              "Error en TdmSEquivalenciasSO.llenarGrid. La tabla CLIENTES no es válida.");

    s.exec(R"(insert into despachadores (despachador_id, empresa_id, clave, nombre, apellido_paterno, estatus)
              values (1, 1, 1, 'JUAN', 'PEREZ', 'AC'))");
    t = test::table(calls.result("TdmSEquivalenciasSO.llenarGrid", {1, 10, "DESPACHADORES"})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    // Two blanks follow PEREZ: the separator, and the one that stands for the missing surname.
    EXPECT_EQ(t->cell(0, "Nombre").asString(), "JUAN PEREZ  ") << "a missing second surname is a blank";

    s.exec("insert into bancos (banco_id, empresa_id, clave, descripcion, estatus) values (1, 1, 1, 'BANCO UNO', 'AC')");
    s.exec(R"(insert into cuentas_bancarias (cuenta_bancaria_id, empresa_id, clave, clave_cuenta, banco_id,
                                             cuenta_contable_id, estatus)
              values (1, 1, 1, '0011', 1, '102-2', 'AC'), (2, 1, 2, '0022', 1, '102-1', 'AC'))");
    // The pair is stored under branch 11 while the grid is asked for branch 10.
    mapea(1, 11, "CTAS_BANCARIAS", 1, "CTA-1");
    t = test::table(calls.result("TdmSEquivalenciasSO.llenarGrid", {1, 10, "CTAS_BANCARIAS"})[0]);
    EXPECT_EQ(test::column(calls.result("TdmSEquivalenciasSO.llenarGrid", {1, 10, "CTAS_BANCARIAS"})[0],
                           "Cuenta Bancaria"),
              "0022,0011") << "ordered by ledger account";
    // Row 1 is account 0011, because ledger account 102-1 of account 0022 sorts before 102-2.
    EXPECT_EQ(t->cell(1, "Banco").asString(), "BANCO UNO");
    EXPECT_EQ(t->cell(1, "ID Sistema de operación").asString(), "CTA-1") << "a company catalog lists any branch's";
}

TEST_F(SEquivalenciasSOTest, CustomerListingByBranchWithFilters) {
    auto& s = test::sql();
    // The three customers cover the cases of the join: 500 has two branches, 501 has one and 502
    // has none.
    s.exec(R"(insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, apellido_paterno, apellido_materno)
              values (500, 1, 50, 'AAA010101AAA', 'ANA', 'LOPEZ', 'DIAZ'), (501, 1, 51, 'BBB010101BBB', 'LUIS', 'RUIZ', null),
                     (502, 1, 52, 'CCC010101CCC', 'GASOLINERA SA', null, null))");
    s.exec(R"(insert into clientes_sucursales (cliente_id, empresa_id, sucursal_id, clave, nombre)
              values (500, 1, 1, '1', 'MATRIZ'), (500, 1, 2, '2', 'NORTE'), (501, 1, 1, '1', 'UNICA'))");
    mapea(1, 10, "CLIENTES", 500, "C-500-2", 2);
    Json ds = calls.result("TdmSEquivalenciasSO.llenarGridClientes", {1, 10, "CLIENTES", "", "", ""})[0];
    // The listing has one row per customer branch, shown as customer key, dot, branch key.
    // Customer 502 is still listed, with nothing after the dot.
    EXPECT_EQ(test::column(ds, "Sucursal Socio"), "50.1,50.2,51.1,52.");
    // Name parts are joined with blanks even when a surname is missing, so LUIS RUIZ ends in one
    // blank and GASOLINERA SA in two.
    EXPECT_EQ(test::column(ds, "Razón Social"), "ANA LOPEZ DIAZ,ANA LOPEZ DIAZ,LUIS RUIZ ,GASOLINERA SA  ");
    // The pair was saved with customer branch 2, so it shows only beside 50.2 and not beside 50.1
    // of the same customer.
    EXPECT_EQ(test::column(ds, "ID Sistema de operación"), ",C-500-2,,");

    struct Case {
        std::string rfc, clave, razon, clientes;
    };
    // The name filter compares the whole joined name. ANA LOPEZ DIAZ matches both of her rows, but
    // LUIS RUIZ finds none, because his listed name ends in a blank.
    for (const Case& c : {Case{"", "51", "", "501"}, Case{"CCC010101CCC", "", "", "502"},
                          Case{"", "", "ANA LOPEZ DIAZ", "500,500"}, Case{"", "", "LUIS RUIZ", ""}}) {
        Json r = calls.result("TdmSEquivalenciasSO.llenarGridClientes", {1, 10, "CLIENTES", c.rfc, c.clave, c.razon})[0];
        EXPECT_EQ(test::column(r, "Cliente ID"), c.clientes) << c.rfc << c.clave << c.razon;
    }
}

}  // namespace
}  // namespace zf
