/*
 * Checks how credit sales of the station settlements become receivable documents: the listing of
 * pending and transferred lines, the transfer itself and the later adjustment of a transferred
 * note. The helpers build the datasets a client would send, the tests call the module with them
 * and then read the tables and the log directly. A sale line goes from "PTR" to "TRA" once, and a
 * failed call must leave no trace in the documents, the lines or the log. AjusteTest starts from a
 * line already transferred and from the listing taken afterwards, because an adjustment is sent
 * together with that listing.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "links.h"
#include "db/connection.h"
#include "fixtures.h"

namespace zf {
namespace {

namespace liq = test::liq;
using test::Venta;

// Compared as a whole, so the line feed before the carriage return is part of the expected text.
constexpr const char* kConcurrencia =
    "Error en TdmTraspasosCredito.traspasarNDV Una o más liquidaciones ya han sido traspasadas desde otra sesión. "
    "\n\rRealice una nueva consulta para mostrar los datos actualizados.";
// The same text is expected for a paid note and for an invoiced one.
constexpr const char* kNoAjustable =
    "Error en TdmTraspasosCredito.ajustarNDVTraspasada El documento seleccionado ya ha sido facturado o aplicado. "
    "No se puede ajustar";

// fila fills these columns by position, so a column added or moved here needs the same change
// there.
const std::vector<std::string> kColumnasDocumento = {
    "serie", "tipo_captura", "cliente_id", "empresa_id", "fecha", "fecha_vencimiento", "referencia", "descripcion",
    "concepto_credito_id", "tipo", "importe", "saldo", "impresion", "estatus_origen", "interno", "iva", "ieps",
    "cantidad", "ajustada", "precio_unitario", "liquidacion_id", "renglon", "precio_unitario_siva", "sucursal_id",
    "docto_actual", "folio", "cliente_sucursal_id", "cuota_ieps", "porc_iva", "descripcion_producto",
    "despachador_id", "fecha_movto", "cc_estatus", "cc_empresa_id", "cc_sucursal_id", "producto_id",
    "otro_producto_id", "claveprodserv", "claveunidadmedida", "referencia_socio", "en_liquidacion"};

// One row of `documentos` as the client builds it from a pending line.
struct Nota {
    // The default amounts agree with each other: 40 litres at 20 are 800, and the VAT contained in
    // them is 800 x 0.16 / 1.16 = 110.3448. A test that changes importe has to set iva as well,
    // because nothing here recalculates it.
    int liquidacion, renglon;
    std::string serie = "";
    std::string tipo = "1";
    int cliente = test::cxc::kCliente;
    int clienteSucursal = 1;
    std::string importe = "800";
    std::string iva = "110.3448";
    std::string cantidad = "40";
    bool ajustada = false;
    bool enLiquidacion = false;
    int sucursal = liq::kEstacion;
};
// The values follow the order of kColumnasDocumento. Type "1" is fuel and fills producto_id,
// another type fills otro_producto_id, and the one not used goes as null. The amount is given
// twice because the balance of a new note equals its amount.
std::vector<Json> fila(const Nota& n) {
    bool fuel = n.tipo == "1";
    std::string folio = "T-" + std::to_string(n.renglon);
    return {n.serie, n.tipo, n.cliente, 1, "2026-03-02", "2026-03-17", folio, "NOTA DE VENTA", 1, "C", n.importe,
            n.importe, false, "CAJA", false, n.iva, "0", n.cantidad, n.ajustada, "20", n.liquidacion, n.renglon,
            "17.2414", n.sucursal, "S", folio, n.clienteSucursal, "0", "16", fuel ? "MAGNA" : "ACEITE", 1,
            "2026-03-05T18:30:00", "P", 1, n.sucursal, fuel ? Json(liq::kMagna) : Json(nullptr),
            fuel ? Json(nullptr) : Json(liq::kAceite), "15101514", "LTR", "SOC-" + std::to_string(n.renglon),
            n.enLiquidacion};
}
// An empty list is accepted and gives a dataset with columns and no rows, which the empty transfer
// needs.
Json documentos(const std::vector<Nota>& notas) {
    std::vector<std::vector<Json>> rows;
    for (const auto& n : notas) rows.push_back(fila(n));
    Json ds = test::datasetJson(kColumnasDocumento, rows);
    // Columns null in the first row still need their kind.
    for (auto& col : ds["table"])
        if (col[0] == "producto_id" || col[0] == "otro_producto_id") col[1] = "Integer";
    return ds;
}
// The layout of the corrections that accompany a transfer. Their rows are also filled by position.
const std::vector<std::string> kColumnasAjuste = {
    "empresa_id", "cliente_id", "sucursal_cliente_id", "liquidacion_id", "renglon", "fecha", "serie", "folio",
    "tipo", "cantidad", "importe", "estatus", "sucursal_id", "precio_unitario", "producto_id", "otro_producto_id"};
// Without rows there is no value to take the kind of a column from, so each is set to String by
// hand.
Json sinAjustes() {
    Json ds = test::datasetJson(kColumnasAjuste, {});
    for (auto& col : ds["table"]) col[1] = "String";
    return ds;
}

class TraspasosCreditoTest : public ::testing::Test {
protected:
    // Settlement 100 has no lines yet; each test adds the sales it needs.
    void SetUp() override {
        test::liquidacionesBase();
        calls.loginAsStored(liq::kCajero);
        // The cashier reaches branch 2 and company 2 too, where the lookups must find nothing of its own.
        test::linkBranch(liq::kCajero, 1, 2, "ZF-PRUEBAS");
        test::linkCompany(liq::kCajero, 2, "ZF-PRUEBAS");
        test::cabecera({.id = 100});
    }
    Json result(const std::string& method, Json params) {
        return calls.result("TdmTraspasosCredito." + method, std::move(params));
    }
    std::string error(const std::string& method, Json params) {
        return calls.error("TdmTraspasosCredito." + method, std::move(params));
    }
    // claveCte is the customer's key (100 or 101), not its id (10 or 11), and 0 applies no filter.
    // The company is fixed at 1, and a sucursal of 0 does not narrow the list to one station.
    Json listado(const std::string& estatus, int claveCte = 0, int sucursal = 0) {
        return result("obtenerTraspasosCredito",
                      {"2026-02-01T00:00:00", "2026-03-31T00:00:00", estatus, claveCte, 1, sucursal, liq::kCajero})[0];
    }
    void traspasa(const std::vector<Nota>& notas, Json ajustes = sinAjustes()) {
        result("traspasarNDV", {documentos(notas), std::move(ajustes), liq::kCajero});
    }
    // The current document of a settlement line.
    int documentoDe(int liquidacion, int renglon) {
        // Adjusting a note to another customer leaves closed documents beside the new one, so the
        // line alone may not identify a single document; docto_actual picks the one in force.
        return test::sql().value<int32_t>("select documento_cxc_id from documentos_cxc where liquidacion_id = $1 "
                                          "and renglon = $2 and docto_actual = 'S'",
                                          liquidacion, renglon);
    }
    test::Calls calls;
};

// The pending listing: applied cuts only, no jar tests, no transferred line, every customer whatever
// the key, by date; a line on or before the receivables closing is closed and not selected.
TEST_F(TraspasosCreditoTest, PendingLinesByDateWithTheClosingMarked) {
    // The settlement of 27 February falls within the closed period and the one of 1 March is the
    // first outside it. They are created after settlement 100, so the order by date cannot come
    // from the order of the ids.
    test::cabecera({.id = 101, .fecha = "2026-02-27"});
    test::cabecera({.id = 102, .fecha = "2026-03-01"});
    test::venta({.liquidacion = 100, .renglon = 1});
    test::venta({.liquidacion = 100, .renglon = 2, .concepto = liq::kJarreo, .importe = "100"});
    test::venta({.liquidacion = 100, .renglon = 3, .corte = "NO"});
    test::venta({.liquidacion = 100, .renglon = 4, .estatuscxc = "TRA"});
    test::venta({.liquidacion = 101, .renglon = 1, .importe = "500"});
    test::venta({.liquidacion = 102, .renglon = 1, .tipo = "2", .producto = liq::kAceite, .cantidad = "3",
                 .precio = "50", .importe = "150", .cliente = liq::kOtroCliente});

    for (int clave : {0, 100}) {
        Json ds = listado("PTR", clave);
        EXPECT_EQ(test::filas(ds, {"fecha", "liquidacion_id", "renglon", "seleccion", "cxc_cerrado", "importe"}),
                  "2026-02-27|101|1|False|True|500; 2026-03-01|102|1|True|False|150; 2026-03-02|100|1|True|False|800")
            << clave;
    }
    Json ds = listado("PTR");
    // The product decides the description and the two codes: oil comes with type 2 and H87, fuel
    // with type 1 and LTR. The portfolio is null for a customer that has none.
    EXPECT_EQ(test::filas(ds, {"descripcion", "tipo_captura", "precio", "cantidad", "claveprodserv",
                               "claveunidadmedida", "cliente_clave", "nombre_comercial", "sucursal",
                               "sucursal_nombre", "cartera_descripcion"}),
              "MAGNA|1|20|40|15101514|LTR|100|GASOLINERA  |S1|MATRIZ|null; "
              "ACEITE|2|50|3|15121501|H87|101|TRANSPORTES DEL NORTE|T1|BODEGA|CREDITO; "
              "MAGNA|1|20|40|15101514|LTR|100|GASOLINERA  |S1|MATRIZ|null");
    // A pending line has no document yet, so both document ids are 0 and it counts as not
    // invoiced. The credit days are null for the second customer.
    EXPECT_EQ(test::filas(ds, {"concepto", "estatus", "concepto_credito_id", "dias_credito", "docto_id",
                               "documento_cxc_id", "facturado", "seleccionable", "cc_estatus", "cc_empresa_descripcion",
                               "cc_sucursal_descripcion", "tpv_conciliado", "ajustada"}),
              "APL|PTR|1|15|0|0|NO|True|P|EMPRESA 1|ESTACION CENTRO|N|False; "
              "APL|PTR|1|null|0|0|NO|True|P|EMPRESA 1|ESTACION CENTRO|N|False; "
              "APL|PTR|1|15|0|0|NO|True|P|EMPRESA 1|ESTACION CENTRO|N|False");

    // The earliest pending date follows the same rule; a branch without pending lines gives the zero date.
    EXPECT_EQ(result("obtenerFechaMenorNDVPTR", {1, 0})[0], "2026-02-27T00:00:00");
    // The cashier may reach this branch, so the zero date means that nothing is pending and not
    // that access was refused.
    EXPECT_EQ(result("obtenerFechaMenorNDVPTR", {1, liq::kFrontera})[0], "1899-12-30T00:00:00");
    // An unknown status is an error and not an empty list. This message comes without the "Error
    // en" of the others.
    EXPECT_EQ(error("obtenerTraspasosCredito", {"2026-02-01T00:00:00", "2026-03-31T00:00:00", "XX", 0, 1, 0, 5}),
              "TdmTraspasosCredito.obtenerTraspasosCredito Estatus de consulta no válido: XX");
}

// A transferred note lists as the document; "facturado" follows the invoice lines that stand, and
// "TD" filters both parts by the customer key.
TEST_F(TraspasosCreditoTest, TransferredNotesAndTheCustomerFilterOfBothParts) {
    test::venta({.liquidacion = 100, .renglon = 1});
    test::venta({.liquidacion = 100, .renglon = 2, .cliente = liq::kOtroCliente});
    test::venta({.liquidacion = 100, .renglon = 3, .cliente = liq::kOtroCliente});
    traspasa({{.liquidacion = 100, .renglon = 1}, {.liquidacion = 100, .renglon = 2, .cliente = liq::kOtroCliente}});
    int doc = documentoDe(100, 1);

    EXPECT_EQ(test::filas(listado("TRA"), {"renglon", "seleccion", "seleccionable", "facturado", "tipo_captura",
                                           "concepto", "cc_estatus", "tpv_conciliado"}),
              "1|False|False|NO|1|TRA|P|N; 2|False|False|NO|1|TRA|P|N");
    test::sql().exec("insert into facturas_clientes (factura_cliente_id, empresa_id, estatus) values (1, 1, 'CAP')");
    test::sql().exec("insert into facturas_clientes_documentos (factura_cliente_id, documento_id, empresa_id, estatus) "
                     "values (1, $1, 1, 'CAP')", doc);
    // A relation with a card-terminal refund in status "AC" is what turns tpv_conciliado from N to
    // S.
    test::sql().exec("insert into tpv_reembolsos_rel (id, empresa_id, renglon, documento_cxc_id, fecha, estatus) "
                     "values (1, 1, 1, $1, '2026-03-03', 'AC')", doc);
    EXPECT_EQ(test::filas(listado("TRA", 100), {"renglon", "facturado", "tpv_conciliado", "docto_id"}),
              "1|SI|S|" + std::to_string(doc));
    // Only the invoice line is cancelled and the invoice itself stays "CAP", so the status of the
    // line decides.
    test::sql().exec("update facturas_clientes_documentos set estatus = 'CAN'");
    EXPECT_EQ(test::filas(listado("TRA", 100), {"facturado"}), "NO");

    EXPECT_EQ(test::filas(listado("TD", 101), {"renglon", "estatus", "cliente_id"}), "2|TRA|11; 3|PTR|11");
    EXPECT_EQ(test::filas(listado("TD"), {"renglon", "estatus"}), "1|TRA; 2|TRA; 3|PTR");
    // The cancelled invoice line no longer counts and the balance is still the full 800, so the
    // note is free.
    EXPECT_FALSE(result("NDVFacturada_o_aplicada", {100, 1})[0].get<bool>());
    // A balance of 300 against an amount of 800 means that part of the note is paid, which is
    // enough for it to count as applied.
    test::sql().exec("update documentos_cxc set saldo = 300 where documento_cxc_id = $1", doc);
    EXPECT_TRUE(result("NDVFacturada_o_aplicada", {100, 1})[0].get<bool>());
    // The same question asked by document id instead of by settlement and line.
    EXPECT_TRUE(result("fntNDVFacturada_o_aplicada", {doc})[0].get<bool>());
    EXPECT_FALSE(result("NDVFacturada_o_aplicada", {100, 3})[0].get<bool>());
}

// Two rows, one with a series and one without on a concept that is not invoiceable.
TEST_F(TraspasosCreditoTest, TransferWritesTheChargesTheLinesAndTheLog) {
    test::venta({.liquidacion = 100, .renglon = 1, .serie = "A"});
    // The sale is stored for the default customer 10 and transferred below for customer 11, so
    // that the test can see the line take over the customer of the note.
    test::venta({.liquidacion = 100, .renglon = 2, .tipo = "2", .producto = liq::kAceite, .cantidad = "3",
                 .precio = "50", .importe = "150.5"});
    // The second row has no series, and it alone is marked en_liquidacion. It covers the other
    // value of both choices.
    traspasa({{.liquidacion = 100, .renglon = 1, .serie = "A", .clienteSucursal = 1},
              {.liquidacion = 100, .renglon = 2, .tipo = "2", .cliente = liq::kOtroCliente, .clienteSucursal = 2,
               .importe = "150.5", .iva = "20.75862", .cantidad = "3", .enLiquidacion = true}});

    db::Result d = test::sql().query(
        "select renglon, estatus, tipo_movto, referencia, subtotal::text, facturable, coalesce(serie, '-'), "
        "coalesce(producto_id, 0), coalesce(otro_producto_id, 0), fecha_movto::text, fecha_generacion = current_date, "
        "aplicable, ajustado, iva::text, cliente_id from documentos_cxc order by renglon");
    // Asserted before the rows are read by index.
    ASSERT_EQ(d.rowCount(), 2u);
    auto texto = [&](size_t i) {
        std::string s;
        for (size_t c = 0; c < d.columnCount(); ++c) s += (c ? "|" : "") + d.cell(i, c).asString();
        return s;
    };
    // The subtotal is the amount less its VAT: 800 - 110.3448 = 689.6552, stored as 689.66. The
    // reference is "REF" followed by the folio T-1. With a series the note is marked as
    // invoiceable.
    EXPECT_EQ(texto(0), "1|TRA|TRASP|REFT-1|689.66|True|A|1|0|2026-03-05|True|True|False|110.34|10");
    // The four-decimal iva 20.7586 leaves 129.7414, stored at the column's two decimals.
    EXPECT_EQ(texto(1), "2|TRA|TRASP|REFT-2|129.74|False|-|0|1|2026-03-05|True|True|False|20.76|11");

    // The transfer writes back to the sale line: the customer, the customer's branch and the
    // partner's reference now come from the note. Only the row sent with en_liquidacion gets the
    // key of its document.
    EXPECT_EQ(test::filas(test::sql().query(
                              "select renglon, estatuscxc, estatusdocto, cliente_id, sucursal_cliente_id, "
                              "referencia_socio, documento_cxc is not null as ligado from liquidaciones_ventas "
                              "order by renglon"),
                          {"renglon", "estatuscxc", "estatusdocto", "cliente_id", "sucursal_cliente_id",
                           "referencia_socio", "ligado"}),
              "1|TRA|CAR|10|1|SOC-1|False; 2|TRA|CAR|11|2|SOC-2|True");
    EXPECT_EQ(test::sql().value<int32_t>("select documento_cxc from liquidaciones_ventas where renglon = 2"),
              documentoDe(100, 2));
    // Each note leaves two entries in this order, one for the new document and one for the
    // settlement. The previous status is empty in both. The two spaces after the colon belong to
    // the text.
    EXPECT_EQ(test::filas(test::sql().query(
                              "select modulo_id, documento_id = 100 as liq, sucursal_id, estatus_anterior, "
                              "estatus_actual, observaciones, usuario_id from bitacora order by movimiento_id"),
                          {"modulo_id", "liq", "sucursal_id", "estatus_anterior", "estatus_actual", "observaciones",
                           "usuario_id"}),
              "CXC|False|1||TRA||5; LIQ|True|1||TRA|TRASPASO:  Renglón: 1|5; "
              "CXC|False|1||TRA||5; LIQ|True|1||TRA|TRASPASO:  Renglón: 2|5");
}

// Corrections made before the transfer: the row of `ajustes` is kept and logged; a row marked adjusted
// without one still makes the note "AJU".
TEST_F(TraspasosCreditoTest, CorrectionsBeforeTheTransfer) {
    test::venta({.liquidacion = 100, .renglon = 1});
    test::venta({.liquidacion = 100, .renglon = 2});
    Json ajustes = test::datasetJson(kColumnasAjuste, {{1, 10, 1, 100, 1, "2026-03-02", "", "T-1", "AJU", "38.5",
                                                        "770.25", "APL", 1, "20.005", 1, nullptr}});
    traspasa({{.liquidacion = 100, .renglon = 1, .ajustada = true}, {.liquidacion = 100, .renglon = 2, .ajustada = true}},
             ajustes);
    EXPECT_EQ(test::filas(test::sql().query(
                              "select d.renglon, d.estatus, d.ajustado, l.estatusdocto from documentos_cxc d join "
                              "liquidaciones_ventas l using (liquidacion_id, renglon) order by d.renglon"),
                          {"renglon", "estatus", "ajustado", "estatusdocto"}),
              "1|AJU|True|AJU; 2|AJU|True|AJU");
    // The correction is stored as it was sent, with its document left null. An adjustment made
    // after the transfer stores the former values instead, together with the document's key.
    EXPECT_EQ(test::filas(test::sql().query(
                              "select renglon, cantidad, importe, precio_unitario, producto_id, documento_cxc_id "
                              "from ajustes"),
                          {"renglon", "cantidad", "importe", "precio_unitario", "producto_id", "documento_cxc_id"}),
              "1|38.5|770.25|20.005|1|null");
    EXPECT_EQ(test::sql().value<std::string>("select observaciones from bitacora where modulo_id = 'LIQ' and estatus_actual = 'AJU'"),
              "AJUSTE:  Renglón: 1, Cantidad: 38.5, Importe: 770.25");

    // An empty selection commits an empty transaction.
    int64_t antes = test::count("select count(*) from bitacora");
    // Neither dataset has rows, and the unchanged count of the log shows that nothing was
    // recorded.
    result("traspasarNDV", {documentos({}), sinAjustes(), 5});
    EXPECT_EQ(test::count("select count(*) from bitacora"), antes);
}

// A line transferred already fails the whole call, the rows before it too.
TEST_F(TraspasosCreditoTest, ALineTransferredTwiceFailsAndLeavesNothing) {
    test::venta({.liquidacion = 100, .renglon = 1});
    test::venta({.liquidacion = 100, .renglon = 2});
    traspasa({{.liquidacion = 100, .renglon = 2}});
    int64_t docs = test::count("select count(*) from documentos_cxc");
    int64_t log = test::count("select count(*) from bitacora");
    EXPECT_EQ(error("traspasarNDV", {documentos({{.liquidacion = 100, .renglon = 1}, {.liquidacion = 100, .renglon = 2}}),
                                     sinAjustes(), 5}),
              kConcurrencia);
    EXPECT_EQ(test::count("select count(*) from documentos_cxc"), docs);
    EXPECT_EQ(test::count("select count(*) from bitacora"), log);
    EXPECT_EQ(test::sql().value<std::string>("select estatuscxc from liquidaciones_ventas where renglon = 1"), "PTR");
}

// The re-check waits for a transfer of the same line in progress, and sees it once it commits.
TEST_F(TraspasosCreditoTest, ConcurrentTransfersOfOneLine) {
    test::venta({.liquidacion = 100, .renglon = 1});
    Json ds = documentos({{.liquidacion = 100, .renglon = 1}});
    {
        // This connection has its own transaction. Its update is not committed, so it holds the
        // lock on the row that the transfer in the thread has to wait for.
        db::Connection otra(test::pool());
        otra.begin();
        otra.exec("update liquidaciones_ventas set estatuscxc = 'TRA' where renglon = 1");
        // Atomic because the test reads it while the thread may be writing it. respuesta needs no
        // such care, since it is read only after join.
        std::atomic<bool> listo = false;
        Json respuesta;
        std::thread t([&] {
            test::Calls c;
            c.loginAs(liq::kCajero, "CAJERO");  // the test's own connection is not for threads
            respuesta = c.reply("TdmTraspasosCredito.traspasarNDV", {ds, sinAjustes(), 5});
            listo = true;
        });
        // Gives the call time to reach the locked row. If it had not waited, it would normally
        // have finished by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // An EXPECT and not an ASSERT: returning here would destroy a thread that was not joined,
        // and that ends the whole program.
        EXPECT_FALSE(listo) << "the transfer did not wait for the line";
        // The commit has to come before join. The thread waits for this lock, so the opposite
        // order would block for good.
        otra.commit();
        t.join();
        EXPECT_EQ(respuesta.value("error", ""), kConcurrencia);
    }
    // The other transaction only changed the status, so any document here would have come from the
    // refused transfer.
    EXPECT_EQ(test::count("select count(*) from documentos_cxc"), 0);

    // Two at once: exactly one succeeds.
    test::sql().exec("update liquidaciones_ventas set estatuscxc = 'PTR'");
    // Sized before the threads start: each one writes its own element and the vector never grows
    // meanwhile.
    std::vector<Json> replies(2);
    std::vector<std::thread> ts;
    for (int k = 0; k < 2; ++k)
        ts.emplace_back([&, k] {
            // k is captured by value, because the loop goes on changing its variable while the
            // thread runs. Each thread has its own session object.
            test::Calls c;
            c.loginAs(liq::kCajero, "CAJERO");  // the test's own connection is not for threads
            replies[k] = c.reply("TdmTraspasosCredito.traspasarNDV", {ds, sinAjustes(), 5});
        });
    for (auto& t : ts) t.join();
    // Each contains counts as 0 or 1, so the sum is 1 only when one call failed and the other did
    // not. Which of them wins is left open.
    EXPECT_EQ(replies[0].contains("error") + replies[1].contains("error"), 1);
    EXPECT_EQ(test::count("select count(*) from documentos_cxc"), 1);
}

class AjusteTest : public TraspasosCreditoTest {
protected:
    // The order matters: the line is transferred first, then its document is looked up, and the
    // listing is taken last so that it holds the transferred note.
    void SetUp() override {
        TraspasosCreditoTest::SetUp();
        test::venta({.liquidacion = 100, .renglon = 1});
        traspasa({{.liquidacion = 100, .renglon = 1}});
        doc = documentoDe(100, 1);
        infDatos = listado("TRA");
    }
    // The adjustment of the note as the client sends it: new customer and branch, product, folio, price, amount.
    Json ajuste(int nuevoCliente, int nuevaSucursal, const std::string& clave, double precio, double importe,
                double cantidad = 40, bool masivo = false, const std::string& producto = "2-PREMIUM") {
        // The first values are the company and the note's present customer and branch, which the
        // refusal tests overwrite by index. The product goes as "2-PREMIUM", with the id before
        // the hyphen. VAT and net amount are worked out from importe at 16 percent. infDatos is
        // read when this is called, so a test can renew it between two adjustments.
        return {1, 10, 1, nuevaSucursal, producto, nuevoCliente, doc, "2026-03-10T09:00:00", "AJU", "F-9", clave,
                importe * 0.16 / 1.16, 0.0, importe / 1.16, 16.0, precio, 0.0, cantidad, importe, infDatos, 5,
                "SOC-9", masivo};
    }
    int doc = 0;
    Json infDatos;
};

TEST_F(AjusteTest, AnotherCustomerClosesTheNoteOffsetsItAndOpensANewCharge) {
    // 40 litres at 21.5 give the 860. Customer, branch, product, price, amount and folio change
    // together, while the quantity stays at 40.
    result("ajustarNDVTraspasada", ajuste(liq::kOtroCliente, 2, "T2", 21.5, 860));
    // The ordering puts the original first, because false sorts before true, and then the new
    // charge "C" before the offsetting payment "A". The row indexes below depend on it.
    db::Result r = test::sql().query(
        "select documento_cxc_id, tipo, estatus, docto_actual, tipo_movto, facturable, aplicable, ajustado, cliente_id, "
        "importe::text, saldo::text, coalesce(producto_id, 0), coalesce(descripcion_producto, ''), folio, "
        "cliente_sucursal_id, precio_unitario_siva::text, coalesce(descripcion, ''), referencia_socio "
        "from documentos_cxc order by documento_cxc_id <> $1, tipo desc", doc);
    ASSERT_EQ(r.rowCount(), 3u);
    auto texto = [&](size_t i) {
        // Starts at column 1, since the ids are checked separately.
        std::string s;
        for (size_t c = 1; c < r.columnCount(); ++c) s += (c > 1 ? "|" : "") + r.cell(i, c).asString();
        return s;
    };
    EXPECT_EQ(r.get<int32_t>(0, 0), doc);
    // The original keeps its amounts, customer and folio but is no longer current, invoiceable or
    // applicable. Only the partner's reference is replaced.
    EXPECT_EQ(texto(0), "C|AJU|N|AJUST|False|False|True|10|800.00|800.00|1|MAGNA|T-1|1|17.2414000|NOTA DE VENTA|SOC-9");
    // The new charge carries the values sent. Its price without VAT is 21.5 / 1.16 = 18.5345.
    EXPECT_EQ(texto(1), "C|TRA|S|TRASP|True|True|False|11|860.00|860.00|2|PREMIUM|F-9|2|18.5345000|NOTA DE VENTA|SOC-9");
    // The payment is for the former amount of 800, not for 860, so that it offsets the closed note
    // exactly. It is closed as well.
    EXPECT_EQ(texto(2), "A|AJU|N|AJUST|False|False|True|10|800.00|800.00|1|MAGNA|T-1|1|17.2414000|"
                        "ABONO POR AJUSTE DE NDV REFT-1|SOC-9");
    EXPECT_GT(r.get<int32_t>(1, 0), doc);
    int nuevo = r.get<int32_t>(1, 0);

    // ajustes keeps the values from before the change: customer 10, folio T-1, 800 at a price of
    // 20 and status "TRA". Only the date is that of the adjustment, and the row points to the
    // original document.
    EXPECT_EQ(test::filas(test::sql().query(
                              "select cliente_id, sucursal_cliente_id, folio, cantidad, importe, estatus, "
                              "precio_unitario, producto_id, tipo, sucursal_id, fecha, documento_cxc_id = " +
                              std::to_string(doc) + " as del_documento from ajustes"),
                          {"cliente_id", "sucursal_cliente_id", "folio", "cantidad", "importe", "estatus",
                           "precio_unitario", "producto_id", "tipo", "sucursal_id", "fecha", "del_documento"}),
              "10|1|T-1|40|800|TRA|20|1|AJU|1|2026-03-10|True");
    // The sale line, in contrast, takes the new customer, folio and branch.
    EXPECT_EQ(test::filas(test::sql().query(
                              "select cliente_id, ticket, sucursal_cliente_id, estatusdocto, referencia_socio "
                              "from liquidaciones_ventas"),
                          {"cliente_id", "ticket", "sucursal_cliente_id", "estatusdocto", "referencia_socio"}),
              "11|F-9|2|AJU|SOC-9");
    // The highest movement id is the entry written last.
    db::Result log = test::sql().query(
        "select documento_id, estatus_anterior, estatus_actual, observaciones, sucursal_id from bitacora "
        "where modulo_id = 'CXC' order by movimiento_id desc limit 1");
    // The entry belongs to the new charge, which explains the empty previous status.
    EXPECT_EQ(log.get<int32_t>(0, 0), nuevo);
    EXPECT_EQ(log.get<std::string>(0, 1), "");
    EXPECT_EQ(log.get<std::string>(0, 2), "TRA");
    // One sentence for each listed value that changed, separated by CR and LF. Branches are named
    // by key and customers by id. The quantity stayed at 40 and is not mentioned.
    EXPECT_EQ(log.get<std::string>(0, 3),
              "- Cambio de sucursal del cliente de la S1 a la T2.\r\n- Cambio de cliente, del 10 al 11.\r\n"
              "- Cambio en el precio unitario del producto, de 20 a 21.5.\r\n"
              "- Cambio en el importe de la nota de crédito, de 800 a 860.\r\n"
              "- Cambio de folio de la nota de crédito, de T-1 a F-9.");
    EXPECT_EQ(log.get<int32_t>(0, 4), 1);
    // Only the new charge is current: it is the one the listing shows.
    EXPECT_EQ(test::filas(listado("TRA"), {"docto_id", "cliente_id"}), std::to_string(nuevo) + "|11");
}

TEST_F(AjusteTest, TheSameCustomerKeepsTheNote) {
    // 37.505 litres at 20 are exactly 750.1, so the price does not change and the log must not
    // mention it.
    result("ajustarNDVTraspasada", ajuste(10, 1, "S1", 20, 750.1, 37.505));
    // With the same customer there is neither an offsetting payment nor a new charge.
    EXPECT_EQ(test::count("select count(*) from documentos_cxc"), 1);
    // The note is rewritten in place and stays current. The balance moves with the amount, to
    // 750.1, so the note still counts as unpaid.
    EXPECT_EQ(test::filas(test::sql().query(
                              "select estatus, tipo_movto, ajustado, referencia, folio, importe, saldo, cantidad, "
                              "precio_unitario_siva, producto_id, docto_actual from documentos_cxc"),
                          {"estatus", "tipo_movto", "ajustado", "referencia", "folio", "importe", "saldo", "cantidad",
                           "precio_unitario_siva", "producto_id", "docto_actual"}),
              "AJU|AJUST|True|REFF-9|F-9|750.1|750.1|37.505|17.2414|2|S");
    db::Result log = test::sql().query("select documento_id, estatus_anterior, estatus_actual, observaciones "
                                       "from bitacora where modulo_id = 'CXC' order by movimiento_id desc limit 1");
    // The entry is for the same document, so it has a previous status: from "TRA" to "AJU".
    EXPECT_EQ(log.get<int32_t>(0, 0), doc);
    EXPECT_EQ(log.get<std::string>(0, 1) + ">" + log.get<std::string>(0, 2), "TRA>AJU");
    EXPECT_EQ(log.get<std::string>(0, 3),
              "- Cambio en la cantidad del producto, de 40 a 37.505.\r\n"
              "- Cambio en el importe de la nota de crédito, de 800 a 750.1.\r\n"
              "- Cambio de folio de la nota de crédito, de T-1 a F-9.");

    // A mass change of the partner's branch logs its own text.
    infDatos = listado("TRA");
    // The listing has just been renewed, so that the data sent describe the note as the first
    // adjustment left it. Only the branch key differs now, S9 instead of S1, and the last argument
    // marks the change as a mass one.
    result("ajustarNDVTraspasada", ajuste(10, 1, "S9", 20, 750.1, 37.505, true));
    EXPECT_EQ(test::sql().value<std::string>("select estatus_anterior || '>' || estatus_actual || ' ' || observaciones "
                                             "from bitacora order by movimiento_id desc limit 1"),
              "AJU>AJU Cambio de sucursal de socio de notas, de la sucursal S1 a la sucursal S9");
}

// Refusals write nothing: a paid or invoiced note, a note the client's data do not hold, a zero
// quantity, a product without its id.
TEST_F(AjusteTest, RefusalsWriteNothing) {
    // prepara changes the database and params builds the call afterwards. Both are functions, so
    // that they run when their turn comes and not while the list is being built.
    struct Caso {
        const char* nombre;
        std::function<void()> prepara;
        std::function<Json()> params;
        std::string error;
    };
    const std::string prefijo = "Error en TdmTraspasosCredito.ajustarNDVTraspasada ";
    // The cases share one database and run in this order. "facturada" first restores the balance
    // that "pagada" lowered, and "sin datos" removes the invoice line of "facturada"; moving a
    // case would change the reason for the refusal. A balance one cent below 800 is enough to
    // count as paid. "otra empresa" uses company 2, which the cashier may reach, so it is the
    // lookup that fails and not the access check.
    std::vector<Caso> casos = {
        {"pagada", [&] { test::sql().exec("update documentos_cxc set saldo = 799.99"); },
         [this] { return ajuste(11, 2, "T2", 21.5, 860); }, kNoAjustable},
        {"facturada",
         [&] {
             test::sql().exec("update documentos_cxc set saldo = importe");
             test::sql().exec("insert into facturas_clientes (factura_cliente_id, empresa_id, estatus) values (1, 1, 'CAP')");
             test::sql().exec("insert into facturas_clientes_documentos (factura_cliente_id, documento_id, empresa_id, "
                              "estatus) values (1, $1, 1, 'CAP')", doc);
         },
         [this] { return ajuste(11, 2, "T2", 21.5, 860); }, kNoAjustable},
        {"sin datos", [&] { test::sql().exec("delete from facturas_clientes_documentos"); },
         [this] { Json p = ajuste(11, 2, "T2", 21.5, 860); p[1] = 11; return p; },
         prefijo + "No se encontró el documento (" + std::to_string(doc) + ") del cliente (11) en los datos de la consulta."},
        {"otra empresa", [] {}, [this] { Json p = ajuste(11, 2, "T2", 21.5, 860); p[0] = 2; return p; },
         prefijo + "No se encontró el documento (" + std::to_string(doc) + ") del cliente (10) en los datos de la consulta."},
        {"cantidad cero", [] {}, [this] { return ajuste(11, 2, "T2", 21.5, 860, 0); },
         prefijo + "La cantidad nueva no puede ser cero."},
        {"producto", [] {}, [this] { return ajuste(11, 2, "T2", 21.5, 860, 40, false, "PREMIUM"); },
         prefijo + "'' no es un valor entero válido"},
    };
    // The transfer in SetUp has already written to the log, so the comparison is with this count
    // and not with zero.
    int64_t log = test::count("select count(*) from bitacora");
    // The state is checked after each case and its name is printed, so a partial write is reported
    // for the call that made it.
    for (auto& c : casos) {
        c.prepara();
        EXPECT_EQ(error("ajustarNDVTraspasada", c.params()), c.error) << c.nombre;
        EXPECT_EQ(test::count("select count(*) from ajustes"), 0) << c.nombre;
        EXPECT_EQ(test::count("select count(*) from documentos_cxc"), 1) << c.nombre;
        EXPECT_EQ(test::count("select count(*) from bitacora"), log) << c.nombre;
        // The sale line must still belong to customer 10, since a successful adjustment to
        // customer 11 would have changed it.
        EXPECT_EQ(test::sql().value<int32_t>("select cliente_id from liquidaciones_ventas"), 10) << c.nombre;
    }
}

}  // namespace
}  // namespace zf
