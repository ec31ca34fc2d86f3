/*
 * Exercises the refund of customer credits: listing those that can be refunded, recording the DEV
 * charge, applying the credit to it and undoing that application. A test stores a credit with
 * credito, finds it in the server's list through refundables, marks it and sets its remaining
 * balance in elegido, then hands the row to DevolverAbono through devuelve; the order matters
 * because elegido can only pick a credit already stored and listed. The list and the
 * latest-document lookup go through remote calls, while refunds, their reversal and the concept
 * run in process through Movimientos. Results are checked by querying the database directly.
 */
#include "links.h"
#include "fake_gateway.h"
#include "fixtures.h"

namespace zf {
namespace {

using test::FakeGateway;
using test::Movimientos;

int64_t cuenta(const std::string& q) { return test::sql().value<int64_t>(q); }

// Gives customer 10 a second branch, PATIO, beside the MATRIZ of cxcBase. Listings therefore
// repeat each credit per branch, which elegido and the window test both take into account.
class DevolucionTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::cxcBase();
        auto& s = test::sql();
        s.exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, nombre) values (10, 2, 1, 'PATIO')");
        // cxcBase inserts concepts 1 and 2 with explicit keys, which does not advance the
        // sequence. After this call the next key drawn is 11, so the DEV concept created by a
        // refund cannot collide with them.
        s.exec("select setval('conceptos_credito_concepto_credito_id_seq', 10)");  // past the fixture's own keys
        s.exec("insert into empresas_pacs (empresa_id, pac_id, usuario, password, es_favorito) "
               "values (1, 2, 'cuenta', $1, true)", sealSecret(settings, "clave-pac"));
        s.exec("insert into empresas_pacs_series (empresa_id, pac_id, serie, fav_pag) values (1, 2, 'CP', true)");
        test::parametro(1, "FACTU", "PACFC", "COREJX");
        // Points the company at the fake gateway, so that a request sent during a refund would be
        // counted in gateway.requests().
        test::parametro(1, "FACTU", "HTFAC", gateway.base());
        calls.loginAs(5);
        test::linkCompanies(5, {1});
    }
    // A refundable credit: a payment asking for a receipt, operated on `operacion`.
    int credito(const std::string& importe, const std::string& operacion, const std::string& uuid = "") {
        int id = test::documento({.tipo = "A", .importe = importe, .fecha = operacion});
        // Sets the columns Documento has no field for. An empty uuid becomes null and leaves
        // version_xml null too, giving an unstamped credit. The reference is 'A' plus the key,
        // such as A57 for key 57, and the refusal test expects it in the error text.
        test::sql().exec("update documentos_cxc set genera_comp_pago = true, fecha_operacion = $2::date, "
                         "cliente_sucursal_id = 1, uuid = nullif($3, ''), version_xml = case when $3 = '' then null "
                         "else '3.3' end, referencia = 'A' || $1::text where documento_cxc_id = $1",
                         id, operacion, uuid);
        return id;
    }
    // Asks for the list as the client would, with the date at midnight. An error reply is recorded
    // as a test failure and yields an empty table, so callers do not read a result that is absent.
    TablePtr refundables(bool vencidos, const std::string& fecha) {
        Json r = calls.reply("TdmDevolucionesDeAbonos.ObtenerDevolucionAbonos", {vencidos, fecha + "T00:00:00", 1});
        if (!r.contains("result")) {
            ADD_FAILURE() << r.dump();
            return std::make_shared<Table>();
        }
        return test::table(r["result"][0]);
    }
    // The credit's row of the refundable list, chosen, with the balance the client leaves.
    Dataset elegido(int id, const std::string& final = "0") {
        // The credits given to this helper are dated 5 March, inside the current month at this
        // date; one from February would not be listed with vencidos false.
        TablePtr t = refundables(false, "2021-03-15");
        auto r = std::make_shared<Table>(t->columns());
        for (size_t i = 0; i < t->rowCount(); ++i)
            if (RowReader{*t, i}.ent("documento_cxc_id") == id) {
                std::vector<Value> v;
                for (size_t c = 0; c < t->columnCount(); ++c) v.push_back(t->cell(i, c));
                r->appendRow(std::move(v));
                // Stops at the first match because the list holds the credit once per customer
                // branch; going on would hand the same credit to the refund twice.
                break;
            }
        if (r->rowCount() == 0) ADD_FAILURE() << "credit " << id << " not listed";
        r->set(0, "seleccion", Value("S"));
        // The balance to leave on the credit, not the amount to refund: "0" uses it up, while
        // "100" on a credit of 300 applies 200.
        r->set(0, "saldo_final", Value(Currency::parse(final)));
        return r;
    }
    // The two dates differ on purpose: the application is dated 15 March and the charge 14 March,
    // so a test can tell which one ended up where.
    void devuelve(const Dataset& ds) {
        Movimientos m(settings);
        m->DevolverAbono(ds, 5, 1, 1, 10, DateTime{2021, 3, 15}, "CXC", "DEV", 3, 12, DateTime{2021, 3, 14});
    }
    // Must stay declared before settings: members are initialised in declaration order, and the
    // settings text includes this gateway's CA bundle.
    FakeGateway gateway;
    Settings settings = test::facturacionSettings("[services]\nca_bundle = " + gateway.caBundle() + "\n");
    test::Calls calls;
};

