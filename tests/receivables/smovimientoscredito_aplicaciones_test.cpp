/*
 * Checks how credits are applied to charges, how an application is undone and how the payment
 * receipt is stamped and cancelled along the way, using a real database and a fake stamping
 * gateway. The base fixture seeds company 1 with a stamping account and series, inserts documents,
 * reads them as the client's lists, marks final balances and runs the calls; the effects are then
 * read back by SQL. A test that keeps a list while the row changes underneath checks the second
 * look at the data, and threads or a second connection check the locks. Derived fixtures add
 * documents that need a receipt, or send the rows through the server's port.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <strings.h>

#include "links.h"
#include "db/connection.h"
#include "fake_gateway.h"
#include "fixtures.h"
#include "sessions.h"
#include "../catalogs/fixtures.h"
#include "../organisation/datasets.h"

namespace zf {
namespace {

using test::Documento;
using test::FakeGateway;
using test::Movimientos;

// Errors of applying put a line break after the method's name, while those of unapplying put a
// blank, so this prefix does not serve for the latter.
const std::string kPre = "Error en TdmSMovimientosCredito.aplicarMovtos.\r\n";
// The refusal for a charge whose status is no longer the one in the list. Stale lists, a lost race
// and a change during the stamp must all end in this same text.
std::string estatusCambiado(const std::string& ref) {
    return kPre + "El estatus del cargo (referencia=" + ref +
           ") ha cambiado, no se puede ejecutar el proceso. Vuelva a ejecutar la consulta para ver los registros "
           "actualizados.";
}

// Runs a query without parameters, so callers join the ids into the text.
int64_t cuenta(const std::string& q) { return test::sql().value<int64_t>(q); }
// Returns the first cell as text. No row and a null both give "", so an expected "" does not tell
// them apart; queries that must do so use coalesce with a "-". The casts to text in the queries
// fix the number of decimals compared.
std::string uno(const std::string& q, int id) {
    db::Result r = test::sql().query(q, id);
    return r.rowCount() == 0 || r.isNull(0, 0) ? "" : r.cell(0, 0).asString();
}

// Base of the tests here. The usual path is doc() to insert, lista() to read and mark, aplica() to
// apply and desaplica() to undo. A test calls lista() itself when it needs the data to be out of
// date by the time it is applied.
class AplicacionTest : public ::testing::Test {
protected:
    // The account, its favourite flag and the payment series are needed even by tests that ask for
    // no receipt, because applying is refused without them.
    void SetUp() override {
        test::cxcBase();
        auto& s = test::sql();
        s.exec("update empresas set rfc = 'EKU9003173C9', claveregimen = '601', cp = '64000' where empresa_id = 1");
        // The password is stored sealed with the same settings the module receives, so that the
        // module can open it.
        s.exec("insert into empresas_pacs (empresa_id, pac_id, usuario, password, es_favorito) "
               "values (1, 2, 'cuenta', $1, true)", sealSecret(settings, "clave-pac"));
        s.exec("insert into empresas_pacs_series (empresa_id, pac_id, serie, fav_pag, fav_ncr) values (1, 2, 'CP', true, false)");
        test::parametro(1, "FACTU", "PACFC", "COREJX");
        // Points the stamping service at the fake gateway, so requests stay inside the test and
        // can be counted.
        test::parametro(1, "FACTU", "HTFAC", gateway.base());
    }
    // A new module per call, so nothing kept in one object carries over and threads do not share
    // one.
    Movimientos modulo() { return Movimientos(settings); }

    // A document of company 1 with its reference and VAT; returns its key.
    int doc(const std::string& tipo, const std::string& importe, const std::string& ref, const std::string& iva = "0",
            const std::string& origen = "IMP", const std::string& fecha = "2021-03-01") {
        // The status follows from the origin: "CAJA" starts as "TRA", "CAP" as "CAP" and anything
        // else, "FAC" included, as "IMP". The tests on restoring the status depend on this
        // pairing.
        int id = test::documento({.tipo = tipo, .importe = importe, .fecha = fecha, .estatus = origen == "CAJA" ? "TRA"
                                                                                        : origen == "CAP" ? "CAP" : "IMP",
                                  .origen = origen});
        // The VAT travels as text and is cast in the database, which keeps its decimals exact.
        test::sql().exec("update documentos_cxc set referencia = $2, iva = $3::numeric, fecha_operacion = fecha "
                         "where documento_cxc_id = $1", id, ref, iva);
        return id;
    }
    // The open documents as the client lists them, with the chosen ones selected and their final balances.
    Dataset lista(const std::string& tipo, const std::map<int, std::string>& finales) {
        // The far date keeps the documents of 2021 inside the list. Rows whose key is not in
        // `finales` stay unselected, as the client would send them.
        auto m = modulo();
        TablePtr t = toTable(*m->obtenerDocumentos(1, 0, test::cxc::kCliente, 0, DateTime{2030, 1, 1}, tipo, "PAP"));
        for (size_t i = 0; i < t->rowCount(); ++i) {
            auto f = finales.find(RowReader{*t, i}.ent("documento_cxc_id"));
            if (f == finales.end()) continue;
            t->set(i, "seleccion", Value("S"));
            // The map holds what is to remain, not what is paid: a charge of 116 with a final
            // balance of 76 receives 40.
            t->set(i, "saldo_final", Value(Currency::parse(f->second)));
        }
        return t;
    }
    // Applies lists the caller already holds, on the fixed work date 2021-03-10 that later shows
    // up as payment date. The receipt's text comes out through the first argument and is handed
    // over only if the caller gave a place for it.
    int aplica(Movimientos& m, const Dataset& cargos, const Dataset& abonos, const std::string& tipo = "CXC",
               std::string* xml = nullptr) {
        std::string x;
        int id = m->aplicarMovtos(x, cargos, abonos, 1, 1, test::cxc::kCliente, 5, DateTime{2021, 3, 10}, "CXC", 3, 12,
                                  tipo, 0);
        if (xml) *xml = x;
        return id;
    }
    // Reads both lists right before applying, so the data is fresh. Tests of stale data use the
    // other overload.
    int aplica(const std::map<int, std::string>& cargos, const std::map<int, std::string>& abonos,
               const std::string& tipo = "CXC") {
        auto m = modulo();
        return aplica(m, lista("C", cargos), lista("A", abonos), tipo);
    }
    // The fixed date 2021-03-20 is the one expected later as the cancellation date of the invoice
    // payments.
    void desaplica(int aplicacion) { modulo()->desaplicarMovtos(aplicacion, 5, DateTime{2021, 3, 20}, 3, 12); }

    // Must stay declared before `settings`, whose initialiser asks the gateway for its certificate
    // bundle; members are built in the order of declaration.
    FakeGateway gateway;
    Settings settings = test::facturacionSettings("[services]\nca_bundle = " + gateway.caBundle() + "\n");
};

// A charge paid in three parts: shares proportional at four decimals, the last the exact remainder.
TEST_F(AplicacionTest, ThreePartPaymentsSplitTheVatExactlyAndRaiseThePartNumber) {
    // VAT of 16 on 116 and a tax with seven decimals on the same charge, neither of which divides
    // evenly among payments of 40, 40 and 36.
    const int cargo = doc("C", "116", "R1", "16");
    test::sql().exec("update documentos_cxc set ieps = 3.3333333 where documento_cxc_id = $1", cargo);
    const int a1 = doc("A", "40", "A1"), a2 = doc("A", "40", "A2"), a3 = doc("A", "36", "A3");
    struct Paso {
        int abono;
        std::string final, iva, ieps, estatus, pago;
    };
    std::vector<int> apls;
    // The first shares are 16 × 40 / 116 = 5.5172 each. The last is 16 − 2 × 5.5172 = 4.9656,
    // where its own proportion would round to 4.9655 and leave the total short. At seven decimals,
    // 3.3333333 − 2 × 1.1494253 = 1.0344827 in the same way.
    for (const Paso& p : std::vector<Paso>{{a1, "76", "5.5172", "1.1494253", "PAR", ""},
                                           {a2, "36", "5.5172", "1.1494253", "PAR", ""},
                                           {a3, "0", "4.9656", "1.0344827", "APL", "2021-03-10"}}) {
        // The charge is listed again on every pass, so each payment starts from the balance the
        // previous one left. The keys are kept because the last application is undone below.
        apls.push_back(aplica({{cargo, p.final}}, {{p.abono, "0"}}));
        EXPECT_EQ(uno("select iva::text from aplicaciones_documentos where aplicacion_id = $1 and naturaleza = 'C'",
                      apls.back()), p.iva);
        EXPECT_EQ(uno("select ieps::text from aplicaciones_documentos where aplicacion_id = $1 and naturaleza = 'C'",
                      apls.back()), p.ieps);
        EXPECT_EQ(uno("select estatus from documentos_cxc where documento_cxc_id = $1", cargo), p.estatus);
        EXPECT_EQ(uno("select fecha_pago::text from documentos_cxc where documento_cxc_id = $1", cargo), p.pago);
        // Each credit is used up by its own payment, so it is closed with a payment date while the
        // charge may still be partial.
        EXPECT_EQ(uno("select estatus || ' ' || saldo::text || ' ' || coalesce(fecha_pago::text, '-') "
                      "from documentos_cxc where documento_cxc_id = $1", p.abono), "APL 0.00 2021-03-10");
    }
    EXPECT_EQ(uno("select parcialidad::text from documentos_cxc where documento_cxc_id = $1", cargo), "3");
    EXPECT_EQ(uno("select sum(iva)::text from aplicaciones_documentos where documento_cxc_id = $1", cargo), "16.0000");
    EXPECT_EQ(uno("select observaciones from bitacora where documento_id = $1 order by movimiento_id desc limit 1", cargo),
              "APLICACIÓN, Importe Aplicado: 36, Fecha Trabajo: 10/03/2021");

    // Undoing only the third payment puts back its 36 and the status "PAR", since two payments
    // remain. The part number stays at 3, and the credit returns to "IMP".
    desaplica(apls.back());
    EXPECT_EQ(uno("select estatus || ' ' || saldo::text || ' ' || parcialidad::text || ' ' || tipo_movto "
                  "from documentos_cxc where documento_cxc_id = $1", cargo), "PAR 36.00 3 APLDE");
    EXPECT_EQ(uno("select estatus from documentos_cxc where documento_cxc_id = $1", a3), "IMP");
    EXPECT_EQ(cuenta("select count(*) from aplicaciones_documentos where aplicacion_id = " +
                     std::to_string(apls.back())), 0);
}

// A credit applied in part keeps its balance and "PAR", with no payment date.
TEST_F(AplicacionTest, CreditLeftWithABalanceIsPartial) {
    // The credit of 80 keeps 30, so 50 is applied and its share of VAT is 8 × 50 / 80 = 5.0000.
    const int cargo = doc("C", "50", "R1"), abono = doc("A", "80", "A1", "8");
    const int apl = aplica({{cargo, "0"}}, {{abono, "30"}});
    // The part number of the credit stays at 0, unlike that of a charge, which counts its
    // payments.
    EXPECT_EQ(uno("select estatus || ' ' || saldo::text || ' ' || coalesce(fecha_pago::text, '-') || ' ' || "
                  "coalesce(parcialidad, 0)::text from documentos_cxc where documento_cxc_id = $1", abono),
              "PAR 30.00 - 0");
    EXPECT_EQ(uno("select iva::text || ' ' || ieps::text from aplicaciones_documentos where aplicacion_id = $1 "
                  "and naturaleza = 'A'", apl), "5.0000 0.0000000");
    EXPECT_EQ(uno("select tipo_aplicacion || origen from aplicaciones where aplicacion_id = $1", apl), "CXCCXC");
}

// Both lists are read while the charge is open and applied after its status has changed, so only a
// second look at the stored row can notice.
TEST_F(AplicacionTest, ChargeInvoicedAfterTheReadFailsTheWholeApplication) {
    const int cargo = doc("C", "100", "R1"), abono = doc("A", "100", "A1");
    auto m = modulo();
    Dataset cargos = lista("C", {{cargo, "0"}}), abonos = lista("A", {{abono, "0"}});
    test::sql().exec("update documentos_cxc set estatus = 'FAC', tipo_movto = 'FACTU' where documento_cxc_id = $1", cargo);
    EXPECT_EQ(test::mensajeDe([&] { aplica(m, cargos, abonos); }), estatusCambiado("R1"));
    EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 0);
    EXPECT_EQ(cuenta("select count(*) from aplicaciones_documentos"), 0);
    // The credit had not changed and could have been applied, but it keeps its balance because the
    // charge was refused.
    EXPECT_EQ(uno("select saldo::text from documentos_cxc where documento_cxc_id = $1", abono), "100.00");
}

// Both read the same open charge; the locks make the second see what the first wrote.
TEST_F(AplicacionTest, TwoConcurrentApplicationsOfOneChargeOnlyOneSucceeds) {
    const int cargo = doc("C", "100", "R1"), a1 = doc("A", "100", "A1"), a2 = doc("A", "100", "A2");
    // The lists are read before the threads start, so both requests carry the same open balance of
    // 100 however the threads are scheduled.
    Dataset cargos = lista("C", {{cargo, "0"}});
    Dataset ab1 = lista("A", {{a1, "0"}}), ab2 = lista("A", {{a2, "0"}});
    std::atomic<int> exitos{0};
    std::vector<std::string> errores(2);
    std::vector<std::thread> hilos;
    for (int i = 0; i < 2; ++i)
        hilos.emplace_back([&, i] {
            // An exception that left the thread's function would end the whole process, so it is
            // caught here and kept as text.
            try {
                auto m = modulo();
                aplica(m, cargos, i ? ab2 : ab1);
                ++exitos;
            } catch (const std::exception& e) {
                // Each thread writes only its own element of a vector already sized, so no lock is
                // needed; the join makes the values visible to the main thread.
                errores[size_t(i)] = e.what();
            }
        });
    for (auto& h : hilos) h.join();
    EXPECT_EQ(exitos.load(), 1);
    // The winner leaves an empty text, so the sum is the loser's message whichever thread that
    // was. The first application closed the charge, which is why the loser is told of a changed
    // status.
    EXPECT_EQ(errores[0] + errores[1], estatusCambiado("R1"));
    EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 1);
    EXPECT_EQ(uno("select saldo::text from documentos_cxc where documento_cxc_id = $1", cargo), "0.00");
}

// A final balance that must be refused, and the end of the message that refuses it.
struct FinalMalo {
    std::string final, texto;
};
class SaldoFinalTest : public AplicacionTest, public ::testing::WithParamInterface<FinalMalo> {};

// The final balance is checked ahead of any write: no application, no log row and no key taken for
// an application.
TEST_P(SaldoFinalTest, RefusedBeforeAnythingIsWritten) {
    const int cargo = doc("C", "100", "R1"), abono = doc("A", "100", "A1");
    // A value taken from a sequence is not given back by a rollback, so the sequence is compared
    // as well as the rows.
    const int64_t antes = cuenta("select last_value from aplicaciones_aplicacion_id_seq");
    EXPECT_EQ(test::mensajeDe([&] { aplica({{cargo, GetParam().final}}, {{abono, "0"}}); }),
              kPre + "El saldo final del documento (referencia R1) " + GetParam().texto);
    EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 0);
    EXPECT_EQ(cuenta("select last_value from aplicaciones_aplicacion_id_seq"), antes);
    EXPECT_EQ(cuenta("select count(*) from bitacora"), 0);
}
// The names follow the position of the values: index 0 is the negative one, and any other index
// gets the second name. A third value would need a name of its own, because test names must be
// unique.
INSTANTIATE_TEST_SUITE_P(Finales, SaldoFinalTest,
                         ::testing::Values(FinalMalo{"-10", "no puede ser negativo."},
                                           FinalMalo{"10.005", "no puede tener más de dos decimales."}),
                         [](const auto& i) { return i.index ? std::string("Milesimas") : std::string("Negativo"); });

// The series is taken away first, with the account still in place, and then the account too. With
// both missing the message is about the account, so that is looked up before the series.
TEST_F(AplicacionTest, CompanyWithoutFavouriteAccountOrSeriesIsRefused) {
    const int cargo = doc("C", "100", "R1"), abono = doc("A", "100", "A1");
    test::sql().exec("update empresas_pacs_series set fav_pag = false");
    EXPECT_EQ(test::mensajeDe([&] { aplica({{cargo, "0"}}, {{abono, "0"}}); }),
              kPre + "No se ha establecido la serie favorita de la generación de comprobantes");
    test::sql().exec("update empresas_pacs set es_favorito = false");
    EXPECT_EQ(test::mensajeDe([&] { aplica({{cargo, "0"}}, {{abono, "0"}}); }), kPre + "No se ha establecido el pac favorito");
    EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 0);
}

// The same two lists serve three refusals, since a refused application leaves the documents as
// they were. Only the credit is altered each time, and its message has to name the credit.
TEST_F(AplicacionTest, CreditWithACancellationRequestOrCancelledIsRefused) {
    const int cargo = doc("C", "100", "R1"), abono = doc("A", "100", "A1");
    auto m = modulo();
    Dataset cargos = lista("C", {{cargo, "0"}}), abonos = lista("A", {{abono, "0"}});
    test::sql().exec("update documentos_cxc set estatus_cancelacion = 'AC' where documento_cxc_id = $1", abono);
    // The line breaks differ between these messages, "\n\r" in one and "\r\n" in another, and the
    // comparison covers them.
    EXPECT_EQ(test::mensajeDe([&] { aplica(m, cargos, abonos); }),
              kPre + "El abono seleccionado (referencia A1) cuenta con solicitud de cancelación\n\rNo se realizó la "
                     "aplicación.");
    // The cancellation request is cleared in the same update, so the cancelled status is the only
    // thing left to refuse.
    test::sql().exec("update documentos_cxc set estatus_cancelacion = 'NO', estatus = 'CAN' where documento_cxc_id = $1",
                     abono);
    EXPECT_EQ(test::mensajeDe([&] { aplica(m, cargos, abonos); }),
              kPre + "\r\nEl abono (referencia A1) fue cancelado. \r\nNo se realizó la aplicación");
    // With the status restored, only the balance differs: 90 stored against 100 in the list.
    test::sql().exec("update documentos_cxc set estatus = 'IMP', saldo = 90 where documento_cxc_id = $1", abono);
    EXPECT_EQ(test::mensajeDe([&] { aplica(m, cargos, abonos); }),
              kPre + "El abono seleccionado (referencia A1) ha cambiado de saldo, no se realizó la aplicación");
    EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 0);
}

// An invoice's own document: its payment falls on its notes, oldest first.
TEST_F(AplicacionTest, InvoicePaymentSpreadsOverItsNotesAndUnapplicationUndoesIt) {
    // The invoice of 180 covers the two notes of 100 and 80. The payment goes to the invoice's
    // document, and its spread over the notes is kept in `facturas_abonos`.
    const int factura = doc("C", "180", "F1", "0", "FAC");
    const int n1 = doc("C", "100", "N1", "0", "IMP", "2021-02-01"), n2 = doc("C", "80", "N2", "0", "IMP", "2021-02-05");
    test::sql().exec("update documentos_cxc set estatus = 'FAC', aplicable = false where documento_cxc_id in ($1, $2)",
                     n1, n2);
    // Two invoices point at the same document and the second is cancelled. Its link to n1 must not
    // count, or n1 would come up twice in the spread.
    test::sql().exec("insert into facturas_clientes (factura_cliente_id, empresa_id, documento_cxc_id, estatus) "
                     "values (70, 1, $1, 'CAP'), (71, 1, $1, 'CAN')", factura);
    // n2 is linked before n1, so taking the notes in order of insertion would give the wrong one
    // first; n1 has the older date.
    test::sql().exec("insert into facturas_clientes_documentos (factura_cliente_id, documento_id, empresa_id) "
                     "values (70, $2, 1), (70, $1, 1), (71, $1, 1)", n1, n2);
    const int abono = doc("A", "150", "A1");
    // A final balance of 30 on 180 pays 150: 100 fills n1 and the remaining 50 goes to n2.
    const int apl = aplica({{factura, "30"}}, {{abono, "0"}});
    db::Result r = test::sql().query("select documento_cxc_id, abono::text, fecha::text, estatus from facturas_abonos "
                                     "where aplicacion_id = $1 order by abono_factura_id", apl);
    ASSERT_EQ(r.rowCount(), 2u);
    EXPECT_EQ(r.get<int32_t>(0, 0), n1);
    EXPECT_EQ(r.get<std::string>(0, 1), "100.00");
    EXPECT_EQ(r.get<int32_t>(1, 0), n2);
    EXPECT_EQ(r.get<std::string>(1, 1), "50.00");
    EXPECT_EQ(r.get<std::string>(1, 2) + r.get<std::string>(1, 3), "2021-03-10ACT");

    // What is left of the notes takes the next payment; an excess stays undistributed.
    modulo()->registraAbonosFacturas(factura, 999, 45, DateTime{2021, 3, 11}, 0);
    EXPECT_EQ(uno("select string_agg(abono::text, ',') from facturas_abonos where aplicacion_id = $1", 999), "30.00");

    desaplica(apl);
    // Undoing keeps the two payment rows and marks them cancelled with the date of the
    // unapplication.
    EXPECT_EQ(cuenta("select count(*) from facturas_abonos where estatus = 'CAN' and fecha_cancelacion = '2021-03-20' "
                     "and aplicacion_id = " + std::to_string(apl)), 2);
    // The payment recorded under the other application is left active.
    EXPECT_EQ(uno("select estatus from facturas_abonos where aplicacion_id = $1", 999), "ACT");
}

// `origen` sets the starting status through doc(), `final` the balance left by the first payment,
// and `restaurado` the status expected after undoing.
struct Origen {
    std::string origen, final, restaurado;
};
class RestauracionTest : public AplicacionTest, public ::testing::WithParamInterface<Origen> {};

TEST_P(RestauracionTest, UnapplicationRestoresTheStatusByOrigin) {
    const int cargo = doc("C", "100", "R1", "0", GetParam().origen);
    const int abono = doc("A", "100", "A1");
    const int apl = aplica({{cargo, GetParam().final}}, {{abono, "0"}});
    // Here the first payment of 60 stays, and a second that takes the last 40 is the one undone,
    // so the charge must come back as partial. In the other cases the only application is undone
    // and none is left.
    if (GetParam().restaurado == "PAR") {  // a second payment to undo, so that the first remains
        const int otro = doc("A", "100", "A2");
        desaplica(aplica({{cargo, "0"}}, {{otro, "0"}}));
    } else {
        desaplica(apl);
        EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 0);
    }
    EXPECT_EQ(uno("select estatus from documentos_cxc where documento_cxc_id = $1", cargo), GetParam().restaurado);
    // Only the "-" that stands for no payment date is compared. The last application's key is
    // joined on without a coalesce, so a null there would make the text empty and fail the check.
    EXPECT_EQ(uno("select coalesce(fecha_pago::text, '-') || ult_aplicacion_id::text from documentos_cxc "
                  "where documento_cxc_id = $1", cargo).substr(0, 1), "-");
}
// The origin "IMP" appears twice, with and without a payment that remains, so the test name joins
// origin and restored status to stay unique.
INSTANTIATE_TEST_SUITE_P(Origenes, RestauracionTest,
                         ::testing::Values(Origen{"CAJA", "0", "TRA"}, Origen{"CAP", "0", "CAP"},
                                           Origen{"IMP", "40", "IMP"}, Origen{"IMP", "40", "PAR"}),
                         [](const auto& i) { return i.param.origen + "_" + i.param.restaurado; });

// Both threads undo the same application. Had both given the balance back, the documents would end
// at 200 and not at 100.
TEST_F(AplicacionTest, TwoConcurrentUnapplicationsRestoreTheBalancesOnce) {
    const int cargo = doc("C", "100", "R1"), abono = doc("A", "100", "A1");
    const int apl = aplica({{cargo, "0"}}, {{abono, "0"}});
    std::vector<std::string> errores(2);
    std::vector<std::thread> hilos;
    // mensajeDe turns an exception into its text, or gives "(sin error)", so nothing escapes from
    // the thread.
    for (int i = 0; i < 2; ++i)
        hilos.emplace_back([&, i] { errores[size_t(i)] = test::mensajeDe([&] { desaplica(apl); }); });
    for (auto& h : hilos) h.join();
    // Picks the message of the thread that failed, whichever it was.
    EXPECT_EQ(errores[0] == "(sin error)" ? errores[1] : errores[0],
              "Error en TdmSMovimientosCredito.desaplicarMovtos La aplicación ya no existe; otro proceso la desaplicó.");
    // Needed besides the check above, which would also pass if the first thread had this message
    // and the second had failed too.
    EXPECT_TRUE(errores[0] == "(sin error)" || errores[1] == "(sin error)");
    EXPECT_EQ(uno("select saldo::text from documentos_cxc where documento_cxc_id = $1", cargo), "100.00");
    EXPECT_EQ(uno("select saldo::text from documentos_cxc where documento_cxc_id = $1", abono), "100.00");
}

// Over the wire, as the client sends its two edited lists: the out text first, then the key.
TEST_F(AplicacionTest, ClientCallReturnsTheEmptyReceiptTextAndTheApplicationKey) {
    const int cargo = doc("C", "100", "R1", "16"), abono = doc("A", "100", "A1");
    // The lists are cut down to the columns named here, and the rows below give their values in
    // this same order.
    std::vector<std::string> cols = {"documento_cxc_id", "empresa_id", "estatus", "referencia", "saldo", "saldo_final",
                                     "seleccion", "version_xml", "genera_comp_pago", "cliente_sucursal_id"};
    Json cargos = test::datasetJson(cols, {{cargo, 1, "IMP", "R1", "100", "25.50", "S", "", false, 1}});
    // The second credit is not selected and its key matches no document of this test; an
    // unselected row must not stop the application.
    Json abonos = test::datasetJson(cols, {{abono, 1, "IMP", "A1", "100", "25.50", "S", "", false, 1},
                                           {abono + 100, 1, "IMP", "X", "5", "0", "N", "", false, 1}});
    test::Calls calls;
    calls.loginAs(5);
    test::linkCompanies(5, {1});
    // The leading null holds the place of the receipt's text, which the method returns, so the
    // answer has two elements. The empty application type is stored as "CXC".
    Json r = calls.result("TdmSMovimientosCredito.aplicarMovtos",
                          {nullptr, cargos, abonos, 1, 1, 10, 5, "2021-03-10T00:00:00", "CXC", 3, 12, "", 0});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], "");
    EXPECT_EQ(r[1].get<int>(), test::sql().value<int32_t>("select aplicacion_id from aplicaciones"));
    EXPECT_EQ(uno("select tipo_aplicacion from aplicaciones where aplicacion_id = $1", r[1].get<int>()), "CXC");
    // 100 − 25.50 = 74.50 is paid, and 16 × 74.50 / 100 = 11.92 of VAT goes with it.
    EXPECT_EQ(uno("select iva::text from aplicaciones_documentos where documento_cxc_id = $1", cargo), "11.9200");
    EXPECT_EQ(uno("select saldo::text || estatus from documentos_cxc where documento_cxc_id = $1", abono), "25.50PAR");
}

// Through the port, for a user of the company and branch: the open documents as the server's lists return
// them, one of each selected, are applied; a column the application reads and the rows lack is refused
// naming it, with nothing written.
TEST_F(AplicacionTest, AColumnTheApplicationReadsAndTheRowsLackIsRefusedNamingIt) {
    const int cargo = doc("C", "100", "R1", "16"), abono = doc("A", "100", "A1");
    const int cobrador = test::addLoginUser("COBRADOR", "clave1");
    // The user is new, so the company and the branch are linked to it before it calls for them.
    test::linkCompany(cobrador, 1);
    test::linkBranch(cobrador, 1, test::cxc::kSucursal);
    test::TestServer server;
    test::Client cliente{server.port()};
    ASSERT_EQ(cliente.call("TdmSAutenticacion.validarUsuario", {"COBRADOR", "clave1", 0, "", "", ""})["result"].back(),
              true);
    // A column's key in a served dataset, whose names may come in capitals ("SELECCION").
    auto clave = [](const Json& ds, const std::string& columna) {
        for (const Json& c : ds["table"])
            if (strcasecmp(c[0].get<std::string>().c_str(), columna.c_str()) == 0) return c[0].get<std::string>();
        ADD_FAILURE() << "no column " << columna;
        return columna;
    };
    // The list's rows, document `id` selected to be paid off.
    auto lista = [&](const char* metodo, int id) {
        Json r = cliente.call(std::string("TdmSMovimientosCredito.") + metodo,
                              {1, 0, test::cxc::kCliente, 0, "2030-01-01T00:00:00"});
        EXPECT_TRUE(r.contains("result")) << r.dump();
        Json ds = r["result"][0];
        bool hallado = false;
        const std::string llave = clave(ds, "documento_cxc_id"), seleccion = clave(ds, "seleccion"),
                          saldoFinal = clave(ds, "saldo_final"), saldo = clave(ds, "saldo");
        // A served dataset holds one array per column, so a row is the same index in each of them.
        for (size_t i = 0; i < ds[llave].size(); ++i)
            if (ds[llave][i] == id) {
                ds[seleccion][i] = "S";
                // The zero is written in the form the balance came in, text or number, so the
                // edited column keeps its type.
                ds[saldoFinal][i] = ds[saldo][i].is_string() ? Json("0") : Json(0);
                hallado = true;
            }
        // Without this, a document absent from the list would send a dataset with nothing
        // selected, and the later failures would be harder to explain.
        EXPECT_TRUE(hallado) << metodo << ": " << r.dump();
        return ds;
    };
    // Works on a copy, since the parameter is taken by value. The column is renamed both in the
    // description and in the data, so the dataset stays consistent and lacks only the name the
    // method looks for.
    auto sin = [&](Json ds, const std::string& columna) {
        const std::string k = clave(ds, columna);
        for (Json& c : ds["table"])
            if (c[0] == k) c[0] = k + "_";
        ds[k + "_"] = ds[k];
        ds.erase(k);
        return ds;
    };
    const Json cargos = lista("obtenerCargosPorAplicar", cargo), abonos = lista("obtenerAbonosPorAplicar", abono);
    auto aplica = [&](const Json& c, const Json& a) {
        return cliente.call("TdmSMovimientosCredito.aplicarMovtos",
                            {nullptr, c, a, 1, test::cxc::kSucursal, test::cxc::kCliente, cobrador,
                             "2021-03-10T00:00:00", "CXC", 3, 12, "", 0});
    };
    // `dataset` is also the word the message uses, so it both chooses the list to cut and
    // completes the expected text.
    struct Caso {
        std::string dataset, columna;
    } casos[] = {{"cargos", "seleccion"}, {"cargos", "saldo_final"}, {"cargos", "estatus"},
                 {"cargos", "documento_cxc_id"}, {"abonos", "saldo"}, {"abonos", "empresa_id"}};
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.dataset + "." + k.columna);
        const bool enCargos = k.dataset == "cargos";
        // One list is cut and the other goes whole, so the message must name the right one of the
        // two.
        Json r = aplica(enCargos ? sin(cargos, k.columna) : cargos, enCargos ? abonos : sin(abonos, k.columna));
        // If the call went through there is no error entry, the value is "" and the comparison
        // fails, with the answer printed.
        EXPECT_EQ(r.value("error", ""),
                  kPre + "El conjunto de datos " + k.dataset + " no trae la columna " + k.columna + ", que el método lee.")
            << r.dump();
        EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 0);
        EXPECT_EQ(cuenta("select count(*) from aplicaciones_documentos"), 0);
    }
    EXPECT_EQ(uno("select saldo::text from documentos_cxc where documento_cxc_id = $1", cargo), "100.00");
    Json r = aplica(cargos, abonos);
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(uno("select saldo::text from documentos_cxc where documento_cxc_id = $1", cargo), "0.00");
    EXPECT_EQ(uno("select saldo::text from documentos_cxc where documento_cxc_id = $1", abono), "0.00");
}

// ---- the payment receipt ----

class ReciboTest : public AplicacionTest {
protected:
    void SetUp() override {
        // Has to come first: it seeds the base data and the account that the documents and the
        // receipt rely on.
        AplicacionTest::SetUp();
        cargo = doc("C", "116", "R1", "16");
        abono = doc("A", "116", "A1");
        // The charge becomes a stamped invoice with no payments yet, for the receipt to refer to.
        test::sql().exec("update documentos_cxc set version_xml = '3.3', uuid = $2, parcialidad = 0 "
                         "where documento_cxc_id = $1", cargo, "11111111-1111-4111-A111-111111111111");
        // This flag on the credit is what asks for the receipt; documents from doc() alone do not
        // set it.
        test::sql().exec("update documentos_cxc set genera_comp_pago = true, claveformapago = '03' "
                         "where documento_cxc_id = $1", abono);
    }
    // Stamps as the provider would, after running `durante` while the stamp is in progress.
    void timbraCon(std::function<void()> durante) {
        // The function is captured by value, because the handler outlives this call and runs
        // later, when the request arrives.
        gateway.server().on("POST", "/api/timbrarCFDI", [this, durante](const test::FakeHttpRequest& r) {
            durante();
            std::string why;
            std::string xml = test::cfdiFromGatewayDocument(nlohmann::ordered_json::parse(r.body), 77,
                                                            test::freshCfdiUuid(), why);
            // A document that cannot be turned into a receipt is answered as a refusal with the
            // reason, so a malformed request surfaces in the error text of the call.
            if (xml.empty()) return FakeGateway::json(R"({"codigo":"ERR","mensaje":")" + why + R"("})");
            return FakeGateway::json(R"({"codigo":"OK","xml":")" + base64Encode(xml) + R"(","idPac":7})");
        });
    }
    std::string documentos() {
        return test::sql().value<std::string>("select string_agg(estatus || ' ' || saldo::text || ' ' || "
                                              "coalesce(parcialidad, 0)::text || ' ' || tipo_movto, ';' "
                                              "order by documento_cxc_id) from documentos_cxc");
    }
    int cargo = 0, abono = 0;
};

// A second connection tries to lock the charge while the gateway is answering. It then follows the
// same receipt through a refused and an accepted cancellation.
TEST_F(ReciboTest, ReceiptIsStampedWithNoLockHeldAndStoredWithTheApplication) {
    std::atomic<bool> libre{false};
    timbraCon([&] {
        db::Connection otra(test::pool());
        otra.begin();
        try {
            // With "nowait" a held lock raises at once. Waiting instead would never end, since the
            // application would be waiting for this very answer.
            otra.query("select 1 from documentos_cxc where documento_cxc_id = $1 for update nowait", cargo);
            // Set only if the lock was granted; on an error it stays false and the check after the
            // call fails.
            libre = true;
        } catch (const std::exception&) {
        }
        // Runs in both cases, so this connection does not keep the row locked when the application
        // goes on to write.
        otra.rollback();
    });
    auto m = modulo();
    std::string xml;
    const int apl = aplica(m, lista("C", {{cargo, "0"}}), lista("A", {{abono, "0"}}), "CXC", &xml);
    EXPECT_TRUE(libre.load());
    EXPECT_EQ(gateway.requests().size(), 1u);
    db::Result r = test::sql().query("select estatus, xml, ab_documento_cxc_id from comprobante_pago "
                                     "where aplicacion_id = $1", apl);
    ASSERT_EQ(r.rowCount(), 1u);
    EXPECT_EQ(r.get<std::string>(0, 0), "AC");
    EXPECT_FALSE(xml.empty());
    // The text returned to the caller and the one stored with the receipt must be the same.
    EXPECT_EQ(r.get<std::string>(0, 1), xml);
    EXPECT_EQ(r.get<int32_t>(0, 2), abono);
    EXPECT_EQ(uno("select estatus from documentos_cxc where documento_cxc_id = $1", cargo), "APL");

    // Unapplying cancels the receipt first; a refusal leaves everything applied.
    gateway.script(FakeGateway::json(R"({"codigo":"ERR","mensaje":"No cancelable"})"));
    const std::string e = test::mensajeDe([&] { desaplica(apl); });
    // rfind with position 0 asks whether the text starts with this prefix; what the gateway said
    // comes further on.
    EXPECT_EQ(e.rfind("Error en TdmSMovimientosCredito.desaplicarMovtos ", 0), 0u) << e;
    EXPECT_NE(e.find("No cancelable"), std::string::npos) << e;
    EXPECT_EQ(uno("select estatus from comprobante_pago where aplicacion_id = $1", apl), "AC");
    EXPECT_EQ(uno("select estatus from documentos_cxc where documento_cxc_id = $1", cargo), "APL");
    EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 1);

    // With the cancellation accepted, the receipt row stays as "CAN" and the application is
    // deleted.
    gateway.script(FakeGateway::json(R"({"codigo":"OK","mensaje":"Cancelado"})"));
    desaplica(apl);
    EXPECT_EQ(gateway.requests().back().path, "/api/cancelarCFDI");
    EXPECT_EQ(uno("select estatus from comprobante_pago where aplicacion_id = $1", apl), "CAN");
    EXPECT_EQ(uno("select estatus from documentos_cxc where documento_cxc_id = $1", cargo), "IMP");
    EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 0);
}

// The gateway refuses the stamp, so the error carries the prefixes of the methods it passed
// through, with the provider's text at the end. The picture of the documents taken before must
// match the one after.
TEST_F(ReciboTest, RefusedStampLeavesNoApplicationAndTheDocumentsAsTheyWere) {
    const std::string antes = documentos();
    gateway.script(FakeGateway::json(R"({"codigo":"ERR","mensaje":"RFC no válido"})"));
    const std::string e = test::mensajeDe([&] { aplica({{cargo, "0"}}, {{abono, "0"}}); });
    EXPECT_EQ(e, kPre + "TdmSMovimientosCredito.GeneraComprobantePago. Error: Error en "
                        "TdmSMovimientosCredito.GeneraComprobantePagoCOREJX33.\r\n\r\nError al timbrar el comprobante "
                        "de pago: (core) \r\nRFC no válido");
    EXPECT_EQ(documentos(), antes);
    EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 0);
    EXPECT_EQ(cuenta("select count(*) from comprobante_pago"), 0);
}

// The charge changes while the receipt is stamped: the re-check refuses and the fresh receipt is cancelled.
TEST_F(ReciboTest, ReCheckRefusedAfterTheStampCancelsTheFreshReceipt) {
    // The other connection commits its change before the stamp is answered. The row is not locked
    // at that point, so the update does not wait.
    timbraCon([&] {
        db::Connection otra(test::pool());
        otra.exec("update documentos_cxc set estatus = 'FAC' where documento_cxc_id = $1", cargo);
    });
    gateway.script(FakeGateway::json(R"({"codigo":"OK","mensaje":"Cancelado"})"));
    // The caller gets the reason for the refusal, not a message about the receipt that had to be
    // cancelled.
    EXPECT_EQ(test::mensajeDe([&] { aplica({{cargo, "0"}}, {{abono, "0"}}); }), estatusCambiado("R1"));
    EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 0);
    // The receipt is kept on record as cancelled even though no application exists for it.
    EXPECT_EQ(test::sql().value<std::string>("select estatus from comprobante_pago"), "CAN");
    EXPECT_EQ(gateway.requests().back().path, "/api/cancelarCFDI");
}

// The receipt stamped and then its application's write refused by the store (a trigger that raises): the
// same request again writes the application with the kept receipt. Or the session to the database dropped
// while the receipt was on its way, which the call survives. The sweep finds nothing left; one stamp, one
// receipt holding it, the balances moved once.
TEST_F(ReciboTest, AReceiptKeptThroughAFailedWriteOrADroppedSessionIsStoredOnceWithItsApplication) {
    int n = 0;
    for (const bool sesion : {false, true}) {
        SCOPED_TRACE(sesion ? "sesión" : "guardado");
        const int c = doc("C", "116", "RK" + std::to_string(++n), "16"), a = doc("A", "116", "AK" + std::to_string(n));
        // Each pass gets its own fiscal id, since the documents of the first pass are still there
        // in the second.
        test::sql().exec("update documentos_cxc set version_xml = '3.3', uuid = $2, parcialidad = 0 "
                         "where documento_cxc_id = $1", c, test::freshCfdiUuid());
        test::sql().exec("update documentos_cxc set genera_comp_pago = true, claveformapago = '03' "
                         "where documento_cxc_id = $1", a);
        const Dataset cargos = lista("C", {{c, "0"}}), abonos = lista("A", {{a, "0"}});
        // The gateway keeps the requests of both passes, so only the difference counts.
        const size_t antes = gateway.requests().size();
        if (sesion) {
            timbraCon([] { test::dropOtherSessions(); });
        } else {
            // The trigger fires on the insert of the application, which comes after the stamp, so
            // the receipt already exists when the write fails.
            test::sql().exec("create or replace function falla_guardado() returns trigger language plpgsql as "
                             "$$ begin raise exception 'disco lleno'; end $$");
            test::sql().exec("create trigger falla_guardado before insert on aplicaciones for each row "
                             "execute function falla_guardado()");
        }
        auto m = modulo();
        std::string xml;
        int apl = 0;
        if (sesion) {
            apl = aplica(m, cargos, abonos, "CXC", &xml);
        } else {
            const std::string e = test::mensajeDe([&] { aplica(m, cargos, abonos, "CXC", &xml); });
            EXPECT_NE(e.find("quedó timbrado y no se guardó; la misma solicitud lo guardará. "), std::string::npos) << e;
            EXPECT_NE(e.find("disco lleno"), std::string::npos) << e;
            // The receipt is recorded as stamped but not yet stored with an application, and the
            // charge keeps its whole balance; the repeat relies on that record.
            EXPECT_EQ(uno("select estado from timbrados where tipo_documento = 'PAG' and timbrado_id = $1",
                          test::sql().value<int32_t>("select max(timbrado_id) from timbrados")),
                      "TIM");
            EXPECT_EQ(uno("select saldo::text from documentos_cxc where documento_cxc_id = $1", c), "116.00");
            // The obstacle has to go before the repeat, which would otherwise fail on the same
            // insert.
            test::sql().exec("drop trigger falla_guardado on aplicaciones");
        }
        // In the session pass there is no repeat, so this starts with the text already received
        // and the comparison below serves both passes.
        std::string otro = xml;
        // The same two lists are sent again, unchanged, so that the request is recognised and the
        // kept receipt is used in place of a new stamp.
        const int repetida = sesion ? apl : aplica(m, cargos, abonos, "CXC", &otro);  // the same request
        modulo()->completaPorGuardar(0);

        EXPECT_EQ(gateway.requests().size() - antes, 1u);
        db::Result t = test::sql().query("select xml, estado, documento_id from timbrados where tipo_documento = 'PAG' "
                                         "order by timbrado_id desc limit 1");
        // Once stored, the record changes from "TIM" to "ALM" and names the application it belongs
        // to.
        EXPECT_EQ(t.get<std::string>(0, "estado"), "ALM");
        EXPECT_EQ(t.get<int32_t>(0, "documento_id"), repetida);
        EXPECT_EQ(otro, t.get<std::string>(0, "xml"));
        db::Result r = test::sql().query("select xml, estatus from comprobante_pago where aplicacion_id = $1", repetida);
        ASSERT_EQ(r.rowCount(), 1u);
        EXPECT_EQ(r.get<std::string>(0, "xml"), t.get<std::string>(0, "xml"));
        EXPECT_EQ(r.get<std::string>(0, "estatus"), "AC");
        EXPECT_EQ(cuenta("select count(*) from aplicaciones_documentos where documento_cxc_id = " + std::to_string(c)), 1);
        EXPECT_EQ(uno("select saldo::text || estatus from documentos_cxc where documento_cxc_id = $1", c), "0.00APL");
        EXPECT_EQ(uno("select saldo::text from documentos_cxc where documento_cxc_id = $1", a), "0.00");
    }
}

// Unapplying with a receipt whose cancellation was acknowledged and then not stored (its update refused),
// or whose session dropped while the acknowledgement was on its way: the receipt stays active until the
// acknowledgement is stored, the repeat stores it with no second cancel, and the application goes once.
TEST_F(ReciboTest, AnUnapplyingKeepsTheReceiptsAcknowledgementAndCancelsOnce) {
    for (const bool sesion : {false, true}) {
        SCOPED_TRACE(sesion ? "sesión" : "guardado");
        const int c = doc("C", "116", sesion ? "RS" : "RG", "16"), a = doc("A", "116", sesion ? "AS" : "AG");
        test::sql().exec("update documentos_cxc set version_xml = '3.3', uuid = $2, parcialidad = 0 "
                         "where documento_cxc_id = $1", c, test::freshCfdiUuid());
        test::sql().exec("update documentos_cxc set genera_comp_pago = true, claveformapago = '03' "
                         "where documento_cxc_id = $1", a);
        auto m = modulo();
        const int apl = aplica(m, lista("C", {{c, "0"}}), lista("A", {{a, "0"}}));
        // Counts by path, because the stamp of the application also reaches the gateway.
        auto cancelaciones = [&] {
            size_t n = 0;
            for (const auto& r : gateway.requests()) n += r.path == "/api/cancelarCFDI";
            return n;
        };
        const size_t antes = cancelaciones();
        gateway.script(FakeGateway::json(R"({"codigo":"OK","mensaje":"Cancelado"})"));
        if (sesion) {
            // Set only after the application is done, so the sessions drop during the cancellation
            // and not during the stamp; it is removed right after.
            gateway.onRequest = [](const test::FakeHttpRequest&) { test::dropOtherSessions(); };
            desaplica(apl);
            gateway.onRequest = nullptr;
        } else {
            test::sql().exec("create or replace function falla_guardado() returns trigger language plpgsql as "
                             "$$ begin raise exception 'disco lleno'; end $$");
            // Fires on the update that would mark the receipt cancelled, by which time the gateway
            // has already accepted the cancellation.
            test::sql().exec("create trigger falla_guardado before update on comprobante_pago for each row "
                             "execute function falla_guardado()");
            const std::string e = test::mensajeDe([&] { desaplica(apl); });
            EXPECT_NE(e.find("disco lleno"), std::string::npos) << e;
            // The application and its receipt stay in force, while the acknowledgement is kept
            // apart in `timbrados`, so the repeat can finish without asking the gateway again.
            EXPECT_EQ(uno("select estatus from comprobante_pago where aplicacion_id = $1", apl), "AC");
            EXPECT_EQ(cuenta("select count(*) from aplicaciones where aplicacion_id = " + std::to_string(apl)), 1);
            EXPECT_EQ(test::sql().value<std::string>("select estado from timbrados where tipo_documento = 'CPC'"),
                      "TIM");
            test::sql().exec("drop trigger falla_guardado on comprobante_pago");
            desaplica(apl);  // the same request
        }
        modulo()->completaPorGuardar(0);
        EXPECT_EQ(cancelaciones() - antes, 1u);
        // The gateway's answer is stored word for word next to the new status.
        EXPECT_EQ(uno("select concat_ws('|', estatus, xml_cancelacion) from comprobante_pago where aplicacion_id = $1",
                      apl),
                  R"(CAN|{"codigo":"OK","mensaje":"Cancelado"})");
        EXPECT_EQ(cuenta("select count(*) from aplicaciones where aplicacion_id = " + std::to_string(apl)), 0);
        EXPECT_EQ(uno("select saldo::text from documentos_cxc where documento_cxc_id = $1", c), "116.00");
        // Clears the cancellation records, so the next pass starts with none.
        test::sql().exec("delete from timbrados where tipo_documento = 'CPC'");
    }
}

// The documents of this fixture do ask for a receipt; the type "DEV" alone keeps the gateway from
// being called.
TEST_F(ReciboTest, RefundApplicationNeverAsksForAReceipt) {
    aplica({{cargo, "0"}}, {{abono, "0"}}, "DEV");
    EXPECT_EQ(gateway.requests().size(), 0u);
    EXPECT_EQ(cuenta("select count(*) from comprobante_pago"), 0);
}

// ---- through the server's port ----

// The real server and a logged-in client, with the document rows the client sends back to apply.
class AplicacionServidorTest : public AplicacionTest {
protected:
    // A selected row of document `id` (reference `ref`) as read with balance `saldo`, to end at `final`.
    static std::vector<Json> fila(int id, const std::string& ref, const std::string& saldo, const std::string& final) {
        return {id, 1, "IMP", ref, saldo, final, "S", "", false, 1};
    }
    // Returns the raw answer, with either a result or an error, so the same helper serves tests
    // that expect a refusal.
    Json aplicar(const std::vector<Json>& cargo, const std::vector<Json>& abono) {
        const std::vector<std::string> cols = {"documento_cxc_id", "empresa_id", "estatus", "referencia", "saldo",
                                               "saldo_final", "seleccion", "version_xml", "genera_comp_pago",
                                               "cliente_sucursal_id"};
        return servidor.call("TdmSMovimientosCredito.aplicarMovtos",
                             {nullptr, test::datasetJson(cols, {cargo}), test::datasetJson(cols, {abono}), 1, 1,
                              test::cxc::kCliente, 5, "2021-03-10T00:00:00", "CXC", 3, 12, "", 0});
    }
    test::LoggedServer servidor;
};

// A part payment's VAT share is rounded to four decimals with halves to the even neighbour.
TEST_F(AplicacionServidorTest, PartPaymentVatShareRoundsHalvesToEven) {
    // The charge is always 100, so the share is VAT × paid / 100: 13.79 × 1.50 / 100 = 0.20685,
    // exactly halfway between two values of four decimals. Rounding halves up would give 0.2069
    // there, and only the first case tells the two rules apart.
    struct Caso {
        std::string iva, pagado, saldoFinal, parte;
    } casos[] = {
        {"13.79", "1.50", "98.50", "0.2068"},  // 0.20685: down to the even 8
        {"13.77", "1.50", "98.50", "0.2066"},  // 0.20655: up to the even 6
        {"13.79", "2.00", "98.00", "0.2758"},  // no tie
    };
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.iva + " " + c.pagado);
        // A reference per case, because the documents of the earlier cases stay in the table.
        const std::string ref = "R" + std::to_string(++n);
        const int cargo = doc("C", "100", ref, c.iva), abono = doc("A", c.pagado, "A" + ref);
        Json r = aplicar(fila(cargo, ref, "100", c.saldoFinal), fila(abono, "A" + ref, c.pagado, "0"));
        ASSERT_TRUE(r.contains("result")) << r.dump();
        EXPECT_EQ(uno("select iva::text from aplicaciones_documentos where documento_cxc_id = $1", cargo), c.parte);
    }
}

// While another connection holds the charge's row, the application waits; when that one changes the balance
// and commits, the application sees it and is refused, leaving nothing.
TEST_F(AplicacionServidorTest, ApplicationWaitsForTheChargeRowThenSeesItsNewBalance) {
    const int cargo = doc("C", "100", "R1"), abono = doc("A", "100", "A1");
    db::Connection otra(test::pool());
    db::Transaction tx(otra);
    // Holds the charge's row from a second connection before the application starts, so the order
    // of the two is certain.
    otra.exec("select 1 from documentos_cxc where documento_cxc_id = $1 for update", cargo);
    std::atomic<bool> terminada{false};
    Json r;
    std::thread t([&] {
        // The main thread reads `r` only after the join, so it needs no lock; `terminada` is
        // atomic because it is read while this thread runs.
        r = aplicar(fila(cargo, "R1", "100", "0"), fila(abono, "A1", "100", "0"));
        terminada = true;
    });
    // The application's backend waits on a lock of this database (bounded: 10 s).
    bool espera = false;
    // Two hundred tries of 50 ms make the 10 s. The loop also ends if the application finishes,
    // which would mean it did not wait.
    for (int i = 0; i < 200 && !espera && !terminada; ++i) {
        espera = test::sql().value<int64_t>("select count(*) from pg_stat_activity where datname = current_database() "
                                            "and wait_event_type = 'Lock'") > 0;
        if (!espera) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // These checks do not stop the test on failure. The commit and the join below must still run,
    // as destroying a thread that has not been joined ends the process.
    EXPECT_TRUE(espera);
    EXPECT_FALSE(terminada.load());
    // The change is made while the lock is still held, so the application cannot read the row
    // between the lock and the new balance.
    otra.exec("update documentos_cxc set saldo = 60 where documento_cxc_id = $1", cargo);
    tx.commit();
    t.join();
    // The status is still "IMP", so the refusal is about the balance: 60 stored against 100 in the
    // rows sent.
    EXPECT_EQ(r.value("error", ""),
              kPre + "El saldo del documento ha cambiado. Haga Otra consulta para actualizar los datos");
    EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 0);
    EXPECT_EQ(uno("select saldo::text from documentos_cxc where documento_cxc_id = $1", cargo), "60.00");
    EXPECT_EQ(uno("select saldo::text from documentos_cxc where documento_cxc_id = $1", abono), "100.00");
}

// A customer id with documents in two companies: each company's list shows its own.
TEST_F(AplicacionServidorTest, DocumentListOfOneCompanyLeavesOutTheOthers) {
    const int propio = doc("C", "100", "R1");
    const int ajeno = test::documento({.importe = "70", .empresa = test::cxc::kOtraEmpresa, .referencia = "OTRA"});
    for (const char* lista : {"obtenerDocumentos", "obtenerCargosPorAplicar"}) {
        SCOPED_TRACE(lista);
        // obtenerCargosPorAplicar takes no type or balance filter, so its parameters stop at the
        // date.
        Json params = std::string(lista) == "obtenerDocumentos"
                          ? Json{1, 0, test::cxc::kCliente, 0, "2030-01-01T00:00:00", "C", "PAP"}
                          : Json{1, 0, test::cxc::kCliente, 0, "2030-01-01T00:00:00"};
        Json r = servidor.result("TdmSMovimientosCredito." + std::string(lista), params);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(test::column(r[0], "documento_cxc_id"), std::to_string(propio));
    }
    // The reverse question, put to the other company, rules out that its document was merely
    // absent from the lists.
    Json r = servidor.result("TdmSMovimientosCredito.obtenerDocumentos",
                             {test::cxc::kOtraEmpresa, 0, test::cxc::kCliente, 0, "2030-01-01T00:00:00", "C", "PAP"});
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(test::column(r[0], "documento_cxc_id"), std::to_string(ajeno));
}

// ---- lists ----

TEST_F(AplicacionTest, DocumentListsFilterByBalanceAndHideCancelled) {
    const int abierto = doc("C", "100", "R1"), pagado = doc("C", "50", "R2"), cancelado = doc("C", "70", "R3");
    test::sql().exec("update documentos_cxc set saldo = 0 where documento_cxc_id = $1", pagado);
    test::sql().exec("update documentos_cxc set estatus = 'CAN' where documento_cxc_id = $1", cancelado);
    auto m = modulo();
    auto ids = [](const Dataset& d) {
        std::string s;
        for (size_t i = 0; i < d->rowCount(); ++i) s += std::to_string(RowReader{*d, i}.ent("documento_cxc_id")) + ",";
        return s;
    };
    EXPECT_EQ(ids(m->obtenerCargosPorAplicar(1, 0, 10, 0, DateTime{2030, 1, 1})), std::to_string(abierto) + ",");
    EXPECT_EQ(ids(m->obtenerCargosAplicados(1, 10, 0, DateTime{2030, 1, 1})), std::to_string(pagado) + ",");
    // There are only charges here, so the list of credits is empty.
    EXPECT_EQ(ids(m->obtenerAbonosPorAplicar(1, 0, 10, 0, DateTime{2030, 1, 1})), "");
    Dataset d = m->obtenerDocumentos(1, 0, 10, 0, DateTime{2030, 1, 1}, "C", "PAP");
    EXPECT_EQ(RowReader({*d, 0}).txt("SELECCION"), "N");
    // The final balance starts equal to the current one, so a row that is not edited stands for
    // paying nothing.
    EXPECT_EQ(RowReader({*d, 0}).txt("SALDO_FINAL"), "100.00");
    EXPECT_EQ(RowReader({*d, 0}).txt("tpv_conciliado"), "N");
    EXPECT_FALSE(m->documentoAplicado(abierto));
    EXPECT_TRUE(m->documentoAplicado(pagado));
    // A key that matches no document counts as not applied, without an error.
    EXPECT_FALSE(m->documentoAplicado(999999));
}

// Builds one application of one credit over two charges and another of two credits over one
// charge, then marks the second as an advance to see the list change sides.
TEST_F(AplicacionTest, ApplicationListCarriesCreditTotalsOnTheFirstRowAndAdvancesTheOtherWay) {
    const int c1 = doc("C", "60", "R1"), c2 = doc("C", "40", "R2"), a1 = doc("A", "100", "A1");
    const int ordinaria = aplica({{c1, "0"}, {c2, "0"}}, {{a1, "0"}});
    const int c3 = doc("C", "90", "R3"), a2 = doc("A", "50", "A2"), a3 = doc("A", "40", "A3");
    const int anticipo = aplica({{c3, "0"}}, {{a2, "0"}, {a3, "0"}});
    test::sql().exec("update aplicaciones set origen = 'ANT' where aplicacion_id = $1", anticipo);
    auto m = modulo();
    // The end of the period is passed before its start.
    Dataset d = m->obtenerAplicaciones(1, 0, 10, DateTime{2021, 3, 31}, DateTime{2021, 3, 1});
    ASSERT_EQ(d->rowCount(), 4u);
    std::vector<std::string> filas;
    for (size_t i = 0; i < d->rowCount(); ++i) {
        RowReader f{*d, i};
        // Starts with 1 for the ordinary application and 0 for the advance, so the rows can be
        // compared without knowing the keys.
        filas.push_back(std::to_string(f.ent("aplicacion_id") == ordinaria) + " " + f.txt("rownumber") + " " +
                        f.txt("importeAbo") + " " + f.txt("importeC") + " " + f.txt("referenciaA") + "/" +
                        f.txt("referenciaC") + " " + f.txt("tiene_xml"));
    }
    // In the ordinary one a row is a charge, and the credit's 100 appears only on row 1, with 0 on
    // the next. In the advance a row is a credit, and the charge's 90 appears only on row 1.
    // Adding up a column therefore does not count an amount twice.
    EXPECT_EQ(filas, (std::vector<std::string>{"1 1 100.00 60.00 A1/R1 N", "1 2 0 40.00 A1/R2 N",
                                                "0 1 50.00 90.00 A2/R3 N", "0 2 40.00 0 A3/R3 N"}));
}

TEST_F(AplicacionTest, CardTerminalDateChecksJoinTheirMessagesInOrder) {
    // One row dated 15 March serves as both the charges and the credits, so a single work date
    // triggers the message of each side.
    auto t = std::make_shared<Table>(std::vector<Column>{{"fecha", FieldKind::DateTime}});
    t->appendRow({DateTime{2021, 3, 15}});
    auto m = modulo();
    const std::string r = "(fecha con que se registra la aplicación)";
    // The work date of 10 March is earlier than the rows and equal to the second date given, and
    // that already counts as inside the closed period. The three messages come joined in the order
    // credit, charges, period.
    EXPECT_EQ(m->ValidaAplicacion(t, t, DateTime{2021, 3, 10}, DateTime{2021, 3, 10}, false),
              "- El abono a aplicar tiene una fecha mayor a la fecha de trabajo del sistema " + r + "\r\n"
              "- Se encontraron cargos seleccionados para aplicar, que su fecha es mayor, a la fecha de trabajo del "
              "sistema " + r + "\r\n- La fecha de trabajo del sistema " + r +
                  ", se encuentra dentro de un periodo cerrado.\r\n");
    // From 28 February to 15 April a whole month lies between, so the work date is too far ahead;
    // the rows, now earlier than it, add nothing.
    EXPECT_EQ(m->ValidaAplicacion(t, t, DateTime{2021, 4, 15}, DateTime{2021, 2, 28}, false),
              " - La fecha de trabajo del sistema " + r + ", se encuentra un mes posterior de un periodo no cerrado\n\r");
    // Same dates with the last argument true: the warning about the later month is left out.
    EXPECT_EQ(m->ValidaAplicacion(t, t, DateTime{2021, 4, 15}, DateTime{2021, 2, 28}, true), "");
}

// The two lists come from the relations of a card-terminal refund and go into the application
// without editing.
TEST_F(AplicacionTest, CardTerminalRowsAreWhollyConsumed) {
    const int n1 = doc("C", "100", "R1"), n2 = doc("C", "50", "R2"), ab = doc("A", "150", "A1");
    // n2 is also related to number 5, so a query that did not filter by number would return it
    // twice.
    test::sql().exec("insert into tpv_reembolsos_rel (id, empresa_id, documento_cxc_id, estatus) values (4, 1, $1, 'AC'), "
                     "(4, 1, $2, 'AC'), (5, 1, $2, 'AC')", n1, n2);
    // The second row is marked "BA" and must not appear among the credits.
    test::sql().exec("insert into tpv_reembolsos_abo (id, documento_cxc_id, estatus) values (4, $1, 'AC'), (4, $2, 'BA')",
                     ab, n1);
    auto m = modulo();
    Dataset c = m->ObtenerCargosaAplicar(4), a = m->ObtenerAbonoaAplicar(4);
    ASSERT_EQ(c->rowCount(), 2u);
    ASSERT_EQ(a->rowCount(), 1u);
    // The rows come already selected and with a final balance of zero, which is what lets them be
    // applied in full as they are.
    EXPECT_EQ(RowReader({*c, 1}).txt("seleccion") + RowReader({*c, 1}).txt("saldo_final"), "S0.00");
    std::string xml;
    m->aplicarMovtos(xml, c, a, 1, 1, 10, 5, DateTime{2021, 3, 10}, "TPV", 3, 12, "CXC", 0);
    // Both charges and the credit end at zero: 100 + 50 against 150.
    EXPECT_EQ(cuenta("select count(*) from documentos_cxc where saldo = 0"), 3);
}

}  // namespace
}  // namespace zf
