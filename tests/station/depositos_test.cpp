/*
 * Checks how TdmDepositos turns cash payments into deposits, cancels them and lists them. A
 * payment offered by obtenerDepositosXImportar goes back to importarDepositos as a dataset row,
 * becomes a deposit and leaves the list; cancelling that deposit puts it back. Most tests start
 * from settlement 10 of the fixture and then read the tables directly to see what was written. The
 * last test removes the deposits table to see how errors are worded and that a failed import
 * leaves no payment marked.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

using namespace test::estacion;

int64_t count(const std::string& q) { return test::count(q); }
std::string texto(const std::string& q) { return test::sql().value<std::string>(q); }

class DepositosTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::estacionBase();
        calls.loginAs(1);
        test::linkWithBranches(1, {1});
        // Settlement 10, applied by hand: a cash payment waiting for its deposit and a card payment.
        test::liquidacion({.id = 10, .estatus = "APL"});
        // The amount has five decimals on purpose, one more than the stored deposit keeps, so that
        // the import has to round it.
        test::pago(10, 1, kEfectivo, "1234.56785", true, "REF-1");
        test::pago(10, 2, kTarjeta, "100", false, "REF-2");
        // Pending deposits are drawn from applied payments, so both are set to APL. The card
        // payment is then kept off the list by its transferable flag alone.
        test::sql().exec("update liquidaciones_pagos set estatus = 'APL'");
    }
    Json result(const std::string& method, Json params = Json::array()) {
        return calls.result("TdmDepositos." + method, std::move(params));
    }
    // For methods whose first returned value is a dataset; it is converted to a table so that
    // cells can be read by row and column name.
    TablePtr lista(const std::string& method, Json params) { return test::table(result(method, std::move(params))[0]); }
    test::Calls calls;
};

TEST_F(DepositosTest, ImportingARowTwiceMakesOneDepositAndCancellingListsThePaymentAgain) {
    Json pendientes = result("obtenerDepositosXImportar", {kEmpresa, kSucursal})[0];
    auto t = test::table(pendientes);
    ASSERT_EQ(t->rowCount(), 1u) << "only the transferable payment";
    EXPECT_EQ(t->cell(0, "seleccion").asBool(), true);
    EXPECT_EQ(t->cell(0, "deposito_tipo").asString(), "VALORES");
    EXPECT_EQ(t->cell(0, "cuenta_bancaria").asString(), "CUENTA CONCENTRADORA");

    // The same row twice in one call, then the same call again; and a row of another branch's call.
    Json dos = pendientes;
    // The dataset is stored by columns: table lists them, with the name first, and each name holds
    // an array of values. Repeating the first value in every array adds a full second row and
    // keeps the columns equally long.
    for (auto& col : dos["table"]) dos[col[0].get<std::string>()].push_back(dos[col[0].get<std::string>()][0]);
    result("importarDepositos", {dos, kEmpresa, kSucursal, 9});
    result("importarDepositos", {dos, kEmpresa, kSucursal, 9});
    // Branch 2 sends a payment that belongs to branch 1. It makes no deposit, and the call does
    // not fail.
    result("importarDepositos", {pendientes, kEmpresa, kOtraSucursal, 9});
    db::Result d = test::sql().query("select * from depositos");
    ASSERT_EQ(d.rowCount(), 1u);
    EXPECT_EQ(d.get<std::string>(0, "estatus"), "IMP");
    EXPECT_EQ(d.get<std::string>(0, "origen"), "CAJA");
    EXPECT_EQ(d.get<std::string>(0, "corte_aplicado"), "N");
    // 1234.56785 lies exactly between 1234.5678 and 1234.5679, and the even last digit, 8, wins.
    // Rounding halves up would give 1234.5679.
    EXPECT_EQ(d.get<std::string>(0, "importe"), "1234.5678") << "ties to the even ten-thousandth";
    // The user passed to the call is stored, not user 1, who is logged in.
    EXPECT_EQ(d.get<int32_t>(0, "usuario_id"), 9);
    EXPECT_EQ(d.get<int32_t>(0, "sucursal_id"), kSucursal);
    EXPECT_EQ(lista("obtenerDepositosXImportar", {kEmpresa, kSucursal})->rowCount(), 0u);

    int id = d.get<int32_t>(0, "deposito_id");
    result("cancelarDepositos", {kEmpresa, kSucursal, id, 1});
    EXPECT_EQ(texto("select estatus from depositos"), "CAN");
    EXPECT_EQ(lista("obtenerDepositosXImportar", {kEmpresa, kSucursal})->rowCount(), 1u);
    // The rows read at the start are sent again. They work because the payment is free once more,
    // and they create a new deposit beside the cancelled one.
    result("importarDepositos", {pendientes, kEmpresa, kSucursal, 9});
    EXPECT_EQ(count("select count(*) from depositos where estatus = 'IMP'"), 1);
    // Cancelling the old deposit again does not free the payment its successor took.
    result("cancelarDepositos", {kEmpresa, kSucursal, id, 1});
    EXPECT_EQ(lista("obtenerDepositosXImportar", {kEmpresa, kSucursal})->rowCount(), 0u);
}

TEST_F(DepositosTest, AnUnselectedRowOrAnUnappliedPaymentMakesNoDeposit) {
    Json pendientes = result("obtenerDepositosXImportar", {kEmpresa, kSucursal})[0];
    Json sin = pendientes;
    sin["seleccion"][0] = false;
    result("importarDepositos", {sin, kEmpresa, kSucursal, 1});
    // The row was read while the payment was applied and still says it is selected. The import
    // goes by the payment's present status in the database, so an outdated list creates nothing.
    test::sql().exec("update liquidaciones_pagos set estatus = 'CAP'");
    result("importarDepositos", {pendientes, kEmpresa, kSucursal, 1});
    EXPECT_EQ(count("select count(*) from depositos"), 0);
}

TEST_F(DepositosTest, CancellingAnUnlinkedDepositTouchesNoPayment) {
    // The payment is marked as transferred without a deposit that points to it. The deposit below
    // is inserted by hand with no link, so cancelling it has no payment to release and this mark
    // must survive.
    test::sql().exec("update liquidaciones_pagos set traspasado = true where renglon = 1");
    int id = test::sql().value<int>("insert into depositos (empresa_id, sucursal_id, estatus, importe, corte_aplicado)"
                                    " values (1, 1, 'APL', 50, 'NO') returning deposito_id");
    result("cancelarDepositos", {kEmpresa, kSucursal, id, 1});
    EXPECT_EQ(texto("select estatus from depositos"), "CAN");
    EXPECT_EQ(texto("select traspasado::text from liquidaciones_pagos where renglon = 1"), "true");
    // No row matches the id in branch 2, which is not an error: the call succeeds and the status
    // stays CAN.
    result("actualizaEstatus", {kEmpresa, kOtraSucursal, id, "APL", 1});
    EXPECT_EQ(texto("select estatus from depositos"), "CAN") << "another branch's id finds nothing";
}

TEST_F(DepositosTest, ListsByStatusAndThePreviewOfCapturedPayments) {
    // Five deposits that differ in what the lists filter on: A to D fall in March with the
    // statuses APL, IMP and CAN, and E falls in April. The cut id is null, 4 or 0.
    test::sql().exec(R"(insert into depositos (empresa_id, sucursal_id, fecha_operacion, fecha_envio, tipo_deposito_id,
                                               cuenta_bancaria_id, tipo_envio_id, importe, estatus, corte_caja_id,
                                               origen, referencia_deposito)
                        values (1, 1, '2026-03-02', '2026-03-02', 1, 1, 1, 100, 'APL', null, 'CAJA', 'A'),
                               (1, 1, '2026-03-02', '2026-03-02', 1, 1, 1, 50, 'APL', 4, 'CAJA', 'B'),
                               (1, 1, '2026-03-02', '2026-03-02', 1, 1, 1, 70, 'IMP', 0, 'CAJA', 'C'),
                               (1, 1, '2026-03-02', '2026-03-02', 1, 1, 1, 30, 'CAN', 0, 'CAJA', 'D'),
                               (1, 1, '2026-04-02', '2026-04-02', 1, 1, 1, 90, 'APL', 0, 'CAJA', 'E'))");
    Json dia = {kEmpresa, kSucursal, "2026-03-01T00:00:00", "2026-03-31T00:00:00"};
    auto todos = lista("ObtenerDepositos", dia);
    EXPECT_EQ(test::columna(todos, "referencia_deposito"), (std::vector<std::string>{"A", "B", "C", "D"}));
    // A deposit is in a cut when it has a real cut id, as B with 4. Null and 0 both give N.
    EXPECT_EQ(test::columna(todos, "encorte"), (std::vector<std::string>{"N", "S", "N", "N"}));
    EXPECT_EQ(todos->cell(0, "descripcion_poliza").asString(), "");
    EXPECT_EQ(todos->cell(0, "sucursal").asString(), "ESTACION CENTRO");

    auto corte = lista("obtenerDepositosCorte", dia);
    std::vector<std::string> filas;
    for (size_t i = 0; i < corte->rowCount(); ++i)
        filas.push_back(corte->cell(i, "encorte").asString() + corte->cell(i, "importe").asCurrency().toString());
    // Sorted here so that the check does not depend on the order in which the method returns the
    // rows.
    std::sort(filas.begin(), filas.end());
    EXPECT_EQ(filas, (std::vector<std::string>{"N100", "S50"})) << "IMP and CAN are left out";

    // A cash payment captured on the day, not yet applied.
    test::liquidacion({.id = 11});
    // Neither applied nor transferable, so it can reach the report just through the preview of
    // captured payments.
    test::pago(11, 1, kEfectivo, "40", false, "CAPTURADO");
    // Branch 0 asks for all branches. The fifth value, added next, turns the preview on or off,
    // and both positions are changed below for the second call.
    Json relacion = {kEmpresa, 0, "2026-03-01T00:00:00", "2026-03-31T00:00:00"};
    relacion.push_back(false);
    auto sin = lista("RelacionDepositos", relacion);
    // The cancelled D is left out here, although ObtenerDepositos lists it.
    EXPECT_EQ(test::columna(sin, "referencia_deposito"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(sin->cell(0, "cuenta").asString(), "0011223344");
    EXPECT_EQ(sin->cell(0, "banco").asString(), "BANCO UNO");
    relacion[1] = kSucursal;
    relacion[4] = true;
    auto con = lista("RelacionDepositos", relacion);
    // The three deposits plus the captured payment. The applied payments of settlement 10 are not
    // previewed.
    ASSERT_EQ(con->rowCount(), 4u);
    size_t i = 0;
    while (i < con->rowCount() && con->cell(i, "referencia_deposito").asString() != "CAPTURADO") ++i;
    // Stops the test if the row was not found, since the reads below would otherwise go past the
    // last row.
    ASSERT_LT(i, con->rowCount());
    EXPECT_EQ(con->cell(i, "origen").asString(), "CAJA");
    EXPECT_EQ(con->cell(i, "tipo").asString(), "EFECTIVO");
    EXPECT_EQ(con->cell(i, "cuenta").asString(), "CUENTA CONCENTRADORA") << "the account's description";
    EXPECT_TRUE(con->cell(i, "descripcion").isNull());
}

// Each method's own prefix, written as the module gives it (some without a blank before the cause).
TEST_F(DepositosTest, FailuresCarryTheMethodsPrefix) {
    // Read before the table is dropped, because the import below needs a real pending row to work
    // on.
    Json pendientes = result("obtenerDepositosXImportar", {kEmpresa, kSucursal})[0];
    test::sql().exec("drop table depositos");
    const std::string causa = test::dbError("select * from depositos");
    Json rango = {kEmpresa, kSucursal, "2026-03-01T00:00:00", "2026-03-31T00:00:00"};
    Json relacion = rango;
    relacion.push_back(false);
    // Each case pairs a call with the exact start of its message. Cancelling goes through
    // actualizaEstatus, so its message carries both prefixes, one after the other.
    struct Caso {
        const char* metodo;
        Json params;
        const char* prefijo;
    } casos[] = {
        {"ObtenerDepositos", rango, "Error en TdmDepositos.ObtenerDepositos "},
        {"obtenerDepositosCorte", rango, "Error en TdmDepositos.obtenerDepositosCorte "},
        {"RelacionDepositos", relacion, "Error en TdmDepositos.RelacionDepositos "},
        {"actualizaEstatus", {1, 1, 1, "APL", 1}, "Error en TdmDepositos.actualizaEstatus "},
        {"importarDepositos", {pendientes, 1, 1, 1}, "Error en TdmDepositos.importarDepositos."},
        {"cancelarDepositos", {1, 1, 1, 1}, "Error en TdmDepositos.cancelarDepositos.Error en TdmDepositos.actualizaEstatus "},
    };
    for (const auto& c : casos) {
        std::string e = calls.error(std::string("TdmDepositos.") + c.metodo, c.params);
        EXPECT_EQ(e.rfind(c.prefijo, 0), 0u) << e;
        // The search is case sensitive and the prefixes write Depositos with a capital, so a match
        // can come just from the cause, which names the dropped table.
        EXPECT_NE(e.find("depositos"), std::string::npos) << e;
    }
    EXPECT_EQ(count("select count(*) from liquidaciones_pagos where traspasado"), 0) << "the import rolled back";
}

}  // namespace
}  // namespace zf
