/*
 * Exercises the invoice concept catalog: priced lists by branch, lookups by key and text, the
 * texts each supplier uses, two dataset providers and the payables concepts. SetUp gives company 1
 * seven concepts, an active and an inactive product and one cost, and most expected values follow
 * from that data. Calls go by method name through the calls object, and returned datasets are read
 * back as tables or comma-joined columns. Inactive rows and rows of other companies, branches or
 * suppliers are there to surface in a result when a filter is lost.
 */
#include <algorithm>

#include "links.h"
#include "estacion.h"

namespace zf {
namespace {

class SConceptosTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(1);
        test::linkWithBranches(1, {1, 2, 3});
        test::linkBranch(1, 1, 99, "ZF-PRUEBAS");
        test::sucursal(10, 1, 1);
        test::sucursal(11, 1, 2);
        test::sucursal(12, 1, 3);
        // Leaves 10 and 11 as the active branches, so no priced row may name branch 12.
        test::sql().exec("update sucursales set estatus = 'BA' where sucursal_id = 12");
        magna = test::producto(1, 1, "MAGNA");
        diesel = test::producto(1, 2, "DIESEL", 0, "BA");
        test::concepto(1, 1, "MAGNA", "P", magna);
        test::concepto(1, 2, "FLETE MAGNA", "F", magna);
        test::concepto(1, 3, "OTRO", "O", magna);
        // An active concept on an inactive product: it is still listed, but without a branch, just
        // like concepts 5 and 7, which have no product.
        test::concepto(1, 4, "DIESEL", "P", diesel);
        test::concepto(1, 5, "SERVICIO", "S", 0);
        test::concepto(1, 6, "MAGNA BAJA", "P", magna, 6, "BA");
        test::concepto(1, 7, "PRECIO 12", "O", 0);
        // Repeats concept id 1 in another company, so a lookup or update that ignores the company
        // would hit the wrong row.
        test::concepto(2, 1, "ULTRA", "P", 0);
        // The only cost: supplier 7 at branch 10 for May, price 21000 and freight 300. Branch 11
        // has none, so its prices come out as 0.
        test::costo(1, 10, magna, 7, "2026-05-01", "2026-05-31", "21000", "300");
    }
    // Only the 150 row may appear for branch 10. The 999 row has the same key but is inactive, and
    // the 888 row belongs to branch 11.
    static void fletes() {
        test::sql().exec(R"(insert into fletes_vigencias_emb (empresa_id, sucursal_id, proveedor_id, fecha_inicial, fecha_final, importe, estatus)
                            values (1, 10, 7, '2026-05-01', '2026-05-31', 150, 'AC'), (1, 10, 7, '2026-05-01', '2026-05-31', 999, 'BA'),
                                   (1, 11, 7, '2026-05-01', '2026-05-31', 888, 'AC'))");
    }
    Json conceptos(const char* method, Json params) {
        return calls.result(std::string("TdmSConceptos.") + method, std::move(params))[0];
    }
    // Rows as "concept@branch=price", sorted: the list has no order of its own.
    static std::string filas(const Json& ds, const char* precio = "precio") {
        auto t = test::table(ds);
        std::vector<std::string> v;
        // A row without a branch prints nothing after the @, as in 4@=0.0000000.
        for (size_t i = 0; i < t->rowCount(); ++i)
            v.push_back(t->cell(i, "factura_concepto_id").asString() + "@" + t->cell(i, "sucursal_id").asString() +
                        "=" + t->cell(i, precio).asString());
        std::sort(v.begin(), v.end());
        std::string s;
        for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
        return s;
    }
    test::Calls calls;
    // Ids returned by the product helper in SetUp; tests use them instead of fixed numbers.
    int magna = 0, diesel = 0;
};

