/*
 * Exercises TdmLiqDespachador, which keeps a fuel station's settlements, against a live PostgreSQL
 * database. The tests built on the shared fixture load the station's base data, write settlements
 * straight into the tables, call the module by method name and then read statuses, deposits and
 * log rows back with SQL. Two tests build the module in process to see its typed results and its
 * transactions, and the last one goes through a server. A derived fixture starts from a settlement
 * already applied and sends edited copies of its stored rows to the applied save. Because setup
 * writes to the tables directly, states such as a note taken by receivables are set by hand rather
 * than reached through other modules.
 */
#include <thread>

#include "links.h"
#include "../catalogs/fixtures.h"
#include "fixtures.h"
#include "station/liqdespachador.h"

namespace zf {
namespace {

using namespace test::estacion;

// Both helpers read one value from the database. texto compares what the server prints, so the
// scale of a number counts: "12.5000000" and "12.5" differ.
int64_t count(const std::string& q) { return test::count(q); }
std::string texto(const std::string& q) { return test::sql().value<std::string>(q); }

// The session belongs to user 7, while the tests mostly pass another user number as a parameter. A
// log row therefore shows which of the two a method recorded.
class LiqDespachadorTest : public ::testing::Test {
protected:
    // The base data comes first, since the login and the branch link refer to user 7 on top of it.
    // The number given to linkWithBranches must be that of the logged-in user; the concurrent test
    // repeats the pair for user 1.
    void SetUp() override {
        test::estacionBase();
        calls.loginAs(7);
        test::linkWithBranches(7, {1});
    }
    // The reply is a JSON array, so callers take the returned value at [0]. The module's name is
    // added here and tests pass the bare method.
    Json result(const std::string& method, Json params = Json::array()) {
        return calls.result("TdmLiqDespachador." + method, std::move(params));
    }
    // For calls expected to fail: gives back the error text, which most tests compare in full
    // because the prefix with the method's name is part of what is checked.
    std::string error(const std::string& method, Json params = Json::array()) {
        return calls.error("TdmLiqDespachador." + method, std::move(params));
    }
    // Settlement id with a line of each kind: a cash payment to deposit and a card payment.
    void completa(int id, const std::string& estatus = "CAP") {
        // The status argument goes to the header alone; the lines take theirs from their own
        // fixtures.
        test::liquidacion({.id = id, .estatus = estatus});
        test::combustible(id, 1, kMagna, "100", "2000");
        test::otroProducto(id, 1, kAceite, 2, "200");
        test::nota(id, 1, kCredito, "10", "200");
        // Five decimals on purpose: the amount lies exactly halfway between 1500.1234 and
        // 1500.1235, so the deposit made from it shows how ties are rounded.
        test::pago(id, 1, kEfectivo, "1500.12345", true, "REF-EFE");
        // Not transferable, so applying the settlement must leave this line without a deposit and
        // with its transfer flag false.
        test::pago(id, 2, kTarjeta, "300", false, "REF-TAR");
    }
    // The statuses of the five tables, header first.
    std::string estatus(int id) {
        // One entry per table, joined by commas, each made of the distinct status/corte_aplicado
        // pairs of its rows. "APL/SI" thus proves that the table's rows agree, while lines in two
        // statuses would give "APL/NO;CAP/NO". A null in either column makes the pair null, and
        // string_agg skips it.
        std::string out;
        for (const char* t : {"liquidaciones", "liquidaciones_productos", "liquidaciones_otros_productos",
                              "liquidaciones_ventas", "liquidaciones_pagos"})
            out += (out.empty() ? "" : ",") + texto("select string_agg(distinct estatus || '/' || corte_aplicado, ';') from " +
                                                      std::string(t) + " where liquidacion_id = " + std::to_string(id));
        return out;
    }
    // One logged-in session for the whole test. Threads make their own instead of sharing it.
    test::Calls calls;
};

// Searching backwards from position 0 can match at the start alone, so the result is 0 for a text
// with this prefix and npos otherwise. Used where the database's own message follows the prefix.
#define EXPECT_PREFIX(text, prefix) EXPECT_EQ((text).rfind(prefix, 0), 0u) << (text)

TEST_F(LiqDespachadorTest, KeysStatusAndVat) {
    // The two initialisers run in order, so a is drawn before b and the comparison is meaningful.
    // No settlement is stored under b, which later serves as the missing one.
    int a = result("NextIdLiquidacion")[0], b = result("NextIdLiquidacion")[0];
    EXPECT_LT(a, b);
    test::liquidacion({.id = a});
    EXPECT_EQ(result("ObtenerEstatusActual", {a})[0], "CAP");
    EXPECT_EQ(result("ObtenerEstatusActual", {b})[0], "") << "a missing settlement is empty text";

    // The first PIVA row of any company.
    test::sql().exec("delete from parametros where clave = 'PIVA'");
    // With the parameter gone the method must fail with a message of its own rather than answer
    // zero.
    EXPECT_EQ(error("ObtenerIVA"), "Error en TdmLiqDespachador.ObtenerIVA. No se encuentra configurado el parámetro PIVA");
    // Company 5 is not the one the other rows here belong to, and the call names no company, so
    // finding this row shows that the search is not tied to one. The value is stored as text and
    // comes back as a number.
    test::sql().exec("insert into parametros (empresa_id, modulo_id, clave, tipo, valor) values (5, 'LIQ', 'PIVA', 'E', '8')");
    EXPECT_DOUBLE_EQ(result("ObtenerIVA")[0].get<double>(), 8.0);
}

TEST_F(LiqDespachadorTest, APaymentConceptByItsKeyInProcess) {
    // A context with a new session and no login is enough for a direct call. Being in process, the
    // test sees the returned structure with its fields instead of JSON.
    rpc::CallContext ctx(test::pool(), test::settings(), std::make_shared<rpc::Session>());
    station::TdmLiqDespachador m(ctx);
    auto c = m.ObtenerConceptosPagos(kEmpresa, 2);
    EXPECT_EQ(c.pago_concepto_id, 2);
    EXPECT_EQ(c.descripcion, "CREDITO");
    EXPECT_EQ(c.condicion_pago, "CRED");
    // A concept that exists but is out of use gives an empty structure with key 0, not an error,
    // so callers must test the key before using the rest.
    test::sql().exec("update pagos_conceptos set estatus = 'BA' where pago_concepto_id = 3");
    auto none = m.ObtenerConceptosPagos(kEmpresa, 3);
    EXPECT_EQ(none.pago_concepto_id, 0) << "an inactive concept is none";
    EXPECT_EQ(none.descripcion, "");
}

// Confirmation only changes statuses; cancellation clears the notes' states and keeps the transfer flags.
TEST_F(LiqDespachadorTest, ConfirmAndCancelChangeStatusesOnly) {
    completa(40);
    // Gives the note states beforehand, so that confirmation can be seen to leave them alone and
    // cancellation to clear them.
    test::sql().exec("update liquidaciones_ventas set estatuscxc = 'PTR', estatusdocto = 'APL' where liquidacion_id = 40");
    // User 3 is passed while the session is user 7's; the log row checked below must say u3.
    result("confirmaLiquidacion", {40, 3});
    // corte_aplicado stays NO and no deposit appears. That is the difference from
    // aplicarLiquidacion, which also sets the status to APL but turns the flag to SI and deposits
    // the payments.
    EXPECT_EQ(estatus(40), "APL/NO,APL/NO,APL/NO,APL/NO,APL/NO");
    EXPECT_EQ(count("select count(*) from depositos"), 0);
    EXPECT_EQ(texto("select estatuscxc from liquidaciones_ventas where liquidacion_id = 40"), "PTR");
    EXPECT_EQ(texto("select estatus_anterior || '>' || estatus_actual || ' u' || usuario_id || ' s' || sucursal_id"
                    " from bitacora where modulo_id = 'LIQ' and documento_id = 40"),
              "CAP>APL u3 s1");

    // The next cancellation starts from this made-up status, which shows that cancelaLiquidacion
    // does not depend on the status it finds.
    result("actualizaEstatus", {40, "XY", 3});
    EXPECT_EQ(result("ObtenerEstatusActual", {40})[0], "XY") << "any status text is stored";
    // Set by hand, because confirmation deposits nothing and would leave no true flag for the
    // cancellation to keep.
    test::sql().exec("update liquidaciones_pagos set traspasado = true where liquidacion_id = 40 and renglon = 1");
    result("cancelaLiquidacion", {40, 3});
    EXPECT_EQ(estatus(40), "CAN/NO,CAN/NO,CAN/NO,CAN/NO,CAN/NO");
    // The text columns go back to null, not to empty text, on the settlement's single note.
    EXPECT_EQ(count("select count(*) from liquidaciones_ventas where liquidacion_id = 40 and estatuscxc is null"
                    " and estatusdocto is null"), 1);
    EXPECT_EQ(count("select count(*) from liquidaciones_pagos where liquidacion_id = 40 and traspasado"), 1);
    // Three rows for three calls: the confirmation, the bare status change and the cancellation.
    EXPECT_EQ(count("select count(*) from bitacora where documento_id = 40"), 3);

    // The message bears the name of actualizaEstatus although confirmaLiquidacion was called, and
    // has no period after the name. Clients see this exact text.
    EXPECT_EQ(error("confirmaLiquidacion", {999, 3}),
              "Error en TdmLiqDespachador.actualizaEstatus No existe la liquidación 999.");
}

TEST_F(LiqDespachadorTest, ApplyingDepositsTransferablePaymentsOnce) {
    completa(50);
    // User 4 is passed here, yet the deposit checked below carries user 1, taken from the payment
    // line.
    EXPECT_EQ(result("aplicarLiquidacion", {50, 4})[0], true);
    // Applying moves both halves of the pair in the header and in the lines: the status to APL and
    // corte_aplicado to SI.
    EXPECT_EQ(estatus(50), "APL/SI,APL/SI,APL/SI,APL/SI,APL/SI");
    db::Result d = test::sql().query("select * from depositos");
    ASSERT_EQ(d.rowCount(), 1u) << "the card payment is not deposited";
    EXPECT_EQ(d.get<std::string>(0, "estatus"), "IMP");
    EXPECT_EQ(d.get<std::string>(0, "corte_aplicado"), "N");
    EXPECT_EQ(d.get<std::string>(0, "origen"), "CAJA");
    EXPECT_EQ(d.get<int32_t>(0, "liquidacion_id"), 50);
    EXPECT_EQ(d.get<int32_t>(0, "renglon"), 1);
    EXPECT_EQ(d.get<std::string>(0, "referencia_deposito"), "REF-EFE");
    EXPECT_EQ(d.get<std::string>(0, "referencia_documento"), "DOC-1");
    // 1500.12345 is a tie at four decimals. The candidates are 1500.1234 and 1500.1235, and the
    // one ending in an even digit wins; rounding halves up would give 1500.1235.
    EXPECT_EQ(d.get<std::string>(0, "importe"), "1500.1234") << "ties go to the even ten-thousandth";
    EXPECT_EQ(d.get<int32_t>(0, "usuario_id"), 1) << "the payment line's user";
    // The flag marks the payment line that now has its deposit. The card line keeps false, so
    // false alone does not mean that a deposit is still due.
    EXPECT_EQ(texto("select string_agg(renglon || ':' || traspasado, ',' order by renglon) from liquidaciones_pagos"),
              "1:true,2:false");
    // The states a credit note takes on when its settlement is applied. The later tests set
    // TRA/CAR over them to stand for a note receivables has taken.
    EXPECT_EQ(texto("select estatuscxc || '/' || estatusdocto from liquidaciones_ventas"), "PTR/APL");

    // Receivables takes the note in between: applying again turns nothing back and deposits nothing more.
    test::sql().exec("update liquidaciones_ventas set estatuscxc = 'TRA', estatusdocto = 'CAR'");
    // A second application succeeds instead of being refused. Payment 1 is already flagged, so it
    // gets no second deposit, and the TRA/CAR states are not reset to PTR/APL.
    EXPECT_EQ(result("aplicarLiquidacion", {50, 4})[0], true);
    EXPECT_EQ(count("select count(*) from depositos"), 1);
    EXPECT_EQ(texto("select estatuscxc || '/' || estatusdocto from liquidaciones_ventas"), "TRA/CAR");
    // The repeat is logged as well, although the status stays the same: hence the APL>APL entry
    // after CAP>APL.
    EXPECT_EQ(count("select count(*) from bitacora where modulo_id = 'LIQ' and documento_id = 50"), 2);
    EXPECT_EQ(texto("select string_agg(estatus_anterior || '>' || estatus_actual, ',' order by movimiento_id)"
                    " from bitacora where documento_id = 50"),
              "CAP>APL,APL>APL");
}

// In process, as the push and the import call it: applying inside the caller's transaction leaves the
// commit to the caller.
TEST_F(LiqDespachadorTest, ApplyingJoinsTheCallersTransaction) {
    completa(52);
    rpc::CallContext ctx(test::pool(), test::settings(), std::make_shared<rpc::Session>());
    station::TdmLiqDespachador m(ctx);
    // The transaction is opened by the caller before the method runs. If aplicarLiquidacion
    // committed on its own, the rollback below would have nothing to undo.
    m.InitTransaccion();
    EXPECT_TRUE(m.aplicarLiquidacion(52, 1));
    // This read goes through the fixture's session, outside the open transaction. PostgreSQL shows
    // it the last committed status without waiting for the writer.
    EXPECT_EQ(result("ObtenerEstatusActual", {52})[0], "CAP") << "not committed yet";
    m.RollbackTransaccion();
    // The rollback takes back the statuses of the five tables and the deposit together.
    EXPECT_EQ(estatus(52), "CAP/NO,CAP/NO,CAP/NO,CAP/NO,CAP/NO");
    EXPECT_EQ(count("select count(*) from depositos"), 0);

    // The same module object starts a second transaction after the rollback, this time committed,
    // so a rollback must leave it usable.
    m.InitTransaccion();
    m.aplicarLiquidacion(52, 1);
    m.CommitTransaccion();
    EXPECT_EQ(estatus(52), "APL/SI,APL/SI,APL/SI,APL/SI,APL/SI");
    EXPECT_EQ(count("select count(*) from depositos"), 1);
}

TEST_F(LiqDespachadorTest, TwoApplicationsAtOnceLeaveOneDeposit) {
    completa(51);
    // Whether the two calls overlap depends on timing, so the race is run five times rather than
    // trusted to one attempt.
    for (int round = 0; round < 5; ++round) {
        // Deposits and flags are reset together: with the flag left true the payment would count
        // as deposited and the round would end with none. The status is not reset, so from the
        // second round on both threads apply a settlement that is already APL.
        test::sql().exec("delete from depositos");
        test::sql().exec("update liquidaciones_pagos set traspasado = false");
        // The threads log in as user 1, so the branch link is made for that user instead of the
        // fixture's user 7.
        test::linkWithBranches(1, {1});
        std::vector<std::thread> hilos;
        for (int i = 0; i < 2; ++i)
            hilos.emplace_back([] {
                // A session per thread, so that the two calls meet in the database and not in a
                // shared client object.
                test::Calls c;
                c.loginAs(1);
                c.result("TdmLiqDespachador.aplicarLiquidacion", {51, 1});
            });
        // Both threads must have finished before the deposits are counted, and a std::thread
        // destroyed while still joinable ends the program.
        for (auto& h : hilos) h.join();
        EXPECT_EQ(count("select count(*) from depositos"), 1) << "round " << round;
    }
}

// Settlement 123, applied with one deposit, cancelled or unapplied.
TEST_F(LiqDespachadorTest, CancellingAndUnapplyingDetachTheDeposits) {
    // One row per way of undoing an application, with the reference text the deposit must end up
    // with and the statuses expected of the five tables.
    struct Caso {
        const char* metodo;
        const char* referencia;
        const char* estatus;
        const char* notas;
    };
    // Cancelling gives CAN and keeps corte_aplicado at SI; unapplying returns everything to
    // CAP/NO, as before the application. The deposit's reference text also tells the two apart.
    for (const Caso& c : {Caso{"cancelaLiquidacion", "LIQ. 123", "CAN/SI,CAN/SI,CAN/SI,CAN/SI,CAN/SI", ""},
                          Caso{"desaplicarLiquidacion", "IMPORTADO DE LIQ. 123", "CAP/NO,CAP/NO,CAP/NO,CAP/NO,CAP/NO", ""}}) {
        SCOPED_TRACE(c.metodo);
        test::sql().exec("delete from depositos");
        // Removing the header has to take its lines along: completa(123) writes the same line
        // numbers again, and the count of notes below is not limited to one settlement.
        test::sql().exec("delete from liquidaciones");
        completa(123);
        result("aplicarLiquidacion", {123, 1});
        result(c.metodo, {123, 1});
        // The deposit row is kept but cancelled and cut loose. Its settlement and line numbers
        // become null, which coalesce prints as one dash each, hence the "--" at the end.
        EXPECT_EQ(texto("select estatus || '|' || referencia_documento || '|' || coalesce(liquidacion_id::text, '-')"
                        " || coalesce(renglon::text, '-') from depositos"),
                  std::string("CAN|") + c.referencia + "|--");
        EXPECT_EQ(estatus(123), c.estatus);
        EXPECT_EQ(count("select count(*) from liquidaciones_ventas where estatuscxc is null and estatusdocto is null"), 1);
    }
    // Checked after the loop, so it sees the result of the last case, unapplying, which clears the
    // transfer flag. Cancelling keeps it, as the test of confirmation and cancellation shows.
    EXPECT_EQ(texto("select traspasado::text from liquidaciones_pagos where renglon = 1"), "false");
}

TEST_F(LiqDespachadorTest, UnapplyingIsRefusedOnceReceivablesHasANote) {
    completa(123);
    result("aplicarLiquidacion", {123, 1});
    test::sql().exec("insert into documentos_cxc (empresa_id, liquidacion_id, renglon, tipo, importe) values (1, 123, 1, 'C', 200)");
    EXPECT_EQ(result("ventasCreditoTraspasadas", {123})[0], true);
    // Settlement 124 does not exist; the answer is a plain false and not an error.
    EXPECT_EQ(result("ventasCreditoTraspasadas", {124})[0], false);
    std::string antes = estatus(123);
    EXPECT_EQ(error("desaplicarLiquidacion", {123, 1}),
              "Error en TdmLiqDespachador.desaplicarLiquidacion. La liquidación cuenta ya con notas de venta traspasadas "
              "a crédito. No se puede desaplicar. Realice Otra consulta para actualizar la iformación");
    // The refusal must come without side effects: statuses as before, the deposit still IMP and
    // attached to 123, and the application's log row alone.
    EXPECT_EQ(estatus(123), antes);
    EXPECT_EQ(texto("select estatus || coalesce(liquidacion_id, 0) from depositos"), "IMP123");
    EXPECT_EQ(count("select count(*) from bitacora where documento_id = 123"), 1);
}

TEST_F(LiqDespachadorTest, CancellationChecks) {
    // Same company but another branch. The check is asked with kSucursal, so this settlement must
    // be treated like a missing one.
    test::liquidacion({.id = 60, .sucursal = kOtraSucursal});
    completa(61);
    completa(62);
    result("aplicarLiquidacion", {62, 1});
    // The header says APL but has no lines. It is still cancelable, which shows that the header's
    // status does not decide.
    test::liquidacion({.id = 63, .estatus = "APL"});
    // Only the sale notes left captured: the fuel lines still decide.
    completa(64);
    test::sql().exec("update liquidaciones_productos set estatus = 'APL' where liquidacion_id = 64");
    completa(65);
    test::sql().exec("update liquidaciones_productos set estatus = 'APL' where liquidacion_id = 65 and renglon = 1");
    test::combustible(65, 2, kDiesel, "1", "20");
    // The cases together give the rule: the settlement must exist in the given branch, and it is
    // refused when it has fuel lines and they are all APL.
    struct Caso {
        int id;
        bool cancelable;
        const char* porque;
    } casos[] = {
        {60, false, "another branch's settlement"},
        {61, true, "captured"},
        {62, false, "applied, all fuel lines APL"},
        {63, true, "a header without lines, whatever its status"},
        {64, false, "one kind of line all applied"},
        {65, true, "fuel lines of two statuses"},
        {99, false, "missing"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(result("liquidacionEsCancelablePROC", {kEmpresa, kSucursal, c.id})[0], c.cancelable) << c.porque;

    // Prepares the note of settlement 62 as transferred on credit, linked to document 900, which
    // is the number the application inserted below refers to.
    test::sql().exec("update liquidaciones_ventas set estatuscxc = 'TRA', condicion_pago = 'CRED', estatusdocto = 'CAR',"
                     " documento_cxc = 900 where liquidacion_id = 62");
    EXPECT_EQ(result("tieneTraspasoPROC", {kEmpresa, kSucursal, 62})[0], true);
    // The note is the same; naming the other branch is enough to turn the answer to false.
    EXPECT_EQ(result("tieneTraspasoPROC", {kEmpresa, kOtraSucursal, 62})[0], false);
    // The answer runs opposite to the way the method's name reads: true while the note's documents
    // have no application, false once one is recorded. Callers must take true as permission to go
    // on.
    EXPECT_EQ(result("tieneAplicacionesDocumentosPROC", {kEmpresa, kSucursal, 62})[0], true) << "no application yet";
    test::sql().exec("insert into aplicaciones (aplicacion_id, empresa_id) values (1, 1)");
    test::sql().exec("insert into aplicaciones_documentos (aplicacion_id, documento_cxc_id, aplicado, naturaleza)"
                     " values (1, 900, 50, 'C')");
    EXPECT_EQ(result("tieneAplicacionesDocumentosPROC", {kEmpresa, kSucursal, 62})[0], false);
}

TEST_F(LiqDespachadorTest, TheTransferRoutineAnswersByItsLength) {
    completa(70);
    // The routine's answer is judged by its length: up to 10 characters means failure, 11 means
    // success. The lengths on both sides of that limit are tried, and the empty text.
    for (auto [largo, esperado] : {std::pair{10, false}, std::pair{11, true}, std::pair{0, false}}) {
        // The letter é takes two bytes in UTF-8, so 10 of them are 20 bytes. Counting bytes would
        // answer true for the first case, and the test tells the two ways of measuring apart.
        // Argument types and result column must match the routine being replaced: PostgreSQL adds
        // an overload for other arguments and refuses another return type.
        test::sql().exec("create or replace function proc_cancela_traspaso(p_empresa integer, p_sucursal integer, p_liquidacion integer)"
                         " returns table (resultado text) language sql as $$ select repeat('é', " +
                         std::to_string(largo) + ") $$");
        EXPECT_EQ(result("cancelaTraspasoPROC", {kEmpresa, kSucursal, 70})[0], esperado) << largo << " characters";
    }
    // A routine that returns no row counts as a failure, just like one returning empty text.
    test::sql().exec("create or replace function proc_cancela_traspaso(p_empresa integer, p_sucursal integer, p_liquidacion integer)"
                     " returns table (resultado text) language sql as $$ select 'x' where false $$");
    EXPECT_EQ(result("cancelaTraspasoPROC", {kEmpresa, kSucursal, 70})[0], false) << "no row";
    // An exception in the routine is different from a false answer: it reaches the client as an
    // error with the method's prefix and the database's text.
    test::sql().exec("create or replace function proc_cancela_traspaso(p_empresa integer, p_sucursal integer, p_liquidacion integer)"
                     " returns table (resultado text) language plpgsql as $$ begin raise exception 'sin traspaso'; end $$");
    std::string e = error("cancelaTraspasoPROC", {kEmpresa, kSucursal, 70});
    EXPECT_PREFIX(e, "Error en TdmLiqDespachador.cancelaTraspasoPROC. ");
    // Looks for the routine's message anywhere after the prefix, so wording that the database adds
    // around it does not matter.
    EXPECT_NE(e.find("sin traspaso"), std::string::npos) << e;
}

// The shipped routines: the transfer is undone unless a document was applied; cancelling closes open documents.
TEST_F(LiqDespachadorTest, TheShippedRoutinesUndoReceivables) {
    completa(71);
    result("aplicarLiquidacion", {71, 1});
    // The note and document 500 are linked from both sides: the note holds the document's number,
    // and the document inserted next holds the settlement and line.
    test::sql().exec("update liquidaciones_ventas set estatuscxc = 'TRA', estatusdocto = 'CAR', documento_cxc = 500"
                     " where liquidacion_id = 71");
    test::sql().exec("insert into documentos_cxc (documento_cxc_id, empresa_id, sucursal_id, liquidacion_id, renglon,"
                     " tipo, importe, estatus) values (500, 1, 1, 71, 1, 'C', 200, 'TRA')");
    test::sql().exec("insert into aplicaciones (aplicacion_id, empresa_id) values (1, 1)");
    test::sql().exec("insert into aplicaciones_documentos (aplicacion_id, documento_cxc_id, aplicado) values (1, 500, 10)");
    // With 10 of the 200 already applied the routine answers false, raises no error and leaves the
    // document as TRA.
    EXPECT_EQ(result("cancelaTraspasoPROC", {kEmpresa, kSucursal, 71})[0], false) << "an applied document";
    EXPECT_EQ(texto("select estatus from documentos_cxc"), "TRA");
    // Removing the application is the one change between the refused call and the accepted one.
    test::sql().exec("delete from aplicaciones_documentos");
    EXPECT_EQ(result("cancelaTraspasoPROC", {kEmpresa, kSucursal, 71})[0], true);
    EXPECT_EQ(texto("select estatus from documentos_cxc"), "CAN");
    // Undoing the transfer cancels the document, returns the note to PTR and empties its document
    // number, printed as the dash.
    EXPECT_EQ(texto("select estatuscxc || coalesce(documento_cxc::text, '-') from liquidaciones_ventas"), "PTR-");

    // Two more documents of the same settlement in different states. The cancellation below closes
    // 501, which is TRA, and leaves 502, which is FAC; 500 was cancelled before.
    test::sql().exec("insert into documentos_cxc (documento_cxc_id, empresa_id, liquidacion_id, tipo, importe, estatus)"
                     " values (501, 1, 71, 'C', 5, 'TRA'), (502, 1, 71, 'C', 5, 'FAC')");
    EXPECT_EQ(result("cancelaLiquidacionPROC", {kEmpresa, kSucursal, 71})[0], true);
    EXPECT_EQ(texto("select string_agg(documento_cxc_id || estatus, ',' order by documento_cxc_id) from documentos_cxc"),
              "500CAN,501CAN,502FAC");
    EXPECT_EQ(estatus(71), "CAN/SI,CAN/SI,CAN/SI,CAN/SI,CAN/SI");
    // This method takes company, branch and settlement but no user, so the log row has to take
    // user 7 from the session, unlike cancelaLiquidacion with its user parameter.
    EXPECT_EQ(texto("select usuario_id::text from bitacora where documento_id = 71 and estatus_actual = 'CAN'"), "7")
        << "the session's user";
}

TEST_F(LiqDespachadorTest, AFailingCancelRoutineLeavesTheSettlementAsItWas) {
    completa(72);
    result("aplicarLiquidacion", {72, 1});
    // Replaces the shipped routine with one that raises, to see that a failure at that point
    // undoes the whole cancellation.
    test::sql().exec("create or replace function proc_cancela_liquidacion(p_empresa integer, p_sucursal integer, p_liquidacion integer)"
                     " returns table (resultado text) language plpgsql as $$ begin raise exception 'no se pudo'; end $$");
    std::string e = error("cancelaLiquidacionPROC", {kEmpresa, kSucursal, 72});
    EXPECT_PREFIX(e, "Error en TdmLiqDespachador.cancelaLiquidacionPROC. no se pudo");
    // Statuses, deposit and log are as the application left them, so no part of the cancellation
    // was committed before the failure.
    EXPECT_EQ(estatus(72), "APL/SI,APL/SI,APL/SI,APL/SI,APL/SI");
    EXPECT_EQ(texto("select estatus || liquidacion_id from depositos"), "IMP72");
    EXPECT_EQ(count("select count(*) from bitacora where documento_id = 72"), 1);
    // The replaced routine still raises, yet the error is about a settlement that does not exist
    // in the other branch. The branch is thus checked before the routine is reached.
    EXPECT_EQ(error("cancelaLiquidacionPROC", {kEmpresa, kOtraSucursal, 72}),
              "Error en TdmLiqDespachador.actualizaEstatus No existe la liquidación 72.");
}

// The applied save, with the sets read back from the tables as the client holds them.
class GuardarAplicadaTest : public LiqDespachadorTest {
protected:
    void SetUp() override {
        LiqDespachadorTest::SetUp();
        completa(80);
        // The second note is added before applying, so both notes are PTR/APL. Tests can then
        // transfer one and still have another that may be edited.
        test::nota(80, 2, kCredito, "5", "100");
        result("aplicarLiquidacion", {80, 1});
    }
    // Reads the stored rows in the form a client sends back. Values are kept by column, so
    // set["importe"][1] is the amount of the second row; ordering by renglon makes index i line
    // i+1. The header table holds no renglon and is left unordered.
    Json set(const char* tabla, int id = 80) {
        std::string orden = std::string(tabla) == "liquidaciones" ? "" : " order by renglon";
        return test::conjunto("select * from " + std::string(tabla) + " where liquidacion_id = " + std::to_string(id) +
                              orden);
    }
    // Returns the whole reply, not just its result, so a test can look for either "result" or
    // "error". An empty Json() stands for a set not sent, and the last parameter is the user.
    Json guarda(const Json& cab, const Json& prod, const Json& otros, const Json& ventas, const Json& pagos) {
        return calls.reply("TdmLiqDespachador.guardarLiquidacionAplicada", {cab, prod, otros, ventas, pagos, 1});
    }
    // A set with one more row, a copy of its row i with the given changes.
    static Json conRenglon(Json ds, size_t i, const Json& cambios) {
        // Adds one value to each listed column, so the columns stay equally long; a column left
        // short would shift or lose the new row. The set is taken by value, and the caller's copy
        // does not change.
        for (auto& col : ds["table"]) {
            std::string n = col[0];
            ds[n].push_back(cambios.contains(n) ? cambios[n] : ds[n][i]);
        }
        return ds;
    }
    // Start of this method's error texts, followed directly by the message.
    const std::string prefijo = "Error en TdmLiqDespachador.guardarLiquidacionAplicada. ";
};

TEST_F(GuardarAplicadaTest, TransferredNotesSurviveAndNewPaymentsAreDeposited) {
    // Receivables takes note 1 before the sets are read, so the client's copy agrees with the
    // table and the save is allowed.
    test::sql().exec("update liquidaciones_ventas set estatuscxc = 'TRA', estatusdocto = 'CAR' where renglon = 1");
    Json cab = set("liquidaciones");
    cab["diferencia"][0] = "12.5";
    cab["estatus"][0] = "APL";
    Json ventas = set("liquidaciones_ventas");
    // Note 2 is still PTR and may change. It must end at 150, while note 1 keeps its 200.
    ventas["importe"][1] = "150";
    // The new line copies the cash payment and with it the mark that makes it transferable.
    // traspasado has to be put back to false, since the copied row has already been deposited.
    Json pagos = conRenglon(set("liquidaciones_pagos"), 0,
                            {{"renglon", 3}, {"referencia", "NUEVO"}, {"traspasado", false}, {"importe", "80"}});
    Json prod = set("liquidaciones_productos");
    prod["litros_despachados"][0] = "101";
    // The other products are sent as an empty set, which must leave the stored lines alone and not
    // delete them.
    Json r = guarda(cab, prod, Json(), ventas, pagos);
    ASSERT_TRUE(r.contains("result")) << r.dump();

    EXPECT_EQ(texto("select diferencia::text from liquidaciones"), "12.5000000");
    EXPECT_EQ(texto("select litros_despachados || ' ' || importado from liquidaciones_productos"), "101.000 true");
    EXPECT_EQ(count("select count(*) from liquidaciones_otros_productos"), 1) << "an empty set keeps its lines";
    EXPECT_EQ(texto("select string_agg(renglon || estatuscxc || importe::numeric(10,0), ',' order by renglon)"
                    " from liquidaciones_ventas"),
              "1TRA200,2PTR150");
    // Ordered by deposit number, the old reference comes first: the first deposit was neither
    // remade nor doubled.
    EXPECT_EQ(texto("select string_agg(referencia_deposito, ',' order by deposito_id) from depositos"), "REF-EFE,NUEVO")
        << "the stored deposit kept, one for the new payment";
    // The new payment is stored with status APL and flagged as deposited; the card payment stays
    // false through the save.
    EXPECT_EQ(texto("select string_agg(renglon || ':' || traspasado || estatus, ',' order by renglon)"
                    " from liquidaciones_pagos"),
              "1:trueAPL,2:falseAPL,3:trueAPL");
    EXPECT_EQ(texto("select estatus_anterior || estatus_actual from bitacora where documento_id = 80"
                    " order by movimiento_id desc limit 1"),
              "APLAPL");
}

TEST_F(GuardarAplicadaTest, ANoteTransferredAfterTheReadRefusesTheSave) {
    // The sets must be read before the note is changed below. The client then holds PTR for note 2
    // while the table says TRA, the situation the save has to detect.
    Json cab = set("liquidaciones"), ventas = set("liquidaciones_ventas"), pagos = set("liquidaciones_pagos");
    Json prod = set("liquidaciones_productos");
    // A change in another table, so that lines written before the notes were checked would show up
    // as 1 instead of 2000.
    prod["importe"][0] = "1";
    test::sql().exec("update liquidaciones_ventas set estatuscxc = 'TRA', estatusdocto = 'CAR' where renglon = 2");
    Json r = guarda(cab, prod, set("liquidaciones_otros_productos"), ventas, pagos);
    EXPECT_EQ(r.value("error", ""), prefijo + "Las notas de venta de la liquidación cambiaron. Realice Otra consulta "
                                              "para actualizar la iformación");
    EXPECT_EQ(texto("select importe::numeric(10,0)::text from liquidaciones_productos"), "2000") << "nothing written";
    EXPECT_EQ(count("select count(*) from liquidaciones_ventas"), 2);
}

TEST_F(GuardarAplicadaTest, LinesOfAnotherSettlementAreRefused) {
    completa(81);
    // Payments of settlement 81 sent under the header of 80. Their amounts are set to 1 to make a
    // stray write easy to find.
    Json pagos = set("liquidaciones_pagos", 81);
    for (auto& v : pagos["importe"]) v = "1";
    Json r = guarda(set("liquidaciones"), Json(), Json(), Json(), pagos);
    // The message names the header's settlement, 80, not the one the lines came from.
    EXPECT_EQ(r.value("error", ""), prefijo + "Los renglones enviados no pertenecen a la liquidación 80.");
    EXPECT_EQ(count("select count(*) from liquidaciones_pagos where liquidacion_id = 81 and importe = 1"), 0);
    EXPECT_EQ(count("select count(*) from depositos where liquidacion_id = 81"), 0);
}

// Figures the settlement tables give no meaning below zero, past their columns or out of the years 1900-2100
// are refused before anything is written; the difference takes either sign.
TEST_F(GuardarAplicadaTest, FiguresTheTablesCannotHoldAreRefusedBeforeAnythingIsWritten) {
    // One wrong value per case, with the message expected for it. The messages name the sets as
    // liquidacion, productos and so on, not by table, and repeat the value received. 1e13 has 14
    // integer digits where 12 fit. The date is the exception in form: sent as 9999-01-01, it is
    // shown as 01/01/9999.
    struct Caso {
        const char* tabla;
        const char* columna;
        Json valor;
        std::string texto;
    } casos[] = {
        {"liquidaciones", "ventas", "-10", "El campo liquidacion.ventas de la línea 1 no puede ser negativo: -10."},
        {"liquidaciones", "diferencia", "1e13",
         "El campo liquidacion.diferencia de la línea 1 excede el máximo de 12 dígitos enteros: 1e13."},
        {"liquidaciones_productos", "litros_despachados", "-100",
         "El campo productos.litros_despachados de la línea 1 no puede ser negativo: -100."},
        {"liquidaciones_otros_productos", "existencia_final", -3,
         "El campo otros_productos.existencia_final de la línea 1 no puede ser negativo: -3."},
        {"liquidaciones_ventas", "fac_iva", "-0.01", "El campo ventas.fac_iva de la línea 1 no puede ser negativo: -0.01."},
        {"liquidaciones_pagos", "importe", "-1000", "El campo pagos.importe de la línea 1 no puede ser negativo: -1000."},
        {"liquidaciones_pagos", "fecha", "9999-01-01",
         "La fecha pagos.fecha de la línea 1 debe estar entre los años 1900 y 2100: 01/01/9999."},
    };
    const std::string antes = texto(
        "select (select string_agg(ventas || '/' || diferencia, ',') from liquidaciones) || '|' ||"
        " (select string_agg(litros_despachados::text, ',') from liquidaciones_productos) || '|' ||"
        " (select string_agg(importe::text, ',' order by renglon) from liquidaciones_pagos)");
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.texto);
        // The sets are read again for each case, so the wrong value of one does not carry over to
        // the next.
        Json sets[5] = {set("liquidaciones"), set("liquidaciones_productos"), set("liquidaciones_otros_productos"),
                        set("liquidaciones_ventas"), set("liquidaciones_pagos")};
        const char* tablas[5] = {"liquidaciones", "liquidaciones_productos", "liquidaciones_otros_productos",
                                 "liquidaciones_ventas", "liquidaciones_pagos"};
        for (size_t i = 0; i < 5; ++i)
            if (std::string(tablas[i]) == k.tabla) sets[i][k.columna][0] = k.valor;
        // Adds a valid change to the header, 999 in sales, so that a header written before the bad
        // line was found would be noticed. When sales is itself the column under test, its wrong
        // value is kept.
        sets[0]["ventas"][0] = std::string(k.columna) == "ventas" ? k.valor : Json("999");
        Json r = guarda(sets[0], sets[1], sets[2], sets[3], sets[4]);
        EXPECT_EQ(r.value("error", ""), prefijo + k.texto) << r.dump();
        EXPECT_EQ(texto("select (select string_agg(ventas || '/' || diferencia, ',') from liquidaciones) || '|' ||"
                        " (select string_agg(litros_despachados::text, ',') from liquidaciones_productos) || '|' ||"
                        " (select string_agg(importe::text, ',' order by renglon) from liquidaciones_pagos)"),
                  antes) << "nothing written";
    }
    Json cab = set("liquidaciones");
    // A negative difference is legitimate and must be stored with its sign, unlike the negative
    // figures above.
    cab["diferencia"][0] = "-25.5";
    Json r = guarda(cab, Json(), Json(), Json(), Json());
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(texto("select diferencia::text from liquidaciones"), "-25.5000000");
}

// A settlement is of a business day: a header without its date, a time past the day's end and a number
// for a date are refused in words of ours before anything is written; a payment's deposit dates may stay empty.
TEST_F(GuardarAplicadaTest, AHeaderWithoutItsDateOrWithAnImpossibleOneIsRefused) {
    // Three ways of not giving a date: none at all, an hour past the day's end, and a bare number.
    // The first is reported as a required field, the others as an invalid date with the value as
    // received.
    struct Caso {
        Json valor;
        std::string texto;
    } casos[] = {
        {nullptr, "El campo liquidacion.fecha de la línea 1 es obligatorio."},
        {"2021-02-28T25:00:00", "La fecha liquidacion.fecha de la línea 1 no es válida: 2021-02-28T25:00:00."},
        {44255, "La fecha liquidacion.fecha de la línea 1 no es válida: 44255."},
    };
    const std::string antes = texto("select fecha::text || '/' || ventas from liquidaciones");
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.texto);
        Json cab = set("liquidaciones");
        cab["fecha"][0] = k.valor;
        // A valid change beside the wrong date, so that a partial write of the header would show
        // in the comparison with antes.
        cab["ventas"][0] = "999";
        Json r = guarda(cab, Json(), Json(), Json(), Json());
        EXPECT_EQ(r.value("error", ""), prefijo + k.texto) << r.dump();
        EXPECT_EQ(texto("select fecha::text || '/' || ventas from liquidaciones"), antes) << "nothing written";
    }
    // Both values go into the card payment's row. Null is accepted, and so is 1899-12-30, day zero
    // of OLE dates, although it lies before 1900: for these columns it passes as an empty date.
    Json pagos = set("liquidaciones_pagos");
    pagos["dep_fecha_operacion"][1] = nullptr;
    pagos["dep_fecha_envio"][1] = "1899-12-30";
    Json r = guarda(set("liquidaciones"), Json(), Json(), Json(), pagos);
    ASSERT_TRUE(r.contains("result")) << r.dump();
}

