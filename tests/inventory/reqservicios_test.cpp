/*
 * Drives the service requisition calls by name with positional JSON arguments, then checks both
 * the replies and the rows left in the database. The fixture logs in, seeds the INS flow for
 * company 1 and creates a centre and a supplier, and the tests capture requisitions on top of
 * that. Some tests set a status directly in SQL, either to start in the middle of the flow or to
 * imitate a change made by another user. The steps of one test build on each other, so their order
 * matters.
 */
#include "fixtures.h"

namespace zf {
namespace {

// Captures and list ranges share this day, so a range from kDia to kDia contains what was
// captured.
constexpr const char* kDia = "2026-12-01T00:00:00";

// Values match the column names by position: {1, "S1", "2", "300", "a"} is service 1, quantity 2,
// estimated total 300 and the remark a.
Json lineas(const std::vector<std::vector<Json>>& filas) {
    return test::datasetJson({"servicio_id", "codigo_servicio", "cantidad", "total_estimado", "observaciones"}, filas);
}

class ReqServiciosTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(2, "SUPERUSER");
        // The status steps are looked up in the seeded flow, so this must succeed before a test
        // processes or cancels anything.
        Json r = calls.reply("TdmConfiguracionFlujos.InicializarFlujos", {test::datasetJson({"modulo_id"}, {{"INS"}}), 1});
        // A fatal failure here makes googletest skip the test body, so a broken seed shows up as
        // itself and not as later status errors.
        ASSERT_FALSE(r.contains("error")) << r.dump();
        cen = test::centro(1, 10, 0, "C1", 3);
        // The blanks around the surname and the null second surname exercise how the full name is
        // put together: the lists must show TALLER LOPEZ.
        test::sql().exec(R"(insert into clientes (cliente_id, empresa_id, razon_social, apellido_paterno, apellido_materno)
                            values (900, 1, 'TALLER', ' LOPEZ ', null))");
    }
    // Captures one requisition and returns the message shown to the user. The total is an argument
    // of its own and is not derived from the lines: a single line of 300 still gives a header of
    // 500.
    Json captura(int sucursal, const std::vector<std::vector<Json>>& filas, const char* total = "500") {
        return calls.result("TdmReqServicios.guardareqservicios",
                            {1, sucursal, cen, 50, 900, "SUC " + std::to_string(sucursal), "CAP", "08:15:30", kDia, total,
                             lineas(filas), "servicio"})[0];
    }
    // Numbers repeat between branches, so the number identifies a requisition only together with
    // its branch.
    static std::string estatus(const std::string& consecutivo, int sucursal = 10) {
        return test::sql().value<std::string>(R"(select estatus from inventarios.inv_requisiciones_servicios
                                                 where consecutivo = $1 and sucursal_id = $2)", consecutivo, sucursal);
    }
    static int id(const std::string& consecutivo, int sucursal = 10) {
        return test::sql().value<int>(R"(select requisicion_servicio_id from inventarios.inv_requisiciones_servicios
                                         where consecutivo = $1 and sucursal_id = $2)", consecutivo, sucursal);
    }

    // Declared before calls, so it is constructed first and destroyed last.
    test::Sucursales sucursales;
    test::Calls calls;
    int cen = 0;
};

