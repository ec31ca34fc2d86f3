/*
 * Checks the catalog of origins that TdmPolizas.obtenerOrigenes returns for an application: its
 * size, its order, and the codes, ids and texts of its rows. The module links in the database
 * select which blocks of the catalog appear, so a test inserts them first, through
 * test::modulosPoliza or its own SQL, and then reads the table. The fixture works through
 * test::Calls with user 1 logged in, while the last test sends the same request to a server.
 */
#include <map>
#include <set>

#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

class OrigenesTest : public ::testing::Test {
protected:
    void SetUp() override { calls.loginAs(1); test::linkCompanies(1, {1}); }
    TablePtr origenes(const std::string& aplicacion) {
        return test::table(calls.result("TdmPolizas.obtenerOrigenes", {aplicacion})[0]);
    }
    // Row of each code; codes identify an origin.
    static std::map<std::string, size_t> byCode(const TablePtr& t) {
        std::map<std::string, size_t> m;
        // A repeated code overwrites the earlier row, so the map ends up smaller than the table.
        // The uniqueness check compares the two sizes.
        for (size_t i = 0; i < t->rowCount(); ++i) m[t->cell(i, "clave_origen").asString()] = i;
        return m;
    }
    test::Calls calls;
};

TEST_F(OrigenesTest, FourModulesGiveTheWholeCatalogInBlockOrder) {
    test::modulosPoliza();
    TablePtr t = origenes("ZF");
    ASSERT_EQ(t->rowCount(), 338u);
    EXPECT_EQ(test::columnNames(t),
              (std::vector<std::string>{"origen_id", "descripcion_origen", "clave_origen", "tipo", "modulo",
                                        "cuenta_contable", "descripcion", "referencia", "socio_nombre"}));
    auto codes = byCode(t);
    EXPECT_EQ(codes.size(), 338u) << "codes are unique";

    // The four blocks hold 24, 250, 41 and 23 rows, 338 in total. VTCCI sits in the second block
    // but carries VEN, which turns 24 and 250 into 25 and 249 here.
    std::map<std::string, int> perModule;
    int rowSets = 0;
    for (size_t i = 0; i < t->rowCount(); ++i) {
        ++perModule[t->cell(i, "modulo").asString()];
        // Rows of type 2 are counted and the other 138 must leave the four text columns empty.
        if (t->cell(i, "tipo").asInt() == 2) {
            ++rowSets;
        } else {
            for (const char* col : {"cuenta_contable", "descripcion", "referencia", "socio_nombre"})
                EXPECT_EQ(t->cell(i, col).asString(), "") << t->cell(i, "clave_origen").asString() << " " << col;
        }
    }
    EXPECT_EQ(rowSets, 200);
    EXPECT_EQ(perModule, (std::map<std::string, int>{{"VEN", 25}, {"CXC", 249}, {"EMB", 41}, {"INV", 23}}))
        << "VTCCI of the receivables block reads VEN";

    // The id is not the row's position: row 337 carries id 281.
    EXPECT_EQ(t->cell(0, "clave_origen").asString(), "DPDET");
    EXPECT_EQ(t->cell(0, "origen_id").asInt(), 1);
    EXPECT_EQ(t->cell(337, "clave_origen").asString(), "TDENC");
    EXPECT_EQ(t->cell(337, "origen_id").asInt(), 281);
    // The first row of each block follows the last of the one before.
    EXPECT_EQ(t->cell(24, "clave_origen").asString(), "DEPDT");
    // The second block starts at row 24 and has 250 rows, so the third starts at 274; 41 rows
    // later the fourth starts at 315.
    EXPECT_EQ(t->cell(274, "clave_origen").asString(), "DFERM");
    EXPECT_EQ(t->cell(315, "clave_origen").asString(), "SBSXA");

    struct Expected {
        const char* code;
        int id;
        const char* descripcion;
        int tipo;
    } cases[] = {
        {"CATSN", 37, "CARGO IMPORTE TOTAL - SOCIO DE NEGOCIO", 2},
        {"NDTCB", 75, "NOTA DE CRÉDITO IMPORTE TOTAL - CUENTA BANCARIA", 2},
        {"DEEAB", 388, "DEPOSITO IEPS APLICADO - CUENTA BANCARIA", 2},
        {"CARIT", 130, "CARGO IMPORTE TOTAL CXC", 1},
        {"COBIA", 192, "COMISIONES BANCARIAS IVA APLICADO CXC", 1},
        {"DEPEA", 206, "DEPOSITO IEPS APLICADO CXC", 1},
        {"FLFRD", 213, "FLETE DIESEL DE FACTURAS RELACIONADAS EMB", 1},
        {"TOFRD", 213, "IMPORTE DIESEL DE FACTURAS RELACIONADAS EMB", 1},
        {"DCCTC", 389, "DOCUMENTOS DE CRÉDITO CARGOS - AGRUPADOS POR TIPO DE CARTERA", 2},
        {"VTCCI", 389, "VENTAS A CRÉDITO x CUENTA CONTABLE CLIENTE", 2},
        {"ANTDS", 36, "ANTICIPOS CXC DETALLADO x ANTICIPO - SOCIO DE NEGOCIO", 2},
        {"IVAJR", 36, "IVA JARREOS EN LIQ APLICADAS", 1},
        {"TOFR", 181, "IMPORTE TOTAL DE FACTURAS RELACIONADAS EMB", 1},
    };
    // The ids 36, 213 and 389 each appear under two codes in these cases, so a row has to be found
    // by its code.
    for (const auto& c : cases) {
        // The assertion must come before the lookup: operator[] would insert an absent code with
        // index 0 and the checks would read the first row.
        ASSERT_TRUE(codes.count(c.code)) << c.code;
        size_t i = codes[c.code];
        EXPECT_EQ(t->cell(i, "origen_id").asInt(), c.id) << c.code;
        EXPECT_EQ(t->cell(i, "descripcion_origen").asString(), c.descripcion) << c.code;
        EXPECT_EQ(t->cell(i, "tipo").asInt(), c.tipo) << c.code;
    }
    size_t vtcci = codes["VTCCI"], catsn = codes["CATSN"];
    EXPECT_EQ(t->cell(vtcci, "modulo").asString(), "VEN") << "written VENTAS, cut to the column";
    EXPECT_EQ(t->cell(catsn, "cuenta_contable").asString(), "CUENTA CONTABLE ASIGNADA AL SOCIO DE NEGOCIO");
    EXPECT_EQ(t->cell(catsn, "socio_nombre").asString(), "NOMBRE DEL SOCIO DE NEGOCIO DEL DOCTO DE CXC");
    EXPECT_EQ(t->cell(codes["CATCB"], "cuenta_contable").asString(), "CUENTA CONTABLE ASIGNADA A LA CUENTA BANCARIA");
    for (const char* code : {"DEPGL", "DPGEM"}) EXPECT_EQ(t->cell(codes[code], "referencia").asString(), "NO DISONIBLE");
}