TEST_F(GuardarAplicadaTest, NullsAreWrittenAsTypedReadsGiveThem) {
    Json otros = set("liquidaciones_otros_productos");
    otros["recargas"][0] = nullptr;
    otros["precio"][0] = nullptr;
    Json ventas = set("liquidaciones_ventas");
    ventas["ticket"][1] = nullptr;
    Json r = guarda(set("liquidaciones"), Json(), otros, ventas, Json());
    ASSERT_TRUE(r.contains("result")) << r.dump();
    // Null numbers are stored as zero, and the price appears with its column's two decimals.
    // importado was not touched and stays null.
    EXPECT_EQ(texto("select recargas || '|' || precio || '|' || coalesce(importado::text, 'null')"
                    " from liquidaciones_otros_productos"),
              "0|0.00|null");
    // Brackets make an empty text visible. Had the ticket been stored as null, the whole
    // concatenation would be null instead of "[]".
    EXPECT_EQ(texto("select '[' || ticket || ']' from liquidaciones_ventas where renglon = 2"), "[]");
}

// The deposit of a payment the client holds as deposited is cancelled before the save: the line stays and
// is deposited again, as a new application would.
TEST_F(GuardarAplicadaTest, APaymentWhoseDepositWasCancelledMeanwhileIsKept) {
    // Read while payment 1 is still flagged as deposited. The two updates that follow change the
    // tables behind the client's back, so its copy says true where the table says false.
    Json pagos = set("liquidaciones_pagos");
    test::sql().exec("update depositos set estatus = 'CAN'");
    test::sql().exec("update liquidaciones_pagos set traspasado = false where renglon = 1");
    Json r = guarda(set("liquidaciones"), Json(), Json(), Json(), pagos);
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(texto("select string_agg(renglon || referencia || traspasado, ',' order by renglon) from liquidaciones_pagos"),
              "1REF-EFEtrue,2REF-TARfalse");
    // The cancelled deposit is not revived; a second one is made after it.
    EXPECT_EQ(texto("select string_agg(estatus, ',' order by deposito_id) from depositos"), "CAN,IMP");
}

