// A provider's delta that empties a figure its table gives no meaning without (a settlement's sale, a
// payment's amount, an invoice's total, an entry's subtotal, a receivable's quantity and price) is refused
// with nothing written, over the real port, from an ordinary user of company A linked to A and its branch;
// the same figures at zero, and a settlement's difference below zero, are written.
#include "links.h"
#include "testing.h"

namespace zf {
namespace {

// Sends one-row deltas to a test server through a logged-in client and compares both the reply and
// the stored rows with what is expected. The fixture writes its starting documents straight into
// the database and then logs in, and small builders turn those documents into update and insert
// deltas. Both tests first run a table of refused rows, checking after each that the database is
// as before, and only then send the accepted rows, whose effect the last checks read. That order
// matters, because the accepted rows change the very figures and counts the refusals are measured
// against.
constexpr int kA = 1, kB = 2;

std::string texto(const std::string& q) { return test::sql().value<std::string>(q); }

class ProviderNullFiguresTest : public ::testing::Test {
protected:
    // Rows go in parent first, company, branch and then documents, and each generated id is kept
    // because the deltas must name it. The user gets its links to the company and the branch
    // before it logs in, and a failed assertion here keeps the test body from running.
    void SetUp() override {
        test::spreadIds();
        for (int e : {kA, kB}) test::sql().exec("insert into empresas (empresa_id, razon_social) values ($1, 'E')", e);
        sucA = test::sql().value<int>("insert into sucursales (empresa_id, nombre) values ($1, 'Centro') "
                                      "returning sucursal_id", kA);
        liq = test::sql().value<int>(R"(
            insert into liquidaciones (empresa_id, sucursal_id, fecha, venta, pagos, diferencia, estatus)
            values ($1, $2, '2026-03-02', 100, 100, 0, 'CAP') returning liquidacion_id)", kA, sucA);
        test::sql().exec(R"(
            insert into liquidaciones_pagos (liquidacion_id, renglon, empresa_id, sucursal_id, fecha, importe, estatus)
            values ($1, 1, $2, $3, '2026-03-02', 100, 'CAP'))", liq, kA, sucA);
        factura = test::sql().value<int>(R"(
            insert into facturas_clientes (empresa_id, sucursal_id, serie, folio, fecha, subtotal, importe)
            values ($1, $2, 'FA', 11, '2026-03-02', 100, 116) returning factura_cliente_id)", kA, sucA);
        entrada = test::sql().value<int>(R"(
            insert into inventarios.inv_entradas_almacen (empresa_id, sucursal_id, fecha_movimiento, subtotal, iva, total)
            values ($1, $2, '2026-03-02', 100, 16, 116) returning entrada_almacen_id)", kA, sucA);
        documento = test::sql().value<int>(R"(
            insert into documentos_cxc (empresa_id, sucursal_id, fecha, tipo, importe, saldo, cantidad, precio_unitario)
            values ($1, $2, '2026-03-02', 'C', 100, 100, 2, 50) returning documento_cxc_id)", kA, sucA);
        int usuario = test::addLoginUser("ORDINARIO", "clave1");
        test::linkCompany(usuario, kA);
        test::linkBranch(usuario, kA, sucA);
        // The last element of the result tells whether the login was accepted. Without a valid
        // login the refusals further down could come from the session and not from the figures.
        Json r = user.call("TdmSAutenticacion.validarUsuario", {"ORDINARIO", "clave1", 0, "", "", ""});
        ASSERT_EQ(r["result"].back(), true) << r.dump();
    }
    // The delta of one row; the row's error, empty when it was written.
    std::string aplica(const std::string& clase, const std::string& proveedor, const Json& renglon) {
        // The delta goes as a list of one row, which is why the expected messages speak of renglón
        // 1, and the final 0 is the maximum of errors.
        Json r = user.call(clase + ".AS_ApplyUpdates", {proveedor, {{"rows", {renglon}}}, 0});
        // A reply without a result is returned whole, so it can't pass for the empty text of a
        // written row, and the failed comparison prints it.
        if (!r.contains("result")) return r.dump();
        // The first element of the result is the number of refused rows and the second lists their
        // errors. If an error entry has no text of its own, the whole reply stands in for it.
        return r["result"][0] == 0 ? "" : r["result"][1][0].value("error", r.dump());
    }
    // The figures the cases touch, as stored.
    std::string cifras() {
        // All the figures are joined into one text so that a single comparison covers every table.
        // In SQL, joining a null with || makes the whole text null, hence the coalesce to the word
        // 'null'. The subqueries without an aggregate need their table to hold exactly one row;
        // payments are aggregated in line order, since a case adds a second one.
        return texto("select (select venta || '/' || diferencia from liquidaciones) || ' ' || "
                     "(select string_agg(coalesce(importe::text, 'null'), ',' order by renglon) from liquidaciones_pagos)"
                     " || ' ' || (select coalesce(importe::text, 'null') from facturas_clientes) || ' ' || "
                     "(select coalesce(subtotal::text, 'null') || '/' || coalesce(total::text, 'null') "
                     "from inventarios.inv_entradas_almacen) || ' ' || "
                     "(select coalesce(cantidad::text, 'null') || '/' || coalesce(precio_unitario::text, 'null') "
                     "from documentos_cxc)");
    }
    // The settlement as SetUp stored it, used as the old side of an update. Its figures are
    // strings, as are most of those the cases send.
    Json cabecera() const {
        return {{"liquidacion_id", liq}, {"empresa_id", kA}, {"sucursal_id", sucA}, {"fecha", "2026-03-02"},
                {"estatus", "CAP"}, {"venta", "100"}};
    }
    Json pagoViejo() const {
        return {{"liquidacion_id", liq}, {"renglon", 1}, {"empresa_id", kA}, {"sucursal_id", sucA}, {"importe", "100"}};
    }
    Json pagoNuevo(Json importe) const {
        return {{"op", "insert"},
                {"new", {{"liquidacion_id", liq}, {"renglon", 2}, {"empresa_id", kA}, {"sucursal_id", sucA},
                         {"fecha", "2026-03-02"}, {"estatus", "CAP"}, {"importe", importe}}}};
    }
    // The new side names just the columns that change; a figure absent from it is not the same as
    // one sent as null, which is what the refused cases rely on.
    Json cambio(Json viejo, Json nuevo) const { return {{"op", "update"}, {"old", viejo}, {"new", nuevo}}; }

