/*
 * Checks the quoting of a requisition's articles against the database: the supplier proposals, the
 * saving of a quotation over the lines of an article, and the listing of quotations. The fixture
 * stores one article and one requisition, the tests add suppliers or ordered lines, call the
 * server methods through a session and then read the tables or the returned datasets. Quantities
 * move between purchase units and consumption units, and the expected figures depend on the
 * equivalence stored in the fixture.
 */
#include "fixtures.h"

namespace zf {
namespace {

// Gives the column order of the rows passed to afecta. The values there are matched by position,
// so a column added or moved here changes the rows of the tests too.
const std::vector<std::string> kFila = {"umcompra_id", "cantidad_compra", "ultimo_preciocompra", "precio_compra",
                                        "porc_iva", "subtotal_estimado", "iva_estimado", "total_estimado", "proveedor_oc",
                                        "ordenado", "codigo_articulo", "cantidad_umconsumo", "id_umconsumo"};

// Article 1 is bought in unit 8, worth 5 consumption units. The requisition, in status AU2, starts
// with an open line of 20 for it and a line of article 2, which the quotations of article 1 have
// to leave alone.
class CotizacionesTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(2, "SUPERUSER");
        test::sql().exec("insert into inventarios.inv_articulos (articulo_id, empresa_id, codigo_articulo, iva) values (1, 1, 'A1', 16)");
        test::sql().exec(R"(insert into inventarios.inv_articulos_unidades_compra (articulo_id, unidad_compra_id, equivalencia_unidad_consumo)
                            values (1, 8, 5))");
        test::sql().exec(R"(insert into clientes (cliente_id, empresa_id, razon_social) values (901, 1, 'UNO'), (902, 1, 'DOS'), (903, 1, 'TRES'))");
        req = test::sql().value<int>(R"(insert into inventarios.inv_requisiciones (empresa_id, sucursal_id, tipo, estatus)
                                        values (1, 10, 'C', 'AU2') returning requisicion_id)");
        test::sql().exec(R"(insert into inventarios.inv_requisiciones_det (requisicion_id, articulo_id, cantidad, subtotal_estimado)
                            values ($1, 1, 20, 1), ($1, 2, 1, 7))", req);
    }
    // The article and the unit are fixed at 1 and 8, the pair that has an equivalence in SetUp. A
    // null compra is a supplier with a price but no purchase date.
    void proveedor(int id, int prioridad, const char* precio, const char* compra, const char* cotizado, const char* fecha) {
        test::sql().exec(R"(insert into inventarios.inv_articulos_proveedores
                                (articulo_id, empresa_id, proveedor_id, unidad_medida_id, precio, fecha_preciocompra,
                                 ult_precio_cotizado, fecha_cotizacion, prioridad)
                            values (1, 1, $1, 8, $2::numeric, $3::timestamp, $4::numeric, $5::timestamp, $6))",
                         id, precio, compra, cotizado, fecha, prioridad);
    }
    // pendientes is the quantity still to be quoted, in consumption units; "0" leaves none. The
    // raw reply is returned, so a test can look at either its result or its error.
    Json afecta(const std::vector<std::vector<Json>>& filas, const char* pendientes) {
        return calls.reply("TdmRequisiciones.afecta_cotizacionarticulo", {req, 1, test::datasetJson(kFila, filas), pendientes});
    }
    // Writes the lines of article 1 as supplier:quantity:status:quoted in key order. The cast to
    // float8 drops trailing zeros, so a quantity of 10 reads "10" whatever the scale of the
    // column.
    std::string lineas() {
        return test::sql().value<std::string>(R"(
            select string_agg(coalesce(proveedor_oc, 0) || ':' || cantidad::float8 || ':' || estatus || ':' || cotizado,
                              ' ' order by requisicion_det_id)
              from inventarios.inv_requisiciones_det where articulo_id = 1)");
    }
    test::Sucursales sucursales;
    test::Calls calls;
    int req = 0;
};

TEST_F(CotizacionesTest, ProposalsComeBySupplierPriorityAtTheirEffectivePrice) {
    // The suppliers are stored out of priority order, so the order expected below can't come from
    // the insertion.
    proveedor(902, 2, "20", "2026-11-01", "18", "2026-11-01");
    proveedor(901, 1, "10", "2026-11-01", "9", "2026-10-01");
    proveedor(903, 3, "30", nullptr, "27", "2026-10-01");
    auto t = test::table(calls.result("TdmRequisiciones.base_cotizacionarticulo", {req, 1, 7, "20"})[0]);
    ASSERT_EQ(t->rowCount(), 3u);
    std::string got;
    for (size_t i = 0; i < 3; ++i)
        got += t->cell(i, "proveedor_oc").asString() + "@" + t->cell(i, "precio_compra").asCurrency().toString() + "x" +
               t->cell(i, "cantidad_compra").asCurrency().toString() + " ";
    // The later of purchase and quotation gives the price: 901 was bought after its quotation, so
    // 10 and not 9. For 902 both dates are equal and the quoted 18 wins; 903 has no purchase date
    // and takes the quoted 27.
    EXPECT_EQ(got, "901@10x0 902@18x0 903@27x0 ");
    EXPECT_EQ(t->cell(0, "codigo_articulo").asString(), "A1");
    // The line of 20 has not been ordered, so it doesn't count as asked for.
    EXPECT_EQ(calls.result("TdmRequisiciones.pedidasxarticulo", {req, 1})[0], 0);
}

