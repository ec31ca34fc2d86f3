/*
 * Checks the warehouse and purchase requisitions from capture to closing: numbering, changes,
 * authorisation, sending to purchasing, cancellation, lists, signatures and stock. Tests either
 * capture through the remote call or insert a requisition directly at a chosen status, which lets
 * them begin in the middle of a flow. Kind A follows the seeded flow INA and kind C the flow INC,
 * so kind, module and status passed to a step have to fit together. Results are read back from the
 * requisition, its lines and the log, since a reply alone does not show what was stored. A second
 * fixture adds articles, units and supplier prices for the purchase sheet.
 */
#include <future>
#include <set>

#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

// The answer when the stored status differs from the one the client passed. The server puts the
// method name in front, so the tests add that prefix themselves.
constexpr const char* kCambiada =
    "El estatus de la requisición ha cambiado, porque fue procesado por otro usuario, no se puede ejecutar el "
    "proceso. Vuelva a ejecutar la consulta para ver los registros actualizados.";
constexpr const char* kDia = "2026-12-01T00:00:00";

// The order must match the values that linea returns, because a row is bound to these names by
// position.
const std::vector<std::string> kCamposLinea = {
    "req_tipo",         "articulo_id", "codigo_articulo", "unidad_medida_id", "cantidad",       "ultimo_preciocompra",
    "preciou_estimado", "subtotal_estimado", "porc_iva",  "iva_estimado",     "total_estimado", "observaciones"};

// A captured line: kind, article, quantity and unit price; the amounts follow at 16 %.
std::vector<Json> linea(const char* tipo, int articulo, int cantidad, int precio) {
    // For quantity 2 at price 10 the subtotal is 20, the tax 20 * 16 / 100.0 = 3.2 and the total
    // 23.2.
    int subtotal = cantidad * precio;
    // Dividing by 100.0 and not 100 keeps the cents; to_string then writes six decimals, so the
    // tax of 20 travels as "3.200000".
    return {tipo,     articulo,           "ART" + std::to_string(articulo), 7, std::to_string(cantidad), "1.5",
            std::to_string(precio), std::to_string(subtotal), "16", std::to_string(subtotal * 16 / 100.0),
            std::to_string(subtotal * 116 / 100.0), "linea"};
}

// Common ground for the requisition tests: a session for user 2, the flows of both kinds in
// company 1, and one warehouse with its consumption centre.
class RequisicionesTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(2, "SUPERUSER");
        // Both modules are seeded because one capture can create a requisition of each kind, and
        // each is logged under its own module.
        Json r = calls.reply("TdmConfiguracionFlujos.InicializarFlujos",
                             {test::datasetJson({"modulo_id"}, {{"INA"}, {"INC"}}), 1});
        ASSERT_FALSE(r.contains("error")) << r.dump();
        // The warehouse comes first because the centre is created with its id.
        alm = test::almacen(1, 10, "01");
        cen = test::centro(1, 10, alm, "C1", 3);
    }

    // Captures through the remote call and returns its message. The header totals passed are 1, 2
    // and 3, which match no sum of the lines used, so a test can tell whether the stored totals
    // were passed in or added up.
    Json captura(const std::string& origen, const std::vector<std::vector<Json>>& lineas, int sucursal = 10) {
        return calls.result("TdmRequisiciones.guardarRequisiciones",
                            {1, sucursal, cen, alm, 50, origen, "SUC 10", "CAP", "09:30", "18:00", kDia,
                             "2026-12-05T00:00:00", "1", "2", "3", test::datasetJson(kCamposLinea, lineas), "obs"})[0];
    }
    // A requisition as stored, with one line of quantity 5 pending 3.
    int requisicion(const char* tipo, const char* estatus, const char* consecutivo, int sucursal = 10) {
        // Writes past the capture, so no log row arises and a later count of the log sees just the
        // steps under test. Folio and kind receive the same letter. The number is up to the caller
        // and has to be chosen with later captures in mind, since they continue from it.
        int id = test::sql().value<int>(R"(
            insert into inventarios.inv_requisiciones
                   (empresa_id, sucursal_id, consecutivo, folio, tipo, centro_consumo_id, almacen_id, fecha_movimiento,
                    estatus, usuario_captura, subtotal_estimado, iva_estimado, total_estimado)
            values (1, $1, $2, $3, $3, $4, $5, '2026-12-01', $6, 50, 10, 1.6, 11.6) returning requisicion_id)",
                                        sucursal, consecutivo, tipo, cen, alm, estatus);
        // The line takes the header's status. Its quantity of 5 differs from the 3 pending, which
        // shows whether a copy carries the pending amount over or starts again from the quantity.
        test::sql().exec(R"(
            insert into inventarios.inv_requisiciones_det
                   (requisicion_id, articulo_id, codigo_articulo, unidad_medida_id, cantidad, por_surtir,
                    subtotal_estimado, iva_estimado, total_estimado, estatus, cantidad_umconsumo, id_umconsumo)
            values ($1, 1, 'ART1', 7, 5, 3, 10, 1.6, 11.6, $2, 5, 7))", id, estatus);
        return id;
    }
    static std::string estatus(int id) {
        return test::sql().value<std::string>(
            "select estatus from inventarios.inv_requisiciones where requisicion_id = $1", id);
    }
    // Statuses of the lines in order of creation, joined by commas. Without the coalesce a
    // requisition with no lines would yield null, which does not fit the returned string.
    static std::string estatusLineas(int id) {
        return test::sql().value<std::string>(R"(
            select coalesce(string_agg(estatus, ',' order by requisicion_det_id), '')
              from inventarios.inv_requisiciones_det where requisicion_id = $1)", id);
    }
    // The argument goes into the SQL text as it stands and must be a boolean expression; the
    // default counts the whole log.
    static int64_t bitacora(const std::string& donde = "true") {
        return test::count("select count(*) from bitacora where " + donde);
    }

    test::Sucursales sucursales;
    test::Calls calls;
    int alm = 0, cen = 0;
};