TEST_F(DevolucionTest, RefundRecordsADevChargeAndAppliesTheCreditToIt) {
    const int id = credito("500", "2021-03-05");
    devuelve(elegido(id));
    db::Result c = test::sql().query(R"(
        select d.importe::text, d.saldo::text, d.estatus_origen, d.estatus, d.fecha::text, cc.concepto, d.tipo,
               d.sucursal_sis, d.cliente_sucursal_id, d.parcialidad, d.uuid
          from documentos_cxc d join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id
         where d.tipo = 'C')");
    ASSERT_EQ(c.rowCount(), 1u);
    // The charge is born for 500 and the credit's 500 is applied to it, leaving a balance of 0 and
    // status APL.
    EXPECT_EQ(c.get<std::string>(0, 0) + " " + c.get<std::string>(0, 1), "500.00 0.00");
    EXPECT_EQ(c.get<std::string>(0, 2) + " " + c.get<std::string>(0, 3), "SIS APL");
    EXPECT_EQ(c.get<std::string>(0, 4), "2021-03-14");
    EXPECT_EQ(c.get<std::string>(0, 5), "DEV");
    EXPECT_EQ(c.get<int32_t>(0, 7), 1);
    EXPECT_TRUE(c.isNull(0, 10));
    db::Result a = test::sql().query("select tipo_aplicacion, fecha_aplicacion::text, "
                                     "(select count(*) from aplicaciones_documentos ad "
                                     "where ad.aplicacion_id = a.aplicacion_id) from aplicaciones a");
    ASSERT_EQ(a.rowCount(), 1u);
    EXPECT_EQ(a.get<std::string>(0, 0) + " " + a.get<std::string>(0, 1), "DEV 2021-03-15");
    // One application with two lines, one for each document: the credit and its charge.
    EXPECT_EQ(a.get<int64_t>(0, 2), 2);
    EXPECT_EQ(test::sql().value<std::string>("select estatus || saldo::text from documentos_cxc where documento_cxc_id = $1",
                                             id), "APL0.00");
    // The credit asks for a payment receipt, yet applying it to a refund creates none and sends
    // nothing to the gateway.
    EXPECT_EQ(cuenta("select count(*) from comprobante_pago"), 0);
    EXPECT_EQ(gateway.requests().size(), 0u);
    // The charge's log row takes the credit's origin ("IMP").
    EXPECT_EQ(cuenta("select count(*) from bitacora where modulo_id = 'CXC' and estatus_actual = 'IMP' "
                     "and coalesce(estatus_anterior, '') = ''"), 1);

    // Unapplying a refund cancels its charge.
    Movimientos m(settings);
    // Reading the key without a filter works because this test has exactly one application.
    // Undoing it gives the credit back its 500 and its IMP status.
    m->desaplicarMovtos(test::sql().value<int32_t>("select aplicacion_id from aplicaciones"), 5, DateTime{2021, 3, 20},
                        3, 12);
    EXPECT_EQ(test::sql().value<std::string>("select estatus from documentos_cxc where tipo = 'C'"), "CAN");
    EXPECT_EQ(test::sql().value<std::string>("select estatus || saldo::text from documentos_cxc where documento_cxc_id = $1",
                                             id), "IMP500.00");
}