TEST_F(LiqDespachadorTest, TheBalanceIsSalesLessPaymentsLessNotesOtherThanJarreos) {
    // Fuel in two products, two other products, two cash payments and two kinds of note, so that
    // grouping as well as signs can be checked.
    test::liquidacion({.id = 90});
    test::combustible(90, 1, kMagna, "100", "2000");
    test::combustible(90, 2, kPremium, "50", "1100");
    test::otroProducto(90, 1, kAceite, 2, "200");
    test::otroProducto(90, 2, kAditivo, 3, "90");
    test::pago(90, 1, kEfectivo, "2500", true);
    test::pago(90, 2, kEfectivo, "100", true);
    test::nota(90, 1, kJarreo, "5", "100");
    test::nota(90, 2, kCredito, "10", "300");
    auto t = test::table(result("ejecutaConsultaBalanza", {90, 1})[0]);
    std::vector<std::string> filas;
    double suma = 0;
    for (size_t i = 0; i < t->rowCount(); ++i) {
        // Name, type and position show the grouping: the two other products become one ADITIVOS
        // row and the two cash payments one EFECTIVO row, while each fuel has its own.
        filas.push_back(t->cell(i, "descripcion").asString() + "|" + t->cell(i, "tipo").asString() + "|" +
                        std::to_string(t->cell(i, "posicion").asInt()));
        // calculo carries its sign, so adding the column gives the balance directly.
        suma += t->cell(i, "calculo").asDouble();
    }
    EXPECT_EQ(filas, (std::vector<std::string>{"MAGNA|SUMA|1", "PREMIUM|SUMA|1", "ADITIVOS|SUMA|2", "EFECTIVO|RESTA|3",
                                               "CREDITO|RESTA|4", "JARREO|NINGUNO|4"}));
    // 2000 + 1100 + 290 - 2600 - 300 = 490. The 290 is 200 + 90 and the 2600 is 2500 + 100. The
    // jarreo note of 100 is listed with type NINGUNO and adds nothing.
    EXPECT_DOUBLE_EQ(suma, 2000 + 1100 + 290 - 2600 - 300);
    // Row 2 is ADITIVOS; its quantity adds the 2 and 3 units of the two products.
    EXPECT_EQ(t->cell(2, "cantidad").asString(), "5");

    test::liquidacion({.id = 91});
    test::combustible(91, 1, kMagna, "1", "20");
    auto sin = test::table(result("ejecutaConsultaBalanza", {91, 1})[0]);
    EXPECT_EQ(sin->rowCount(), 1u) << "no ADITIVOS row without other products";
}