TEST_F(CotizacionesTest, AQuotationReplacesTheArticlesOpenLines) {
    proveedor(901, 1, "10", "2026-11-01", "9", "2026-10-01");
    ASSERT_TRUE(afecta({{8, "10", "1", "10", "16", "100", "16", "116", 901, false, "A1", "20", 7},
                        {8, "5", "1", "12", "16", "60", "9.6", "69.6", 902, false, "A1", "20", 7},
                        {8, "0", "1", "12", "16", "0", "0", "0", 903, false, "A1", "20", 7}},
                       "0")
                    .contains("result"));
    // The open line of 20 is gone, and the row of 903 with quantity 0 has left no line.
    EXPECT_EQ(lineas(), "901:10:CAP:true 902:5:CAP:true");
    // The header adds the totals of the lines, 116 + 69.6 = 185.60. The line of article 2, stored
    // with just a subtotal, adds nothing.
    EXPECT_EQ(test::sql().value<std::string>("select total_estimado::text from inventarios.inv_requisiciones"), "185.60");

    ASSERT_TRUE(afecta({{8, "10", "1", "10", "16", "100", "16", "116", 901, false, "A1", "20", 7}}, "12").contains("result"));
    // The 12 pending consumption units become 12 / 5 = 2.4 purchase units on an extra line, not
    // quoted, for the supplier of priority 1. At its price of 10 the subtotal is 24.
    EXPECT_EQ(lineas(), "901:10:CAP:true 901:2.4:CAP:false");
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_requisiciones_det where subtotal_estimado = 24 and "
                          "observaciones = 'REGISTRO GENERADO COMO PENDIENTE DE COTIZACION'"), 1);

    // Without a supplier of priority 1 there is nobody to give the pending line to, so the whole
    // call is refused and the lines of the previous quotation stay.
    test::sql().exec("update inventarios.inv_articulos_proveedores set prioridad = 2");
    EXPECT_EQ(afecta({{8, "1", "1", "10", "16", "10", "1.6", "11.6", 901, false, "A1", "20", 7}}, "1").value("error", ""),
              "Error en TdmRequisiciones.afecta_cotizacionarticulo. El artículo no tiene un proveedor de prioridad 1 con "
              "unidad de compra y equivalencia para la cantidad pendiente de cotizar.");
    EXPECT_EQ(lineas(), "901:10:CAP:true 901:2.4:CAP:false");
}

TEST_F(CotizacionesTest, AnOrderedLineKeepsItsKeyAndLink) {
    int ordenada = test::sql().value<int>(R"(
        insert into inventarios.inv_requisiciones_det (requisicion_id, articulo_id, cantidad, unidad_medida_id, estatus,
                                                       ordenado, cotizado, proveedor_oc)
        values ($1, 1, 2, 8, 'ORD', true, true, 901) returning requisicion_det_id)", req);
    // The link to the purchase order holds the key of the line. Deleting and inserting the line
    // again would leave the link pointing at nothing.
    test::sql().exec("insert into inventarios.inv_requisiciones_ordenes_compra (requisicion_id, requisicion_det_id, orden_compra_id) "
                     "values ($1, $2, 77)", req, ordenada);
    // Ordered quantities are given in consumption units: 2 purchase units of 5 each make 10.
    EXPECT_EQ(calls.result("TdmRequisiciones.pedidasxarticulo", {req, 1})[0], 10);
    ASSERT_TRUE(afecta({{8, "2", "1", "10", "16", "20", "3.2", "23.2", 901, true, "A1", "20", 7},
                        {8, "3", "1", "10", "16", "30", "4.8", "34.8", 902, false, "A1", "20", 7}},
                       "0")
                    .contains("result"));
    // The ordered line comes first because its key is older than that of the line just inserted
    // for 902; the open line of 20 was replaced.
    EXPECT_EQ(lineas(), "901:2:ORD:true 902:3:CAP:true");
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_requisiciones_det where requisicion_det_id = " +
                          std::to_string(ordenada)), 1);
    auto t = test::table(calls.result("TdmRequisiciones.base_cotizacionarticulo", {req, 1, 7, "20"})[0]);
    EXPECT_EQ(test::column(calls.result("TdmRequisiciones.base_cotizacionarticulo", {req, 1, 7, "20"})[0], "ordenado"), "True");
    EXPECT_EQ(t->cell(0, "calcantidadequiv").asCurrency(), Currency::parse("10"));
    // The ordered line of 901 is left out of the article's quotation.
    EXPECT_EQ(test::column(calls.result("TdmRequisiciones.cotizacionxarticulo", {req, 1})[0], "proveedor_oc"), "902");
}

TEST_F(CotizacionesTest, QuotationsListByDateWarehouseAndSupplier) {
    test::sql().exec(R"(insert into inventarios.inv_cotizaciones (empresa_id, sucursal_id, almacen_id, socio_negocio_id, fecha, total)
                        values (1, 10, 5, 901, '2026-12-01 10:00', 10), (1, 10, 6, 902, '2026-12-02', 20),
                               (1, 12, 5, 901, '2026-12-01', 30))");
    // Zero for the warehouse or the supplier means no filter on it.
    auto totales = [&](int almacen, int socio) {
        return test::column(calls.result("TdmCotizaciones.obtenerCotizaciones",
                                         {1, 0, almacen, socio, 2, "ZF", "2026-12-01T00:00:00", "2026-12-02T00:00:00"})[0],
                            "total");
    };
    // The row at midnight of the 1st and the one at midnight of the 2nd are both returned, so both
    // ends of the range count. Branches 10 and 12 appear together because the branch is passed as
    // 0.
    EXPECT_EQ(totales(0, 0), "30.00,20.00,10.00");
    EXPECT_EQ(totales(5, 0), "30.00,10.00");
    EXPECT_EQ(totales(0, 902), "20.00");
}

}  // namespace
}  // namespace zf
