/*
 * Checks product listings by branch and date, the two ways of identifying a product from a
 * supplier's text, the products a user may see, and the in-process product lookup. SetUp creates a
 * unit and two products, MAGNA and DIESEL, in company 1, and each test adds the prices, quotas,
 * concepts or equivalences it needs, with near misses beside the row that should win. Calls go
 * through test::Calls, except for one test that creates the module directly and one that uses a
 * real server. Dates matter throughout, because prices and quotas hold for periods.
 */
#include "links.h"
#include "catalogs/sproductos.h"

#include "estacion.h"

namespace zf {
namespace {

class SProductosTest : public ::testing::Test {
protected:
    // MAGNA is created before DIESEL, and the tests below expect it in row 0 of the listing.
    void SetUp() override {
        calls.loginAs(1);
        test::linkWithBranches(1, {1});
        litros = test::unidad(1, 1, "LITROS");
        magna = test::producto(1, 1, "MAGNA", litros);
        diesel = test::producto(1, 2, "DIESEL", litros);
    }
    Json productos(const char* fecha, int sucursal = 10) {
        return calls.result("TdmSProductos.obtenerProductos", {1, sucursal, fecha})[0];
    }
    // Asks for supplier 7 of company 1. The six trailing nulls hold the places of the out values,
    // which come back as one array: product, concept, concept description, concept type, quota and
    // text.
    Json identifica(const std::string& texto, const char* fecha = "2026-05-10T12:00:00") {
        return calls.result("TdmSProductos.IdentificaProductoXDescripcion",
                            {1, 7, texto, fecha, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    }

    test::Calls calls;
    int litros = 0, magna = 0, diesel = 0;
};

// The work date travels with its time of day: the period's last day still counts until midnight.
TEST_F(SProductosTest, obtenerProductosTakesThePriceQuotaAndStationIdInForceAtTheBranch) {
    // Just the first price applies on May 10 at branch 10. The others each miss by one thing: the
    // branch, the period, or the "CA" type.
    test::precio(1, 10, magna, "2026-05-01", "2026-05-10", "23.5");
    test::precio(1, 11, magna, "2026-05-01", "2026-05-10", "99");
    test::precio(1, 10, magna, "2026-05-11", "2099-12-31", "24");
    test::precio(1, 10, magna, "2026-04-01", "2026-05-31", "50", "CA");
    // The listing must take the ZFVEN quota of 0.36 and ignore ZFEMB, although its period also
    // covers the date.
    test::ieps(1, magna, "ZFVEN", "2026-01-01", "2026-05-10", "0.36");
    test::ieps(1, magna, "ZFEMB", "2026-01-01", "2026-12-31", "9.9");
    // Of the three equivalences, one is for another branch and one is filed under DESPACHADORES
    // instead of PRODUCTOS, so M-10 is the answer.
    test::equivalenciaSO(1, 10, magna, "PRODUCTOS", "M-10");
    test::equivalenciaSO(1, 11, magna, "PRODUCTOS", "M-11");
    test::equivalenciaSO(1, 10, magna, "DESPACHADORES", "X");

    // At 23:30 on May 10 the period ending "2026-05-10" must still count. Comparing the full date
    // and time with that end date at midnight would lose both the price and the quota.
    auto t = test::table(productos("2026-05-10T23:30:00"));
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "producto_id").asInt(), magna);
    EXPECT_EQ(t->cell(0, "precio_vigente").asString(), "23.5000000");
    EXPECT_EQ(t->cell(0, "ieps").asString(), "0.3600000");
    EXPECT_EQ(t->cell(0, "sistema_operacion_id").asString(), "M-10");
    EXPECT_EQ(t->cell(0, "unidad_medida").asString(), "LITROS");
    EXPECT_EQ(t->cell(0, "claveunidadmedida").asString(), "LTR");
    EXPECT_EQ(t->cell(0, "claveprodserv").asString(), "15101514");
    // A product without price, quota or equivalence is listed with those empty.
    EXPECT_TRUE(t->cell(1, "precio_vigente").isNull());
    EXPECT_TRUE(t->cell(1, "ieps").isNull());
    EXPECT_TRUE(t->cell(1, "sistema_operacion_id").isNull());