TEST_F(LiqDespachadorTest, FailuresCarryTheMethodsPrefix) {
    completa(95);
    // Taking away tables the methods need makes the database fail inside them, after the
    // settlement has been stored normally.
    test::sql().exec("drop table depositos");
    test::sql().exec("drop table documentos_cxc cascade");
    // The prefixes differ in punctuation and are compared as they are. The last one runs straight
    // into the database's message, whose first word for a missing table is "relation" on a server
    // that answers in English.
    struct Caso {
        const char* metodo;
        Json params;
        const char* prefijo;
    } casos[] = {
        {"cancelaLiquidacion", {95, 1}, "Error en TdmLiqDespachador.actualizaEstatus "},
        {"aplicarLiquidacion", {95, 1}, "Error en TdmLiqDespachador.aplicarLiquidacion. "},
        {"desaplicarLiquidacion", {95, 1}, "Error en TdmLiqDespachador.desaplicarLiquidacion. "},
        {"ventasCreditoTraspasadas", {95}, "TdmLiqDespachador.ventasCreditoTraspasadasrelation"},
    };
    for (const auto& c : casos) {
        std::string e = error(c.metodo, c.params);
        EXPECT_PREFIX(e, c.prefijo);
    }
    // A status changed before the failing statement must be undone with the rest, and the empty
    // log shows the same for its rows.
    EXPECT_EQ(estatus(95), "CAP/NO,CAP/NO,CAP/NO,CAP/NO,CAP/NO") << "every failure rolled back";
    EXPECT_EQ(count("select count(*) from bitacora"), 0);

    // Second stage, after the checks above, because they still read the settlement tables. The
    // sequence is not removed with its table and is dropped separately to make NextIdLiquidacion
    // fail too.
    test::sql().exec("drop table liquidaciones cascade");
    test::sql().exec("drop sequence liquidaciones_id_seq");
    EXPECT_PREFIX(error("NextIdLiquidacion"), "TdmLiqDespachador.NextIdLiquidacion ");
    EXPECT_PREFIX(error("ObtenerEstatusActual", {95}), "TdmLiqDespachador.ObtenerEstatusActual ");
    EXPECT_PREFIX(error("ejecutaConsultaBalanza", {95, 1}), "Error en TdmLiqDespachador.ejecutaConsultaBalanza ");
}