TEST_F(ReqServiciosTest, EachBranchNumbersItsOwnSeries) {
    EXPECT_EQ(captura(10, {{1, "S1", "2", "300", "a"}}),
              "Se generó la siguiente requisición de servicios\n\r   Sucursal: SUC 10\n\r   No. de Requisición: 00001\n\r\n\r");
    EXPECT_EQ(captura(11, {}), "Se generó la siguiente requisición de servicios\n\r   Sucursal: SUC 11\n\r   No. de "
                               "Requisición: 00001\n\r\n\r")
        << "a capture without lines still creates its header";
    captura(10, {});
    // Listed in order of creation: branch 11 starts again at 00001 between the two captures of
    // branch 10, and the request time keeps its seconds.
    EXPECT_EQ(test::sql().value<std::string>(R"(
        select string_agg(sucursal_id || ':' || consecutivo || ':' || total_estimado || ':' || hora_solicitud, ' '
                          order by requisicion_servicio_id)
          from inventarios.inv_requisiciones_servicios)"),
              "10:00001:500.00:08:15:30 11:00001:500.00:08:15:30 10:00002:500.00:08:15:30");
    EXPECT_EQ(test::count("select count(*) from bitacora where modulo_id = 'INS' and estatus_actual = 'CAP' "
                          "and observaciones = 'Genera Requisición de Servicios'"), 3);
    // Branch 10 holds two requisitions, so the next number is 00003.
    EXPECT_EQ(calls.result("TdmReqServicios.nextConsecutivo", {10})[0], "00003");
}

TEST_F(ReqServiciosTest, AChangeReplacesTheLinesAndSumsThem) {
    captura(10, {{1, "S1", "2", "300", "a"}});
    int r = id("00001");
    // The passed total of 999 is not used: the header becomes 120.50 + 80 = 200.50. Line amounts
    // count as totals, so the quantity 4 of the second line does not multiply its 80.
    calls.result("TdmReqServicios.actualizarRequisicion",
                 {r, 1, 10, 50, cen, 900, "999", lineas({{2, "S2", "1", "120.50", "b"}, {3, "S3", "4", "80", "c"}}),
                  "nuevo", kDia});
    EXPECT_EQ(test::sql().value<std::string>(
                  "select total_estimado::text || '/' || observaciones from inventarios.inv_requisiciones_servicios"),
              "200.50/nuevo");
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_requisiciones_servicios_det"), 2);
    // Company 2 does not own the requisition. The call carries an empty line set, so the count
    // that follows would drop to 0 if the old lines were deleted despite the error.
    EXPECT_EQ(calls.error("TdmReqServicios.actualizarRequisicion",
                          {r, 2, 10, 50, cen, 900, "1", lineas({}), "", kDia}),
              "Error en TdmReqServicios.actualizarRequisicion. La requisición no existe en la empresa.");
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_requisiciones_servicios_det"), 2);
}