TEST_F(RequisicionesTest, CaptureSplitsTheLinesByKindAndNumbersEachKindApart) {
    Json texto = captura("REQ", {linea("A", 1, 2, 10), linea("C", 2, 3, 5), linea("A", 3, 1, 4)});
    EXPECT_EQ(texto, "Se generó la siguiente requisición a Almacén: \n\r   Sucursal: SUC 10\n\r   No. de Requisición: "
                     "00001\n\r\n\rSe generó la siguiente requisición a Compras: \n\r   Sucursal: SUC 10\n\r   No. de "
                     "Requisición: 00001\n\r\n\r");
    // The join to the log yields one row per log entry, so two rows mean one entry for each
    // requisition. A line reads article:quantity/pending/consumption quantity/consumption unit,
    // and pending starts equal to the quantity.
    auto r = test::sql().query(R"(
        select r.tipo, r.consecutivo, r.folio, r.estatus, r.hora_solicitud::text, r.hora_entrega::text,
               r.subtotal_estimado::text, r.iva_estimado::text, r.total_estimado::text,
               (select string_agg(d.articulo_id || ':' || d.cantidad::float8 || '/' || d.por_surtir::float8 || '/' ||
                                  d.cantidad_umconsumo::float8 || '/' || d.id_umconsumo, ' ' order by d.requisicion_det_id)
                  from inventarios.inv_requisiciones_det d where d.requisicion_id = r.requisicion_id) as lineas,
               b.modulo_id, coalesce(b.estatus_anterior, ''), b.estatus_actual, b.observaciones
          from inventarios.inv_requisiciones r
          join bitacora b on b.documento_id = r.requisicion_id
         order by r.tipo)");
    ASSERT_EQ(r.rowCount(), 2u);
    const std::vector<std::vector<std::string>> esperado = {
        {"A", "00001", "A", "CAP", "09:30:00", "18:00:00", "24.00", "3.84", "27.84", "1:2/2/2/7 3:1/1/1/7", "INA", "",
         "CAP", "Genera Requisición de Almacén"},
        {"C", "00001", "C", "CAP", "09:30:00", "18:00:00", "15.00", "2.40", "17.40", "2:3/3/3/7", "INC", "", "CAP",
         "Genera Requisición de Compras"}};
    for (size_t i = 0; i < 2; ++i)
        for (size_t k = 0; k < esperado[i].size(); ++k) EXPECT_EQ(r.get<std::string>(i, int(k)), esperado[i][k]) << i << "," << k;

    // A line of kind X fits neither group: the reply is an empty text, and the count stays at the
    // two requisitions made before.
    EXPECT_EQ(captura("REQ", {linea("X", 1, 2, 10)}), "") << "lines of neither kind create nothing";
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_requisiciones"), 2);
}

TEST_F(RequisicionesTest, AnotherOriginMakesOnePurchaseRequisitionWithThePassedTotals) {
    // With an origin other than REQ the lines are not split by kind: the A line and the C line
    // land in one requisition of kind C.
    Json texto = captura("OTRO", {linea("A", 1, 2, 10), linea("C", 2, 3, 5)});
    EXPECT_EQ(texto, "Se generó la siguiente requisición a Compras: \n\r   Sucursal: SUC 10\n\r   No. de Requisición: "
                     "00001\n\r\n\r");
    auto r = test::sql().one(R"(select tipo, total_estimado::text, (select count(*) from inventarios.inv_requisiciones_det)
                                  from inventarios.inv_requisiciones)");
    EXPECT_EQ(r.get<std::string>(0, 0), "C");
    // The passed total 3 is stored, not the 23.20 + 17.40 = 40.60 of the lines.
    EXPECT_EQ(r.get<std::string>(0, 1), "3.00");
    EXPECT_EQ(r.get<int64_t>(0, 2), 2);
}