TEST_F(SConceptosTest, obtenerConceptosVigenciasPricesEachActiveConceptAtEveryActiveBranch) {
    // 18:00 on the last day of the cost still counts as in force, so the end date covers its whole
    // day. The price follows the concept type: P takes 21000, F takes the freight of 300 and O
    // gets 0. Concept 6 is missing because it is inactive.
    Json ds = conceptos("obtenerConceptosVigencias", {1, "2026-05-31T18:00:00"});
    EXPECT_EQ(filas(ds), "1@10=21000.0000000 1@11=0.0000000 2@10=300.0000000 2@11=0.0000000 3@10=0.0000000 3@11=0.0000000 4@=0.0000000 5@=0.0000000 7@=0.0000000");
    auto t = test::table(ds);
    for (size_t i = 0; i < t->rowCount(); ++i)
        if (t->cell(i, "factura_concepto_id").asInt() == 1 && t->cell(i, "sucursal_id").asInt() == 10) {
            EXPECT_EQ(t->cell(i, "cuota_ieps").asString(), "0.5000000");
            EXPECT_EQ(t->cell(i, "flete").asString(), "300.0000000");
            EXPECT_EQ(t->cell(i, "descripcion_producto").asString(), "MAGNA");
        }
    // A second validity in force at the branch adds a row.
    test::costo(1, 10, magna, 8, "2026-05-15", "2026-06-15", "22000", "0");
    // On 1 June the first cost has ended and the second applies alone: 22000 for the product and 0
    // for its freight.
    EXPECT_EQ(filas(conceptos("obtenerConceptosVigencias", {1, "2026-06-01T00:00:00"})),
              "1@10=22000.0000000 1@11=0.0000000 2@10=0.0000000 2@11=0.0000000 3@10=0.0000000 3@11=0.0000000 4@=0.0000000 5@=0.0000000 7@=0.0000000");
    // On 20 May both costs apply, so each of the three MAGNA concepts has two rows at branch 10.
    // Concept 3 repeats 0 twice, which shows that equal rows are not merged.
    EXPECT_EQ(filas(conceptos("obtenerConceptosVigencias", {1, "2026-05-20T00:00:00"})),
              "1@10=21000.0000000 1@10=22000.0000000 1@11=0.0000000 2@10=0.0000000 2@10=300.0000000 2@11=0.0000000 3@10=0.0000000 3@10=0.0000000 3@11=0.0000000 4@=0.0000000 "
              "5@=0.0000000 7@=0.0000000");
}

TEST_F(SConceptosTest, obtenerConceptosCapRemisionesFollowsTheTypeListBranchAndSupplier) {
    fletes();
    // Two rates for the same product and dates: vigcuota_ieps must show the 0.45 of ZFEMB, never
    // the 9 of ZFVEN.
    test::ieps(1, magna, "ZFEMB", "2026-01-01", "2026-12-31", "0.45");
    test::ieps(1, magna, "ZFVEN", "2026-01-01", "2026-12-31", "9");
    auto cap = [&](int sucursal, int proveedor, int producto, const char* tipo) {
        return conceptos("obtenerConceptosCapRemisiones", {1, sucursal, proveedor, producto, "2026-05-10T10:00:00", tipo});
    };
    Json pf = cap(10, 7, magna, "'P','F'");
    EXPECT_EQ(test::column(pf, "tipo"), "F,P");
    // The freight concept takes its price from the cost, 300, while precio_emb comes from the
    // freight table, 150. The product concept has no precio_emb and shows 0.
    EXPECT_EQ(test::column(pf, "precio"), "300.0000000,21000.0000000");
    EXPECT_EQ(test::column(pf, "precio_emb"), "150.0000000,0.0000000");
    EXPECT_EQ(test::column(pf, "vigcuota_ieps"), "0.4500000,0.4500000");
    EXPECT_EQ(test::column(pf, "producto_id_1"), std::to_string(magna) + "," + std::to_string(magna));
    auto t = test::table(pf);
    // Pins the column names and their order, including producto_id_1 beside producto_id.
    EXPECT_EQ(test::columnNames(t), (std::vector<std::string>{"factura_concepto_id", "clave", "descripcion", "producto_id", "precio",
                                              "cuota_ieps", "flete", "producto_id_1", "tipo", "descripcion_producto",
                                              "sucursal_id", "estatus", "precio_emb", "vigcuota_ieps"}));

    // An empty type list means no type filter. The rows come by type, F, O, P, which gives 2,3,1;
    // sorting by description would give 2,1,3.
    EXPECT_EQ(test::column(cap(10, 7, magna, ""), "factura_concepto_id"), "2,3,1");
    // Blanks around the quoted letter are accepted.
    EXPECT_EQ(test::column(cap(10, 7, magna, " 'O' "), "factura_concepto_id"), "3");
    // Another supplier has no cost and no freight at the branch.
    EXPECT_EQ(test::column(cap(10, 8, magna, "'P','F'"), "precio"), "0.0000000,0.0000000");
    EXPECT_EQ(test::column(cap(10, 8, magna, "'P','F'"), "precio_emb"), "0.0000000,0.0000000");
    EXPECT_EQ(test::column(cap(11, 7, magna, "'P'"), "precio"), "0.0000000");
    // "S" lists the service concepts whatever branch, supplier or product is given.
    EXPECT_EQ(test::column(cap(99, 99, 99, "S"), "factura_concepto_id"), "5");
}

