/*
 * Checks the monthly customer balances in clientes_saldos: the tests change movements or stored
 * balances by SQL, run a rebuild through TdmSRecalcularSaldos or the SQL routines, and compare the
 * balance rows, joined into one text, with the expected ones. The last test covers the list of
 * customers with movements in a period instead. SetUp writes February and March of 2021, so
 * kFebrero and kMarzo hold until a test alters that data.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

// Customer 10 in February and March 2021: a charge on branch 1 in February, then in March a charge on
// branch 1, one without branch, a credit on branch 2 applied to the February charge, and an error row.
class SRecalcularSaldosTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::saldosBase();
        calls.loginAsStored(test::saldo::kCajero);
        auto m = test::saldosMarzo();
        febrero = m.febrero;
        credito = m.credito;
        // The row hangs on the February document but is dated in March. Were its 999 counted, the
        // March total would read 1149.00 instead of 150.00.
        test::sql().exec("insert into documentos_movtos (documento_cxc_id, cliente_id, cliente_sucursal_id, empresa_id, "
                         "fecha, cargos, abonos, tipo_movto, fecha_documento, sucursal_id) "
                         "values ($1, 10, 1, 1, '2021-03-21', 999, 0, 'ERROR', '2021-03-21', 1)",
                         febrero);
    }
    std::string saldos() { return test::filasSaldos(1, 10); }
    int febrero = 0, credito = 0;
    test::Calls calls;
};

// The month's charges and credits, applications and error rows left out.
const std::string kMarzo = "2021/3|1|-|S|150.00|40.00; 2021/3|1|-|N|50.00|0.00; 2021/3|1|1|N|100.00|0.00; "
                           "2021/3|1|2|N|0.00|40.00";
// The S row is the sum over the customer's branches and the N rows are its parts, with - for no
// branch. March gives 50 + 100 + 0 = 150 in charges and 0 + 0 + 40 = 40 in credits; February has a
// single part, so both rows show 70.
const std::string kFebrero = "2021/2|1|-|S|70.00|0.00; 2021/2|1|1|N|70.00|0.00";

TEST_F(SRecalcularSaldosTest, TheMovementsKeepTheMonthAndTheRebuildChangesNothing) {
    EXPECT_EQ(saldos(), kFebrero + "; " + kMarzo);
    // Year before month; a second run changes nothing.
    for (int vez = 0; vez < 2; ++vez) {
        Json r = calls.reply("TdmSRecalcularSaldos.recalcularSaldos", {1, 10, 3, 2021});
        EXPECT_TRUE(r.contains("result")) << r.dump();
        EXPECT_TRUE(r.value("closeSession", false));
        EXPECT_EQ(saldos(), kFebrero + "; " + kMarzo);
    }
    // Rows lost or wrong are brought back from the movements; other months stay as they are.
    test::sql().exec("update clientes_saldos set cargos = 1 where mes = 3");
    // March now has wrong charges, a missing row and a surplus row under station 9. A rebuild that
    // merely corrected the rows it finds would leave the surplus one behind.
    test::sql().exec("delete from clientes_saldos where mes = 3 and cliente_sucursal_id = 2");
    test::sql().exec("insert into clientes_saldos (empresa_id, sucursal_id, cliente_id, cliente_sucursal_id, anio, mes, "
                     "cargos, abonos, acumulado) values (1, 9, 10, null, 2021, 3, 5, 5, 'S')");
    // February is made wrong too and is expected to stay wrong, with 3.00 in credits, because the
    // rebuild is asked for March.
    test::sql().exec("update clientes_saldos set abonos = 3 where mes = 2 and acumulado = 'S'");
    calls.result("TdmSRecalcularSaldos.recalcularSaldos", {1, 10, 3, 2021});
    EXPECT_EQ(saldos(), "2021/2|1|-|S|70.00|3.00; 2021/2|1|1|N|70.00|0.00; " + kMarzo);
}

TEST_F(SRecalcularSaldosTest, ChangedAndDeletedMovementsLeaveTheMonthAsARebuildWould) {
    test::sql().exec("update documentos_movtos set cargos = 60 where documento_cxc_id = $1 and tipo_movto = 'DOCCP'",
                     febrero);
    test::sql().exec("delete from documentos_cxc where cliente_sucursal_id is null");
    // Deleting the charge without branch takes 50 off the March total and removes its N row
    // instead of leaving it at zero. This text is read before recrear_saldos runs and is then the
    // expectation for it.
    std::string kept = saldos();
    EXPECT_EQ(kept, "2021/2|1|-|S|60.00|0.00; 2021/2|1|1|N|60.00|0.00; 2021/3|1|-|S|100.00|40.00; "
                    "2021/3|1|1|N|100.00|0.00; 2021/3|1|2|N|0.00|40.00");
    test::sql().exec("select recrear_saldos(1, 10, 2021, 2), recrear_saldos(1, 10, 2021, 3)");
    EXPECT_EQ(saldos(), kept);
    // The same rebuild limited to a station branch leaves the other branches alone.
    test::sql().exec("update clientes_saldos set cargos = 7 where mes = 3 and acumulado = 'S'");
    // The damaged total belongs to station 1, so the 7 survives the call for station 2 and
    // disappears with the next one.
    test::sql().exec("select recreacion_saldos_cliente_periodo_sucursal(1, 10, 2021, 3, 2)");
    EXPECT_EQ(test::count("select count(*) from clientes_saldos where mes = 3 and cargos = 7"), 1);
    test::sql().exec("select recreacion_saldos_cliente_periodo_sucursal(1, 10, 2021, 3, 1)");
    EXPECT_EQ(saldos(), kept);
}

TEST_F(SRecalcularSaldosTest, ARebuildWaitsForAMovementOfTheCustomerStillBeingWritten) {
    test::sql().begin();
    test::documento({.importe = "5", .fecha = "2021-03-30"});
    std::string reply;
    std::atomic<bool> terminado{false};
    // The rebuild can wait for the uncommitted movement only from a session outside the
    // transaction open on test::sql(). The main thread reads reply after join, so it needs no
    // lock; terminado is read while the thread runs and is therefore atomic.
    std::thread rebuild([&] {
        reply = calls.reply("TdmSRecalcularSaldos.recalcularSaldos", {1, 10, 3, 2021}).dump();
        terminado = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // EXPECT and not ASSERT: a failed ASSERT would leave the function with the thread still
    // joinable, and destroying it then ends the process.
    EXPECT_FALSE(terminado);
    // The commit must come before join, or each side would wait for the other.
    test::sql().commit();
    rebuild.join();
    EXPECT_NE(reply.find("\"result\""), std::string::npos) << reply;
    EXPECT_EQ(saldos(), kFebrero + "; 2021/3|1|-|S|155.00|40.00; 2021/3|1|-|N|50.00|0.00; 2021/3|1|1|N|105.00|0.00; "
                                   "2021/3|1|2|N|0.00|40.00");
}

TEST_F(SRecalcularSaldosTest, TheRebuildPassesTheRoutinesFailureOn) {
    std::string e = calls.error("TdmSRecalcularSaldos.recalcularSaldos", {1, 10, 13, 2021});
    // A result of 0 from rfind limited to position 0 means that the message begins with this
    // prefix.
    EXPECT_EQ(e.rfind("Error en TdmSRecalcularSaldos.recalcularSaldos. ", 0), 0u) << e;
    EXPECT_EQ(saldos(), kFebrero + "; " + kMarzo);
}

TEST_F(SRecalcularSaldosTest, TheCustomerListCountsTheMovementsOfThePeriod) {
    test::linkCompany(test::saldo::kCajero, 2, "ZF-PRUEBAS");  // company 2 answers nothing of its own
    test::documento({.importe = "30", .fecha = "2021-02-15", .cliente = test::saldo::kOtroCliente});
    const std::vector<std::string> cols = {"sel", "cliente", "empresa", "empresa_id", "cliente_id",
                                           "numero_movimientos", "fecha_ini", "fecha_fin"};
    // Zero as company or customer leaves that filter open.
    auto lista = [&](int empresa, int cliente, int mes, int anio) {
        Json r = calls.reply("TdmSRecalcularSaldos.obtSucursalesSaldos", {empresa, cliente, 0, mes, anio});
        EXPECT_TRUE(r.value("closeSession", false));
        return test::filas(r["result"][0], cols);
    };
    EXPECT_EQ(lista(0, 0, 2, 2021), "True|GASOLINERA  |EMPRESA 1|1|10|1|2021-02-01|2021-02-28; "
                                    "True|TRANSPORTES DEL NORTE|EMPRESA 1|1|11|1|2021-02-01|2021-02-28");
    // The whole history: each customer's first and last movement; the customer without any is absent.
    EXPECT_EQ(lista(0, 0, 0, 0), "True|GASOLINERA  |EMPRESA 1|1|10|7|2021-02-10|2021-03-21; "
                                 "True|TRANSPORTES DEL NORTE|EMPRESA 1|1|11|1|2021-02-15|2021-02-15");
    EXPECT_EQ(lista(1, 10, 3, 2021), "True|GASOLINERA  |EMPRESA 1|1|10|6|2021-03-01|2021-03-31");
    EXPECT_EQ(lista(2, 0, 3, 2021), "");
    // Only one of year and month: today's movements.
    EXPECT_EQ(lista(0, 0, 0, 2021), "");
    // The same parameters found nothing above; with the credit's two movements moved to the
    // current date they find 2.
    test::sql().exec("update documentos_movtos set fecha = current_date where documento_cxc_id = $1", credito);
    EXPECT_EQ(test::table(calls.result("TdmSRecalcularSaldos.obtSucursalesSaldos", {0, 0, 0, 0, 2021})[0])
                  ->cell(0, "numero_movimientos").asInt(), 2);
    EXPECT_EQ(calls.error("TdmSRecalcularSaldos.obtSucursalesSaldos", {0, 0, 0, 13, 2021})
                  .rfind("Error en TdmSRecalcularSaldos.obtSucursalesSaldos. ", 0), 0u);
}

}  // namespace
}  // namespace zf