TEST_F(RequisicionesTest, ABadTimeFailsTheCaptureAndLeavesNothing) {
    // The dot in 9.30 makes the time invalid. The lines themselves are good, so the time alone
    // causes the failure, and neither a header nor a log entry may remain.
    Json r = calls.reply("TdmRequisiciones.guardarRequisiciones",
                         {1, 10, cen, alm, 50, "REQ", "SUC 10", "CAP", "9.30", "", kDia, kDia, "1", "2", "3",
                          test::datasetJson(kCamposLinea, {linea("A", 1, 2, 10)}), ""});
    EXPECT_EQ(r.value("error", ""), "Error en TdmRequisiciones.guardarRequisiciones. La hora no es válida: 9.30");
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_requisiciones"), 0);
    EXPECT_EQ(bitacora(), 0);
}

TEST_F(RequisicionesTest, ParallelCapturesOfOneBranchAndKindGetDistinctNumbers) {
    std::vector<std::future<std::string>> capturas;
    // Twenty captures compete for the next number of the same branch and kind. The async policy
    // gives each its own thread; a deferred one would run them one after another inside get and
    // test nothing in parallel.
    for (int i = 0; i < 20; ++i)
        capturas.push_back(std::async(std::launch::async, [&] {
            // Every thread opens its own session, so the calls overlap on the server side and do
            // not share the fixture's connection object.
            test::Calls c;
            c.loginAs(2, "SUPERUSER");
            return c.result("TdmRequisiciones.guardarRequisiciones",
                            {1, 10, cen, alm, 50, "REQ", "S", "CAP", "09:30", "", kDia, kDia, "1", "2", "3",
                             test::datasetJson(kCamposLinea, {linea("A", 1, 2, 10)}), ""})[0]
                .get<std::string>();
        }));
    // Waits for the captures to end and rethrows an exception from a thread. The counts below have
    // to come after it.
    for (auto& f : capturas) f.get();
    // Twenty distinct numbers whose highest is 00020 mean that none was repeated or skipped. The
    // text maximum works because the numbers are padded to five digits.
    EXPECT_EQ(test::count("select count(distinct consecutivo) from inventarios.inv_requisiciones where tipo = 'A'"), 20);
    EXPECT_EQ(test::sql().value<std::string>("select max(consecutivo) from inventarios.inv_requisiciones"), "00020");

    // The next number follows the highest one stored, not the count of rows: a single C
    // requisition numbered 00041 leads to 00042, whatever the A series has reached.
    requisicion("C", "CAP", "00041");
    captura("REQ", {linea("C", 2, 1, 1)});
    EXPECT_EQ(test::sql().value<std::string>("select max(consecutivo) from inventarios.inv_requisiciones where tipo = 'C'"),
              "00042");
}

// Authorisation sheet rows: kind, id, branch, company, status as the client read it, selection mark.
Json lote(const std::vector<std::vector<Json>>& filas) {
    return test::datasetJson({"tipo", "requisicion_id", "sucursal_id", "empresa_id", "estatus", "seleccionado"}, filas);
}

TEST_F(RequisicionesTest, BatchFailsWholeWhenAnyRowChangedAndSkipsRowsOutOfTheFlow) {
    int a = requisicion("A", "CAP", "00001"), b = requisicion("A", "CAP", "00002"), c = requisicion("C", "AU1", "00001");
    // Plays the other user: b moves on after the client has read it as CAP.
    test::sql().exec("update inventarios.inv_requisiciones set estatus = 'AU1' where requisicion_id = $1", b);
    Json r = calls.reply("TdmRequisiciones.ProcesarRequisiciones",
                         {lote({{"A", a, 10, 1, "CAP", "S"}, {"A", b, 10, 1, "CAP", "N"}}), 1, 2, "AU1", "AUT", kDia});
    EXPECT_EQ(r.value("error", ""), std::string("Error en TdmRequisiciones.ProcesarRequisiciones. ") + kCambiada)
        << "an unselected row is checked too";
    // The valid, selected row a is held back too, and nothing is logged: the batch is applied
    // whole or not at all.
    EXPECT_EQ(estatus(a), "CAP");
    EXPECT_EQ(bitacora(), 0);

    // The sheet now agrees with the database, so there is no error. Step AU1 starts from CAP,
    // which fits a alone; b and c are already at AU1 and are skipped, which the notice reports.
    Json ok = calls.result("TdmRequisiciones.ProcesarRequisiciones",
                           {lote({{"A", a, 10, 1, "CAP", "S"}, {"C", c, 10, 1, "AU1", "S"}, {"A", b, 10, 1, "AU1", "S"}}),
                            1, 2, "AU1", "AUT", kDia});
    EXPECT_EQ(ok[0], "El estatus actual del proceso del flujo ya no es válido");
    EXPECT_EQ(estatus(a) + estatus(b) + estatus(c), "AU1AU1AU1");
    EXPECT_EQ(estatusLineas(a), "CAP") << "the lines keep their status";
    // The log holds the move of a from CAP to AU1 under INA, with the acting user; the skipped
    // rows leave no trace in it.
    auto log = test::sql().one("select modulo_id, estatus_anterior, estatus_actual, usuario_id from bitacora");
    EXPECT_EQ(log.get<std::string>(0, 0) + log.get<std::string>(0, 1) + log.get<std::string>(0, 2), "INACAPAU1");
    EXPECT_EQ(log.get<int>(0, 3), 2);

    // When the rows fit the step, the reply is empty.
    EXPECT_EQ(calls.result("TdmRequisiciones.ProcesarRequisiciones",
                           {lote({{"A", a, 10, 1, "AU1", "S"}}), 1, 2, "AU2", "AUT", kDia})[0], "");
    EXPECT_EQ(estatus(a), "AU2");
    // A step without an active configuration is an error, unlike a row that merely does not fit
    // the step, which gives a notice.
    EXPECT_EQ(calls.error("TdmRequisiciones.ProcesarRequisiciones",
                          {lote({{"A", a, 10, 1, "AU2", "S"}}), 1, 2, "AU3", "AUT", kDia}),
              "Error en TdmRequisiciones.ProcesarRequisiciones. No se encontró la configuración del estatus siguiente "
              "para el proceso de autorización")
        << "the third authorisation is seeded inactive";
}

