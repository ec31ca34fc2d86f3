// The conciliation of a card-terminal refund in receivables and the cancellation of its credits.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "links.h"
#include "core/secret.h"
#include "db/connection.h"
#include "fake_gateway.h"
#include "sessions.h"
#include "tpv_fixtures.h"

namespace zf {
namespace {

namespace cxc = test::cxc;

// Compared whole in several tests, so the line break and the trailing space are part of the
// expected text.
const std::string kCambiado = "El reembolso ha cambiado de estatus.\r\nVuelva a ejecutar la consulta para actualizar "
                              "los datos mostrados en pantalla ";

// A credit of the conciliation as the client builds it, in the capture's layout.
struct Abono {
    // Fills both the amount and the balance of the credit, since a new credit is entirely open.
    // The date likewise serves as document, due and operation date.
    std::string importe;
    std::string fecha = "2026-03-05T00:00:00";
    std::string referencia = "TPV-1";
    std::string origen = "TPV";
    bool recibo = false;  // asks for a payment receipt
};
// Builds one row per credit, positionally: the values must keep the order of the column names
// listed below them. The document id is null because the capture assigns it.
Json abonos(const std::vector<Abono>& filas) {
    std::vector<std::vector<Json>> rows;
    for (const auto& a : filas)
        rows.push_back({nullptr, cxc::kCliente, cxc::kEmpresa, a.fecha, a.fecha, a.referencia, 2, "A", a.importe,
                        a.importe, a.origen, "CAP", 1, "DOCCP", true, "NO", "S", a.fecha, a.recibo, "03"});
    return test::disenoDocumentos(test::fechasComoFechas(test::datasetJson(
        {"documento_cxc_id", "cliente_id", "empresa_id", "fecha", "fecha_vencimiento", "referencia",
         "concepto_credito_id", "tipo", "importe", "saldo", "estatus_origen", "estatus", "sucursal_id", "tipo_movto",
         "aplicable", "estatus_cancelacion", "docto_actual", "fecha_operacion", "genera_comp_pago", "claveformapago"},
        rows)));
}

// Starts each test with a captured refund, status "CAP", already related to the notes `n1` and
// `n2`. The notes owe 800 and 400, so 1200 is the total that credits and adjustment have to
// balance against.
class ConciliacionTPVTest : public test::TPVTest {
protected:
    void SetUp() override {
        TPVTest::SetUp();
        id = test::reembolso(calls, "TX-1", {{"700"}, {"550"}});
        calls.result("TdmReembolsosTPV.GuardaRelacion",
                     {cxc::kCliente, id, 5, test::relaciones({{id, 1, n1}, {id, 2, n2}})});
    }
    // Follows the positional order of the published method. `fecha` is the date the application is
    // registered with, and 16.0 is the tax rate that ends up on the adjustment.
    Json params(Json ds, double diferencia, const std::string& fecha = "2026-03-10T00:00:00") {
        return {std::move(ds), 5, id, 1, 1, cxc::kCliente, 2, fecha, "2026-02-28T00:00:00", false, diferencia, 16.0,
                3, 12};
    }
    void concilia(Json ds, double diferencia) {
        calls.result("TdmSMovimientosCredito.ConciliarReembolsoTPV", params(std::move(ds), diferencia));
    }
    // Returns one cell as text, with "" both for no row and for null. A query that joins columns
    // with `||` becomes null if one of them is null, so it also ends up as "".
    static std::string uno(const std::string& sql, int v) {
        db::Result r = test::sql().query(sql, v);
        return r.rowCount() == 0 || r.isNull(0, 0) ? "" : r.cell(0, 0).asString();
    }
    // Lists the credits by key, so c[0] is the first one of the dataset. It takes in every
    // document of type 'A', including those a test adds on its own.
    std::vector<int> creditos() {
        std::vector<int> v;
        db::Result r = test::sql().query("select documento_cxc_id from documentos_cxc where tipo = 'A' order by 1");
        for (size_t i = 0; i < r.rowCount(); ++i) v.push_back(r.get<int32_t>(i, 0));
        return v;
    }
    // The adjustment is recognised as the charge of origin "TPV"; 0 means that there is none.
    int ajuste() {
        return test::sql()
            .value<std::optional<int32_t>>("select documento_cxc_id from documentos_cxc where tipo = 'C' "
                                           "and estatus_origen = 'TPV'")
            .value_or(0);
    }
    int id = 0;
};

TEST_F(ConciliacionTPVTest, TwoCreditsAndAnAdjustmentAreAppliedToTheNotes) {
    // Credits of 700 + 550 = 1250 face notes of 800 + 400 = 1200. The difference of 50 is passed
    // in by the caller and becomes a charge that closes the gap.
    concilia(abonos({{"700"}, {"550", "2026-03-05T00:00:00", "TPV-2"}}), 50);
    const std::vector<int> c = creditos();
    ASSERT_EQ(c.size(), 2u);
    const int aj = ajuste();
    ASSERT_NE(aj, 0);
    // The tax is 16% of the adjustment's amount: 50.00 x 0.16 = 8.00. Both of its dates are the
    // application date, not the credits' 2026-03-05.
    EXPECT_EQ(uno("select d.referencia || ':' || d.importe || ':' || d.iva || ':' || d.porc_iva || ':' || "
                  "d.estatus_origen || ':' || d.descripcion || ':' || d.fecha || ':' || d.fecha_vencimiento || ':' || "
                  "cc.concepto || ':' || d.tipo_movto from documentos_cxc d "
                  "join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id "
                  "where d.documento_cxc_id = $1", aj),
              "Ajuste TPV. Reembolso: " + std::to_string(id) + ":50.00:8.00:16.00:TPV:Ajuste TPV:2026-03-10:2026-03-10:"
              "NDV:APLIC");
    EXPECT_EQ(uno("select renglon || ':' || (fecha = current_date) || ':' || estatus from tpv_reembolsos_rel "
                  "where documento_cxc_id = $1", aj),
              "3:true:AC");
    // Ordering by `ctid`, the physical position of a row, stands in for the order of insertion, so
    // the links are expected in the order of the credits.
    EXPECT_EQ(uno("select string_agg(documento_cxc_id || ':' || estatus || ':' || empresa_id, ',' order by ctid) "
                  "from tpv_reembolsos_abo where id = $1", id),
              std::to_string(c[0]) + ":AC:1," + std::to_string(c[1]) + ":AC:1");
    EXPECT_EQ(uno("select estatus from tpv_reembolsos where id = $1", id), "CON");
    // Takes the refund's latest log entry. It must name both credits by id, separated by a comma
    // and a space.
    EXPECT_EQ(uno("select estatus_anterior || '>' || estatus_actual || ':' || observaciones from bitacora "
                  "where modulo_id = 'TPV' and documento_id = $1 order by movimiento_id desc limit 1", id),
              "CAP>CON:CONCILIACION (ID INTERNO DE ABONO(S) GENERADO(S) EN CXC: " + std::to_string(c[0]) + ", " +
                  std::to_string(c[1]) + ")");
    // One application of origin "TPV" that consumes the notes, the adjustment and both credits.
    EXPECT_EQ(test::count("select count(*) from aplicaciones"), 1);
    EXPECT_EQ(q("select origen || ':' || tipo_aplicacion || ':' || fecha_aplicacion from aplicaciones"),
              "TPV:CXC:2026-03-10");
    // Both sides add up to 1250: 700 + 550 in credits against 800 + 400 + 50 in charges.
    EXPECT_EQ(q("select string_agg(naturaleza || aplicado, ',' order by naturaleza, documento_cxc_id) "
                "from aplicaciones_documentos"),
              "A700.00,A550.00,C800.00,C400.00,C50.00");
    // `distinct` folds equal rows together, so a single value proves that notes, credits and
    // adjustment are all applied with nothing left open.
    EXPECT_EQ(q("select string_agg(distinct estatus || saldo, ',') from documentos_cxc"), "APL0.00");

    // Either side finds the other document of the refund.
    EXPECT_EQ(calls.result("TdmReembolsosTPV.ObtenerDocumentoAjusteRel", {c[0]})[0], aj);
    EXPECT_EQ(calls.result("TdmReembolsosTPV.ObtenerDocumentoAjusteRel", {aj})[0], c[0]);
}

TEST_F(ConciliacionTPVTest, OneCreditWithoutDifferenceLogsOneIdAndMakesNoAdjustment) {
    // A single credit of 1200 matches 800 + 400 exactly, so there is no gap to close.
    concilia(abonos({{"1200"}}), 0);
    const std::vector<int> c = creditos();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(ajuste(), 0);
    // Just the two notes remain in the relation; no third line was added.
    EXPECT_EQ(test::count("select count(*) from tpv_reembolsos_rel"), 2);
    EXPECT_EQ(uno("select observaciones from bitacora where modulo_id = 'TPV' and documento_id = $1 "
                  "order by movimiento_id desc limit 1", id),
              "CONCILIACION (ID INTERNO DE ABONO(S) GENERADO(S) EN CXC: " + std::to_string(c[0]) + ")");
    EXPECT_EQ(test::count("select count(*) from tpv_reembolsos_abo"), 1);
    EXPECT_EQ(q("select string_agg(naturaleza || aplicado, ',' order by naturaleza, documento_cxc_id) "
                "from aplicaciones_documentos"),
              "A1200.00,C800.00,C400.00");
}

TEST_F(ConciliacionTPVTest, AFailedApplicationLeavesNothing) {
    // The first credit is dated 12 March, after the application date of 10 March. The application
    // refuses it, and the other credit, which is in order, must not survive on its own.
    const std::string error =
        calls.error("TdmSMovimientosCredito.ConciliarReembolsoTPV",
                    params(abonos({{"700", "2026-03-12T00:00:00"}, {"550", "2026-03-05T00:00:00", "TPV-2"}}), 50));
    EXPECT_EQ(error, "\n\r\n\rSe encontraron los siguientes errores al intentar aplicar el abono: \n\r"
                     "- El abono a aplicar tiene una fecha mayor a la fecha de trabajo del sistema (fecha con que se "
                     "registra la aplicación)\r\n");
    // The two documents left are the notes. The refund must also keep its earlier status and have
    // no log entry of a conciliation.
    EXPECT_EQ(test::count("select count(*) from documentos_cxc"), 2);
    EXPECT_EQ(test::count("select count(*) from tpv_reembolsos_rel"), 2);
    EXPECT_EQ(test::count("select count(*) from tpv_reembolsos_abo"), 0);
    EXPECT_EQ(test::count("select count(*) from aplicaciones"), 0);
    EXPECT_EQ(uno("select estatus from tpv_reembolsos where id = $1", id), "CAP");
    EXPECT_EQ(test::count("select count(*) from bitacora where modulo_id = 'TPV' and estatus_actual = 'CON'"), 0);
}

TEST_F(ConciliacionTPVTest, AConciliatedRefundIsNotConciliatedAgain) {
    concilia(abonos({{"1200"}}), 0);
    // The refund is now "CON", so an identical second call is turned away with the status message
    // and adds no further credit.
    EXPECT_EQ(calls.error("TdmSMovimientosCredito.ConciliarReembolsoTPV", params(abonos({{"1200"}}), 0)), kCambiado);
    EXPECT_EQ(creditos().size(), 1u);
}

// Both calls pass the first status test while the refund row is held; once it is free exactly one
// conciliates and the other gets the status message.
TEST_F(ConciliacionTPVTest, OfTwoConcurrentConciliationsOneSucceeds) {
    // A separate connection holds the refund's row, so that both calls are made to wait at the
    // same point.
    db::Connection bloqueo(test::pool());
    bloqueo.begin();
    bloqueo.query("select 1 from tpv_reembolsos where id = $1 for update", id);
    std::string respuestas[2];
    // Each thread has its own logged-in session, prepared before the threads start.
    test::Calls sesiones[2];
    for (auto& c : sesiones) c.loginAsStored(test::tpv::kUsuario);
    // Built here: the layout is read on the tests' one connection, which the threads do not share.
    Json pedidos[2];
    // The references differ between the two requests (H0 and J0 against H1 and J1), so the refund
    // is what they compete for.
    for (int k = 0; k < 2; ++k)
        pedidos[k] = params(abonos({{"700", "2026-03-05T00:00:00", "H" + std::to_string(k)},
                                    {"550", "2026-03-05T00:00:00", "J" + std::to_string(k)}}),
                            50);
    std::vector<std::thread> hilos;
    for (int k = 0; k < 2; ++k)
        hilos.emplace_back([&, k] {
            // `reply` hands an error back as part of the answer, so nothing is thrown inside the
            // thread. Each thread writes its own slot of `respuestas`, which is read only after
            // the joins.
            Json r = sesiones[k].reply("TdmSMovimientosCredito.ConciliarReembolsoTPV", pedidos[k]);
            respuestas[k] = r.contains("error") ? r["error"].dump() : "ok";
        });
    // Polls until two sessions are waiting for a lock, for at most 200 x 25 ms = 5 seconds.
    // Releasing the row earlier could let one call finish before the other had started, and the
    // race would not be tested.
    for (int i = 0; i < 200; ++i) {
        if (test::count("select count(*) from pg_stat_activity where datname = current_database() "
                        "and wait_event_type = 'Lock'") >= 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The row must be released before the joins; otherwise both threads would keep waiting for
    // this connection while the test waits for them.
    bloqueo.commit();
    for (auto& h : hilos) h.join();
    const int ok = (respuestas[0] == "ok") + (respuestas[1] == "ok");
    EXPECT_EQ(ok, 1) << respuestas[0] << " / " << respuestas[1];
    EXPECT_NE((respuestas[0] + respuestas[1]).find("El reembolso ha cambiado de estatus."), std::string::npos);
    // Two credits, two links and one adjustment are what a single conciliation of this refund
    // writes, so the losing call left nothing behind.
    EXPECT_EQ(creditos().size(), 2u);
    EXPECT_EQ(test::count("select count(*) from tpv_reembolsos_abo"), 2);
    EXPECT_EQ(test::count("select count(*) from documentos_cxc where estatus_origen = 'TPV' and tipo = 'C'"), 1);
}

TEST_F(ConciliacionTPVTest, CancellingOneCreditUndoesTheWholeConciliation) {
    concilia(abonos({{"700"}, {"550", "2026-03-05T00:00:00", "TPV-2"}}), 50);
    const std::vector<int> c = creditos();
    const int aj = ajuste();
    // The second credit is the one cancelled, to show that the whole conciliation is undone from
    // any of its credits. An empty text means success.
    EXPECT_EQ(calls.result("TdmSMovimientosCredito.cancelarDoctoTPV", {c[1], "2026-03-15T00:00:00", 5, 3, 12})[0], "");
    EXPECT_EQ(test::count("select count(*) from aplicaciones"), 0);
    // The other credit is cancelled along with it but marked differently: SOAPL and AP, against
    // DOCCA and NO for the credit that was asked for.
    EXPECT_EQ(uno("select estatus || ':' || tipo_movto || ':' || estatus_cancelacion || ':' || fecha_cancelacion "
                  "from documentos_cxc where documento_cxc_id = $1", c[0]),
              "CAN:SOAPL:AP:2026-03-15");
    EXPECT_EQ(uno("select estatus || ':' || tipo_movto || ':' || estatus_cancelacion from documentos_cxc "
                  "where documento_cxc_id = $1", c[1]),
              "CAN:DOCCA:NO");
    EXPECT_EQ(uno("select estatus || ':' || tipo_movto from documentos_cxc where documento_cxc_id = $1", aj),
              "CAN:DOCCA");
    // The log shows the working date as day/month/year, 15/03/2026.
    EXPECT_EQ(uno("select observaciones from bitacora where documento_id = $1 and estatus_actual = 'CAN'", aj),
              "Cancelación. Fecha Trabajo: 15/03/2026");
    // The adjustment's line is deleted from the relation while the notes' lines stay active. The
    // links to the credits are kept too, but marked "BA".
    EXPECT_EQ(test::count("select count(*) from tpv_reembolsos_rel where documento_cxc_id = " + std::to_string(aj)), 0);
    EXPECT_EQ(q("select string_agg(estatus, ',') from tpv_reembolsos_rel"), "AC,AC");
    EXPECT_EQ(q("select string_agg(estatus, ',') from tpv_reembolsos_abo"), "BA,BA");
    EXPECT_EQ(uno("select estatus from tpv_reembolsos where id = $1", id), "CAP");
    EXPECT_EQ(uno("select estatus_anterior || '>' || estatus_actual || ':' || observaciones from bitacora "
                  "where modulo_id = 'TPV' and documento_id = $1 order by movimiento_id desc limit 1", id),
              "CON>CAP:DES-CONCILIACION(POR CANCELACION DEL ABONO GENERADO EN CXC - " + std::to_string(c[1]) + ")");
    // The notes recover their full balances and the status they had before they were applied.
    EXPECT_EQ(q("select string_agg(estatus || saldo, ',' order by documento_cxc_id) from documentos_cxc "
                "where documento_cxc_id in (" + std::to_string(n1) + "," + std::to_string(n2) + ")"),
              "TRA800.00,TRA400.00");

    // The notes' relations stay: the refund is conciliated again.
    concilia(abonos({{"1200", "2026-03-05T00:00:00", "TPV-3"}}), 0);
    // It succeeds with one credit of 1200 although the first attempt used two, so the cancelled
    // credits do not stand in the way.
    EXPECT_EQ(uno("select estatus from tpv_reembolsos where id = $1", id), "CON");
}

TEST_F(ConciliacionTPVTest, CancellationRefusals) {
    // A credit of an ordinary application.
    const int cargo = test::documento({.importe = "100", .estatus = "CAP", .origen = "CAP"});
    const int abono = test::documento({.tipo = "A", .importe = "100", .estatus = "CAP", .origen = "CAP"});
    // Applies a charge and a credit of 100 to each other outside the conciliation, so the credit
    // has an application but no refund behind it.
    test::aplicacion(900, "2021-03-05", {{cargo, "100", "C"}, {abono, "100", "A"}});
    EXPECT_EQ(calls.error("TdmSMovimientosCredito.cancelarDoctoTPV", {abono, "2026-03-15T00:00:00", 5, 3, 12}),
              "TdmSMovimientosCredito.cancelarDoctoTPV El abono no fue generado por medio de la conciliación de "
              "reembolsos TPV, no se puede cancelar por medio de este proceso, reporte el error a Sistemas");

    // A conciliation credit whose refund link is gone: nothing is undone.
    concilia(abonos({{"1200"}}), 0);
    // The ordinary credit above is also of type 'A'. The conciliation's credit was created later
    // and has the highest key, hence the last element.
    const int credito = creditos().back();
    // Marks the link inactive without touching the application, the state in which a cancellation
    // can no longer find the refund it belongs to.
    test::sql().exec("update tpv_reembolsos_abo set estatus = 'BA'");
    EXPECT_EQ(calls.error("TdmSMovimientosCredito.cancelarDoctoTPV", {credito, "2026-03-15T00:00:00", 5, 3, 12}),
              "TdmSMovimientosCredito.cancelarDoctoTPV TdmSMovimientosCredito.cancelarRelacionTPVError en "
              "TdmSMovimientosCredito.cancelarRelacionTPV. No se encontró relación. Todos los abonos generados por "
              "conciliación TPV, deben tener una relación activa con un reembolso TPV. Reporte a sistemas");
    // The application, the credit and the refund must all be as before: a missing link stops the
    // cancellation as a whole.
    EXPECT_EQ(test::count("select count(*) from aplicaciones where origen = 'TPV'"), 1);
    EXPECT_EQ(uno("select estatus from documentos_cxc where documento_cxc_id = $1", credito), "APL");
    EXPECT_EQ(uno("select estatus from tpv_reembolsos where id = $1", id), "CON");
}

// A credit that asks for a receipt paying a CFDI 3.3 note: the receipt is stamped before the conciliation's
// transaction (nothing captured, the refund free) and stored with the application and the new credit.
class ReciboTPVTest : public ConciliacionTPVTest {
protected:
    // Prepares what stamping needs: the issuer's tax data, the provider's password and the address
    // of the fake gateway, so the requests end up in this test.
    void SetUp() override {
        ConciliacionTPVTest::SetUp();
        auto& s = test::sql();
        s.exec("update empresas set rfc = 'EKU9003173C9', claveregimen = '601', cp = '64000' where empresa_id = 1");
        // Sealed with the same settings the tests build the module from; with others it could not
        // be opened.
        s.exec("update empresas_pacs set password = $1", sealSecret(settings, "clave-pac"));
        test::parametro(1, "FACTU", "PACFC", "COREJX");
        test::parametro(1, "FACTU", "HTFAC", gateway.base());
        // Turns the first note into a stamped 3.3 invoice with no instalment paid so far. The
        // second note is left as it was, so the receipt has one invoice to relate.
        s.exec("update documentos_cxc set version_xml = '3.3', uuid = '11111111-1111-4111-A111-111111111111', "
               "parcialidad = 0 where documento_cxc_id = $1", n1);
    }
    // Must stay declared before `settings`, whose initializer asks the gateway for its certificate
    // bundle; members are initialized in the order of declaration.
    test::FakeGateway gateway;
    Settings settings = test::facturacionSettings("[services]\nca_bundle = " + gateway.caBundle() + "\n");
};

TEST_F(ReciboTPVTest, TheReceiptIsStampedBeforeTheTransaction) {
    bool libre = false;
    // Starts at a value no count can give, so a handler that never ran cannot pass for "nothing
    // captured".
    int64_t capturados = -1;
    // Runs while the module waits for the gateway's answer, which makes it the place to look at
    // the database in the middle of the call.
    gateway.server().on("POST", "/api/timbrarCFDI", [&](const test::FakeHttpRequest& r) {
        db::Connection otra(test::pool());
        otra.begin();
        try {
            // With `nowait` a locked row raises an error at once instead of blocking the handler,
            // and `libre` stays false.
            otra.query("select 1 from tpv_reembolsos where id = $1 for update nowait", id);
            libre = true;
        } catch (const std::exception&) {
        }
        // Counts from another connection, so it sees committed credits only.
        capturados = otra.value<int64_t>("select count(*) from documentos_cxc where tipo = 'A'");
        otra.rollback();
        std::string why;
        std::string xml = test::cfdiFromGatewayDocument(nlohmann::ordered_json::parse(r.body), 77,
                                                        test::freshCfdiUuid(), why);
        // If the posted document cannot be turned into a CFDI, the gateway answers with an error
        // that carries the reason, which then shows up in the failed call.
        if (xml.empty()) return test::FakeGateway::json(R"({"codigo":"ERR","mensaje":")" + why + R"("})");
        return test::FakeGateway::json(R"({"codigo":"OK","xml":")" + base64Encode(xml) + R"(","idPac":7})");
    });
    // The module is used directly so that it can be given the settings that point to the fake
    // gateway.
    test::Movimientos m(settings);
    m->ConciliarReembolsoTPV(test::table(abonos({{"1200", "2026-03-05T00:00:00", "TPV-R", "TPV", true}})), 5, id, 1,
                             1, cxc::kCliente, 2, DateTime{2026, 3, 10}, DateTime{2026, 2, 28}, false, 0, 16, 3, 12);
    EXPECT_TRUE(libre);
    EXPECT_EQ(capturados, 0);
    ASSERT_EQ(gateway.requests().size(), 1u);
    const std::vector<int> c = creditos();
    ASSERT_EQ(c.size(), 1u);
    const int apl = test::sql().value<int32_t>("select aplicacion_id from aplicaciones");
    EXPECT_EQ(q("select origen from aplicaciones"), "TPV");
    // The receipt was stamped before the credit and the application existed, yet its row must
    // carry the ids of both.
    db::Result r = test::sql().query("select estatus, ab_documento_cxc_id, aplicacion_id from comprobante_pago");
    ASSERT_EQ(r.rowCount(), 1u);
    EXPECT_EQ(r.get<std::string>(0, 0), "AC");
    EXPECT_EQ(r.get<int32_t>(0, 1), c[0]);
    EXPECT_EQ(r.get<int32_t>(0, 2), apl);
    EXPECT_EQ(test::count("select count(*) from relacion_comprobante_cargos where documento_cxc_id = " +
                          std::to_string(n1)), 1);
    EXPECT_EQ(q("select estatus from tpv_reembolsos"), "CON");
}

// Refused by a re-check after the stamp (its credit is dated after the application), which the same call
// would meet again: the fresh receipt is recorded and cancelled at once, and nothing of the conciliation stays.
TEST_F(ReciboTPVTest, ARefusalAfterTheStampCancelsTheFreshReceipt) {
    // Accepts the cancellation. The stamping request gets no handler of its own in this test.
    gateway.server().on("POST", "/api/cancelarCFDI", [](const test::FakeHttpRequest&) {
        return test::FakeGateway::json(R"({"codigo":"OK","mensaje":"Cancelado"})");
    });
    test::Movimientos m(settings);
    std::string error;
    try {
        // The credit is dated 12 March and the application 10 March, the same refusal as without a
        // receipt, but now it comes when the receipt is already stamped.
        m->ConciliarReembolsoTPV(test::table(abonos({{"1200", "2026-03-12T00:00:00", "TPV-R", "TPV", true}})), 5, id,
                                 1, 1, cxc::kCliente, 2, DateTime{2026, 3, 10}, DateTime{2026, 2, 28}, false, 0, 16, 3,
                                 12);
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_NE(error.find("Se encontraron los siguientes errores al intentar aplicar el abono: "), std::string::npos)
        << error;
    // The message must not tell the user that a stamped receipt is waiting to be saved, because it
    // has been cancelled and a repeated call would not use it.
    EXPECT_EQ(error.find("quedó timbrado"), std::string::npos) << error;
    const auto pedidos = gateway.requests();
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_EQ(pedidos[0].path, "/api/timbrarCFDI");
    EXPECT_EQ(pedidos[1].path, "/api/cancelarCFDI");
    // The receipt's row outlives the rollback of the conciliation, so the cancelled stamp stays on
    // record.
    EXPECT_EQ(q("select string_agg(estatus, ',') from comprobante_pago"), "CAN");
    EXPECT_TRUE(creditos().empty());
    EXPECT_EQ(test::count("select count(*) from aplicaciones"), 0);
    EXPECT_EQ(q("select estatus from tpv_reembolsos"), "CAP");
}

// What the capture refuses of the credits (a column it writes missing, an amount below zero) is refused in
// its words before a receipt is stamped: nothing is stamped, cancelled or written.
TEST_F(ReciboTPVTest, ACreditTheCaptureRefusesIsRefusedBeforeTheStamp) {
    const std::string pre = "TdmSMovimientosCredito.RegistraMovimiento. ";
    Json sinReferencia = abonos({{"1200", "2026-03-05T00:00:00", "TPV-R", "TPV", true}});
    // A dataset keeps the values of a column under its own name and its definition in the "table"
    // list. Both have to go for the column to be missing.
    sinReferencia.erase("referencia");
    auto& campos = sinReferencia["table"];
    campos.erase(std::remove_if(campos.begin(), campos.end(), [](const Json& d) { return d[0] == "referencia"; }),
                 campos.end());
    // Each case pairs a dataset with the exact text expected. The second one names the field, the
    // line counted from 1 and the refused amount.
    const std::pair<Json, std::string> casos[] = {
        {sinReferencia, pre + "El conjunto de datos ds no trae la columna referencia, que el método lee."},
        {abonos({{"-1200", "2026-03-05T00:00:00", "TPV-R", "TPV", true}}),
         pre + "El campo importe de la línea 1 no puede ser negativo: -1200."},
    };
    test::Movimientos m(settings);
    for (const auto& [ds, texto] : casos) {
        const std::string error = test::mensajeDe([&] {
            m->ConciliarReembolsoTPV(test::table(ds), 5, id, 1, 1, cxc::kCliente, 2, DateTime{2026, 3, 10},
                                     DateTime{2026, 2, 28}, false, 0, 16, 3, 12);
        });
        EXPECT_EQ(error, texto);
        // An empty request list shows that the refusal came before the stamp, which matters
        // because a stamp cannot be rolled back with the database.
        EXPECT_TRUE(gateway.requests().empty());
        EXPECT_EQ(test::count("select count(*) from comprobante_pago"), 0);
        EXPECT_TRUE(creditos().empty());
        EXPECT_EQ(q("select estatus from tpv_reembolsos"), "CAP");
    }
}

// A conciliation whose receipt was stamped and then not stored: its write refused by the store (a trigger
// that raises on the application or on the receipt), then the same call again or the sweep; or the session
// to the database dropped while the receipt was on its way, which the call survives. Either way one stamp
// posted, one receipt holding the stamped XML byte for byte, the conciliation written once.
struct Guardado {
    // Also serves as the suffix of the test's name, so it keeps to letters, digits and
    // underscores.
    const char* nombre;
    const char* tabla;  // where the store fails; "" drops the session during the stamp
    bool barrido;       // completed by the sweep, else by the same call again
};
// The two tables where the write can fail are each combined with the two ways of completing it,
// plus the dropped session. In that last row the third value is not used.
const Guardado kGuardados[] = {
    {"aplicacion_repetida", "aplicaciones", false},
    {"aplicacion_barrido", "aplicaciones", true},
    {"comprobante_repetida", "comprobante_pago", false},
    {"comprobante_barrido", "comprobante_pago", true},
    {"sesion", "", false},
};

// The fixture already derives from the test base class, so only the parameter interface is added.
class ReciboTPVGuardadoTest : public ReciboTPVTest, public ::testing::WithParamInterface<Guardado> {};

TEST_P(ReciboTPVGuardadoTest, AReceiptKeptAfterTheStampIsStoredOnceWithTheConciliation) {
    const Guardado& k = GetParam();
    const bool falla = *k.tabla != 0;
    // Keeps every XML the gateway handed out, to count the stamps and to compare the stored bytes
    // with them.
    std::vector<std::string> timbrados;
    gateway.server().on("POST", "/api/timbrarCFDI", [&](const test::FakeHttpRequest& r) {
        // Cuts the module's database session while it waits for the stamp. The write that follows
        // has to work on a new one.
        if (!falla) test::dropOtherSessions();
        std::string why;
        std::string xml = test::cfdiFromGatewayDocument(nlohmann::ordered_json::parse(r.body), 77,
                                                        test::freshCfdiUuid(), why);
        if (xml.empty()) return test::FakeGateway::json(R"({"codigo":"ERR","mensaje":")" + why + R"("})");
        timbrados.push_back(xml);
        return test::FakeGateway::json(R"({"codigo":"OK","xml":")" + base64Encode(xml) + R"(","idPac":7})");
    });
    // Builds a new module for each attempt, so whatever the second one knows about the stamped
    // receipt comes from the database. The first credit asks for the receipt and the second does
    // not.
    auto concilia = [&] {
        test::Movimientos m(settings);
        m->ConciliarReembolsoTPV(test::table(abonos({{"700", "2026-03-05T00:00:00", "TPV-R", "TPV", true},
                                                     {"550", "2026-03-05T00:00:00", "TPV-2"}})),
                                 5, id, 1, 1, cxc::kCliente, 2, DateTime{2026, 3, 10}, DateTime{2026, 2, 28}, false,
                                 50, 16, 3, 12);
    };
    auto barre = [&] { test::Movimientos(settings)->completaPorGuardar(0); };
    if (!falla) {
        concilia();
    } else {
        // The trigger raises on every insert into the chosen table, which makes the store fail
        // after the gateway has already answered.
        test::sql().exec("create function falla_guardado() returns trigger language plpgsql as "
                         "$$ begin raise exception 'disco lleno'; end $$");
        test::sql().exec(std::string("create trigger falla_guardado before insert on ") + k.tabla +
                         " for each row execute function falla_guardado()");
        const std::string e = test::mensajeDe(concilia);
        EXPECT_NE(e.find("El comprobante de pago "), std::string::npos) << e;
        EXPECT_NE(e.find(" quedó timbrado y no se guardó; la misma solicitud lo guardará. "), std::string::npos) << e;
        EXPECT_NE(e.find("disco lleno"), std::string::npos) << e;
        // The stamp's own record survives the rollback with status "TIM". It is what the repeated
        // call or the sweep works from, and it ends as "ALM" once the receipt is stored.
        EXPECT_EQ(q("select string_agg(estado, ',') from timbrados where tipo_documento = 'PAG'"), "TIM");
        EXPECT_TRUE(creditos().empty());
        EXPECT_EQ(test::count("select count(*) from aplicaciones"), 0);
        EXPECT_EQ(test::count("select count(*) from comprobante_pago"), 0);
        EXPECT_EQ(q("select estatus from tpv_reembolsos"), "CAP");
        // The cause of the failure is removed first; otherwise the completion would fail in the
        // same way.
        test::sql().exec(std::string("drop trigger falla_guardado on ") + k.tabla);
        if (k.barrido) {
            barre();
            // Stored already: the same call again is a second conciliation of the refund.
            EXPECT_EQ(test::mensajeDe(concilia), kCambiado);
        } else {
            concilia();
        }
    }
    // One more sweep in every case, with nothing left to complete. The counts below would show it
    // if it stored or stamped something again.
    barre();

    size_t timbres = 0, cancelaciones = 0;
    for (const auto& r : gateway.requests()) {
        // The comparison yields a bool, which adds 1 for a match and 0 otherwise.
        timbres += r.path == "/api/timbrarCFDI";
        cancelaciones += r.path == "/api/cancelarCFDI";
    }
    EXPECT_EQ(timbres, 1u);
    EXPECT_EQ(cancelaciones, 0u);
    ASSERT_EQ(timbrados.size(), 1u);
    db::Result t = test::sql().query("select estado, xml from timbrados where tipo_documento = 'PAG'");
    ASSERT_EQ(t.rowCount(), 1u);
    EXPECT_EQ(t.get<std::string>(0, 0), "ALM");
    // The record and the receipt must both hold the gateway's XML unchanged: the stamp covers that
    // exact document, so a rebuilt one would not do.
    EXPECT_EQ(t.get<std::string>(0, 1), timbrados[0]);
    const std::vector<int> c = creditos();
    ASSERT_EQ(c.size(), 2u);
    db::Result r = test::sql().query("select estatus, xml, ab_documento_cxc_id, aplicacion_id from comprobante_pago");
    ASSERT_EQ(r.rowCount(), 1u);
    EXPECT_EQ(r.get<std::string>(0, 0), "AC");
    EXPECT_EQ(r.get<std::string>(0, 1), timbrados[0]);
    EXPECT_EQ(test::validateCfdi33(r.get<std::string>(0, 1)), "");
    // The receipt points to the first credit, the one that asked for it, although the application
    // takes in both.
    EXPECT_EQ(r.get<int32_t>(0, 2), c[0]);
    EXPECT_EQ(r.get<int32_t>(0, 3), test::sql().value<int32_t>("select aplicacion_id from aplicaciones"));
    EXPECT_EQ(test::count("select count(*) from documentos_cxc where tipo = 'C' and estatus_origen = 'TPV'"), 1);
    EXPECT_EQ(q("select string_agg(naturaleza || aplicado, ',' order by naturaleza, documento_cxc_id) "
                "from aplicaciones_documentos"),
              "A700.00,A550.00,C800.00,C400.00,C50.00");
    EXPECT_EQ(q("select string_agg(distinct estatus || saldo, ',') from documentos_cxc"), "APL0.00");
    EXPECT_EQ(q("select estatus from tpv_reembolsos"), "CON");
    EXPECT_EQ(test::count("select count(*) from tpv_reembolsos_abo"), 2);
    // Three lines are the two notes and one adjustment; a conciliation written twice would show
    // more.
    EXPECT_EQ(test::count("select count(*) from tpv_reembolsos_rel"), 3);
    EXPECT_EQ(test::count("select count(*) from bitacora where modulo_id = 'TPV' and estatus_actual = 'CON'"), 1);
}

INSTANTIATE_TEST_SUITE_P(Guardados, ReciboTPVGuardadoTest, ::testing::ValuesIn(kGuardados),
                         [](const auto& info) { return std::string(info.param.nombre); });

// The receipt is cancelled on its own before the transaction; a failure after it leaves the conciliation
// applied with its receipt cancelled, and a repeated call completes the cancellation.
TEST_F(ReciboTPVTest, AFailureAfterTheReceiptsCancellationKeepsTheConciliation) {
    gateway.server().on("POST", "/api/cancelarCFDI", [](const test::FakeHttpRequest&) {
        return test::FakeGateway::json(R"({"codigo":"OK","mensaje":"Cancelado"})");
    });
    test::Movimientos m(settings);
    // The usual case of two credits and an adjustment of 50, with the receipt requested by the
    // first credit.
    m->ConciliarReembolsoTPV(test::table(abonos({{"700", "2026-03-05T00:00:00", "TPV-R", "TPV", true},
                                                 {"550", "2026-03-05T00:00:00", "TPV-2"}})),
                             5, id, 1, 1, cxc::kCliente, 2, DateTime{2026, 3, 10}, DateTime{2026, 2, 28}, false, 50, 16,
                             3, 12);
    const std::vector<int> c = creditos();
    ASSERT_EQ(c.size(), 2u);
    const int aj = ajuste();
    ASSERT_NE(aj, 0);
    ASSERT_EQ(q("select string_agg(estatus, ',') from comprobante_pago"), "AC");
    // Condenses documents, applied amounts, refund, links and relations into one string, so that a
    // single comparison shows whether a failed cancellation changed any of them.
    auto estado = [&] {
        return q("select string_agg(documento_cxc_id || ':' || estatus || ':' || saldo || ':' || estatus_cancelacion, "
                 "',' order by documento_cxc_id) from documentos_cxc") +
               " | " + q("select count(*) || ':' || string_agg(naturaleza || aplicado, ',' order by documento_cxc_id) "
                         "from aplicaciones_documentos") +
               " | " + q("select string_agg(estatus, ',') from tpv_reembolsos") + " | " +
               q("select string_agg(estatus, ',' order by ctid) from tpv_reembolsos_abo") + " | " +
               q("select count(*) from tpv_reembolsos_rel") + " | " + q("select count(*) from aplicaciones");
    };
    const std::string antes = estado();
    const auto cancelaciones = [&] {
        int n = 0;
        for (const auto& r : gateway.requests()) n += r.path == "/api/cancelarCFDI";
        return n;
    };

    // The refund's return to "CAP" is the last write of the cancellation.
    test::sql().exec("create function rechaza_tpv() returns trigger language plpgsql as "
                     "$$ begin raise exception 'reembolso bloqueado'; end $$");
    // Fires on the update of the refund, so the steps before it have already run inside the
    // transaction when it fails.
    test::sql().exec("create trigger rechaza before update on tpv_reembolsos for each row execute function rechaza_tpv()");
    // Asks to cancel the second credit, while the receipt belongs to the first. The receipt must
    // still be cancelled, since the application it documents is undone as a whole.
    const std::string error =
        test::mensajeDe([&] { m->cancelarDoctoTPV(c[1], DateTime{2026, 3, 15}, 5, 3, 12); });
    EXPECT_NE(error.find("TdmSMovimientosCredito.cancelarDoctoTPV "), std::string::npos) << error;
    EXPECT_NE(error.find("reembolso bloqueado"), std::string::npos) << error;
    EXPECT_EQ(cancelaciones(), 1);
    EXPECT_EQ(q("select string_agg(estatus, ',') from comprobante_pago"), "CAN");
    // The two checks together give the rule: the receipt's cancellation is kept, and everything
    // written in the transaction is taken back.
    EXPECT_EQ(estado(), antes);
    EXPECT_EQ(test::count("select count(*) from bitacora where estatus_actual = 'CAN'"), 0);

    test::sql().exec("drop trigger rechaza on tpv_reembolsos");
    EXPECT_EQ(m->cancelarDoctoTPV(c[1], DateTime{2026, 3, 15}, 5, 3, 12), "");
    // Still one request: the second call finds the receipt already cancelled and goes on to the
    // database part without asking the gateway again.
    EXPECT_EQ(cancelaciones(), 1);
    EXPECT_EQ(test::count("select count(*) from aplicaciones"), 0);
    EXPECT_EQ(q("select string_agg(documento_cxc_id || ':' || estatus, ',' order by documento_cxc_id) "
                "from documentos_cxc where documento_cxc_id in (" + std::to_string(c[0]) + "," +
                std::to_string(c[1]) + "," + std::to_string(aj) + ")"),
              std::to_string(c[0]) + ":CAN," + std::to_string(c[1]) + ":CAN," + std::to_string(aj) + ":CAN");
    EXPECT_EQ(q("select string_agg(estatus, ',') from tpv_reembolsos_abo"), "BA,BA");
    EXPECT_EQ(q("select estatus from tpv_reembolsos"), "CAP");
    EXPECT_EQ(test::count("select count(*) from tpv_reembolsos_rel where documento_cxc_id = " + std::to_string(aj)), 0);
    // The notes are open again with 800 and 400, as after a cancellation that succeeds the first
    // time.
    EXPECT_EQ(q("select string_agg(estatus || saldo, ',' order by documento_cxc_id) from documentos_cxc "
                "where documento_cxc_id in (" + std::to_string(n1) + "," + std::to_string(n2) + ")"),
              "TRA800.00,TRA400.00");
}

}  // namespace
}  // namespace zf