TEST_F(SConceptosTest, obtenerConceptosCapRemisionesRefusesATypeListItCannotRead) {
    // Each letter must be one of the known types, in capitals and in its own quotes, with commas
    // only between letters. A bare P is refused even though a bare S is accepted in the test
    // above.
    for (const char* tipo : {"'P','X'", "'P') OR ('1'='1", "P", "'P',", "''", "'PF'", "'s'"}) {
        std::string e = calls.error("TdmSConceptos.obtenerConceptosCapRemisiones",
                                    {1, 10, 7, magna, "2026-05-10T10:00:00", tipo});
        EXPECT_EQ(e.rfind("Error en TdmSConceptos.obtenerConceptosCapRemisiones. ", 0), 0u) << tipo << ": " << e;
        EXPECT_NE(e.find("La lista de tipos de concepto no es válida"), std::string::npos) << e;
    }
}

TEST_F(SConceptosTest, ListsKeysAndTypes) {
    // Id 0 and an empty text switch those filters off. Inactive concept 6 is listed here, unlike
    // in the priced lists.
    EXPECT_EQ(test::column(conceptos("obtenerConceptos", {1, 0, ""}), "factura_concepto_id"), "1,2,3,4,5,6,7");
    EXPECT_EQ(test::column(conceptos("obtenerConceptos", {1, 3, ""}), "descripcion"), "OTRO");
    // The text may stand anywhere in the description, so FLETE MAGNA matches too; case matters, as
    // the next check shows.
    EXPECT_EQ(test::column(conceptos("obtenerConceptos", {1, 0, "MAGNA"}), "factura_concepto_id"), "1,2,6");
    EXPECT_EQ(test::column(conceptos("obtenerConceptos", {1, 0, "magna"}), "factura_concepto_id"), "");
    // The underscore works as a LIKE wildcard for one character: M_GNA B fits MAGNA BAJA and no
    // other description.
    EXPECT_EQ(test::column(conceptos("obtenerConceptos", {1, 0, "M_GNA B"}), "factura_concepto_id"), "6");
    EXPECT_EQ(test::column(conceptos("obtenerConceptos", {1, 4, ""}), "producto"), "DIESEL");

    Json tipos = conceptos("obtenerConceptosTipos", Json::array());
    // The types have a fixed order, which is not alphabetical.
    EXPECT_EQ(test::column(tipos, "tipo_id"), "P,F,O,S");
    EXPECT_EQ(test::column(tipos, "descripcion"), "PRODUCTO,FLETE,OTRO,SERVICIO");

    // existeConcepto answers true when the key is free, the reverse of what its name suggests. The
    // id is the concept being edited, whose own row does not count: key 1 is free for concept 1
    // but taken for concept 2 and for a new one with id 0. Company 3 has no concepts, so key 1 is
    // free there.
    struct Caso {
        int clave, empresa, id;
        bool libre;
    } casos[] = {{1, 1, 0, false}, {1, 1, 1, true}, {1, 1, 2, false}, {99, 1, 0, true}, {1, 3, 0, true}};
    for (const auto& c : casos)
        EXPECT_EQ(conceptos("existeConcepto", {c.clave, c.empresa, c.id}), c.libre) << c.clave << " " << c.id;

    EXPECT_EQ(conceptos("getConceptoId", {1, "OTRO"}), 3);
    EXPECT_EQ(conceptos("getConceptoId", {1, "otro"}), 0);
    // The next id is counted per company: 8 after ids 1 to 7, and 1 where there are no concepts
    // yet.
    EXPECT_EQ(calls.result("TdmFacturasConceptos.getNextId", {1})[0], 8);
    EXPECT_EQ(calls.result("TdmFacturasConceptos.getNextId", {3})[0], 1);
    EXPECT_EQ(test::column(calls.result("TdmFacturasConceptos.obtenerFacturasConceptos", {2})[0], "descripcion"),
              "ULTRA");
}

