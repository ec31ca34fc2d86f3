// The warehouse reports over the ledger, stock rows and documents that the entries and exits post.
#include "movimientos.h"

namespace zf::test {
namespace {

// Builds on the inherited movement fixture and adds a key for supplier 900, a consumption centre
// and warehouse 5, so that the reports have known text to show.
class ReportesAlmacenTest : public MovimientosTest {
protected:
    void SetUp() override {
        MovimientosTest::SetUp();
        // The base set-up has to run first: an update that finds no client 900 raises no error,
        // and the key 77 expected from the movements report would then be missing.
        sql().exec("update clientes set clave = 77 where cliente_id = 900");
        sql().exec(R"(insert into inventarios.inv_centros_consumo (centro_consumo_id, empresa_id, sucursal_id, almacen_id,
                                                                   clave, descripcion, estatus)
                      values (40, 1, 10, 5, 'CC40', 'CENTRO CUARENTA', 'AC'))");
        sql().exec("insert into inventarios.inv_almacenes (almacen_id, empresa_id, sucursal_id, clave, descripcion) "
                   "values (5, 1, 10, 'A5', 'ALMACEN CINCO')");
    }
    // Moves ledger rows to another day by folio and type together, so an exit that shares its
    // number with an entry stays put. Stock rows and documents are not touched.
    static void fechaKardex(int folio, const char* tipo, const char* fecha) {
        sql().exec("update inventarios.inv_kardex set fecha_movimiento = $3::date where folio = $1 and tipo = $2", folio,
                   tipo, fecha);
    }
};

// Article 1 enters with 10 and loses 3 later; article 2 enters later with 5. Up to 5 December the
// report sees 10 of article 1 alone, and on 10 December it gives 5 of article 2 and 10 - 3 = 7 of
// article 1.
TEST_F(ReportesAlmacenTest, StockAtADateIsEachArticlesLastRowUpToThatDate) {
    entra(compra, {lineaEntrada(1, 10, 4)});
    int tarde = entra(compra, {lineaEntrada(2, 5, 3)});
    int s = salida(consumo, {lineaSalida(1, 3)})["result"][0];
    fechaKardex(tarde, "E", "2026-12-10");
    fechaKardex(s, "S", "2026-12-10");
    auto existencias = [&](const char* fecha) {
        return calls.result("TdmReportesAlmacen.CargaRptExistenciasAlmacen", {10, 5, 0, 0, 0, fecha})[0];
    };
    Json antes = existencias("2026-12-05T00:00:00");
    EXPECT_EQ(column(antes, "codigo_articulo"), "A1") << "an article first moved later is left out";
    EXPECT_EQ(column(antes, "existencia"), "10.00000000");
    // The moved rows lie on 10 December and the report is asked for midnight of that day, so the
    // bound is inclusive.
    Json despues = existencias("2026-12-10T00:00:00");
    // Without classification keys the rows follow the moment of their last movement.
    EXPECT_EQ(column(despues, "codigo_articulo"), "A2,A1");
    EXPECT_EQ(column(despues, "existencia"), "5.00000000,7.00000000");
    // One second before 1 December there is no movement yet, and the result is an empty table, not
    // an error.
    EXPECT_EQ(table(existencias("2026-11-30T23:59:59"))->rowCount(), 0u);
}

TEST_F(ReportesAlmacenTest, TheLedgerOfAnArticleIncludesItsEndDay) {
    int e = entra(compra, {lineaEntrada(1, 10, 4)});
    int s = salida(consumo, {lineaSalida(1, 3)})["result"][0];
    fechaKardex(s, "S", "2026-12-03");
    auto kardex = [&](const char* fin) {
        return calls.result("TdmReportesAlmacen.ObtenerKardex", {10, 5, 1, "2026-12-01T10:00:00", fin})[0];
    };
    // The exit is dated midnight of 3 December. An end at that same instant keeps it, and an end
    // one second earlier leaves just the entry.
    EXPECT_EQ(column(kardex("2026-12-03T00:00:00"), "folio"), std::to_string(e) + "," + std::to_string(s));
    EXPECT_EQ(column(kardex("2026-12-02T23:59:59"), "folio"), std::to_string(e));
    EXPECT_EQ(column(kardex("2026-12-03T00:00:00"), "articulo"), "ARTICULO 1,ARTICULO 1");
}

TEST_F(ReportesAlmacenTest, MovementsNameTheSupplierOfAnEntryAndTheCentreOfAnExit) {
    int e = entra(compra, {lineaEntrada(1, 10, 4)});
    int s = salida(consumo, {lineaSalida(1, 3)})["result"][0];
    Json m = calls.result("TdmReportesAlmacen.articulosMovtos",
                          {1, 10, 5, 0, 0, 0, 0, "2026-12-01T00:00:00", "2026-12-01T00:00:00"})[0];
    EXPECT_EQ(column(m, "folio"), std::to_string(e) + "," + std::to_string(s));
    // One column draws on two sources: the key of client 900 for the entry, the key of centre 40
    // for the exit.
    EXPECT_EQ(column(m, "clave"), "77,CC40");
    EXPECT_EQ(column(m, "nombre"), "PROVEEDOR,CENTRO CUARENTA");
    EXPECT_EQ(column(m, "referencia"), "F-1,REF");
    EXPECT_EQ(column(m, "cantidad"), "10.00000000,3.00000000");
    // The seventh argument changes from 0 to 2 while article 1 alone has moved, and the table
    // comes back empty.
    EXPECT_EQ(table(calls.result("TdmReportesAlmacen.articulosMovtos",
                                 {1, 10, 5, 0, 0, 0, 2, "2026-12-01T00:00:00", "2026-12-01T00:00:00"})[0])
                  ->rowCount(),
              0u);

    Json x = calls.result("TdmReportesAlmacen.articulosxalmacen", {1, 10, 5})[0];
    EXPECT_EQ(column(x, "descripcion_almacen"), "ALMACEN CINCO");
    EXPECT_EQ(column(x, "existencia"), "7.00000000");
    EXPECT_EQ(column(x, "articulo_id_1") + "|" + column(x, "codigo_articulo"), "1|A1") << "the article's own columns follow";
    Json precios = calls.result("TdmReportesAlmacen.CargaRptUltimosPreciosCompra", {1, 0, 0, 0, 0, 900})[0];
    EXPECT_EQ(column(precios, "codigo_articulo") + "|" + column(precios, "composite_name"), "A1|PROVEEDOR");
}

TEST_F(ReportesAlmacenTest, ThePurchaseAnalysisOrdersBySupplierOrArticleAndMayAddCreditNoteExits) {
    sql().exec("insert into clientes (cliente_id, empresa_id, razon_social, apellido_paterno, acreedor) "
               "values (901, 1, 'ACME', 'UNO', 'S')");
    int otraCompra = sql().value<int>(R"(insert into inventarios.inv_tipos_movtos_almacen
                                             (empresa_id, clave, descripcion, tipo, entradacompra)
                                         values (1, 'EC2', 'COMPRA DOS', 'E', true) returning tipo_movto_id)");
    int e1 = entra(compra, {lineaEntrada(2, 1, 10)});
    int e2 = entra(compra, {lineaEntrada(1, 1, 10)});
    int e3 = entra(otraCompra, {lineaEntrada(1, 2, 5)});
    // The supplier is changed on the posted document alone, and the report names ACME UNO for it,
    // so the name comes through the entry document.
    sql().exec("update inventarios.inv_entradas_almacen set cliente_id = 901, numero_docto = 'F-2' "
               "where entrada_almacen_id = $1", e2);
    int nc = tipo("tiponotacredito");
    int s = salida(nc, {lineaSalida(1, 1)})["result"][0];
    auto analitico = [&](int opcion, bool notas, const std::string& condicion = "") {
        return calls.result("TdmReportesAlmacen.ObtenerAnaliticoCompras",
                            {1, 0, 0, 2, 0, 0, 0, 0, opcion, "2026-12-01T00:00:00", "2026-12-01T00:00:00", "ZF",
                             condicion, notas})[0];
    };
    auto ids = [](std::vector<int> v) {
        std::string r;
        for (int i : v) r += (r.empty() ? "" : ",") + std::to_string(i);
        return r;
    };
    Json porSocio = analitico(2, false);
    // ACME UNO (e2) sorts before PROVEEDOR, and within PROVEEDOR article 1 (e3) comes before
    // article 2 (e1).
    EXPECT_EQ(column(porSocio, "folio"), ids({e2, e3, e1}));
    EXPECT_EQ(column(porSocio, "socio"), "ACME UNO,PROVEEDOR,PROVEEDOR");
    // Option 0 puts the article first: both entries of article 1, then e1 with article 2.
    EXPECT_EQ(column(analitico(0, false), "folio"), ids({e3, e2, e1}));
    Json conNotas = analitico(2, true);
    // Three purchase entries plus the credit note exit make four rows.
    EXPECT_EQ(table(conNotas)->rowCount(), 4u);
    EXPECT_NE(column(conNotas, "folio").find(std::to_string(s)), std::string::npos);
    // The condition also applies to the added exits: with notes switched on, the one entry of type
    // EC2 is left.
    EXPECT_EQ(column(analitico(0, true, "AND tipo_docto = 'EC2'"), "folio"), std::to_string(e3));
}

}  // namespace
}  // namespace zf::test