TEST_F(RequisicionesTest, SingleStepAppliesTheConfiguredRowOnItsOwn) {
    int a = requisicion("C", "ORD", "00001");
    // The step leads from ORD back to CAP, and an empty reply means that it was applied.
    EXPECT_EQ(calls.result("TdmRequisiciones.AfectarRequisicion", {1, 10, a, 2, "ORD", "INC", "OCO", "OCC", kDia})[0], "");
    EXPECT_EQ(estatus(a), "CAP");
    // The status passed is the stored one, but the step does not start from CAP: a notice, and no
    // change.
    EXPECT_EQ(calls.result("TdmRequisiciones.AfectarRequisicion", {1, 10, a, 2, "CAP", "INC", "OCO", "OCC", kDia})[0],
              "El estatus actual del proceso del flujo ya no es válido");
    // The status passed would fit the step, but the row is at CAP by now: an error, since the
    // caller worked from old data.
    EXPECT_EQ(calls.error("TdmRequisiciones.AfectarRequisicion", {1, 10, a, 2, "ORD", "INC", "OCO", "OCC", kDia}),
              std::string("Error en TdmRequisiciones.AfectarRequisicion. ") + kCambiada);
    // One log row for three calls: the notice and the error wrote nothing.
    EXPECT_EQ(bitacora(), 1);
}

TEST_F(RequisicionesTest, SendingToPurchasingCopiesTheRequisitionIntoTheEntryStatus) {
    int a = requisicion("A", "AU2", "00007");
    // Occupies 00004 in the purchase series, so the copy must become 00005 and cannot inherit
    // 00007 from its source.
    requisicion("C", "CAP", "00004");
    Json texto = calls.result("TdmRequisiciones.EnviarReqACompras",
                              {1, 10, a, 2, "INA", "ALM", "ENV", "AU2", "SUC 10", "00007", kDia})[0];
    EXPECT_EQ(texto, "Se generó la siguiente requisición a compras\n\r   Sucursal: SUC 10\n\r   No. de Requisición: "
                     "00005\n\r\n\r");
    // The source and its lines both move to ENV, unlike the batch authorisation, which changes the
    // header alone.
    EXPECT_EQ(estatus(a), "ENV");
    EXPECT_EQ(estatusLineas(a), "ENV");
    auto n = test::sql().one(R"(
        select r.requisicion_id, r.estatus, r.folio, r.total_estimado::text, d.cantidad::float8, d.por_surtir::float8
          from inventarios.inv_requisiciones r join inventarios.inv_requisiciones_det d using (requisicion_id)
         where r.tipo = 'C' and r.consecutivo = '00005')");
    // The copy does not start at CAP: it takes AU2, the status passed for purchasing, so it does
    // not repeat the earlier authorisations.
    EXPECT_EQ(n.get<std::string>(0, 1), "AU2");
    EXPECT_EQ(n.get<std::string>(0, 2), "C");
    EXPECT_EQ(n.get<std::string>(0, 3), "11.60");
    EXPECT_EQ(n.get<double>(0, 4), 5);
    EXPECT_EQ(n.get<double>(0, 5), 3) << "the pending quantity as it stood";
    auto log = test::sql().query("select documento_id, modulo_id, coalesce(estatus_anterior, ''), estatus_actual, "
                                 "observaciones from bitacora order by movimiento_id");
    ASSERT_EQ(log.rowCount(), 2u);
    // The first entry belongs to the new requisition, with no previous status, and the second to
    // the source. Each remark names the other's number, so the link can be followed both ways.
    EXPECT_EQ(log.get<int>(0, 0), n.get<int>(0, 0));
    EXPECT_EQ(log.get<std::string>(0, 1) + log.get<std::string>(0, 2) + ">" + log.get<std::string>(0, 3), "INC>AU2");
    EXPECT_EQ(log.get<std::string>(0, 4), "Generada a partir de la requisición de almacen: 00007 - SUC 10");
    EXPECT_EQ(log.get<std::string>(1, 1) + log.get<std::string>(1, 2) + ">" + log.get<std::string>(1, 3), "INAAU2>ENV");
    EXPECT_EQ(log.get<std::string>(1, 4), "Requisición de compras: 00005 - SUC 10");

    // Sending again with the same arguments is refused because the source is at ENV now, which
    // prevents a second copy. This message has a line break between prefix and text.
    EXPECT_EQ(calls.error("TdmRequisiciones.EnviarReqACompras",
                          {1, 10, a, 2, "INA", "ALM", "ENV", "AU2", "SUC 10", "00007", kDia}),
              std::string("Error en TdmRequisiciones.EnviarReqACompras. \n\r") + kCambiada);
}