// The charge carries no copy of the credit's stamp, so the duplicate check never finds the credit itself.
TEST_F(DevolucionTest, StampedCreditIsRefundedWithAChargeWithoutUuid) {
    const int id = credito("300", "2021-03-05", "AAAAAAAA-1111-4111-A111-111111111111");
    devuelve(elegido(id, "100"));
    db::Result c = test::sql().query("select importe::text, uuid, version_xml, xml from documentos_cxc where tipo = 'C'");
    ASSERT_EQ(c.rowCount(), 1u);
    // The charge takes the credit's full 300 even though 100 stays on the credit, which ends as
    // PAR rather than APL.
    EXPECT_EQ(c.get<std::string>(0, 0), "300.00");
    EXPECT_TRUE(c.isNull(0, 1) && c.isNull(0, 2) && c.isNull(0, 3));
    EXPECT_EQ(test::sql().value<std::string>("select estatus || saldo::text from documentos_cxc where documento_cxc_id = $1",
                                             id), "PAR100.00");
}

TEST_F(DevolucionTest, RefusedApplicationLeavesNeitherChargeNorApplication) {
    const int id = credito("500", "2021-03-05");
    Dataset ds = elegido(id);
    // Changed after the row was chosen, so ds still carries the old cancellation status; the
    // refusal has to come from the stored document, not from the row passed in.
    test::sql().exec("update documentos_cxc set estatus_cancelacion = 'AC' where documento_cxc_id = $1", id);
    // The whole text is compared, including the prefixes of the outer and inner methods and the
    // differing line breaks, \r\n first and \n\r later.
    EXPECT_EQ(test::mensajeDe([&] { devuelve(ds); }),
              "TdmSMovimientosCredito.DevolverAbono. Error en TdmSMovimientosCredito.aplicarMovtos.\r\n"
              "El abono seleccionado (referencia A" + std::to_string(id) +
                  ") cuenta con solicitud de cancelación\n\rNo se realizó la aplicación.");
    EXPECT_EQ(cuenta("select count(*) from documentos_cxc where tipo = 'C'"), 0);
    EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 0);
}

TEST_F(DevolucionTest, RegistraMovimientoDEVRefusesARepeatedUuidAndRecordsEveryRow) {
    const int id = credito("200", "2021-03-05", "BBBBBBBB-1111-4111-A111-111111111111");
    Movimientos m(settings);
    // The row is the stored credit itself with its UUID, so the duplicate check finds that same
    // document and refuses. DevolverAbono does not run into this, as the stamped credit test
    // shows.
    Dataset uno = m->dataset("select * from documentos_cxc where documento_cxc_id = $1", id);
    EXPECT_EQ(test::mensajeDe([&] { m->RegistraMovimientoDEV(uno, 5); }),
              "TdmSMovimientosCredito.RegistraMovimientoDEV. El UUID (BBBBBBBB-1111-4111-A111-111111111111) ya está "
              "registrado en la empresa (1)");
    const int otro = credito("75.50", "2021-03-06");
    // Descending keys put the credit without UUID first and the stamped one second. The call is
    // expected to accept this set and record both charges without UUID; in the opposite order the
    // first row would be the one refused above.
    m->RegistraMovimientoDEV(m->dataset("select d.*, case when d.documento_cxc_id = $2 then 2 else 1 end as x "
                                        "from documentos_cxc d where documento_cxc_id in ($1, $2) "
                                        "order by documento_cxc_id desc", id, otro),
                             5);
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(importe::text || '/' || coalesce(uuid, '-'), ',' "
                                             "order by importe) from documentos_cxc where tipo = 'C'"),
              "75.50/-,200.00/-");
    // Both charges share the single DEV concept of the company.
    EXPECT_EQ(cuenta("select count(distinct concepto_credito_id) from documentos_cxc where tipo = 'C'"), 1);
}

TEST_F(DevolucionTest, ConceptIsCreatedOnceAndRestoredOnEveryCall) {
    Movimientos m(settings);
    // Company 1 already has concepts with clave 1 and 2, so the new one takes 3.
    const int id = m->ObtenerConceptoDEV(1);
    EXPECT_EQ(test::sql().value<std::string>("select clave::text || ' ' || descripcion || ' ' || tipo || ' ' || "
                                             "concepto_poliza_cxc from conceptos_credito where concepto_credito_id = $1",
                                             id),
              "3 DEVOLUCIÓN C NAP");
    // Alters the concept as a user might; the next call must return the same key and put back the
    // description, the non-modifiable flag and the AC status.
    test::sql().exec("update conceptos_credito set descripcion = 'OTRA', es_modificable = true, estatus = 'BA' "
                     "where concepto_credito_id = $1", id);
    EXPECT_EQ(m->ObtenerConceptoDEV(1), id);
    EXPECT_EQ(test::sql().value<std::string>("select clave::text || descripcion || es_modificable::text || estatus "
                                             "from conceptos_credito where concepto_credito_id = $1", id),
              "3DEVOLUCIÓNfalseAC");
    // A company without concepts starts at 1.
    const int otra = m->ObtenerConceptoDEV(2);
    EXPECT_EQ(test::sql().value<int32_t>("select clave from conceptos_credito where concepto_credito_id = $1", otra), 1);
}