TEST_F(OrigenesTest, OnlyTheApplicationsModulesCountComparedExactly) {
    // Three modules belong to ZF and one to OV, so the two applications must give different
    // blocks.
    test::sql().exec(R"(
        insert into aplicaciones.apl_modulos (modulo_id, aplicacion_id)
        values ('ZFLIQ', 'ZF'), ('ZFLI2', 'ZF'), ('OVEMB', 'OV'), ('ZFMIN', 'ZF'))");
    test::sql().exec(R"(
        insert into modulos_polizas (modulo_id, modulo_aplicacion_id)
        values ('VEN', 'ZFLIQ'), ('VEN', 'ZFLI2'), ('EMB', 'OVEMB'), ('ven', 'ZFMIN'), ('inv', 'ZFMIN'))");
    TablePtr zf = origenes("ZF");
    EXPECT_EQ(zf->rowCount(), 24u) << "VEN listed twice is added once; lower-case ids add nothing";
    EXPECT_EQ(origenes("OV")->rowCount(), 41u);
    // The 24 VEN rows plus the 41 EMB rows make 65, with the EMB block starting at row 24.
    TablePtr todas = origenes("  ");
    EXPECT_EQ(todas->rowCount(), 65u) << "a blank application takes the modules of every application";
    EXPECT_EQ(todas->cell(24, "clave_origen").asString(), "DFERM");

    // An application without modules still gets a table with its nine columns, just no rows.
    TablePtr ninguna = origenes("XX");
    EXPECT_EQ(ninguna->rowCount(), 0u);
    EXPECT_EQ(ninguna->columnCount(), 9u);
}

TEST_F(OrigenesTest, BuildersWorkOnlyInsideObtenerOrigenes) {
    test::modulosPoliza();
    // The modules are linked, so the refusal comes from calling a builder by itself and not from
    // an empty setup.
    for (const char* b : {"addOriVta_CD", "addOriCXC_VU", "addOriEMB_VU_xPROD", "addOriINV_VU"})
        EXPECT_EQ(calls.error(std::string("TdmPolizas.") + b),
                  "El catálogo de orígenes sólo se llena dentro de obtenerOrigenes")
            << b;
}

// Row 1 has an accented letter in its text, so the comparison also covers the character encoding
// on the way through the server.
TEST(OrigenesServerTest, TheCatalogTravelsOverThePort) {
    test::modulosPoliza();
    test::LoggedServer srv;
    TablePtr t = test::table(srv.result("TdmPolizas.obtenerOrigenes", {"ZF"})[0]);
    ASSERT_EQ(t->rowCount(), 338u);
    EXPECT_EQ(t->cell(1, "descripcion_origen").asString(), "DEPÓSITOS AGRUPADOS X CUENTA");
}

}  // namespace
}  // namespace zf