TEST_F(RequisicionesTest, DirectStepsMoveTheRequisitionAndItsLines) {
    int a = requisicion("A", "REC", "00001");
    // Takes a rejected requisition back to CAP together with its lines, which the fixture had
    // stored at REC as well.
    EXPECT_EQ(calls.result("TdmRequisiciones.RevalidarRequisicion", {1, 10, a, 2, "REC", "INA", "CAP", "REV", kDia})[0], "");
    EXPECT_EQ(estatus(a) + "/" + estatusLineas(a), "CAP/CAP");
    EXPECT_EQ(bitacora("observaciones = 'Revalidación de Requisición' and estatus_anterior = 'REC'"), 1);

    // CAR does not start from CAP, so no configured row matches; CAN, used further down, does.
    EXPECT_EQ(calls.error("TdmRequisiciones.CancelarRequisicion", {1, a, 2, "INA", "CAP", "CAR", "CAP", kDia}),
              "Error en TdmRequisiciones.CancelarRequisicion. No se encontró la configuración para el estatus siguiente "
              "del proceso de cancelación");
    EXPECT_EQ(calls.error("TdmRequisiciones.CancelarRequisicion", {2, a, 2, "INA", "CAP", "CAN", "CAP", kDia}),
              "Error en TdmRequisiciones.CancelarRequisicion. No se encontró la configuración para el estatus siguiente "
              "del proceso de cancelación")
        << "another company has no flow";
    // The passed status takes part in the search for the configured step. AU1 with CAN finds none,
    // so the answer concerns the configuration although the requisition is in fact at CAP.
    EXPECT_EQ(calls.error("TdmRequisiciones.CancelarRequisicion", {1, a, 2, "INA", "CAP", "CAN", "AU1", kDia}),
              "Error en TdmRequisiciones.CancelarRequisicion. No se encontró la configuración para el estatus siguiente "
              "del proceso de cancelación");
    // The three refusals left the requisition at CAP, so with company, step and status matching
    // the same call goes through.
    EXPECT_TRUE(calls.reply("TdmRequisiciones.CancelarRequisicion", {1, a, 2, "INA", "CAP", "CAN", "CAP", kDia})
                    .contains("result"));
    EXPECT_EQ(estatus(a) + "/" + estatusLineas(a), "CAN/CAN");

    int c = requisicion("C", "PAR", "00001");
    // From PAR the step FNR has no row, while FNP leads to SUR.
    EXPECT_EQ(calls.error("TdmRequisiciones.FinalizarRequisicion", {1, c, 2, "INC", "COM", "FNR", "PAR", kDia}),
              "Error en TdmRequisiciones.FinalizarRequisicion. No se encontró la configuración para el estatus siguiente "
              "del proceso de finalización");
    calls.result("TdmRequisiciones.FinalizarRequisicion", {1, c, 2, "INC", "COM", "FNP", "PAR", kDia});
    EXPECT_EQ(estatus(c), "SUR");
}

TEST_F(RequisicionesTest, AChangeRewritesTheLinesUnlessOneIsOnAnOrder) {
    int a = requisicion("A", "CAP", "00001");
    // Replaces the stored line with articles 5 and 6. The passed totals are zero, so the 58.00 can
    // only come from the lines: 40 + 10 = 50 plus 16 % tax.
    auto cambio = [&] {
        return calls.reply("TdmRequisiciones.actualizarRequisicion",
                           {a, 1, 10, 2, cen, alm, "A", "12:00", kDia, kDia, "0", "0", "0",
                            test::datasetJson(kCamposLinea, {linea("A", 5, 4, 10), linea("A", 6, 1, 10)}), "cambio"});
    };
    ASSERT_TRUE(cambio().contains("result"));
    EXPECT_EQ(test::sql().value<std::string>(
                  "select total_estimado::text || '/' || observaciones from inventarios.inv_requisiciones"),
              "58.00/cambio");
    // The new lines are pending in full, and the old line with 3 of 5 pending is gone.
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_requisiciones_det where por_surtir = cantidad"), 2);
    // A change keeps the status but is still logged, with the same status before and after.
    EXPECT_EQ(bitacora("observaciones = 'Modificación.' and estatus_anterior = 'CAP' and estatus_actual = 'CAP'"), 1);

    test::sql().exec("update inventarios.inv_requisiciones_det set ordenado = true where articulo_id = 5");
    // The line ids are part of the picture: deleting the lines and inserting the same articles
    // again would give new ids and show up as a difference.
    auto antes = test::sql().value<std::string>(
        "select string_agg(requisicion_det_id || ':' || articulo_id, ',' order by 1) from inventarios.inv_requisiciones_det");
    // One ordered line is enough to refuse the change as a whole, even though article 6 is not on
    // an order.
    EXPECT_EQ(cambio().value("error", ""),
              "Error en TdmRequisiciones.actualizarRequisicion. La requisición tiene artículos en órdenes de compra, no "
              "se puede modificar.");
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(requisicion_det_id || ':' || articulo_id, ',' order by 1) from inventarios.inv_requisiciones_det"),
              antes);
    // The refused change adds no log entry to that of the first.
    EXPECT_EQ(bitacora(), 1);
}

