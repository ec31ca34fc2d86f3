/*
 * Checks the supplier-article listing, the creditor-partner listing and the article provider of
 * one module against a small fixed data set. SetUp links user 1 to company 3 only and also seeds
 * rows of company 9, so that filtering by company and refusal of access can both be seen. The
 * tests call the module through test::Calls and compare columns joined with commas, which makes
 * row order part of each expectation. The last test also writes an article through the provider
 * and reads the table back.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

class SociosNegocioConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(1);
        test::linkCompanies(1, {3});
        // Partners 1 and 2 are creditors of company 3, partner 3 is not a creditor, and partner 4
        // is a creditor of company 9, to which the user is not linked yet.
        socio(1, 3, 100, "S", "PROVEEDORA", "DEL", "NORTE");
        socio(2, 3, 200, "S", "ACEROS", "RUIZ", nullptr);
        socio(3, 3, 300, "N", "CLIENTE", "SOLO", "CLIENTE");
        socio(4, 9, 400, "S", "OTRA", "EMPRESA", "SA");
        test::sql().exec(R"(insert into unidades_medida (unidad_medida_id, empresa_id, descripcion, abreviatura)
                            values (5, 3, 'CAJA', 'CJ'))");
        test::sql().exec(R"(insert into inventarios.inv_articulos (articulo_id, empresa_id, codigo_articulo, descripcion)
                            values (10, 3, 'B-02', 'TORNILLO'), (11, 3, 'A-01', 'TUERCA'), (12, 9, 'Z-09', 'CLAVO'))");
        // The rows cover the cases of the priority flag and the unit: priority 1, priority 2, and
        // a row with neither priority nor unit. Articles 11 and 12 also hang from partners 3 and
        // 4, which must not show up in the listing for company 3.
        test::sql().exec(R"(insert into inventarios.inv_articulos_proveedores
                                (articulo_id, empresa_id, proveedor_id, precio, descuento, unidad_medida_id, prioridad)
                            values (10, 3, 2, 1.5, 0, 5, 1), (11, 3, 2, 2.25, 0, 5, 2), (10, 3, 1, 1.75, 0.1, null, null),
                                   (11, 3, 3, 9, 0, 5, 1), (12, 9, 4, 3, 0, 5, 1))");
    }
    // The rfc is built from the id, not the key: partner 2 has key 200 and rfc "RFC2".
    static void socio(int id, int empresa, int clave, const char* acreedor, const std::string& razon,
                      const char* paterno, const char* materno) {
        test::sql().exec(R"(insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, apellido_paterno,
                                                  apellido_materno, acreedor)
                            values ($1, $2, $3, 'RFC' || $1, $4, $5, $6, $7))",
                         id, empresa, clave, razon, paterno, materno, acreedor);
    }
    // The company is fixed at 3. Empty texts and a proveedor of 0 mean no filter.
    Json articulos(const std::string& clave, const std::string& rfc, const std::string& nombre, int proveedor) {
        return calls.result("TdmSociosNegocioConfig.ObtenerArticulosSocios", {clave, rfc, nombre, 3, proveedor})[0];
    }

    test::Calls calls;
};

TEST_F(SociosNegocioConfigTest, ArticlesOfEveryCreditorBySupplierThenCodeWithThePriorityFlag) {
    Json todos = articulos("", "", "", 0);
    EXPECT_EQ(test::column(todos, "proveedor_id"), "1,2,2") << "a partner that is not a creditor never shows";
    // Within supplier 2, A-01 comes before B-02 although its article id is higher (11 against 10),
    // so the order is by code and not by id.
    EXPECT_EQ(test::column(todos, "codigo_articulo"), "B-02,A-01,B-02");
    // Only priority 1 gives True. Supplier 1's null priority and the priority 2 of A-01 both give
    // False.
    EXPECT_EQ(test::column(todos, "prioritario"), "False,False,True");
    // The row without a unit is still listed, with an empty unit and abbreviation.
    EXPECT_EQ(test::column(todos, "unidad_medida"), ",CAJA,CAJA");
    EXPECT_EQ(test::column(todos, "abreviatura"), ",CJ,CJ");
    EXPECT_EQ(test::column(todos, "descripcion"), "TORNILLO,TUERCA,TORNILLO");
    EXPECT_EQ(test::column(todos, "precio"), "1.750000,2.250000,1.500000");

    struct Caso {
        const char* clave;
        const char* rfc;
        const char* nombre;
        int proveedor;
        const char* ids;
    };
    const Caso casos[] = {
        {"", "", "", 2, "2,2"},
        {"", "", "", 3, ""},  // not a creditor
        {"100", "", "", 0, "1"},
        {"", "RFC2", "", 0, "2,2"},
        {"", "", "PROVEEDORA DEL NORTE", 0, "1"},
        {"", "", "ACEROS RUIZ", 0, "2,2"},  // a missing surname counts as empty
    };
    for (const auto& c : casos)
        EXPECT_EQ(test::column(articulos(c.clave, c.rfc, c.nombre, c.proveedor), "proveedor_id"), c.ids)
            << c.clave << c.rfc << c.nombre << c.proveedor;
    // A creditor of a company the user is not linked to is refused; one of a company it is linked to lists
    // nothing under this company.
    EXPECT_EQ(calls.error("TdmSociosNegocioConfig.ObtenerArticulosSocios", {"", "", "", 3, 4}),
              "Error en TdmSociosNegocioConfig.ObtenerArticulosSocios. El usuario de la sesión no tiene acceso a la "
              "empresa 9.");
    // The link added here only lifts the refusal. Partner 4 has articles in company 9, but the
    // call still asks for company 3, so the list is empty.
    test::linkCompanies(1, {9});
    EXPECT_EQ(test::column(articulos("", "", "", 4), "proveedor_id"), "");
    // The key arrives as text and "abc" is not a number, so the call fails. This message starts
    // with the method name, without the "Error en" used by the access refusal above.
    std::string e = calls.error("TdmSociosNegocioConfig.ObtenerArticulosSocios", {"abc", "", "", 3, 0});

    EXPECT_EQ(e.rfind("TdmSociosNegocioConfig.ObtenerArticulosSocios ", 0), 0u) << e;
}

TEST_F(SociosNegocioConfigTest, CreditorPartnersWithTheirCompositeNameAndTheArticleProvider) {
    // The second argument, the rfc, is left empty in these calls.
    auto inv = [&](const std::string& clave, const std::string& nombre) {
        return calls.result("TdmSociosNegocioConfig.ObtenerSociosNegocioInv", {clave, "", nombre, 3})[0];
    };
    Json todos = inv("", "");
    EXPECT_EQ(test::column(todos, "cliente_id"), "1,2");
    // ACEROS RUIZ has a null second surname. It must neither turn the whole name into null nor
    // leave a trailing space, since the name filter below compares with the same composed text.
    EXPECT_EQ(test::column(todos, "composite_name"), "PROVEEDORA DEL NORTE,ACEROS RUIZ");
    EXPECT_EQ(test::column(todos, "acreedor"), "S,S") << "every partner column comes along";
    EXPECT_EQ(test::column(inv("200", ""), "cliente_id"), "2");
    EXPECT_EQ(test::column(inv("", "ACEROS RUIZ"), "cliente_id"), "2");
    std::string e = calls.error("TdmSociosNegocioConfig.ObtenerSociosNegocioInv", {"x", "", "", 3});
    EXPECT_EQ(e.rfind("TdmSociosNegocioConfig.ObtenerSociosNegocioInv ", 0), 0u) << e;

    // The provider edits whole article rows.
    auto t = test::table(
        calls.result("TdmSociosNegocioConfig.AS_GetRecords", {"dspSociosNegocioConfig", {{"articulo_id", 11}}})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "codigo_articulo").asString(), "A-01");
    // The old values tell which row is edited, while the new part carries just the changed column.
    Json old = {{"articulo_id", 11}, {"empresa_id", 3}, {"codigo_articulo", "A-01"}, {"descripcion", "TUERCA"}};
    Json r = calls.result("TdmSociosNegocioConfig.AS_ApplyUpdates",
                          {"dspSociosNegocioConfig",
                           {{"rows", {{{"op", "update"}, {"old", old}, {"new", {{"descripcion", "TUERCA 1/4"}}}}}}},
                           0});
    EXPECT_EQ(r[0], 0) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select descripcion from inventarios.inv_articulos where articulo_id = 11"),
              "TUERCA 1/4");
}

}  // namespace
}  // namespace zf