// Up to day 10 the list reaches back to the first of the previous month; from day 11 it starts at
// the first of the current one. With vencidos true, older credits are added and marked S.
TEST_F(DevolucionTest, RefundableCreditsFollowTheWindowOfTheTenth) {
    const int feb = credito("10", "2021-02-27"), mar1 = credito("20", "2021-03-01"), mar31 = credito("30", "2021-03-31"),
              abr = credito("40", "2021-04-05");
    credito("50", "2021-04-12");  // after the date
    const int sinRecibo = credito("60", "2021-04-02");
    test::sql().exec("update documentos_cxc set genera_comp_pago = false where documento_cxc_id = $1", sinRecibo);
    auto lista = [&](bool vencidos, const std::string& fecha) {
        TablePtr t = refundables(vencidos, fecha);
        std::string s;
        for (size_t i = 0; i < t->rowCount(); ++i) {
            RowReader f{*t, i};
            int id = f.ent("documento_cxc_id");
            // The credits of 50 and 60 have no name here, so if either were listed it would show
            // as "?" and break the comparison.
            std::string nombre = id == feb ? "feb" : id == mar1 ? "mar1" : id == mar31 ? "mar31" : id == abr ? "abr" : "?";
            s += nombre + ":" + f.txt("mostrar_vencidos") + ":" + f.txt("nombre_suc") + ",";
        }
        return s;
    };
    // Customer 10 has two branches: one row per branch.
    EXPECT_EQ(lista(false, "2021-04-10"), "mar1:N:MATRIZ,mar1:N:PATIO,mar31:N:MATRIZ,mar31:N:PATIO,abr:N:MATRIZ,"
                                          "abr:N:PATIO,");
    test::sql().exec("delete from clientes_sucursales where sucursal_id = 2");
    EXPECT_EQ(lista(false, "2021-04-11"), "abr:N:MATRIZ,");
    // On 11 April the window starts on 1 April: the February and March credits come back only as
    // S, while April's stays N.
    EXPECT_EQ(lista(true, "2021-04-11"), "feb:S:MATRIZ,mar1:S:MATRIZ,mar31:S:MATRIZ,abr:N:MATRIZ,");
    TablePtr t = refundables(true, "2021-04-11");
    EXPECT_EQ(RowReader({*t, 0}).txt("seleccion"), "N");
    // The customer has no surnames, and the expected name still ends in two spaces; trimming it
    // would fail this check.
    EXPECT_EQ(RowReader({*t, 0}).txt("razon_social"), "GASOLINERA  ");
    EXPECT_EQ(RowReader({*t, 0}).txt("descripcion_cred"), "DEPOSITO");
}

TEST_F(DevolucionTest, LatestRefundDocumentMatchesTheBalanceExactly) {
    const int id = credito("500", "2021-03-05");
    devuelve(elegido(id));
    const int dev = test::sql().value<int32_t>("select documento_cxc_id from documentos_cxc where tipo = 'C'");
    // The refund left the charge with a balance of 0, so it is set to 500 to give the lookup
    // something to match.
    test::sql().exec("update documentos_cxc set saldo = 500 where documento_cxc_id = $1", dev);
    // The document is searched in the company's station 1: the cashier works there.
    test::linkBranch(5, 1, 1);
    auto busca = [&](double saldo) {
        Json r = calls.reply("TdmDevolucionesDeAbonos.ObtenerUltimoMovimientoDEV", {10, 1, 1, "C", saldo});
        return test::table(r["result"][0]);
    };
    TablePtr t = busca(500);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(RowReader({*t, 0}).ent("documento_cxc_id"), dev);
    // One cent more finds nothing, so the lookup does not settle for a nearby balance.
    EXPECT_EQ(busca(500.01)->rowCount(), 0u);
}

}  // namespace
}  // namespace zf
