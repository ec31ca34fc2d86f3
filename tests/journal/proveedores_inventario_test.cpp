/*
 * Checks the warehouse providers of the journal, for exits, returns and supplier credit notes,
 * against rows that each test inserts. Calls go mainly through the RPC port; filas reads a result
 * as a table and columna joins one of its columns into a single text, so order and count of rows
 * are compared at once. Two choices run through the tests: which date column places a movement in
 * the period, and whether a provider gives a row per line or sums per group. Branch 0 gives
 * nothing wherever it is tried.
 */
#include <sstream>

#include "links.h"
#include "fixtures.h"
#include "journal/proveedores.h"
#include "rpc/module.h"

namespace zf {
namespace {

const char* const Ini = "2026-03-01T00:00:00";
const char* const Fin = "2026-03-31T00:00:00";

using test::Almacen;

class InventarioTest : public ::testing::Test {
protected:
    void SetUp() override { calls.loginAs(1); test::linkWithBranches(1, {1}); }
    TablePtr filas(const std::string& proveedor, Json args) {
        return test::table(calls.result("TdmPolizas." + proveedor, std::move(args))[0]);
    }
    // One column of the rows, joined by commas; amounts as numbers.
    std::string columna(const std::string& proveedor, Json args, const std::string& col = "importe") {
        TablePtr t = filas(proveedor, std::move(args));
        std::string out;
        for (size_t i = 0; i < t->rowCount(); ++i) {
            // An amount is printed as a double with at most six significant digits and no padding
            // zeros: 11.6, not 11.6000. A fresh stream per row keeps the texts apart.
            std::ostringstream o;
            if (col == "importe") o << t->cell(i, col).asDouble();
            else o << t->cell(i, col).asString();
            out += (i ? "," : "") + o.str();
        }
        return out;
    }
    test::Calls calls;
    Almacen a;
};

TEST_F(InventarioTest, CancelledExitsCountOnBothDaysInTheLineFamiliesOnly) {
    // Cancelled on a later day: the exit counts with 11.6 on the 5th and with -11.6 on the 20th,
    // two rows that the provider does not net.
    int cancelada = a.salida(1, "2026-03-05", "CAN", "2026-03-20 11:00:00");
    a.linea(cancelada, 100, 10, 1.6);
    // Cancelled on the day of the movement, so its two halves would cancel out and no row is
    // expected at all. Its 1000 would stand out in the amounts checked below.
    int mismoDia = a.salida(1, "2026-03-06", "CAN", "2026-03-06 18:00:00");
    a.linea(mismoDia, 100, 1000, 160);
    const std::string Id = std::to_string(cancelada);

    TablePtr t = filas("TotalSalidasCConsumoArticulo", {1, 1, Ini, Fin, "fecha_movimiento"});
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_DOUBLE_EQ(t->cell(0, "importe").asDouble(), 11.6);
    EXPECT_DOUBLE_EQ(t->cell(1, "importe").asDouble(), -11.6);
    EXPECT_EQ(t->cell(0, "descripcion").asString(), "SALIDA " + Id);
    EXPECT_EQ(t->cell(1, "descripcion").asString(), "SALIDA " + Id);
    EXPECT_EQ(t->cell(0, "cuenta_contable_id").asString(), "6101-07");
    EXPECT_EQ(t->cell(0, "referencia").asString(), "HOJAS");
    EXPECT_EQ(columna("TotalSalidasCConsumoArticulo", {1, 1, "2026-03-05T00:00:00", "2026-03-05T00:00:00", "momento"}),
              "11.6")
        << "the 5th alone";
    // The SubTotal provider marks the cancelling row with CANC; the Total one, checked above,
    // gives both rows the same text.
    EXPECT_EQ(columna("SubTotalSalidasCConsumoArticulo", {1, 1, Ini, Fin, "fecha_movimiento"}, "descripcion"),
              "SURTIDO ALMACEN " + Id + ",CANC SURTIDO ALMACEN " + Id);
    EXPECT_EQ(columna("SubTotalSalidasxSublinea", {1, 1, Ini, Fin, "fecha_movimiento"}), "10,-10");
    EXPECT_EQ(columna("TotalSalidasxSublinea", {1, 1, Ini, Fin, "fecha_movimiento"}, "cuenta_contable_id"),
              "5101-01,5101-01");
    // These two leave a cancelled exit out altogether rather than adding a negative row.
    for (const char* p : {"SubTotalSalidasAlmacenXArticulo", "TotalSalidasAlmacenXArticulo"})
        EXPECT_EQ(filas(p, {1, 1, Ini, Fin, "fecha_movimiento"})->rowCount(), 0u) << p << ": status CAP only";
    EXPECT_EQ(filas("TotalSalidasCConsumoArticulo", {1, 1, "2026-03-06T00:00:00", "2026-03-06T00:00:00",
                                                     "fecha_movimiento"})
                  ->rowCount(),
              0u)
        << "cancelled on its own day: nowhere";
}

TEST_F(InventarioTest, TheDateColumnChoosesTheMonth) {
    // The movement is dated 28 February but its momento is 1 March, so each date column puts it in
    // a different month.
    int s = a.salida(1, "2026-02-28", "CAP", "", "2026-03-01 08:00:00");
    a.linea(s, 100, 40, 6.4);
    const char* Feb = "2026-02-01T00:00:00";
    const char* FinFeb = "2026-02-28T00:00:00";
    EXPECT_EQ(columna("SubTotalSalidasAlmacenXArticulo", {1, 1, Ini, Fin, "momento"}), "40");
    EXPECT_EQ(filas("SubTotalSalidasAlmacenXArticulo", {1, 1, Ini, Fin, "fecha_movimiento"})->rowCount(), 0u);
    EXPECT_EQ(columna("IVASalidasAlmacenXArticulo", {1, 1, Feb, FinFeb, "FECHA_MOVIMIENTO"}), "6.4");
    EXPECT_EQ(filas("TotalSalidasCConsumoArticulo", {1, 1, Ini, Fin, "momento"})->rowCount(), 1u);
    EXPECT_EQ(filas("TotalSalidasCConsumoArticulo", {1, 1, Ini, Fin, "fecha_movimiento"})->rowCount(), 0u);

    // Table x exists so that its loss would be seen: the argument is text that names an SQL
    // column, and the provider accepts just the two names in the message. Were the table dropped,
    // the count below would fail instead of giving 0.
    test::sql().exec("create table x (y integer)");
    EXPECT_EQ(calls.error("TdmPolizas.SubTotalSalidasAlmacenXArticulo", {1, 1, Ini, Fin, "fecha_movimiento; drop table x"}),
              "Error en TdmPolizas.SubTotalSalidasAlmacenXArticulo.\r\nLa columna de fecha indicada no es válida; se "
              "espera fecha_movimiento o momento.");
    EXPECT_EQ(calls.error("TdmPolizas.SubTotalDevolNotaCredXArticulo", {1, 1, Ini, Fin, "fecha_docto"})
                  .rfind("Error en TdmPolizas.SubTotalDevolNotaCredXArticulo.\r\n", 0),
              0u);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from x"), 0) << "table x stays";
    // Called directly on a module of its own to show when the check happens: after the throw the
    // database is still closed, so the column name is tested before a statement is sent.
    rpc::CallContext ctx(test::pool(), test::settings(), std::make_shared<rpc::Session>());
    rpc::ServerModule m(ctx);
    EXPECT_THROW(journal::filas(m, *journal::proveedor("TotalSalidasxSublinea"),
                                {Value(1), Value(1), Value(DateTime::parse(Ini)), Value(DateTime::parse(Fin)),
                                 Value("fecha_movimiento; drop table x")}),
                 Error);
    EXPECT_FALSE(m.db().isOpen()) << "no statement reached the database";
}

TEST_F(InventarioTest, ExitsAndReturnsByArticleAndEveryCreditNoteType) {
    // The first argument is the type: 1 and 4 are exits, worded SURTIDO ALMACEN and SALIDA X
    // COMPRA, 2 and 3 are returns by credit note, 5 is MERMA.
    int s1 = a.salida(1, "2026-03-02");
    // 10.004 tests the rounding to two decimals: the line alone gives 10, and with the 20 of the
    // second exit the article gives 30.
    a.linea(s1, 100, 10.004, 1.6);
    a.linea(s1, 101, 5, 0.8);
    int s2 = a.salida(4, "2026-03-03");
    a.linea(s2, 100, 20, 3.2);
    a.linea(s2, 101, -5, -0.8);  // ESCOBA sums 0 at centre 7
    int devolucion = a.salida(2, "2026-03-04");
    a.linea(devolucion, 100, 7, 1.12);
    int otraDevolucion = a.salida(3, "2026-03-05");
    a.linea(otraDevolucion, 101, 3, 0.48);
    int otraSucursal = a.salida(1, "2026-03-05", "CAP", "", "", 2);
    a.linea(otraSucursal, 100, 99, 0, 2);

    // Summed per article, ESCOBA has 5 and -5, and this provider drops a sum of 0.
    TablePtr t = filas("SubTotalSalidasAlmacenXArticulo", {1, 1, Ini, Fin, "fecha_movimiento"});
    ASSERT_EQ(t->rowCount(), 1u) << "the zero group dropped, credit-note exits left out";
    EXPECT_DOUBLE_EQ(t->cell(0, "importe").asDouble(), 30);
    EXPECT_EQ(t->cell(0, "cuenta_contable_id").asString(), "1151-01");
    EXPECT_EQ(t->cell(0, "descripcion").asString(), "HOJAS");
    EXPECT_EQ(t->cell(0, "referencia").asString(), "PAPELERIA");
    EXPECT_EQ(t->cell(0, "centro_costos").asInt(), 71);
    EXPECT_EQ(t->cell(0, "area").asInt(), 73);
    EXPECT_EQ(columna("SubTotalDevolucionesAlmacenXArticulo", {1, 1, Ini, Fin}), "7,3") << "both types";
    EXPECT_EQ(columna("TotalDevolucionesAlmacenXArticulo", {1, 1, Ini, Fin}), "8.12,3.48");
    EXPECT_EQ(columna("IVADevolucionesAlmacenXArticulo", {1, 1, Ini, Fin}, "descripcion"), "HOJAS,ESCOBA");
    // No grouping here, so the 5 and -5 of ESCOBA stay as two rows.
    EXPECT_EQ(columna("SubTotalSalidasCConsumoArticulo", {1, 1, Ini, Fin, "fecha_movimiento"}),
              "10,5,20,-5")
        << "one row per line, the zero sum kept";
    EXPECT_EQ(columna("SubTotalSalidasCConsumoArticulo", {1, 1, Ini, Fin, "fecha_movimiento"}, "descripcion"),
              "SURTIDO ALMACEN " + std::to_string(s1) + ",SURTIDO ALMACEN " + std::to_string(s1) +
                  ",SALIDA X COMPRA " + std::to_string(s2) + ",SALIDA X COMPRA " + std::to_string(s2));
    // Grouped by sub-line account a sum of 0 is kept, unlike by article, and the missing sub-line
    // forms a group of its own.
    EXPECT_EQ(columna("SubTotalSalidasxSublinea", {1, 1, Ini, Fin, "fecha_movimiento"}), "30,0")
        << "ESCOBA has no sub-line: a null account";
    for (const char* p : {"SubTotalSalidasAlmacenXArticulo", "SubTotalSalidasCConsumoArticulo", "TotalSalidasxSublinea"})
        EXPECT_EQ(filas(p, {1, 0, Ini, Fin, "fecha_movimiento"})->rowCount(), 0u) << p << ": branch 0";
    EXPECT_EQ(filas("SubTotalDevolucionesAlmacenXArticulo", {1, 0, Ini, Fin})->rowCount(), 0u);

    int merma = a.salida(5, "2026-03-09");
    a.linea(merma, 100, 1, 0);
    EXPECT_EQ(columna("SubTotalSalidasCConsumoArticulo", {1, 1, "2026-03-09T00:00:00", Fin, "fecha_movimiento"},
                      "descripcion"),
              "MERMA S-" + std::to_string(merma));
}

TEST_F(InventarioTest, ReturnsFromConsumptionCentres) {
    // The centre decides what an entry is: 0 marks a purchase, 7 a return from that centre. The
    // new id comes back so that lines can be attached to it.
    auto entrada = [](int centro, const std::string& estatus, const std::string& fecha) {
        return test::sql().value<int32_t>(R"(
            insert into inventarios.inv_entradas_almacen (empresa_id, sucursal_id, fecha_movimiento, estatus,
                                                          centro_consumo_id)
            values (1, 1, $1::date, $2, $3) returning entrada_almacen_id)",
                                          fecha, estatus, centro);
    };
    auto linea = [](int entrada, int articulo, double subtotal) {
        test::sql().exec(R"(
            insert into inventarios.inv_entradas_almacen_detalle (entrada_almacen_id, articulo_id, empresa_id,
                                                                  sucursal_id, subtotal, renglon)
            values ($1, $2, 1, 1, $3, 1))",
                         entrada, articulo, subtotal);
    };
    int e = entrada(7, "CAP", "2026-03-10");
    // 12.345 has to come out as 12.35. The three entries after it each miss one condition: centre,
    // status or month.
    linea(e, 100, 12.345);
    linea(entrada(0, "CAP", "2026-03-10"), 100, 50);    // a purchase, not a return
    linea(entrada(7, "CAN", "2026-03-10"), 100, 60);    // cancelled
    linea(entrada(7, "CAP", "2026-04-10"), 100, 70);    // another month
    TablePtr t = filas("SubTotalDevolCConsumoArticulo", {1, 1, Ini, Fin});
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_DOUBLE_EQ(t->cell(0, "importe").asDouble(), 12.35);
    EXPECT_EQ(t->cell(0, "descripcion").asString(), "ENTRADA X DEV CC " + std::to_string(e));
    EXPECT_EQ(t->cell(0, "cuenta_contable_id").asString(), "6101-07");
    EXPECT_EQ(t->cell(0, "departamento").asInt(), 72);
    EXPECT_EQ(t->cell(0, "referencia").asString(), "HOJAS");
    EXPECT_EQ(columna("SubTotalDevolCCxSublinea", {1, 1, Ini, Fin}, "cuenta_contable_id"), "5101-01");
    EXPECT_EQ(filas("SubTotalDevolCConsumoArticulo", {1, 0, Ini, Fin})->rowCount(), 0u);
}