// The master-detail set on the real server: one delta writes a header and a line of each kind.
TEST(LiqDespachadorProviderTest, OneDeltaWritesTheWholeSettlement) {
    // This test does not use the fixture, so it loads the base data itself, before the server
    // starts.
    test::estacionBase();
    test::LoggedServer srv;
    int id = srv.result("TdmLiqDespachador.NextIdLiquidacion")[0];
    // Builds one inserted line from the common key columns. Values in extra replace the defaults,
    // which is how the second note gets renglon 2 in place of 1.
    auto linea = [&](Json extra) {
        Json n = {{"liquidacion_id", id}, {"renglon", 1}, {"empresa_id", 1}, {"sucursal_id", 1}, {"estatus", "CAP"}};
        n.update(extra);
        return Json{{"op", "insert"}, {"new", n}};
    };
    // The header row carries its lines under "details", grouped by the names of the detail sets.
    // Header and lines share the id drawn beforehand from NextIdLiquidacion.
    Json delta = {{"rows",
                   {{{"op", "insert"},
                     {"new", {{"liquidacion_id", id}, {"empresa_id", 1}, {"sucursal_id", 1}, {"fecha", "2026-03-02"},
                              {"venta", "2500.5"}, {"pagos", "2500.5"}, {"diferencia", 0}, {"estatus", "CAP"}}},
                     {"details",
                      {{"qryLiquidacionesProductos", {linea({{"producto_id", kMagna}, {"importe", "2000"}})}},
                       {"qryLiquidacionesOtrosProductos", {linea({{"otro_producto_id", kAceite}})}},
                       {"qryLiquidacionesVentas", {linea({{"ticket", "T-1"}}), linea({{"renglon", 2}})}},
                       {"qryLiquidacionesPagos", {linea({{"traspasable", true}, {"importe", "2500.5"}})}}}}}}}};
    Json r = srv.result("TdmLiqDespachador.AS_ApplyUpdates", {"dspLiquidacion", delta, 0});
    ASSERT_EQ(r[0], 0) << r.dump();

    Json leido = srv.result("TdmLiqDespachador.AS_GetRecords", {"dspLiquidacion", {{"liquidacion_id", id}}})[0];
    auto t = test::table(leido);
    ASSERT_EQ(t->rowCount(), 1u);
    // The amount was sent as "2500.5" and returns with the seven decimals of its column.
    EXPECT_EQ(t->cell(0, "venta").asString(), "2500.5000000");
    // A detail set comes back as a cell of the header row holding a nested dataset; this counts
    // its rows.
    auto filas = [&](const char* campo) {
        return std::static_pointer_cast<const DataSource>(t->cell(0, campo).get<DatasetPtr>())->rowCount();
    };
    EXPECT_EQ(filas("qryLiquidacionesProductos"), 1u);
    EXPECT_EQ(filas("qryLiquidacionesOtrosProductos"), 1u);
    EXPECT_EQ(filas("qryLiquidacionesVentas"), 2u);
    EXPECT_EQ(filas("qryLiquidacionesPagos"), 1u);
    EXPECT_EQ(srv.result("TdmLiqDespachador.ObtenerEstatusActual", {id})[0], "CAP");

    // The delete needs the old values of the header row. They are copied from the record just
    // read, leaving out the DataSet columns, which hold nested lines and not values of the header.
    Json old = Json::object();
    for (const auto& col : leido["table"])
        if (col[1] != "DataSet") old[col[0].get<std::string>()] = leido[col[0].get<std::string>()][0];
    // The delta names no lines, so the empty detail tables checked below show that deleting the
    // header removes them too.
    r = srv.result("TdmLiqDespachador.AS_ApplyUpdates", {"dspLiquidacion", {{"rows", {{{"op", "delete"}, {"old", old}}}}}, 0});
    ASSERT_EQ(r[0], 0) << r.dump();
    for (const char* tabla : {"liquidaciones", "liquidaciones_productos", "liquidaciones_otros_productos",
                              "liquidaciones_ventas", "liquidaciones_pagos"})
        EXPECT_EQ(test::count("select count(*) from " + std::string(tabla)), 0) << tabla;
}

}  // namespace
}  // namespace zf