TEST_F(ReqServiciosTest, StepsFollowTheServiceFlow) {
    captura(10, {{1, "S1", "2", "300", "a"}});
    captura(10, {});
    int a = id("00001"), b = id("00002");
    auto lote = [&](const std::vector<std::vector<Json>>& filas) {
        return test::datasetJson({"requisicion_servicio_id", "sucursal_id", "empresa_id", "estatus", "seleccionado"}, filas);
    };
    // Stands in for another user who advances b after the client has read it as CAP.
    test::sql().exec("update inventarios.inv_requisiciones_servicios set estatus = 'AU1' where requisicion_servicio_id = $1", b);
    // Row b is not selected, yet its outdated status fails the batch as a whole.
    EXPECT_EQ(calls.error("TdmReqServicios.ProcesarRequisiciones",
                          {lote({{a, 10, 1, "CAP", true}, {b, 10, 1, "CAP", false}}), 1, 2, "INS", "AU1", "REC", kDia}),
              "Error en TdmReqServicios.ProcesarRequisiciones. El estatus de la requisición ha cambiado, porque fue "
              "procesado por otro usuario, no se puede ejecutar el proceso. Vuelva a ejecutar la consulta para ver los "
              "registros actualizados.");
    // Now the sheet carries the stored status of both rows. The reply is a notice, not a failure:
    // a has moved from CAP to REC.
    EXPECT_EQ(calls.result("TdmReqServicios.ProcesarRequisiciones",
                           {lote({{a, 10, 1, "CAP", true}, {b, 10, 1, "AU1", false}}), 1, 2, "INS", "AU1", "REC", kDia})[0],
              "El estatus actual del proceso del flujo ya no es válido");
    EXPECT_EQ(estatus("00001"), "REC");

    // The sheet for step AU2 lists what waits at AU1, which is b; a is at REC by now.
    EXPECT_EQ(test::column(calls.result("TdmReqServicios.ObtenerReqAutorizacion", {1, 0, 2, "AU2", "", kDia})[0],
                           "consecutivo"),
              "00002");
    // The condition may name the composed supplier name, compared in its trimmed form.
    EXPECT_EQ(test::column(calls.result("TdmReqServicios.ObtenerReqAutorizacion",
                                        {1, 0, 2, "AU2", "AND composite_name = 'TALLER LOPEZ'", kDia})[0],
                           "consecutivo"),
              "00002");

    calls.result("TdmReqServicios.CancelarRequisicion", {1, a, 2, "INS", "CAP", "CAR", "REC", kDia});
    EXPECT_EQ(estatus("00001"), "CAN");
    // Cancelling keeps the lines: the one captured with a is still there.
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_requisiciones_servicios_det"), 1);
    EXPECT_EQ(test::count("select count(*) from bitacora where observaciones = 'Cancelación de Requisición de Servicios' "
                          "and estatus_anterior = 'REC' and estatus_actual = 'CAN'"), 1);
    // The caller still claims REC while the row is at CAN, so it is refused as changed.
    EXPECT_EQ(calls.error("TdmReqServicios.RevalidarRequisicion", {1, 10, a, 2, "REC", "INS", "CAP", "REV", kDia}),
              "Error en TdmReqServicios.RevalidarRequisicion. El estatus de la requisición ha cambiado, porque fue "
              "procesado por otro usuario, no se puede ejecutar el proceso. Vuelva a ejecutar la consulta para ver los "
              "registros actualizados.");
    EXPECT_TRUE(calls.result("TdmReqServicios.ExistenRequisicionesXEstatus", {1, "CAN"})[0].get<bool>());
    // True means that the stored status, CAN, differs from the REC passed in.
    EXPECT_TRUE(calls.result("TdmReqServicios.CheckCambioEstatus", {a, "REC"})[0].get<bool>());
    // Gives the status a requisition must have to enter the PED step, which is the one the order
    // sheet lists.
    EXPECT_EQ(calls.result("TdmReqServicios.getEstatusActual", {1, "INS", "PED", "PED"})[0], "AU2");
}

TEST_F(ReqServiciosTest, TheOrderSheetListsTheEntryStatusOfTheOrders) {
    captura(10, {{1, "S1", "2", "300", "a"}});
    captura(10, {});
    // AU2 is the entry status of the PED step. The second requisition stays at CAP and must not
    // appear.
    test::sql().exec("update inventarios.inv_requisiciones_servicios set estatus = 'AU2' where consecutivo = '00001'");
    auto t = test::table(calls.result("TdmReqServicios.obtenerReqServicios",
                                      {1, 0, 2, kDia, kDia, "ZF", "INS", "PED", "PED", ""})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "consecutivo").asString(), "00001");
    EXPECT_EQ(t->cell(0, "composite_name").asString(), "TALLER LOPEZ");
    // The line list takes the same filter without the condition, and shows the line of the
    // requisition at AU2.
    EXPECT_EQ(test::column(calls.result("TdmReqServicios.obtenerReqServiciosDet",
                                        {1, 0, 2, kDia, kDia, "ZF", "INS", "PED", "PED"})[0],
                           "codigo_servicio"),
              "S1");
    // An unknown column in the condition is answered with an error that names it.
    EXPECT_EQ(calls.error("TdmReqServicios.obtenerReqServicios", {1, 0, 2, kDia, kDia, "ZF", "INS", "PED", "PED", "AND x = 1"}),
              "Error en TdmReqServicios.obtenerReqServicios. La condición no es válida: la columna x no existe en la "
              "consulta");
}

}  // namespace
}  // namespace zf