TEST_F(SConceptosTest, guardarEquivalenciasReplacesOneSuppliersTextsAllOrNothing) {
    test::equivalencia(1, 7, 1, "VIEJO");
    test::equivalencia(1, 8, 2, "DE OTRO");
    auto textos = [](std::vector<std::vector<Json>> rows) {
        return test::datasetJson({"factura_concepto_id", "descripcion"}, rows);
    };
    // Supplier 7's old text VIEJO must disappear while supplier 8's row stays.
    calls.result("TdmSConceptos.guardarEquivalencias", {textos({{1, "MAGNA 87"}, {2, "FLETE"}}), 1, 7});
    // string_agg would give null over an empty table; supplier 8's row stays throughout the test,
    // so there is text to read each time.
    auto todas = [] {
        return test::sql().value<std::string>(
            "select string_agg(proveedor_id || ':' || factura_concepto_id || ':' || descripcion, ',' "
            "order by proveedor_id, factura_concepto_id) from facturas_conceptos_equivalencias");
    };
    EXPECT_EQ(todas(), "7:1:MAGNA 87,7:2:FLETE,8:2:DE OTRO");

    // Concept 40 does not exist. The failure must undo both the valid row for concept 3 and the
    // removal of the earlier texts, so the table reads as before.
    std::string e = calls.error("TdmSConceptos.guardarEquivalencias", {textos({{3, "BIEN"}, {40, "SIN CONCEPTO"}}), 1, 7});
    EXPECT_EQ(e.rfind("Error en TdmSConceptos.guardarEquivalencias. ", 0), 0u) << e;
    EXPECT_EQ(todas(), "7:1:MAGNA 87,7:2:FLETE,8:2:DE OTRO");

    // Seven concepts give eight rows because concept 2 has a text from suppliers 7 and 8. Concepts
    // without a text stay in the list with a null supplier.
    Json lista = conceptos("cargarEquivalencias", {1});
    EXPECT_EQ(test::column(lista, "factura_concepto_id"), "1,2,2,3,4,5,6,7");
    auto t = test::table(lista);
    EXPECT_EQ(t->cell(0, "desc_Equivalencia").asString(), "MAGNA 87");
    EXPECT_TRUE(t->cell(3, "proveedor_id").isNull());

    // Saving an empty list is valid and clears the supplier's texts.
    calls.result("TdmSConceptos.guardarEquivalencias", {textos({}), 1, 7});
    EXPECT_EQ(todas(), "8:2:DE OTRO");
}

// The whole text first, then its words of more than 3 characters from the last to the first.
TEST_F(SConceptosTest, BuscaConceptoXDescripcionFindsTheConceptAFreeTextNames) {
    // AÑO is 3 characters but 4 bytes in UTF-8, so a length taken in bytes would wrongly try it as
    // a word. It finds nothing, because the whole text is not searched for inside a description
    // either.
    test::concepto(1, 8, "CUOTA AÑO", "O", 0);
    // In DIESEL 12 the word 12 is too short to try, so DIESEL is found. MAGNA BAJA names an
    // inactive concept, so the search falls back to its words and ends at MAGNA. ULTRA belongs to
    // company 2, and diesel fails on case. DIE% has 4 characters and its % acts as a wildcard.
    struct Caso {
        const char* texto;
        int id;
        const char* descripcion;
    } casos[] = {{"DIESEL 12", 4, "DIESEL"},     {"FLETE MAGNA", 2, "FLETE MAGNA"}, {"PEMEX  MAGNA", 1, "MAGNA"},
                 {"ULTRA", 0, ""},               {"diesel", 0, ""},                 {"MAGNA BAJA", 1, "MAGNA"},
                 {"DIE% X", 4, "DIESEL"},        {"", 0, ""},                       {"AÑO", 0, ""}};
    // The two nulls hold the places of the output parameters; the answer is the id and
    // description, or 0 and an empty text when nothing matches.
    for (const auto& c : casos)
        EXPECT_EQ(calls.result("TdmFacturasConceptos.BuscaConceptoXDescripcion", {1, c.texto, nullptr, nullptr}),
                  Json::array({c.id, c.descripcion}))
            << c.texto;
}