// Adds what the purchase sheet needs: units, articles, a supplier with prices and one purchase
// requisition at AU2, the status from which orders are made.
class HojaCompraTest : public RequisicionesTest {
protected:
    void SetUp() override {
        // Must come first: requisicion below uses the warehouse and centre created there.
        RequisicionesTest::SetUp();
        test::sql().exec(R"(insert into unidades_medida (unidad_medida_id, empresa_id, abreviatura, descripcion)
                            values (7, 1, 'PZA', 'PIEZA'), (8, 1, 'CJA', 'CAJA'))");
        test::sql().exec(R"(insert into inventarios.inv_articulos (articulo_id, empresa_id, descripcion, unidad_med_consumo, iva)
                            values (1, 1, 'TORNILLO', 7, 16), (2, 1, 'TUERCA', 7, 16))");
        // Article 1 is consumed by the piece and bought by the box of 12. Article 2 has no such
        // row.
        test::sql().exec(R"(insert into inventarios.inv_articulos_unidades_compra (articulo_id, unidad_compra_id, equivalencia_unidad_consumo)
                            values (1, 8, 12))");
        test::sql().exec(R"(insert into clientes (cliente_id, empresa_id, razon_social, apellido_paterno)
                            values (900, 1, ' FERRETERA ', 'SUR'))");
        // Article 1 has this supplier at priority 1, with a purchase newer than the quotation.
        // Article 2 has it at priority 2, so that line is left without a supplier.
        test::sql().exec(R"(insert into inventarios.inv_articulos_proveedores
                                (articulo_id, empresa_id, proveedor_id, unidad_medida_id, precio, fecha_preciocompra,
                                 ult_precio_cotizado, fecha_cotizacion, prioridad)
                            values (1, 1, 900, 8, 100, '2026-11-01', 90, '2026-10-01', 1),
                                   (2, 1, 900, 8, 50, '2026-11-01', 45, '2026-11-01', 2))");
        req = requisicion("C", "AU2", "00001");
        // The update covers all lines of the requisition, so it has to run before the line of
        // article 2 is inserted; afterwards that line's 4 would become 30 too.
        test::sql().exec(R"(update inventarios.inv_requisiciones_det set cantidad = 30 where requisicion_id = $1)", req);
        test::sql().exec(R"(insert into inventarios.inv_requisiciones_det (requisicion_id, articulo_id, cantidad, estatus)
                            values ($1, 2, 4, 'AU2'))", req);
    }
    int req = 0;
};

TEST_F(HojaCompraTest, UnquotedLinesTakeThePriorityOneSupplierInItsPurchaseUnit) {
    auto t = test::table(calls.result("TdmRequisiciones.obtenerRequisicionesDetXTipo",
                                      {1, 0, 2, kDia, kDia, "ZF", "C", "INC", "COM", "COM"})[0]);
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "articulo").asString(), "TORNILLO");
    EXPECT_EQ(t->cell(0, "proveedor_id").asInt(), 900);
    EXPECT_EQ(t->cell(0, "proveedor_descripcion").asString(), "FERRETERA SUR");
    // 30 pieces at 12 to the box are 2.5 boxes, given as 3.
    EXPECT_EQ(t->cell(0, "cantidad_compra").asCurrency(), Currency::parse("3"));
    // The purchase of 1 November is later than the quotation of 1 October, so its 100 is used and
    // not the quoted 90.
    EXPECT_EQ(t->cell(0, "precio_compra").asCurrency(), Currency::parse("100")) << "bought after it was quoted";
    EXPECT_EQ(t->cell(0, "umcompra_abreviatura").asString(), "CJA");
    EXPECT_EQ(t->cell(0, "seleccionado").asString(), "N");
    // Without a supplier of priority 1 the line still appears, with a null supplier and a purchase
    // quantity of 0, so it is not lost from the sheet.
    EXPECT_TRUE(t->cell(1, "proveedor_id").isNull()) << "no supplier of priority 1";
    EXPECT_EQ(t->cell(1, "cantidad_compra").asCurrency(), Currency::parse("0"));
}