    // Members are built in declaration order, so the server must stay above the client that takes
    // its port. They are destroyed in reverse, the client first.
    test::TestServer server;
    test::Client user{server.port()};
    int sucA = 0, liq = 0, factura = 0, entrada = 0, documento = 0;
};

TEST_F(ProviderNullFiguresTest, AnEmptiedFigureIsRefusedAndNothingWritten) {
    const std::string obligatorio = " es obligatorio.";
    struct Caso {
        const char* clase;
        const char* proveedor;
        Json renglon;
        std::string texto;
    };
    // The old rows are built inside the test because the ids they carry are known only after SetUp
    // has run.
    const Json factOld = {{"factura_cliente_id", factura}, {"empresa_id", kA}, {"importe", "116"}};
    const Json entOld = {{"entrada_almacen_id", entrada}, {"empresa_id", kA}, {"sucursal_id", sucA}};
    const Json docOld = {{"documento_cxc_id", documento}, {"empresa_id", kA}, {"sucursal_id", sucA}};
    // Null and a text of blanks must give the same message, while a negative figure gets one that
    // quotes the value. The case with details changes nothing in the settlement and empties the
    // amount of a nested payment: the error is still reported under dspLiquidacion, renglón 1, the
    // provider and row of the master.
    const std::vector<Caso> casos = {
        {"TdmLiqDespachador", "dspLiquidacion", cambio(cabecera(), {{"venta", nullptr}}), "El campo venta" + obligatorio},
        {"TdmLiqDespachador", "dspLiquidacion", cambio(cabecera(), {{"venta", "  "}}), "El campo venta" + obligatorio},
        {"TdmLiqDespachador", "dspLiquidacion", cambio(cabecera(), {{"venta", "-5"}}),
         "El campo venta no puede ser negativo: -5."},
        {"TdmLiqDespachador", "dspLiquidacion", cambio(cabecera(), {{"diferencia", nullptr}}),
         "El campo diferencia" + obligatorio},
        {"TdmLiqDespachador", "dspLiquidacion",
         {{"op", "update"},
          {"old", cabecera()},
          {"new", Json::object()},
          {"details", {{"qryLiquidacionesPagos", {cambio(pagoViejo(), {{"importe", nullptr}})}}}}},
         "El campo importe" + obligatorio},
        {"TdmLiqDespachador", "dspLiquidacionesPagos", cambio(pagoViejo(), {{"importe", nullptr}}),
         "El campo importe" + obligatorio},
        {"TdmLiqDespachador", "dspLiquidacionesPagos", pagoNuevo(nullptr), "El campo importe" + obligatorio},
        {"TdmSFacturasCxC", "dspFacturasClientes", cambio(factOld, {{"importe", nullptr}}),
         "El campo importe" + obligatorio},
        {"TdmMovimientosAlmacen", "dspEntradasAlmacenEdit", cambio(entOld, {{"subtotal", nullptr}}),
         "El campo subtotal" + obligatorio},
        {"TdmMovimientosAlmacen", "dspEntradasAlmacenEdit", cambio(entOld, {{"total", nullptr}}),
         "El campo total" + obligatorio},
        {"TdmSMovimientosCredito", "dspMovimientosCredito", cambio(docOld, {{"cantidad", "-5"}}),
         "El campo cantidad no puede ser negativo: -5."},
        {"TdmSMovimientosCredito", "dspMovimientosCredito", cambio(docOld, {{"precio_unitario", nullptr}}),
         "El campo precio_unitario" + obligatorio},
    };
    // The snapshot is also compared with a literal, so the later comparisons can't pass on an
    // empty or partial text. The number of decimals is that of each column, for example seven for
    // the sale and two for the invoice amount.
    const std::string antes = cifras();
    EXPECT_EQ(antes, "100.0000000/0.0000000 100.0000000 116.00 100.0000/116.0000 2.0000000/50.0000000");
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto);
        // The whole message must match, not just its end: the first case gives "Error en el
        // proveedor dspLiquidacion, renglón 1. El campo venta es obligatorio."
        EXPECT_EQ(aplica(c.clase, c.proveedor, c.renglon),
                  "Error en el proveedor " + std::string(c.proveedor) + ", renglón 1. " + c.texto);
        EXPECT_EQ(cifras(), antes);
    }
    // Beside them, the same figures at zero and a difference below zero are written.
    EXPECT_EQ(aplica("TdmLiqDespachador", "dspLiquidacion", cambio(cabecera(), {{"venta", 0}, {"diferencia", "-12.5"}})),
              "");
    EXPECT_EQ(aplica("TdmLiqDespachador", "dspLiquidacionesPagos", cambio(pagoViejo(), {{"importe", "0"}})), "");
    EXPECT_EQ(aplica("TdmLiqDespachador", "dspLiquidacionesPagos", pagoNuevo("25.5")), "");
    EXPECT_EQ(aplica("TdmSFacturasCxC", "dspFacturasClientes", cambio(factOld, {{"importe", 0}})), "");
    EXPECT_EQ(aplica("TdmMovimientosAlmacen", "dspEntradasAlmacenEdit", cambio(entOld, {{"subtotal", 0}, {"total", 0}})),
              "");
    EXPECT_EQ(aplica("TdmSMovimientosCredito", "dspMovimientosCredito",
                     cambio(docOld, {{"cantidad", 0}, {"precio_unitario", 0}})),
              "");
    // Reads back the writes above in table order: sale 0 and difference -12.5, payments 0 and
    // 25.5, invoice 0, entry 0/0, and quantity and price 0/0.
    EXPECT_EQ(cifras(), "0.0000000/-12.5000000 0.0000000,25.5000000 0.00 0.0000/0.0000 0.0000000/0.0000000");
}

