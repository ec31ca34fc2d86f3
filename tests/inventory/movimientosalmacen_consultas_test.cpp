// The read side of warehouse entries: the lists, the aggregates a credit note is built from, and the
// checks a client runs before acting.
#include "links.h"
#include "movimientos.h"

namespace zf::test {
namespace {

// Adds to the warehouse fixture the helpers that turn a reply's dataset into comparable text or
// numbers, and one that plants an entry without going through the server.
class ConsultasEntradasTest : public MovimientosTest {
protected:
    // The lines of one call's dataset as "col1|col2|..." per row, rows joined by ";".
    static std::string filas(const Json& ds, const std::vector<const char*>& cols) {
        // Rows keep the order of the reply, so a comparison also checks the sorting. Two rows of
        // two columns read "A1|1;A2|1", and a null prints as "null" to tell it from an empty
        // string.
        TablePtr t = table(ds);
        std::string r;
        for (size_t i = 0; i < t->rowCount(); ++i) {
            if (i) r += ";";
            for (size_t c = 0; c < cols.size(); ++c) {
                Value v = t->cell(i, cols[c]);
                r += (c ? "|" : "") + (v.isNull() ? std::string("null") : v.asString());
            }
        }
        return r;
    }
    static double numero(const Json& ds, size_t fila, const char* col) {
        // Goes through the text form, so a decimal such as "19.00000000" compares as the number
        // 19. Text that does not start with a number makes std::stod throw.
        return std::stod(table(ds)->cell(fila, col).asString());
    }
    // A header-only entry of branch `sucursal`, as other branches' entries are seen by the lists.
    static int entradaSucursal(int sucursal, int tipo) {
        // Inserted directly, so it has no lines, moves no stock and posts no ledger. Its date is
        // the day of kFecha, which puts it within the range the lists are asked for.
        return sql().value<int>(R"(insert into inventarios.inv_entradas_almacen
                                       (empresa_id, sucursal_id, almacen_id, fecha_movimiento, estatus, tipo_movto_id,
                                        cliente_id, numero_docto)
                                   values (1, $1, 5, '2026-12-01', 'CAP', $2, 900, 'F-9') returning entrada_almacen_id)",
                                sucursal, tipo);
    }
};

TEST_F(ConsultasEntradasTest, TheEntryListShowsTheUsersBranchesAndHowFarEachPurchaseWasIssued) {
    sucursal(11, 1, 2);
    sucursal(12, 1, 3);
    usuario(50, "PEDRO");
    // Branch 12 is granted under another application, so a list asked for "ZF" must leave it out
    // for this user.
    sql().exec(R"(insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id)
                  values (50, 1, 10, 'ZF'), (50, 1, 11, 'ZF'), (50, 1, 12, 'OV'))");
    // A second type flagged as purchase entry is listed like the first.
    int otraCompra = sql().value<int>(R"(insert into inventarios.inv_tipos_movtos_almacen
                                             (empresa_id, clave, descripcion, tipo, entradacompra)
                                         values (1, 'EC2', 'COMPRA DOS', 'E', true) returning tipo_movto_id)");
    int total = entra(compra, {lineaEntrada(1, 2, 10)});
    int parcial = entra(compra, {lineaEntrada(1, 2, 10)});
    // This entry has a purchase type and no substatus, which the list must show as not issued.
    int nada = entradaSucursal(11, otraCompra);
    // Of a type that is not a purchase and in the branch PEDRO lacks under "ZF", so it tests both
    // the branch filter and the blank issue state.
    int ajena = entradaSucursal(12, devolucion);
    // The substatus is written by hand, as no exit is made here: SUR must read as TOTAL and PAR as
    // PARCIAL.
    sql().exec("update inventarios.inv_entradas_almacen set subestatus = 'SUR' where entrada_almacen_id = $1", total);
    sql().exec("update inventarios.inv_entradas_almacen set subestatus = 'PAR' where entrada_almacen_id = $1", parcial);
    // The session and the user argument are separate because the server compares them. The
    // condition is filter text that starts with AND and can name a computed column such as
    // surtido.
    auto lista = [&](Calls& c, int usuario, const std::string& condicion = "") {
        return c.result("TdmMovimientosAlmacen.obtenerEntradasAlmacen",
                        {1, 0, usuario, 0, 0, 0, "2026-12-01T00:00:00", "2026-12-01T00:00:00", "ZF", condicion})[0];
    };
    // In creation order, which is also the order the list must come in.
    const std::string ids = std::to_string(total) + "," + std::to_string(parcial) + "," + std::to_string(nada);
    Calls pedro;
    pedro.loginAs(50, "PEDRO");
    test::linkCompanies(50, {1});
    EXPECT_EQ(column(lista(pedro, 50), "entrada_almacen_id"), ids);
    Json todas = lista(calls, 2);
    EXPECT_EQ(column(todas, "entrada_almacen_id"), ids + "," + std::to_string(ajena));
    // The text ends in a comma because the fourth entry, not being a purchase, has an empty issue
    // state.
    EXPECT_EQ(column(todas, "surtido"), "TOTAL,PARCIAL,NO SURTIDO,");
    EXPECT_EQ(column(todas, "composite_name"), "PROVEEDOR,PROVEEDOR,PROVEEDOR,PROVEEDOR");
    EXPECT_EQ(column(lista(calls, 2, "AND surtido = 'PARCIAL'"), "entrada_almacen_id"), std::to_string(parcial));
    // PEDRO's session asks as user 2, and the call is refused instead of answering with the
    // superuser's wider list.
    EXPECT_EQ(pedro.error("TdmMovimientosAlmacen.obtenerEntradasAlmacen",
                          {1, 0, 2, 0, 0, 0, "2026-12-01T00:00:00", "2026-12-01T00:00:00", "ZF", ""}),
              "Error en TdmMovimientosAlmacen.obtenerEntradasAlmacen. El usuario indicado no es el usuario de la sesión.");

    // The result has a row per entry line, so the two entries planted without lines do not appear.
    Json det = calls.result("TdmMovimientosAlmacen.obtenerEntradasAlmacenDet",
                            {1, 10, 2, "2026-12-01T00:00:00", "2026-12-01T00:00:00", "ZF"})[0];
    EXPECT_EQ(column(det, "entrada_almacen_id"), std::to_string(total) + "," + std::to_string(parcial));
    // Both datasets of the reply must hold just the entry asked for, although others share its day
    // and branch.
    Json uno = calls.result("TdmMovimientosAlmacen.obtenerEntrada", {1, 0, 2, 0, 0, parcial, "ZF", "", nullptr});
    EXPECT_EQ(column(uno[1], "entrada_almacen_id"), std::to_string(parcial));
    EXPECT_EQ(column(uno[0], "entrada_almacen_id"), std::to_string(parcial));
}

TEST_F(ConsultasEntradasTest, EntriesForACreditNoteAreTheLiveSupplierPurchasesOfTheBranchWithTheirLines) {
    // Two lines, so the reply should have one header row and two line rows.
    int a = entra(compra, {lineaEntrada(1, 2, 10), lineaEntrada(2, 1, 5)});
    int cancelada = entra(compra, {lineaEntrada(1, 1, 10)});
    sql().exec("update inventarios.inv_entradas_almacen set estatus = 'CAN' where entrada_almacen_id = $1", cancelada);
    // Same supplier, branch and day as the first entry, so its type alone must keep it out.
    entra(devolucion, {lineaEntrada(1, 1, 10)});
    Json r = calls.result("TdmMovimientosAlmacen.obtenerEntradasParaNCred",
                          {1, 10, 900, "", "2026-12-01T00:00:00", "2026-12-01T00:00:00", nullptr});
    // The second dataset holds the headers, each starting unselected with "N"; the first holds
    // their lines.
    EXPECT_EQ(filas(r[1], {"seleccionado", "entrada_almacen_id"}), "N|" + std::to_string(a));
    EXPECT_EQ(column(r[0], "articulo_id"), "1,2");
    EXPECT_EQ(column(r[0], "entrada_almacen_id"), std::to_string(a) + "," + std::to_string(a));
}

TEST_F(ConsultasEntradasTest, AMonthsPurchasesSpreadTheDiscountOverTheUnitsStillInStock) {
    // Article 1 comes in two lines that must merge: 1 at 10 plus 9 at 20 is 190 for 10 units, a
    // cost of 19.
    int a = entra(compra, {lineaEntrada(1, 1, 10), lineaEntrada(1, 9, 20), lineaEntrada(2, 20, 5)});
    int b = entra(compra, {lineaEntrada(3, 5, 7)});
    // Takes out all 5 units of article 3, so it is still listed as a purchase but can take no
    // discount.
    salida(consumo, {lineaSalida(3, 5)});
    entra(compra, {lineaEntrada(2, 50, 1)});
    // Entries are always stamped with kFecha, so the last one is moved to November afterwards.
    // Being the only id above b, it is the only one changed, and its 50 units of article 2 must
    // not count in December.
    sql().exec("update inventarios.inv_entradas_almacen set fecha_movimiento = '2026-11-30' where entrada_almacen_id > $1", b);
    Json r = calls.result("TdmMovimientosAlmacen.ObtenerArticulosCompras", {1, 5, 2026, 12, 900, 100.0, ""});
    EXPECT_EQ(r[0], std::to_string(a) + "," + std::to_string(b));
    Json ds = r[1];
    // procesar is 0 for article 3, which has no stock left.
    EXPECT_EQ(filas(ds, {"codigo_articulo", "procesar"}), "A1|1;A2|1;A3|0");
    EXPECT_DOUBLE_EQ(numero(ds, 0, "cant"), 10);
    EXPECT_DOUBLE_EQ(numero(ds, 0, "costo_unitario"), 19);
    EXPECT_DOUBLE_EQ(numero(ds, 0, "subtotal"), 190);
    // The discount of 100 is shared by 30 units, 10 of article 1 and 20 of article 2. Article 2
    // has 70 in stock, but only the month's 20 count.
    EXPECT_NEAR(numero(ds, 0, "descto_uni"), 100.0 / 30, 1e-8);
    EXPECT_NEAR(numero(ds, 1, "descto_uni"), 100.0 / 30, 1e-8);
    EXPECT_DOUBLE_EQ(numero(ds, 2, "descto_uni"), 0);
    // Without a discount, article 3 keeps its 5 units at 7.
    EXPECT_DOUBLE_EQ(numero(ds, 2, "nuevo_subtotal"), 35);
    // The shares, about 33.33, 66.67 and 0, must add up to the whole discount.
    EXPECT_NEAR(numero(ds, 0, "descto_total") + numero(ds, 1, "descto_total") + numero(ds, 2, "descto_total"), 100, 1e-9);
    EXPECT_NEAR(numero(ds, 0, "nuevo_precio"), 19 - 100.0 / 30, 1e-8);
    // Nothing in stock: no unit takes a discount.
    Json vacio = calls.result("TdmMovimientosAlmacen.ObtenerArticulosCompras", {1, 5, 2026, 10, 900, 100.0, ""});
    // October has no entries, so the id list is empty and the dataset has no rows.
    EXPECT_EQ(vacio[0], "");
    EXPECT_EQ(table(vacio[1])->rowCount(), 0u);
}

TEST_F(ConsultasEntradasTest, GroupedEntriesAddUpAndTheirCostsComeFromTheAmounts) {
    // With an equivalence of 2, the 1 and 9 purchase units of these entries are 2 and 18
    // consumption units.
    int a = entra(compra, {lineaEntrada(1, 1, 10, 2)});
    int b = entra(compra, {lineaEntrada(1, 9, 20, 2)});
    // Entry lines are sent without a subtotal, so it is filled in here as 10 and 180, the amounts
    // the grouped costs are worked out from.
    sql().exec("update inventarios.inv_entradas_almacen_detalle set subtotal = cantidad * costo_unitario");
    Json ds = calls.result("TdmMovimientosAlmacen.agrupaEntradas", {std::to_string(a) + ", " + std::to_string(b)})[0];
    EXPECT_EQ(filas(ds, {"articulo_id", "cantidad", "cantidad_ent"}), "1|10.00000000|20.00000000");
    // 190 over 10 units is 19, where a plain average of the two costs would give 15. Over the 20
    // consumption units it is 9.5.
    EXPECT_DOUBLE_EQ(numero(ds, 0, "costo_unitario"), 19);
    EXPECT_DOUBLE_EQ(numero(ds, 0, "costou_ent"), 9.5);
    // An item that is not an integer rejects the whole list, and the message names that item.
    EXPECT_EQ(calls.error("TdmMovimientosAlmacen.agrupaEntradas", {"1,x"}),
              "Error en TdmMovimientosAlmacen.agrupaEntradas. 'x' no es un valor entero válido");

    // The last argument ties the exit to entry a, and that link is what the next query looks up.
    int s = salida(surtido, {lineaSalida(1, 2)}, a)["result"][0];
    Json salidas = calls.result("TdmMovimientosAlmacen.obtenerSalidasAsociadasaEntradas", {std::to_string(a)})[0];
    EXPECT_EQ(filas(salidas, {"salida_almacen_id", "entrada_almacen_id", "descripcion"}),
              std::to_string(s) + "|" + std::to_string(a) + "|ARTICULO 1");
}

TEST_F(ConsultasEntradasTest, TheChecksBeforeActingOnAnEntry) {
    // The three entries share supplier 900 and document "F-1", which encabezado() always sends.
    int a = entra(compra, {lineaEntrada(1, 1, 10)});
    int b = entra(compra, {lineaEntrada(1, 1, 10)});
    int cancelada = entra(compra, {lineaEntrada(1, 1, 10)});
    sql().exec("update inventarios.inv_entradas_almacen set estatus = 'CAN' where entrada_almacen_id = $1", cancelada);
    // The duplicates come back joined by ", " with true, and the cancelled entry is not among
    // them. An unused number gives an empty text and false.
    Json d = calls.result("TdmMovimientosAlmacen.existedocto", {1, "F-1", 900, ""});
    EXPECT_EQ(d, Json::array({std::to_string(a) + ", " + std::to_string(b), true}));
    EXPECT_EQ(calls.result("TdmMovimientosAlmacen.existedocto", {1, "F-2", 900, ""}), Json::array({"", false}));

    // The list is $1 although it fills the last column.
    auto nota = [](const char* lista, const char* tipo, const char* estatus) {
        sql().exec(R"(insert into inventarios.inv_notas_credito (nota_credito_id, empresa_id, sucursal_id, almacen_id, tipo,
                                                                 estatus, lista_entradas)
                      values (nextval('inventarios.inv_notas_credito_id_seq'), 1, 10, 5, $2, $3, $1))",
                   lista, tipo, estatus);
    };
    auto tiene = [&](int entrada) { return calls.result("TdmMovimientosAlmacen.tieneNotasCredito", {1, 5, entrada})[0]; };
    // None of these three notes may count for entry 12: the first contains "12" only inside longer
    // numbers, the second is of another type and the third is cancelled.
    nota("112,120", "PRO", "CAP");
    nota("12", "DEV", "CAP");
    nota("12", "PRO", "CAN");
    EXPECT_EQ(tiene(12), false);
    // Now 12 and 5 are whole items of a live list. Entry 1 still has no note, though its digit
    // appears in "12".
    nota("5,12", "PRO", "CAP");
    EXPECT_EQ(tiene(12), true);
    EXPECT_EQ(tiene(5), true);
    EXPECT_EQ(tiene(1), false);

    // An id with no entry behind it answers false, not an error.
    EXPECT_EQ(calls.result("TdmMovimientosAlmacen.tieneRequisicion", {999})[0], false);
}

TEST_F(ConsultasEntradasTest, UnderFifoAnEntryHasExitsOnlyOnceAnExitTookFromItsLayer) {
    // Set before the entry, so that the entry and the exit both run under FIFO.
    peps();
    int e = entra(compra, {lineaEntrada(1, 4, 6)});
    // Asks again on each call, so the same question can be compared before and after the exit.
    auto surtidas = [&] { return calls.result("TdmMovimientosAlmacen.ExistenSalidasSurtidas", {1, 10, 5, e, "x"}); };
    EXPECT_EQ(surtidas(), Json::array({"", false}));
    // The exit names no entry, so the answer can change only through the layer it consumed. One
    // unit of the 4 is enough. The assert stops the test here if the exit fails, as the last check
    // would then mean nothing.
    ASSERT_TRUE(salida(consumo, {lineaSalida(1, 1)}).contains("result"));
    EXPECT_EQ(surtidas(), Json::array({"", true}));
}

}  // namespace
}  // namespace zf::test