    // Half an hour later, at midnight of May 11, the next price takes over. The quota ended with
    // May 10 and has no successor, so it turns null.
    auto siguiente = test::table(productos("2026-05-11T00:00:00"));
    EXPECT_EQ(siguiente->cell(0, "precio_vigente").asString(), "24.0000000");
    EXPECT_TRUE(siguiente->cell(0, "ieps").isNull());
    // April 30 lies before both ordinary price periods. The "CA" price covers that day and still
    // must not be used.
    EXPECT_TRUE(test::table(productos("2026-04-30T08:00:00"))->cell(0, "precio_vigente").isNull());
}

TEST_F(SProductosTest, obtenerProductosListsAProductTwiceUnderTwoOverlappingPeriods) {
    // On May 15 both periods are in force, and each matching price gives a row of its own. DIESEL
    // has no price and appears once.
    test::precio(1, 10, magna, "2026-05-01", "2026-05-31", "23");
    test::precio(1, 10, magna, "2026-05-10", "2026-05-20", "24");
    EXPECT_EQ(test::column(productos("2026-05-15T10:00:00"), "producto_id"),
              std::to_string(magna) + "," + std::to_string(magna) + "," + std::to_string(diesel));
}

TEST_F(SProductosTest, ObtenerProductoXDescripcionGivesTheConceptAndProductOfTheSuppliersText) {
    const std::string largo = "GASOLINA MAGNA PEMEX ÑÚ1";  // 25 characters, accents included
    test::concepto(1, 5, largo + "X", "P", magna);
    test::concepto(1, 3, "MAGNA", "P", magna);
    test::concepto(1, 8, "FLETE MAGNA", "F", magna);
    test::equivalencia(1, 7, 5, "MAGNA 87");
    test::equivalencia(1, 7, 3, "MAGNA 87");
    test::equivalencia(1, 7, 8, "FLETE");
    test::equivalencia(1, 8, 5, "OTRO PROVEEDOR");
    test::ieps(1, magna, "ZFVEN", "2026-01-01", "2026-12-31", "0.36");
    // Concept 5 was created with an extra "X" at the end. Its description is replaced here, so the
    // later check expects the text without it.
    test::sql().exec("update facturas_conceptos set descripcion = $1 where factura_concepto_id = 5", largo);

    // The lookup answers exactly one row whether or not the text is known, so this helper also
    // serves the cases without a match.
    auto fila = [&](const std::string& texto, int proveedor = 7) {
        auto t = test::table(calls.result("TdmSProductos.ObtenerProductoXDescripcion",
                                          {1, proveedor, texto, "2026-05-10T12:00:00"})[0]);
        EXPECT_EQ(t->rowCount(), 1u) << texto;
        return t;
    };
    // Two concepts mapped to one text: the smaller id.
    auto t = fila("MAGNA 87");
    EXPECT_TRUE(t->cell(0, "RecId").isNull());
    EXPECT_EQ(t->cell(0, "productoID").asInt(), magna);
    EXPECT_EQ(t->cell(0, "conceptoID").asInt(), 3);
    EXPECT_EQ(t->cell(0, "conceptoTipo").asString(), "P");
    EXPECT_EQ(t->cell(0, "cuotaIEPS").asString(), "0.3600000");
    EXPECT_EQ(t->cell(0, "productoDesc").asString(), "MAGNA");

    // With concept 3 unmapped, the same text falls to concept 5, the next smallest id.
    test::sql().exec("delete from facturas_conceptos_equivalencias where factura_concepto_id = 3");
    EXPECT_EQ(fila("MAGNA 87")->cell(0, "conceptoDesc").asString(), largo);

    auto flete = fila("FLETE");
    EXPECT_EQ(flete->cell(0, "conceptoID").asInt(), 8);
    // The concept has type "F", so the quota is zero although its product, MAGNA, has 0.36 in
    // force on that date.
    EXPECT_EQ(flete->cell(0, "cuotaIEPS").asString(), "0.0000000");

    // The text must match exactly: a trailing space or another case finds nothing. FLETE is mapped
    // for supplier 7 only, so it is asked for supplier 8. Each miss gives zeros and empty texts,
    // not nulls.
    for (const std::string& nada : {std::string("MAGNA 87 "), std::string("magna 87"), std::string("FLETE")}) {
        auto z = fila(nada, nada == "FLETE" ? 8 : 7);
        EXPECT_EQ(z->cell(0, "productoID").asInt(), 0) << nada;
        EXPECT_EQ(z->cell(0, "conceptoID").asInt(), 0) << nada;
        EXPECT_EQ(z->cell(0, "productoDesc").asString(), "") << nada;
        EXPECT_EQ(z->cell(0, "conceptoDesc").asString(), "") << nada;
        EXPECT_EQ(z->cell(0, "conceptoTipo").asString(), "") << nada;
        EXPECT_EQ(z->cell(0, "cuotaIEPS").asString(), "0.0000000") << nada;
    }
}

// Fetched on its own, the identification's provider answers its columns and no rows.
TEST_F(SProductosTest, dspProductoOnItsOwnHasTheResultColumnsAndNoRows) {
    auto t = test::table(calls.result("TdmSProductos.AS_GetRecords", {"dspProducto", Json::object()})[0]);
    EXPECT_EQ(t->rowCount(), 0u);
    EXPECT_EQ(test::columnNames(t), (std::vector<std::string>{"RecId", "productoID", "productoDesc", "conceptoID", "conceptoDesc",
                                              "conceptoTipo", "cuotaIEPS"}));
    // This data set is an answer and not a table, so an insert sent to its provider must be
    // refused.
    Json delta = {{"rows", Json::array({{{"op", "insert"}, {"new", {{"productoID", 1}}}}})}};
    EXPECT_NE(calls.error("TdmSProductos.AS_ApplyUpdates", {"dspProducto", delta, 0}).find("no admite"),
              std::string::npos);
}

TEST_F(SProductosTest, IdentificaProductoXDescripcionTakesOnlyConceptsWithASalesQuota) {
    // Both concepts answer to the same text. Concept 2 has the smaller id, but its product DIESEL
    // gets just a ZFEMB quota below, which does not qualify it.
    test::concepto(1, 2, "MAGNA SIN IEPS", "P", diesel);
    test::concepto(1, 4, "FLETE MAGNA", "F", magna);
    test::equivalencia(1, 7, 2, "MAGNA");
    test::equivalencia(1, 7, 4, "MAGNA");
    test::ieps(1, magna, "ZFVEN", "2026-01-01", "2026-05-10", "0.36");
    test::ieps(1, diesel, "ZFEMB", "2026-01-01", "2026-12-31", "0.29");

    // Concept 2 has no sales quota: concept 4 is taken, its quota whatever its type.
    EXPECT_EQ(identifica("MAGNA"), Json::parse(R"([)" + std::to_string(magna) +
                                               R"(, 4, "FLETE MAGNA", "F", 0.36, "MAGNA"])"));
    // The sales quota of MAGNA ends on May 10. A day later no concept qualifies, and the answer
    // equals that of an unknown text.
    EXPECT_EQ(identifica("MAGNA", "2026-05-11T00:00:00"), Json::parse(R"([0, 0, "", "", 0, ""])"));
    EXPECT_EQ(identifica("NADA"), Json::parse(R"([0, 0, "", "", 0, ""])"));
}

TEST_F(SProductosTest, obtenerProductosEmpresasUsuarioShowsTheCompaniesOfTheSessionsUser) {
    test::usuario(1, "ANA");
    test::usuario(2, "SUPERUSER");
    test::producto(2, 1, "PREMIUM", 0);
    test::producto(3, 1, "OTRA", 0);
    // User 1 gets company 2 under "ZF" and company 3 under "OV". Asking for "ZF" must therefore
    // show PREMIUM and not OTRA.
    test::sql().exec("insert into usuarios_sucursales values (1, 2, 20, 'ZF'), (1, 3, 30, 'OV')");
    auto ana = calls.result("TdmSProductos.obtenerProductosEmpresasUsuario", {1, "ZF"})[0];
    EXPECT_EQ(test::column(ana, "descripcion"), "PREMIUM");
    EXPECT_EQ(test::column(ana, "preciocap"), "0.0000000");
    EXPECT_EQ(test::column(ana, "seleccion"), "0");

    // The session still belongs to user 1, so asking for user 2's companies is refused.
    std::string e = calls.error("TdmSProductos.obtenerProductosEmpresasUsuario", {2, "ZF"});
    EXPECT_EQ(e, "Error en TdmSProductos.obtenerProductosEmpresasUsuario El usuario indicado no es el usuario de la sesión.");

    calls.loginAs(2, "SUPERUSER");
    auto todos = calls.result("TdmSProductos.obtenerProductosEmpresasUsuario", {2, "ZF"})[0];
    // SUPERUSER sees the products of all three companies: MAGNA, DIESEL, PREMIUM and OTRA. No row
    // of usuarios_sucursales names this user.
    EXPECT_EQ(test::table(todos)->rowCount(), 4u);
}

TEST_F(SProductosTest, obtenerInfoProductoInProcessGivesTheProductAndItsUnitOrEmptyTexts) {
    // The module is created on a hand-made context with a new session, bypassing the call by name
    // and the login done in SetUp.
    rpc::CallContext ctx(test::pool(), test::settings(), std::make_shared<rpc::Session>());
    auto m = rpc::ServerModule(ctx).create<catalogs::TdmSProductos>();
    auto info = m->obtenerInfoProducto(1, magna);
    EXPECT_EQ(info.producto_descripcion, "MAGNA");
    EXPECT_EQ(info.unidad_medida, "LITROS");
    // This test adds no quota through test::ieps, so the value does not depend on a quota period
    // as the listing's does.
    EXPECT_EQ(info.ieps, "0.4392");
    // The product belongs to company 1. Under company 2 the answer is a record of empty texts, not
    // an error.
    auto nada = m->obtenerInfoProducto(2, magna);
    EXPECT_EQ(nada.producto_descripcion, "");
    EXPECT_EQ(nada.unidad_medida, "");
    EXPECT_EQ(nada.ieps, "");
    // Not callable remotely: the wire does not carry records.
    EXPECT_NE(calls.error("TdmSProductos.obtenerInfoProducto", {1, magna}), "");
}

// Over the real server: the identification's row reaches a client on the wire whole.
TEST_F(SProductosTest, TheIdentificationTravelsOverTheTransport) {
    test::concepto(1, 3, "GASOLINA PEMEX MAGNA 87 OCT", "P", magna);
    test::equivalencia(1, 7, 3, "MAGNA");
    test::LoggedServer srv;
    Json r = srv.call("TdmSProductos.ObtenerProductoXDescripcion", {1, 7, "MAGNA", "2026-05-10T12:00:00"});
    EXPECT_EQ(r["closeSession"], true) << r.dump();
    auto t = test::table(r["result"][0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "conceptoDesc").asString(), "GASOLINA PEMEX MAGNA 87 OCT");
}

}  // namespace
}  // namespace zf