TEST_F(HojaCompraTest, ListsTakeTheClientsConditionsOverTheirOwnColumns) {
    requisicion("C", "CAP", "00002");
    // Returns the whole reply and not just the result, because the cases below expect errors.
    auto lista = [&](const std::string& condicion) {
        return calls.reply("TdmRequisiciones.obtenerRequisiciones", {1, 0, 2, kDia, kDia, "ZF", condicion});
    };
    EXPECT_EQ(test::column(lista("")["result"][0], "consecutivo"), "00001,00002");
    EXPECT_EQ(test::column(lista("AND estatus = 'AU2'")["result"][0], "consecutivo"), "00001");
    // Keywords and column names may be in either case. Both numbers match '0%', so the list of
    // statuses decides, and a value that does not occur does no harm.
    EXPECT_EQ(test::column(lista(" and ESTATUS in ('CAP', 'XYZ') and consecutivo like '0%'")["result"][0], "consecutivo"),
              "00002");
    // Both totals are 11.60 and pass the first comparison, so the second one empties the list. In
    // SQL, <> is not true for a null.
    EXPECT_EQ(test::column(lista("AND total_estimado >= 11.6 AND estatus_desc <> 'x'")["result"][0], "consecutivo"), "");
    const char* prefijo = "Error en TdmRequisiciones.obtenerRequisiciones. La condición no es válida: ";
    struct Caso {
        const char* condicion;
        const char* causa;
    };
    // The accepted form is a chain of AND terms, each a known column, a listed operator and a
    // literal value. The cases break one rule at a time: unknown column, OR, a stray character, a
    // missing first AND, a column in place of a value, an operator outside the list and an
    // unclosed IN.
    const Caso casos[] = {
        {"AND nada = 1", "la columna nada no existe en la consulta"},
        {"AND estatus = 'AU2' OR 1 = 1", "se esperaba AND antes de «OR»"},
        {"AND estatus = 'AU2'; delete from bitacora", "carácter no permitido «;»"},
        {"estatus = 'AU2'", "se esperaba AND antes de «estatus»"},
        {"AND estatus = tipo", "se esperaba un valor en lugar de «tipo»"},
        {"AND estatus IS NULL", "se esperaba =, <>, <, <=, >, >=, LIKE o IN después de estatus"},
        {"AND estatus IN ('A'", "falta )"},
    };
    // The message names the first word or character that breaks the form, and the condition is
    // printed if a case fails.
    for (const Caso& c : casos) EXPECT_EQ(lista(c.condicion).value("error", ""), prefijo + std::string(c.causa)) << c.condicion;
}

TEST_F(HojaCompraTest, TheAuthorisationSheetRunsToTheEndOfTheCutOffDay) {
    int cap = requisicion("A", "CAP", "00001");
    // Seventeen hours after the midnight passed as cut-off, yet on the same day, so the sheet must
    // still include it.
    test::sql().exec("update inventarios.inv_requisiciones set fecha_movimiento = '2026-12-01 17:00' where requisicion_id = $1", cap);
    auto hoja = [&](const char* corte, const char* condicion = "") {
        return test::column(calls.result("TdmRequisiciones.obtenerRequisicionesAutorizacion",
                                         {1, 0, 2, "AU1", condicion, corte})[0],
                            "requisicion_id");
    };
    // The requisition from the fixture is already at AU2, so the sheet for step AU1 shows the one
    // at CAP alone.
    EXPECT_EQ(hoja(kDia), std::to_string(cap));
    // A cut-off on the day before leaves it out, whatever the hour.
    EXPECT_EQ(hoja("2026-11-30T23:59:00"), "");
    // The condition can name the warehouse description, which the list brings in beside the
    // requisition's own columns.
    EXPECT_EQ(hoja(kDia, "AND descripcion_almacen = 'ALMACEN 01'"), std::to_string(cap));
    EXPECT_EQ(hoja(kDia, "AND tipo = 'C'"), "");
}

TEST_F(HojaCompraTest, ABranchListIsComputedForTheSessionsUser) {
    Json r = calls.reply("TdmRequisiciones.obtenerRequisiciones", {1, 0, 2, kDia, kDia, "ZF", ""});
    EXPECT_EQ(test::column(r["result"][0], "requisicion_id"), std::to_string(req));
    // A second session beside that of user 2, so that both can ask for the same list.
    test::Calls pedro;
    pedro.loginAs(50, "PEDRO");
    // Branch 0 names no particular branch, so what user 50 sees depends on the companies linked to
    // it.
    test::linkCompanies(50, {1});
    EXPECT_EQ(test::column(pedro.result("TdmRequisiciones.obtenerRequisiciones", {1, 0, 50, kDia, kDia, "ZF", ""})[0],
                           "requisicion_id"),
              std::to_string(req));
    // The same call with OV in place of ZF finds nothing for this user: an empty list, not an
    // error.
    EXPECT_EQ(test::column(pedro.result("TdmRequisiciones.obtenerRequisiciones", {1, 0, 50, kDia, kDia, "OV", ""})[0],
                           "requisicion_id"),
              "");
    // The user argument must be the user of the session. User 50 cannot ask for the list of user
    // 2, though user 2 gets it in its own session.
    EXPECT_EQ(pedro.error("TdmRequisiciones.obtenerRequisiciones", {1, 0, 2, kDia, kDia, "ZF", ""}),
              "Error en TdmRequisiciones.obtenerRequisiciones. El usuario indicado no es el usuario de la sesión.");
}