// Both providers edit one concept of one company; only dspConceptos finds a row by its key alone.
TEST_F(SConceptosTest, TheConceptProvidersFindTheirRowByKeyOrByEveryValue) {
    auto leido = test::table(calls.result("TdmSConceptos.AS_GetRecords",
                                          {"dspConceptos", {{"factura_concepto_id", 1}, {"empresa_id", 1}}})[0]);
    ASSERT_EQ(leido->rowCount(), 1u);
    EXPECT_EQ(leido->cell(0, "descripcion").asString(), "MAGNA");
    // The row as a client read it. The update below changes estatus to BA behind its back, so
    // these old values no longer match while the key still does.
    Json old = {{"factura_concepto_id", 1}, {"empresa_id", 1}, {"clave", 1}, {"descripcion", "MAGNA"},
                {"producto_id", magna}, {"tipo", "P"}, {"estatus", "AC"}, {"ieps", nullptr}};
    test::sql().exec("update facturas_conceptos set estatus = 'BA' where empresa_id = 1 and factura_concepto_id = 1");
    // Sends the same old values with a new description and returns the number of rows that failed
    // to apply.
    auto cambio = [&](const char* clase, const char* proveedor, const char* texto) {
        Json delta = {{"rows", Json::array({{{"op", "update"}, {"old", old}, {"new", {{"descripcion", texto}}}}})}};
        return calls.result(std::string(clase) + ".AS_ApplyUpdates", {proveedor, delta, -1})[0];
    };
    // Matching on every value finds no row, so one error is counted and nothing is written;
    // matching on the key writes the text despite the stale estatus.
    EXPECT_EQ(cambio("TdmFacturasConceptos", "dspFacturasConceptos", "POR VALORES"), 1);
    EXPECT_EQ(cambio("TdmSConceptos", "dspConceptos", "POR LLAVE"), 0);
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(empresa_id || ':' || descripcion, ',' order by empresa_id) "
                  "from facturas_conceptos where factura_concepto_id = 1"),
              "1:POR LLAVE,2:ULTRA");
}

TEST_F(SConceptosTest, PayablesConceptsOfOneOrEveryCompany) {
    // Only concept 1 is not capturable, so it is the one the Cap method must leave out.
    test::sql().exec(R"(insert into emb_conceptos (concepto_cxp_id, empresa_id, concepto, descripcion, naturaleza, es_capturable, estatus)
                        values (1, 1, 'FAC', 'FACTURA', 'C', false, 'AC'), (2, 1, 'DEP', 'DEPOSITO', 'A', true, 'AC'),
                               (3, 2, 'CHE', 'CHEQUE', 'A', true, 'AC'))");
    auto ids = [&](const char* method, int empresa) {
        return test::column(calls.result(std::string("TdmCxPConceptos.") + method, {empresa})[0], "concepto_cxp_id");
    };
    // Company 0 stands for every company; any other number limits the list to that one.
    EXPECT_EQ(ids("obtenerConceptosCxP", 0), "1,2,3");
    EXPECT_EQ(ids("obtenerConceptosCxP", 1), "1,2");
    EXPECT_EQ(ids("obtenerConceptosCapCxP", 0), "2,3");
    EXPECT_EQ(ids("obtenerConceptosCapCxP", 2), "3");
}

}  // namespace
}  // namespace zf