TEST_F(InventarioTest, SupplierCreditNotes) {
    // Two lines of HOJAS, 100 and 20, become one row of 120 for the note; ESCOBA forms the second
    // row.
    int n1 = a.nota("2026-03-03", "2026-03-03 10:00:00");
    a.lineaNota(n1, 1, 100, 100, 16);
    a.lineaNota(n1, 2, 100, 20, 3.2);
    a.lineaNota(n1, 3, 101, 15, 2.4);
    // Dated 27 February with a momento of 2 March: it is missing from March by fecha_movimiento
    // and present by momento. Its amounts are negative, -40 and -6.4, for a total of -46.4.
    int n2 = a.nota("2026-02-27", "2026-03-02 10:00:00");
    a.lineaNota(n2, 1, 100, -40, -6.4);
    int n3 = a.nota("2026-03-04", "2026-03-04 10:00:00", "CAN");
    a.lineaNota(n3, 1, 100, 500, 80);

    TablePtr t = filas("SubTotalDevolNotaCredXArticulo", {1, 1, Ini, Fin, "fecha_movimiento"});
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_DOUBLE_EQ(t->cell(0, "importe").asDouble(), 120);
    EXPECT_EQ(t->cell(0, "cuenta_contable_id").asString(), "1151-01");
    EXPECT_EQ(t->cell(0, "descripcion").asString(), "NOTA DE CREDITO " + std::to_string(n1) + " HOJAS");
    EXPECT_EQ(t->cell(0, "referencia").asString(), "NC-" + std::to_string(n1));
    EXPECT_TRUE(t->cell(1, "cuenta_contable_id").isNull()) << "an article without sub-line";
    // The numbers are written out, so the test relies on the first two notes getting ids 1 and 2.
    EXPECT_EQ(columna("SubTotalDevolNotaCredXArticulo", {1, 1, Ini, Fin, "momento"}, "referencia"),
              "NC-1,NC-1,NC-2");
    EXPECT_EQ(filas("SubTotalDevolNotaCredXArticulo", {1, 0, Ini, Fin, "momento"})->rowCount(), 0u);

    // The period starts in February to take in both notes that count, and these providers take no
    // date column.
    auto valor = [&](const char* p, int sucursal) {
        return calls.result(std::string("TdmPolizas.") + p, {1, sucursal, "2026-02-01T00:00:00", Fin}).at(0).get<double>();
    };
    EXPECT_DOUBLE_EQ(valor("IVATotalDevolNotaCred", 1), 16 + 3.2 + 2.4 - 6.4);
    EXPECT_DOUBLE_EQ(valor("TotalDevolNotaCred", 1), 135 + 21.6 - 46.4);
    EXPECT_DOUBLE_EQ(valor("TotalDevolNotaCred", 0), 0);
    // February alone still finds the second note, so the totals go by fecha_movimiento: by momento
    // it would belong to March.
    EXPECT_DOUBLE_EQ(calls.result("TdmPolizas.TotalDevolNotaCred", {1, 1, "2026-02-01T00:00:00", "2026-02-28T00:00:00"})
                         .at(0)
                         .get<double>(),
                     -46.4)
        << "a negative total unchanged";

    // Renamed columns make the statements fail. They keep their new names to the end of the test,
    // so these checks have to come last.
    test::sql().exec("alter table inventarios.inv_notas_credito_detalle rename column total to total_x");
    EXPECT_EQ(calls.error("TdmPolizas.TotalDevolNotaCred", {1, 1, Ini, Fin}).rfind("Error en TdmPolizas.TotalDevolNotaCred\r\n", 0),
              0u);
    test::sql().exec("alter table inventarios.inv_notas_credito_detalle rename column iva to iva_x");
    EXPECT_EQ(calls.error("TdmPolizas.IVATotalDevolNotaCred", {1, 1, Ini, Fin})
                  .rfind("Error en TdmPolizas.IVATotalDevolNotaCred\r\n", 0),
              0u);
}

}  // namespace
}  // namespace zf