TEST_F(HojaCompraTest, ReportGivesDeliveredQuantitiesFromCapturedExits) {
    // Asks the server again at each use, so the second reading sees the exits inserted in between.
    auto det = [&] { return test::table(calls.result("TdmRequisiciones.consultRepRequisicionDet", {req, "INC"})[0]); };
    // With no exits the delivered quantity is null, not 0.
    EXPECT_TRUE(det()->cell(0, "CEntregada").isNull());
    test::sql().exec(R"(insert into inventarios.inv_salidas_almacen (salida_almacen_id, requisicion_id, estatus)
                        values (1, $1, 'CAP'), (2, $1, 'CAN'))", req);
    // The captured exit delivers the article in two lines, 4 + 2 = 6. The 100 belong to the
    // cancelled exit and must not count.
    test::sql().exec(R"(insert into inventarios.inv_salidas_almacen_detalle (salida_almacen_id, articulo_id, cantidad)
                        values (1, 1, 4), (1, 1, 2), (2, 1, 100))");
    auto t = det();
    EXPECT_EQ(t->cell(0, "CEntregada").asCurrency(), Currency::parse("6"));
    // What is left to deliver is the line's stored pending quantity, 3, and not 30 - 6 = 24.
    EXPECT_EQ(t->cell(0, "CXentregar").asCurrency(), Currency::parse("3"));
    EXPECT_EQ(t->cell(0, "nombre").asString(), "TORNILLO");
}

TEST_F(RequisicionesTest, SignersAreTheUsersOfTheAuthorisationSteps) {
    int a = requisicion("A", "CAP", "00001");
    test::sql().exec("update usuarios set nombre = 'PEDRO PEREZ' where usuario_id = 50");
    // The doubled backslash reaches the database as \x0102, the hexadecimal form of the two bytes
    // 01 and 02.
    test::sql().exec("insert into usuarios_firmas (id_usuario, firma) values (50, '\\x0102')");
    auto firmas = [&] { return test::table(calls.result("TdmRequisiciones.GetFirma1", {1, a, "INA", "AU1"})[0]); };
    auto t = firmas();
    ASSERT_EQ(t->rowCount(), 1u);
    // The step appears before anybody has signed it, with a null user, so a printed form can keep
    // its place.
    EXPECT_TRUE(t->cell(0, "usuario_id").isNull()) << "a step not yet taken";
    // The signer is the user who carries out the step, so the session changes to user 50 and the
    // same id goes into the call below.
    calls.loginAs(50, "PEDRO");
    test::linkCompanies(50, {1});
    calls.result("TdmRequisiciones.ProcesarRequisiciones", {lote({{"A", a, 10, 1, "CAP", "S"}}), 1, 50, "AU1", "AUT", kDia});
    t = firmas();
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "proceso_id").asString(), "AU1");
    EXPECT_EQ(t->cell(0, "nombre").asString(), "PEDRO PEREZ");
    // The signature comes back as raw bytes. Neither is zero, so the string literal is not cut
    // short.
    EXPECT_EQ(t->cell(0, "firma").get<Bytes>().data, std::string("\x01\x02"));
}

TEST_F(RequisicionesTest, TheLinesProviderAndTheFulfilmentSheetShowStock) {
    int a = requisicion("A", "AU2", "00001");
    // Stock is 2 while the line has 3 pending.
    test::sql().exec(R"(insert into inventarios.inv_articulos_existencias (empresa_id, sucursal_id, almacen_id, articulo_id, existencia)
                        values (1, 10, $1, 1, 2))", alm);
    test::LoggedServer srv;
    // Here the parameter goes by name, and the provider is chosen by the first argument.
    auto t = test::table(srv.result("TdmRequisiciones.AS_GetRecords", {"dspSurtido", {{"requisicion_id", a}}})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "existencia").asCurrency(), Currency::parse("2"));
    // The proposed delivery is the smaller of stock and pending: 2 of the 3.
    EXPECT_EQ(t->cell(0, "surtido").asCurrency(), Currency::parse("2")) << "less stock than pending";
    EXPECT_EQ(t->cell(0, "estatus_1").asString(), "AU2");
    EXPECT_EQ(t->cell(0, "almacen").asString(), "ALMACEN 01");
    auto d = test::table(srv.result("TdmRequisiciones.AS_GetRecords", {"dspRequisicionesDet", {{"requisicion_id", a}}})[0]);
    ASSERT_EQ(d->rowCount(), 1u);
    // This provider returns the kind empty and the stock as 0, though the requisition is of kind A
    // and 2 are in stock: real stock has to be read from dspSurtido.
    EXPECT_EQ(d->cell(0, "req_tipo").asString(), "");
    EXPECT_EQ(d->cell(0, "existencia").asCurrency(), Currency::parse("0"));
}

}  // namespace
}  // namespace zf
