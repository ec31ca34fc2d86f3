// Quantities, costs, amounts and dates the stock ledger cannot hold are refused by the warehouse
// documents before anything is written, over the real port, from an ordinary user's session.
#include <functional>
#include <memory>

#include "movimientos.h"
#include "../support/fixtures.h"

namespace zf::test {
namespace {

// The movement fixture with its first entry of 2 of article 1 at 10, and user "ana" (no superuser),
// linked to company 1 and branch 10, logged in over the port.
class CantidadesTest : public MovimientosTest {
protected:
    // The base fixture must run first, because the entry needs its data. The stock of 2 left here
    // is the figure the tests compare with after their refusals.
    void SetUp() override {
        MovimientosTest::SetUp();
        entra(compra, {lineaEntrada(1, 2, 10)});
        // The login compares against the upper-case MD5 text of the password, so it is stored in
        // that form and the client sends the plain "a".
        sql().exec("insert into usuarios (usuario_id, nombre, clave, contrasenia, estatus) "
                   "values (60, 'Ana', 'ana', upper(md5('a')), 'AC')");
        sql().exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values (60, 1, 'ZF')");
        sql().exec("insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id) "
                   "values (60, 1, 10, 'ZF')");
        // The server has to be running before the client is made, since the client needs its port.
        server = std::make_unique<TestServer>();
        cliente = std::make_unique<Client>(server->port());
        // A login that fails would make later calls return errors for the wrong reason, so the
        // setup stops here if the fifth result is not true.
        ASSERT_EQ(cliente->call("TdmSAutenticacion.validarUsuario", {"ana", "a", 0, "", "", ""})["result"][4], true);
    }
    // What a refused call must leave as it was: the stock, the ledger and the documents' rows.
    static std::string huella() {
        // Counts show rows added or removed, and the sum of the balances shows a ledger row
        // changed in place. The coalesce is needed because the sum of an empty table is null, and
        // a null would turn the whole joined text into null. The supplier prices are included
        // because an entry writes them too.
        return existencia(1) + "|" +
               texto("select count(*)::text || '|' || coalesce(sum(trim_scale(existencia))::text, '') "
                     "from inventarios.inv_kardex") +
               "|" + std::to_string(count("select count(*) from inventarios.inv_entradas_almacen")) + "|" +
               std::to_string(count("select count(*) from inventarios.inv_entradas_almacen_detalle")) + "|" +
               std::to_string(count("select count(*) from inventarios.inv_salidas_almacen")) + "|" +
               std::to_string(count("select count(*) from inventarios.inv_salidas_almacen_detalle")) + "|" +
               std::to_string(count("select count(*) from inventarios.inv_articulos_proveedores")) + "|" +
               std::to_string(count("select count(*) from bitacora"));
    }
    // The call must be refused with `esperado` and change nothing.
    void rechaza(const std::string& metodo, const Json& params, const std::string& esperado, const std::string& caso) {
        // Taken just before the call, so it already includes whatever the test did earlier. The
        // ASSERT below leaves only this method, so a caller's loop goes on to its next case, and
        // caso tells which one failed.
        const std::string antes = huella();
        Json r = cliente->call(metodo, params);
        ASSERT_TRUE(r.contains("error")) << caso << ": " << r.dump();
        EXPECT_EQ(r["error"], esperado) << caso;
        EXPECT_EQ(huella(), antes) << caso;
    }
    // Declared before the client, so it is destroyed after it: the connection closes while the
    // server still exists.
    std::unique_ptr<TestServer> server;
    std::unique_ptr<Client> cliente;
};

// A change of one value of an entry's header or first line, and the text that refuses it.
struct Caso {
    const char* nombre;
    // Both values come by reference, so a case edits the very row about to be sent, by index; a
    // case leaves unnamed the one it does not use.
    std::function<void(Json& encabezado, Json& linea)> cambia;
    const char* texto;
};

// The two columns go at the end so the positions of the shared header stay as they are: the total
// remains at index 15, the document date is 16 and the withholding 17.
const std::vector<std::pair<std::string, std::string>> kEncabezadoFechas = [] {
    auto c = kEncabezado;
    c.emplace_back("fecha_docto", "DateTime");
    c.emplace_back("retencion_iva", "Float");
    return c;
}();

TEST_F(CantidadesTest, AnEntryRefusesQuantitiesCostsAndDatesTheLedgerCannotHold) {
    const std::string pre = "TdmMovimientosAlmacen.InsertarEntradaAlmacen. ";
    // In the line, index 6 is cantidad, 7 costo_unitario, 8 cantidad_ent and 9 costou_ent; in the
    // header, 3 is the movement date. Quantities allow 11 whole digits and 4 decimals, unit costs
    // 9 whole digits, so 1e12, with 13 digits, is too large a cost. Where a case spoils both
    // quantities, the text names cantidad, which is checked first. The number is printed as the
    // server writes a binary number, hence 1e-09 and 1e+15.
    const std::vector<Caso> casos = {
        {"negative", [](Json&, Json& l) { l[6] = -100; l[8] = -100; },
         "El campo cantidad de la línea 2 debe ser mayor que cero: -100."},
        {"negative stock units", [](Json&, Json& l) { l[8] = -100; },
         "El campo cantidad_ent de la línea 2 debe ser mayor que cero: -100."},
        {"zero", [](Json&, Json& l) { l[6] = 0; l[8] = 0; },
         "El campo cantidad de la línea 2 debe ser mayor que cero: 0."},
        {"too many decimals", [](Json&, Json& l) { l[8] = 0.000000001; },
         "El campo cantidad_ent de la línea 2 admite a lo más 4 decimales: 1e-09."},
        {"too large", [](Json&, Json& l) { l[6] = 1e15; },
         "El campo cantidad de la línea 2 excede el máximo de 11 dígitos enteros: 1e+15."},
        {"negative cost", [](Json&, Json& l) { l[9] = -10; },
         "El campo costou_ent de la línea 2 no puede ser negativo: -10."},
        {"negative price", [](Json&, Json& l) { l[7] = -10; },
         "El campo costo_unitario de la línea 2 no puede ser negativo: -10."},
        {"cost too large", [](Json&, Json& l) { l[9] = 1e12; },
         "El campo costou_ent de la línea 2 excede el máximo de 9 dígitos enteros: 1000000000000."},
        {"negative total", [](Json& h, Json&) { h[15] = -10; },
         "El campo total no puede ser negativo: -10."},
        {"negative withholding", [](Json& h, Json&) { h[17] = -1; },
         "El campo retencion_iva no puede ser negativo: -1."},
        {"year 1", [](Json& h, Json&) { h[3] = "0001-01-01T00:00:00"; },
         "La fecha fecha_movimiento debe estar entre los años 1900 y 2100: 01/01/0001."},
        {"year 9999", [](Json& h, Json&) { h[3] = "9999-12-31T00:00:00"; },
         "La fecha fecha_movimiento debe estar entre los años 1900 y 2100: 31/12/9999."},
        {"document year 9999", [](Json& h, Json&) { h[16] = "9999-01-01T00:00:00"; },
         "La fecha fecha_docto debe estar entre los años 1900 y 2100: 01/01/9999."},
        {"no cost", [](Json&, Json& l) { l[7] = nullptr; }, "El campo costo_unitario de la línea 2 es obligatorio."},
        {"no stock cost", [](Json&, Json& l) { l[9] = nullptr; }, "El campo costou_ent de la línea 2 es obligatorio."},
        {"no date", [](Json& h, Json&) { h[3] = nullptr; }, "El campo fecha_movimiento es obligatorio."},
    };
    for (const Caso& c : casos) {
        // The header and the line are built anew for each case, so one change never reaches the
        // next.
        Json h = Json::array({1, 10, 5, kFecha, "CAP", "ENTRADA", compra, 60, 900, "F-1", false, "", nullptr, "NO",
                              "NO", 0, nullptr, 0});
        Json l = lineaEntrada(1, 3, 10);
        // Must run before the datasets are built from these rows, or the call would go out
        // unchanged and be accepted.
        c.cambia(h, l);
        // The first line is sound: the refusal names the second and the whole entry is kept out.
        rechaza("TdmMovimientosAlmacen.InsertarEntradaAlmacen",
                {clientDataset(kEncabezadoFechas, {h}), clientDataset(kLineaEntrada, {lineaEntrada(2, 1, 10), l})},
                pre + c.texto,
                c.nombre);
    }
    // A time past the day's end is no time, and a number no date: refused as the entry is read.
    const std::string lectura = "TdmMovimientosAlmacen.InsertarEntradaAlmacen: Parámetro 1 (ds): ";
    // These fail while the parameter is being read, before the method's own checks, so the text
    // starts with the parameter's number and name, and the offending value is repeated exactly as
    // it was sent.
    for (const auto& [fecha, texto] : std::vector<std::pair<Json, std::string>>{
             {"2021-02-28T25:00:00", "Fecha no válida en el campo fecha_movimiento: 2021-02-28T25:00:00"},
             {44255, "Fecha no válida en el campo fecha_movimiento: 44255"}}) {
        // Everything but the date is as in a good entry, so the date alone can be the reason.
        Json h = Json::array({1, 10, 5, fecha, "CAP", "ENTRADA", compra, 60, 900, "F-1", false, "", nullptr, "NO",
                              "NO", 0, nullptr, 0});
        rechaza("TdmMovimientosAlmacen.InsertarEntradaAlmacen",
                {clientDataset(kEncabezadoFechas, {h}), clientDataset(kLineaEntrada, {lineaEntrada(2, 1, 10)})},
                lectura + texto, texto);
    }
    EXPECT_EQ(existencia(1), "2");
}

TEST_F(CantidadesTest, AnEntryTakesTheSmallestQuantityAndAnEmptyDocumentDate) {
    // The document date lies before 1900, outside the range the other dates must keep, and is
    // taken all the same because it stands for an empty date.
    Json h = Json::array({1, 10, 5, kFecha, "CAP", "ENTRADA", compra, 60, 900, "F-1", false, "", nullptr, "NO", "NO", 0,
                          "1899-12-30T00:00:00", 0});
    // A unit cost of more decimals than its column is rounded by it, as it always was.
    Json l = Json::array({1, 10, 5, 1, "A1", 8, 0.0001, 3.123456789, 0.0001, 3.123456789, 1, 16});
    Json r = cliente->call("TdmMovimientosAlmacen.InsertarEntradaAlmacen",
                           {clientDataset(kEncabezadoFechas, {h}), clientDataset(kLineaEntrada, {l})});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    // 0.0001 uses exactly the 4 decimals allowed, and 2 + 0.0001 = 2.0001 shows it is not lost on
    // the way to the stock. The cost, 3.123456789, is not refused for its decimals but stored as
    // 3.123457.
    EXPECT_EQ(existencia(1), "2.0001");
    EXPECT_EQ(texto("select trim_scale(costou_ent)::text from inventarios.inv_entradas_almacen_detalle "
                    "where entrada_almacen_id = " + std::to_string(r["result"][0].get<int>())),
              "3.123457");
}

TEST_F(CantidadesTest, AnExitRefusesQuantitiesPricesTotalsAndDatesTheLedgerCannotHold) {
    const std::string pre = "TdmMovimientosAlmacen.InsertarSalidaAlmacen. ";
    // Same idea as the cases of an entry, except that an exit takes its header as separate
    // arguments, so the first value is the argument list of the call.
    struct CasoSalida {
        const char* nombre;
        std::function<void(Json& params, Json& linea)> cambia;
        const char* texto;
    };
    // Argument 12 is the total and 13 the movement date; in the line, 6 is the quantity and 7 the
    // price. Totals have a limit of their own, 13 whole digits, which 1e15 passes with its 16.
    const std::vector<CasoSalida> casos = {
        {"negative", [](Json&, Json& l) { l[6] = -1000; },
         "El campo cantidad de la línea 1 debe ser mayor que cero: -1000."},
        {"zero", [](Json&, Json& l) { l[6] = 0; }, "El campo cantidad de la línea 1 debe ser mayor que cero: 0."},
        {"too many decimals", [](Json&, Json& l) { l[6] = 0.000000001; },
         "El campo cantidad de la línea 1 admite a lo más 4 decimales: 1e-09."},
        {"too large", [](Json&, Json& l) { l[6] = 1e15; },
         "El campo cantidad de la línea 1 excede el máximo de 11 dígitos enteros: 1e+15."},
        {"negative price", [](Json&, Json& l) { l[7] = -10; },
         "El campo precio de la línea 1 no puede ser negativo: -10."},
        {"negative total", [](Json& p, Json&) { p[12] = -10; }, "El campo total no puede ser negativo: -10."},
        {"total too large", [](Json& p, Json&) { p[12] = 1e15; },
         "El campo total excede el máximo de 13 dígitos enteros: 1e+15."},
        {"year 1", [](Json& p, Json&) { p[13] = "0001-01-01T00:00:00"; },
         "La fecha fecha_movimiento debe estar entre los años 1900 y 2100: 01/01/0001."},
        {"year 9999", [](Json& p, Json&) { p[13] = "9999-01-01T00:00:00"; },
         "La fecha fecha_movimiento debe estar entre los años 1900 y 2100: 01/01/9999."},
    };
    for (const CasoSalida& c : casos) {
        Json l = lineaSalida(1, 1);
        // Starts without lines because the line may still be changed; argument 5 is then set to
        // 60, the user who is logged in.
        Json p = salidaParams(consumo, {});
        p[5] = 60;
        c.cambia(p, l);
        // Placed after the change on purpose: the dataset is made from the line as it is at this
        // moment, so building it earlier would send the good line.
        p[18] = clientDataset(kLineaSalida, {l});
        rechaza("TdmMovimientosAlmacen.InsertarSalidaAlmacen", p, pre + c.texto, c.nombre);
    }
    // Several exits in one call: the refusal carries both prefixes and the sound exit before it is not kept.
    Json h = clientDataset({{"id", "Integer"}, {"empresa_id", "Integer"}, {"sucursal_id", "Integer"},
                            {"almacen_id", "Integer"}, {"tipo_movto_id", "Integer"}, {"usuariosis", "Integer"},
                            {"total", "Float"}, {"fecha_movimiento", "DateTime"}, {"estatus", "String"}},
                           {Json::array({1, 1, 10, 5, consumo, 60, 0, kFecha, "CAP"}),
                            Json::array({2, 1, 10, 5, consumo, 60, 0, kFecha, "CAP"})});
    rechaza("TdmMovimientosAlmacen.InsertarSalidas",
            {h, clientDataset(kLineaSalida, {lineaSalida(1, 1, 1), lineaSalida(1, -5, 2)})},
            "TdmMovimientosAlmacen.InsertarSalidas. " + pre + "El campo cantidad de la línea 1 debe ser mayor que cero: -5.",
            "several exits");
    EXPECT_EQ(existencia(1), "2");
}

TEST_F(CantidadesTest, AFulfilmentSkipsLinesOfNoQuantityAndRefusesOnesTheLedgerCannotHold) {
    Requisicion q;
    struct CasoSurtido {
        const char* metodo;
        // The two calls share the sheet as first argument but differ in number and order after it,
        // so each case brings its own remainder.
        Json extra;  // the arguments after the sheet
        const char* prefijo;
    };
    // Two modules offer the same operation and both must refuse with the same field text. Their
    // prefixes end in a space without a full stop, unlike those of the entry and the exit.
    const std::vector<CasoSurtido> metodos = {
        {"TdmMovimientosAlmacen.SurtirRequisicion", {1, 10, 40, 60, "C1", "CENTRO", "INA", "AUT", kFecha},
         "Error en TdmMovimientosAlmacen.SurtirRequisicion "},
        {"TdmRequisiciones.SurtirRequisicion", {1, 10, 60, "INA", "AUT", kFecha},
         "Error en TdmRequisiciones.SurtirRequisicion "}};
    for (const CasoSurtido& m : metodos) {
        // Both values are above zero, so the line is not skipped as one of no quantity but reaches
        // the limits check: the first has too many decimals, the second too many whole digits.
        for (auto [surtido, cola] : {std::pair{0.000000001, "admite a lo más 4 decimales: 1e-09."},
                                      std::pair{1e15, "excede el máximo de 11 dígitos enteros: 1e+15."}}) {
            Json p = Json::array({q.hoja(10, surtido)});
            for (const Json& a : m.extra) p.push_back(a);
            rechaza(m.metodo, p, std::string(m.prefijo) + "El campo surtido de la línea 1 " + cola, m.metodo);
        }
        // The fingerprint does not cover requisitions, so the pending quantity is read here: after
        // both refusals the full 10 must still be waiting.
        EXPECT_EQ(texto("select trim_scale(por_surtir)::text from inventarios.inv_requisiciones_det"), "10");
    }
    // A line of no quantity is simply not issued, as before: the sheet writes an exit without lines.
    Json p = Json::array({q.hoja(10, -3)});
    for (const Json& a : metodos[0].extra) p.push_back(a);
    // A quantity of -3 counts as nothing to issue and is no error. The stock stays at 2, no exit
    // line is written, and the requisition still moves to "PAR".
    Json r = cliente->call(metodos[0].metodo, p);
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(existencia(1), "2");
    EXPECT_EQ(count("select count(*) from inventarios.inv_salidas_almacen_detalle"), 0);
    EXPECT_EQ(texto("select estatus from inventarios.inv_requisiciones"), "PAR");
    // After the refusals an ordinary exit must still go through, here with a fraction: 2 - 1.5 =
    // 0.5.
    Json sana = salidaParams(consumo, {lineaSalida(1, 1.5)});
    sana[5] = 60;
    EXPECT_EQ(cliente->call("TdmMovimientosAlmacen.InsertarSalidaAlmacen", sana)["result"].size(), 1u);
    EXPECT_EQ(existencia(1), "0.5");
}

// The cases below point into this list by position: 3 is the quantity, 5 the estimated price and
// 11 the quantity still to be received. Every value but the ids is sent as text.
const std::vector<std::string> kLineaOrden = {"articulo_id",      "codigo_articulo", "unidad_medida_id", "cantidad",
                                              "ultimo_preciocompra", "preciou_estimado", "subtotal_estimado", "porc_iva",
                                              "iva_estimado",     "total_estimado",  "observaciones",   "por_recibir"};

TEST_F(CantidadesTest, AnOrderRefusesQuantitiesPricesEstimatesAndDatesBeforeAnythingIsWritten) {
    // Counts rows only, so a value changed in place would not show; that is why por_recibir is
    // read separately after the refused change.
    auto huellaOrdenes = [] {
        return std::to_string(count("select count(*) from inventarios.inv_ordenes_compra")) + "|" +
               std::to_string(count("select count(*) from inventarios.inv_ordenes_compra_det")) + "|" +
               std::to_string(count("select count(*) from bitacora"));
    };
    // A change of one argument (index in the call) or one value of the line (index in the line).
    struct CasoOrden {
        const char* nombre;
        // One of the two is -1, meaning not used; the other says where the value goes.
        int argumento, columna;
        Json valor;
        const char* texto;
    };
    // Argument 3 is the movement date, 4 the delivery date and 11 the estimated total. The values
    // travel as text here, so the message repeats them as typed, "1e15" and not "1e+15", and a
    // text such as "tres" has to be refused as no number.
    const std::vector<CasoOrden> casos = {
        {"negative", -1, 3, "-5", "El campo cantidad de la línea 1 debe ser mayor que cero: -5."},
        {"zero", -1, 3, "0", "El campo cantidad de la línea 1 debe ser mayor que cero: 0."},
        {"too many decimals", -1, 3, "0.000000001", "El campo cantidad de la línea 1 admite a lo más 4 decimales: 0.000000001."},
        {"too large", -1, 3, "1e15", "El campo cantidad de la línea 1 excede el máximo de 11 dígitos enteros: 1e15."},
        {"not a number", -1, 3, "tres", "El campo cantidad de la línea 1 no es un número válido: tres."},
        {"negative price", -1, 5, "-2", "El campo preciou_estimado de la línea 1 no puede ser negativo: -2."},
        {"negative estimate", 11, -1, "-100", "El campo total_estimado no puede ser negativo: -100."},
        {"year 1", 3, -1, "0001-01-01T00:00:00",
         "La fecha fechaMovimiento debe estar entre los años 1900 y 2100: 01/01/0001."},
        {"delivery in 9999", 4, -1, "9999-01-01T00:00:00",
         "La fecha fecha_entrega debe estar entre los años 1900 y 2100: 01/01/9999."},
    };
    // A consistent line: 3 units at 2 make 6, 16 percent of that is 0.96, and the total is 6.96.
    // With nothing else wrong in it, a refusal can only come from the changed value.
    const std::vector<Json> sana = {1, "A1", 8, "3", "1", "2", "6", "16", "0.96", "6.96", "", "3"};
    for (const CasoOrden& c : casos) {
        std::vector<Json> linea = sana;
        // The test for -1 is needed because, converted to size_t, it would become a huge index.
        if (c.columna >= 0) linea[size_t(c.columna)] = c.valor;
        Json p = {1, 10, 5, kFecha, kFecha, 900, "CAP", "obs", 60, "6", "0.96", "6.96",
                  datasetJson(kLineaOrden, {linea})};
        if (c.argumento >= 0) p[size_t(c.argumento)] = c.valor;
        const std::string antes = huellaOrdenes();
        Json r = cliente->call("TdmOrdenesCompra.guardarOrdenCompra", p);
        // An accepted call has no error field and so gives an empty text here, which fails the
        // comparison and prints the whole reply.
        EXPECT_EQ(r.value("error", ""), std::string("Error en TdmOrdenesCompra.guardarOrdenCompra. ") + c.texto)
            << c.nombre << ": " << r.dump();
        EXPECT_EQ(huellaOrdenes(), antes) << c.nombre;
    }
    // The sound line, with the empty delivery date, must be accepted; this also leaves the order
    // that the changes below work on.
    Json r = cliente->call("TdmOrdenesCompra.guardarOrdenCompra",
                           {1, 10, 5, kFecha, "1899-12-30T00:00:00", 900, "CAP", "obs", 60, "6", "0.96", "6.96",
                            datasetJson(kLineaOrden, {sana})});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    const int orden = r["result"][0];
    // A change may leave a line received in full (nothing pending), never below.
    std::vector<Json> recibida = sana;
    recibida[11] = "0";
    // A change takes the order's id in second place and has one argument fewer than a new order,
    // so its lines are at index 11 and not 12.
    Json cambio = {1, orden, 5, kFecha, kFecha, 900, "nuevo", 60, "6", "0.96", "6.96", datasetJson(kLineaOrden, {recibida})};
    ASSERT_TRUE(cliente->call("TdmOrdenesCompra.modificarOrdenCompra", cambio).contains("result"));
    std::vector<Json> debajo = sana;
    debajo[11] = "-1";
    // The first line is good and would set the pending quantity back to 3. The 0 read at the end
    // shows that it was not written before the second line was refused.
    cambio[11] = datasetJson(kLineaOrden, {sana, debajo});
    const std::string antes = huellaOrdenes();
    EXPECT_EQ(cliente->call("TdmOrdenesCompra.modificarOrdenCompra", cambio).value("error", ""),
              "Error en TdmOrdenesCompra.modificarOrdenCompra. El campo por_recibir de la línea 2 no puede ser negativo: -1.");
    EXPECT_EQ(huellaOrdenes(), antes);
    EXPECT_EQ(texto("select trim_scale(por_recibir)::text from inventarios.inv_ordenes_compra_det"), "0");
    // Orders from requisitions: the lines of every order are checked before the first is written.
    Json cabeceras = datasetJson({"orden_compra_id", "empresa_id", "sucursal_id", "almacen_id", "fecha", "socio_negocio_id",
                                  "fecha_entrega", "observaciones", "usuario"},
                                 {{1, 1, 10, 5, kFecha, 900, kFecha, "orden", 60}});
    // Each line starts with the id of its order, which moves the columns one place from
    // kLineaOrden: the quantity is now at index 4.
    std::vector<Json> cero = {1, 1, "A1", 8, "0", "1", "2", "0", "16", "0", "0", ""};
    Json lineas = datasetJson({"orden_compra_id", "articulo_id", "codigo_articulo", "unidad_medida_id", "cantidad",
                               "ultimo_preciocompra", "preciou_estimado", "subtotal_estimado", "porc_iva", "iva_estimado",
                               "total_estimado", "observaciones"},
                              {cero});
    EXPECT_EQ(cliente
                  ->call("TdmOrdenesCompra.GuardarOrdenesCompra",
                         {cabeceras, lineas, datasetJson({"orden_compra_id", "requisicion_id", "requisicion_det_id"}, {}),
                          "INO", kFecha})
                  .value("error", ""),
              "Error en TdmOrdenesCompra.GuardarOrdenesCompra. El campo cantidad de la línea 1 debe ser mayor que cero: 0.");
    // Still compared with the count taken before the refused change, so this covers both refused
    // calls.
    EXPECT_EQ(huellaOrdenes(), antes);
}

// The type comes first here, so the quantity is at index 4 and the estimated price at 6, one place
// further than in an order's line.
const std::vector<std::string> kLineaRequisicion = {
    "req_tipo",         "articulo_id",       "codigo_articulo", "unidad_medida_id", "cantidad",       "ultimo_preciocompra",
    "preciou_estimado", "subtotal_estimado", "porc_iva",        "iva_estimado",     "total_estimado", "observaciones"};

TEST_F(CantidadesTest, ARequisitionRefusesQuantitiesEstimatesAndDatesBeforeAnythingIsWritten) {
    auto huellaRequisiciones = [] {
        return std::to_string(count("select count(*) from inventarios.inv_requisiciones")) + "|" +
               std::to_string(count("select count(*) from inventarios.inv_requisiciones_det")) + "|" +
               std::to_string(count("select count(*) from bitacora"));
    };
    struct CasoRequisicion {
        const char* nombre;
        int argumento, columna;  // of guardarRequisiciones, of the second line
        Json valor;
        const char* texto;
    };
    // Two cases sit just past a limit: 1.00001 has 5 decimals where 4 are allowed, and
    // 123456789012 has 12 whole digits where 11 are. Arguments 10 and 11 are the movement and
    // delivery dates, and 14 is the total.
    const std::vector<CasoRequisicion> casos = {
        {"negative", -1, 4, "-2", "El campo cantidad de la línea 2 debe ser mayor que cero: -2."},
        {"zero", -1, 4, "0", "El campo cantidad de la línea 2 debe ser mayor que cero: 0."},
        {"too many decimals", -1, 4, "1.00001", "El campo cantidad de la línea 2 admite a lo más 4 decimales: 1.00001."},
        {"too large", -1, 4, "123456789012", "El campo cantidad de la línea 2 excede el máximo de 11 dígitos enteros: 123456789012."},
        {"negative price", -1, 6, "-1", "El campo preciou_estimado de la línea 2 no puede ser negativo: -1."},
        {"negative estimate", 14, -1, "-3", "El campo total no puede ser negativo: -3."},
        {"year 1", 10, -1, "0001-01-01T00:00:00",
         "La fecha fecha_movimiento debe estar entre los años 1900 y 2100: 01/01/0001."},
        {"delivery in 9999", 11, -1, "9999-01-01T00:00:00",
         "La fecha fecha_entrega debe estar entre los años 1900 y 2100: 01/01/9999."},
    };
    // Adds up like the order's line: 2 at 5 make 10, the tax is 1.6 and the total 11.6.
    const std::vector<Json> sana = {"A", 1, "A1", 3, "2", "1", "5", "10", "16", "1.6", "11.6", ""};
    for (const CasoRequisicion& c : casos) {
        std::vector<Json> segunda = sana;
        if (c.columna >= 0) segunda[size_t(c.columna)] = c.valor;
        Json p = {1, 10, 40, 5, 60, "REQ", "SUC 10", "CAP", "09:30", "18:00", kFecha, kFecha, "10", "1.6", "11.6",
                  datasetJson(kLineaRequisicion, {sana, segunda}), "obs"};
        if (c.argumento >= 0) p[size_t(c.argumento)] = c.valor;
        const std::string antes = huellaRequisiciones();
        EXPECT_EQ(cliente->call("TdmRequisiciones.guardarRequisiciones", p).value("error", ""),
                  std::string("Error en TdmRequisiciones.guardarRequisiciones. ") + c.texto)
            << c.nombre;
        EXPECT_EQ(huellaRequisiciones(), antes) << c.nombre;
        // The argument positions are those of guardarRequisiciones. The other two calls order
        // their arguments differently, so a header case cannot be reused for them and ends here.
        if (c.argumento >= 0) continue;
        // The warehouse capture and a change take the same lines through the same check.
        Json almacen = {1, 10, 40, 5, 60, "SUC 10", "A", "CAP", "09:30", "18:00", kFecha, kFecha, "10", "1.6", "11.6",
                        datasetJson(kLineaRequisicion, {sana, segunda}), "obs"};
        EXPECT_EQ(cliente->call("TdmRequisiciones.guardaRequisicionAlmacen", almacen).value("error", ""),
                  std::string("Error en TdmRequisiciones.guardaRequisicionAlmacen. ") + c.texto)
            << c.nombre;
        // This test has not saved any requisition, and yet the refusal speaks of the line.
        Json cambio = {1, 1, 10, 60, 40, 5, "A", "12:00", kFecha, kFecha, "0", "0", "0",
                       datasetJson(kLineaRequisicion, {sana, segunda}), "cambio"};
        EXPECT_EQ(cliente->call("TdmRequisiciones.actualizarRequisicion", cambio).value("error", ""),
                  std::string("Error en TdmRequisiciones.actualizarRequisicion. ") + c.texto)
            << c.nombre;
        // Compared once more after the other two calls, so that all three are covered by the same
        // starting count.
        EXPECT_EQ(huellaRequisiciones(), antes) << c.nombre;
    }
}

TEST_F(CantidadesTest, AnOrderOfServicesRefusesQuantitiesAmountsAndDatesBeforeAnythingIsWritten) {
    const std::vector<std::pair<std::string, std::string>> maestro = {
        {"empresa_id", "Integer"}, {"sucursal_id", "Integer"}, {"numero_factura", "String"},
        {"fecha_factura", "DateTime"}, {"proveedor_id", "Integer"}, {"subtotal", "Float"},
        {"importe_total", "Float"}, {"estatus", "String"}, {"fecha_movimiento", "DateTime"},
        {"requisicion_servicio_id", "Integer"}};
    const std::vector<std::pair<std::string, std::string>> detalle = {
        {"renglon", "Integer"}, {"cantidad", "Float"}, {"descripcion", "String"}, {"costo_unidad", "Float"},
        {"importe", "Float"}};
    struct CasoPedido {
        // Chooses the row that columna points into: the single line when true, the header when
        // false.
        bool enLinea;
        size_t columna;
        Json valor;
        const char* texto;
    };
    // In the header, index 3 is the invoice date and 6 the total; in the line, 1 is the quantity
    // and 3 the unit cost. The values are sent as numbers, not as text.
    const std::vector<CasoPedido> casos = {
        {true, 1, -1, "El campo cantidad de la línea 1 debe ser mayor que cero: -1."},
        {true, 1, 0, "El campo cantidad de la línea 1 debe ser mayor que cero: 0."},
        {true, 3, -5, "El campo costo_unidad de la línea 1 no puede ser negativo: -5."},
        {false, 6, -116, "El campo importe_total no puede ser negativo: -116."},
        {false, 3, "9999-01-01T00:00:00", "La fecha fecha_factura debe estar entre los años 1900 y 2100: 01/01/9999."},
    };
    for (const CasoPedido& c : casos) {
        // The sound order is one service at 100, with a total of 116. Both rows are made again for
        // each case, so the changes do not add up.
        Json m = Json::array({1, 10, "S-1", kFecha, 900, 100, 116, "AU2", kFecha, 70});
        Json l = Json::array({1, 1, "SERVICIO", 100, 100});
        (c.enLinea ? l : m)[c.columna] = c.valor;
        Json r = cliente->call("TdmPedidos.guardarPedido",
                               {"INS", "PED", "PED", "AU2", "INP", "CAP", "CAP", 70, 60, clientDataset(maestro, {m}),
                                clientDataset(detalle, {l}), kFecha});
        EXPECT_EQ(r.value("error", ""), std::string("Error en TdmPedidos.guardarPedido. ") + c.texto) << r.dump();
    }
    // Checked once after the loop: no order of services is saved before it, so a single case that
    // wrote anything would leave a count above zero.
    EXPECT_EQ(count("select count(*) from inventarios.inv_pedidos"), 0);
    EXPECT_EQ(count("select count(*) from inventarios.inv_pedidos_det"), 0);
}

TEST_F(CantidadesTest, AServiceRequisitionRefusesQuantitiesEstimatesAndDatesBeforeAnythingIsWritten) {
    auto huellaServicios = [] {
        return std::to_string(count("select count(*) from inventarios.inv_requisiciones_servicios")) + "|" +
               std::to_string(count("select count(*) from inventarios.inv_requisiciones_servicios_det")) + "|" +
               std::to_string(count("select count(*) from bitacora"));
    };
    const std::vector<std::string> columnas = {"servicio_id", "codigo_servicio", "cantidad", "total_estimado",
                                               "observaciones"};
    struct CasoServicio {
        int columna;  // of the line, or -1 for the estimate of the call
        Json valor;
        const char* texto;
    };
    // In the line, 2 is the quantity and 3 its estimate. The estimate appears twice, in the line
    // and as an argument of the call, and the message tells them apart: one names total_estimado
    // with its line, the other total.
    const std::vector<CasoServicio> casos = {
        {2, "-1", "El campo cantidad de la línea 1 debe ser mayor que cero: -1."},
        {2, "0", "El campo cantidad de la línea 1 debe ser mayor que cero: 0."},
        {3, "-500", "El campo total_estimado de la línea 1 no puede ser negativo: -500."},
        {-1, "-500", "El campo total no puede ser negativo: -500."},
    };
    for (const CasoServicio& c : casos) {
        std::vector<Json> l = {1, "S1", "1", "500", ""};
        // Kept outside the line because it is an argument of its own; the next statement changes
        // either this or one value of the line, never both.
        Json total = "500";
        (c.columna >= 0 ? l[size_t(c.columna)] : total) = c.valor;
        const std::string antes = huellaServicios();
        EXPECT_EQ(cliente
                      ->call("TdmReqServicios.guardareqservicios",
                             {1, 10, 40, 60, 900, "SUC 10", "CAP", "08:15:30", kFecha, total,
                              datasetJson(columnas, {l}), "servicio"})
                      .value("error", ""),
                  std::string("Error en TdmReqServicios.guardareqservicios. ") + c.texto);
        // The change receives the same line and total as the new requisition and must refuse them
        // with the same text after its own prefix.
        EXPECT_EQ(cliente
                      ->call("TdmReqServicios.actualizarRequisicion",
                             {1, 1, 10, 60, 40, 900, total, datasetJson(columnas, {l}), "cambio", kFecha})
                      .value("error", ""),
                  std::string("Error en TdmReqServicios.actualizarRequisicion. ") + c.texto);
        EXPECT_EQ(huellaServicios(), antes) << c.texto;
    }
    // The day is the first one past the range, and all else in the call is sound, so the upper
    // limit is tested right at its edge.
    EXPECT_EQ(cliente
                  ->call("TdmReqServicios.guardareqservicios",
                         {1, 10, 40, 60, 900, "SUC 10", "CAP", "08:15:30", "2101-01-01T00:00:00", "500",
                          datasetJson(columnas, {{1, "S1", "1", "500", ""}}), "servicio"})
                  .value("error", ""),
              "Error en TdmReqServicios.guardareqservicios. La fecha fecha_movimiento debe estar entre los años 1900 y "
              "2100: 01/01/2101.");
}

}  // namespace
}  // namespace zf::test