// A new row that leaves out a figure its table gives no meaning without, where the column's default is
// null, would store that null: it is refused as the null it writes, master and nested detail alike. Beside
// each, the row that brings the figure is written, and one that leaves out a figure whose column has a
// default (a receivable's balance and quantity, 0) takes it.
TEST_F(ProviderNullFiguresTest, ANewRowLeavingOutAFigureWithoutADefaultIsRefusedAndNothingWritten) {
    const std::string obligatorio = " es obligatorio.";
    auto alta = [](Json nuevo) { return Json{{"op", "insert"}, {"new", std::move(nuevo)}}; };
    // Takes the object by value, so removing a column leaves the complete row intact for the other
    // cases and for the accepted insert at the end.
    auto sin = [](Json o, const char* columna) {
        o.erase(columna);
        return o;
    };
    // None of the new rows brings its id; as with the inserts in SetUp, the database supplies it.
    const Json liqNueva = {{"empresa_id", kA}, {"sucursal_id", sucA}, {"fecha", "2026-03-03"}, {"estatus", "CAP"},
                           {"venta", "10"}, {"pagos", "10"}, {"diferencia", "0"}};
    const Json entNueva = {{"empresa_id", kA}, {"sucursal_id", sucA}, {"fecha_movimiento", "2026-03-03"},
                           {"subtotal", "10"}, {"iva", "1.6"}, {"total", "11.6"}};
    // The reference NUEVO is what the last query finds this row by, and the balance, quantity and
    // unit price are left out on purpose.
    const Json docNuevo = {{"empresa_id", kA}, {"sucursal_id", sucA}, {"fecha", "2026-03-03"}, {"tipo", "A"},
                           {"referencia", "NUEVO"}, {"importe", "40"}};
    // The amount key is removed altogether, unlike pagoNuevo(nullptr) in the other test, which
    // sends it with a null value.
    Json pagoSin = pagoNuevo("1");
    pagoSin["new"].erase("importe");
    struct Caso {
        const char* clase;
        const char* proveedor;
        Json renglon;
        std::string texto;
    };
    // The date is held to the same rule as the figures, for the settlement and for the receivable.
    const std::vector<Caso> casos = {
        {"TdmLiqDespachador", "dspLiquidacionesPagos", pagoSin, "El campo importe" + obligatorio},
        {"TdmLiqDespachador", "dspLiquidacion", alta(sin(liqNueva, "venta")), "El campo venta" + obligatorio},
        {"TdmLiqDespachador", "dspLiquidacion", alta(sin(liqNueva, "fecha")), "El campo fecha" + obligatorio},
        {"TdmLiqDespachador", "dspLiquidacion", alta(sin(liqNueva, "diferencia")), "El campo diferencia" + obligatorio},
        {"TdmLiqDespachador", "dspLiquidacion",
         {{"op", "update"},
          {"old", cabecera()},
          {"new", Json::object()},
          {"details", {{"qryLiquidacionesPagos", {pagoSin}}}}},
         "El campo importe" + obligatorio},
        {"TdmMovimientosAlmacen", "dspEntradasAlmacenEdit", alta(sin(entNueva, "total")), "El campo total" + obligatorio},
        {"TdmSMovimientosCredito", "dspMovimientosCredito", alta(sin(docNuevo, "importe")),
         "El campo importe" + obligatorio},
        {"TdmSMovimientosCredito", "dspMovimientosCredito", alta(sin(docNuevo, "fecha")), "El campo fecha" + obligatorio},
    };
    // Counts rows instead of reading figures, since every case is meant to add one. Invoices are
    // not counted because no case here touches them.
    auto filas = [] {
        return texto("select (select count(*) from liquidaciones) || '/' || (select count(*) from liquidaciones_pagos)"
                     " || '/' || (select count(*) from inventarios.inv_entradas_almacen) || '/' || "
                     "(select count(*) from documentos_cxc)");
    };
    EXPECT_EQ(filas(), "1/1/1/1");
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(aplica(c.clase, c.proveedor, c.renglon),
                  "Error en el proveedor " + std::string(c.proveedor) + ", renglón 1. " + c.texto);
        EXPECT_EQ(filas(), "1/1/1/1");
    }
    EXPECT_EQ(aplica("TdmLiqDespachador", "dspLiquidacionesPagos", pagoNuevo("0")), "");
    EXPECT_EQ(aplica("TdmLiqDespachador", "dspLiquidacion", alta(liqNueva)), "");
    EXPECT_EQ(aplica("TdmMovimientosAlmacen", "dspEntradasAlmacenEdit", alta(entNueva)), "");
    EXPECT_EQ(aplica("TdmSMovimientosCredito", "dspMovimientosCredito", alta(docNuevo)), "");
    // One accepted insert per table takes each count from 1 to 2; the new payment belongs to the
    // settlement from SetUp, not to the one just added.
    EXPECT_EQ(filas(), "2/2/2/2");
    // concat_ws skips nulls, so a default that was not applied would show as a missing part: three
    // values in place of four.
    EXPECT_EQ(texto("select concat_ws('/', importe, saldo, cantidad, precio_unitario) from documentos_cxc "
                    "where referencia = 'NUEVO'"),
              "40.00/0.00/0.0000000/0.0000000");
}

}  // namespace
}  // namespace zf
