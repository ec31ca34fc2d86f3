/*
 * Checks the cash-cut methods of TdmCorteCaja by calling them by name through test::Calls and then
 * reading the tables with plain SQL. SetUp prepares the same small station for each test, so
 * expected counts and sums can be worked out from its four settlements. Applying a cut writes its
 * id and a SI mark on the rows of one branch and day, cancelling takes them back, and deleting
 * works once the cut is no longer applied. The later tests read the reports and the provider from
 * that same data.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

using namespace test::estacion;

int64_t count(const std::string& q) { return test::count(q); }
std::string texto(const std::string& q) { return test::sql().value<std::string>(q); }

const char* kDia = "2021-03-10T00:00:00";

// Branch 1 on 2021-03-10: settlement 1 applied, with a pending credit note and one receivables already
// took; settlement 2 cancelled with a pending note; the same day of branch 2 and the next day of branch 1.
class CorteCajaTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::estacionBase();
        calls.loginAs(7);
        test::linkWithBranches(7, {1});
        // Every settlement gets the same content: 100 litres of fuel for 2000, 2 oils for 200, a
        // credit note of 10 litres for 200 and 1500 in cash. Expected totals are multiples of
        // these, so a settlement wrongly counted or left out changes the sum.
        auto liq = [](int id, const std::string& estatus, int sucursal, const std::string& fecha) {
            test::liquidacion({.id = id, .sucursal = sucursal, .estatus = estatus, .fecha = fecha});
            test::combustible(id, 1, kMagna, "100", "2000", "20");
            test::otroProducto(id, 1, kAceite, 2, "200");
            test::nota(id, 1, kCredito, "10", "200");
            test::pago(id, 1, kEfectivo, "1500", true);
        };
        liq(1, "APL", kSucursal, "2021-03-10");
        test::nota(1, 2, kCredito, "5", "100");
        // Put into TRA/CAR by hand, after the insert, so that applying meets a note that is no
        // longer pending. Note 1.1 keeps its null states and is the one expected to move to
        // PTR/APL.
        test::sql().exec("update liquidaciones_ventas set estatuscxc = 'TRA', estatusdocto = 'CAR'"
                         " where liquidacion_id = 1 and renglon = 2");
        liq(2, "CAN", kSucursal, "2021-03-10");
        liq(3, "APL", kSucursal, "2021-03-11");
        liq(4, "APL", kOtraSucursal, "2021-03-10");
        // One deposit for each case the stamping has to tell apart: the cut's own branch and day,
        // the next day, and the other branch. Cut 100 may stamp deposit 1 alone.
        test::sql().exec(R"(insert into depositos (deposito_id, empresa_id, sucursal_id, fecha_operacion, importe, estatus)
                            values (1, 1, 1, '2021-03-10', 1500, 'IMP'), (2, 1, 1, '2021-03-11', 1500, 'IMP'),
                                   (3, 1, 2, '2021-03-10', 1500, 'IMP'))");
        // Inserted without a status: such a cut exists for ExisteCorte but is not applied until
        // AplicaCorte writes APL.
        test::sql().exec("insert into corte_caja (corte_caja_id, empresa_id, sucursal_id, fecha) values (100, 1, 1, '2021-03-10')");
    }
    Json result(const std::string& method, Json params = Json::array()) {
        return calls.result("TdmCorteCaja." + method, std::move(params));
    }
    std::string error(const std::string& method, Json params = Json::array()) {
        return calls.error("TdmCorteCaja." + method, std::move(params));
    }
    // "<corte>/<flag>" of every row of the six tables, by table.
    std::string sellos() {
        std::string out;
        // A null is written as a dash. Without the coalesce the whole concatenation would be null
        // and string_agg would skip the row, so unstamped rows would vanish from the text that the
        // tests compare.
        for (const char* t : {"liquidaciones", "liquidaciones_otros_productos", "liquidaciones_pagos",
                              "liquidaciones_productos", "liquidaciones_ventas", "depositos"})
            out += std::string(out.empty() ? "" : " ") + t + ":" +
                   texto(std::string("select string_agg(coalesce(corte_caja_id::text, '-') || '/' || coalesce(corte_aplicado, '-'),"
                                     " ',' order by 1) from (select * from ") + t + ") x");
        return out;
    }
    std::string notas() {
        return texto("select string_agg(liquidacion_id || '.' || renglon || ':' || coalesce(estatuscxc, '-') || '/' ||"
                     " coalesce(estatusdocto, '-'), ',' order by liquidacion_id, renglon) from liquidaciones_ventas");
    }
    test::Calls calls;
};

TEST_F(CorteCajaTest, ApplyingStampsTheBranchDayAndReleasesOnlyPendingNotes) {
    std::string antes = notas();
    result("AplicaCorte", {kEmpresa, kSucursal, 100, kDia, 7});
    // The cancelled settlement is stamped too; the next day and the other branch are not.
    EXPECT_EQ(count("select count(*) from liquidaciones where corte_caja_id = 100 and corte_aplicado = 'SI'"), 2);
    for (const char* t : {"liquidaciones_otros_productos", "liquidaciones_pagos", "liquidaciones_productos"})
        EXPECT_EQ(count(std::string("select count(*) from ") + t +
                        " where corte_caja_id = 100 and corte_aplicado = 'SI' and liquidacion_id in (1, 2)"), 2) << t;
    // Two notes of settlement 1 plus one of settlement 2. The TRA note is stamped like the others;
    // its state matters for the release, not for the stamp.
    EXPECT_EQ(count("select count(*) from liquidaciones_ventas where corte_caja_id = 100 and corte_aplicado = 'SI'"), 3);
    EXPECT_EQ(count("select count(*) from depositos where corte_caja_id = 100 and corte_aplicado = 'SI'"), 1);
    EXPECT_EQ(count("select count(*) from depositos where corte_caja_id = 100 and deposito_id = 1"), 1);
    // Deposits are not in this loop: the exact count of one and the check on deposit 1 above
    // already rule out stamps on deposits 2 and 3.
    for (const char* t : {"liquidaciones", "liquidaciones_otros_productos", "liquidaciones_pagos",
                          "liquidaciones_productos", "liquidaciones_ventas"})
        EXPECT_EQ(count(std::string("select count(*) from ") + t + " where liquidacion_id in (3, 4) and corte_caja_id is not null"), 0) << t;
    // Note 2.1 is stamped but not released, because its settlement is cancelled. Stamping and
    // releasing therefore follow different conditions, and a change to one must not carry over to
    // the other.
    EXPECT_EQ(notas(), "1.1:PTR/APL,1.2:TRA/CAR,2.1:-/-,3.1:-/-,4.1:-/-") << antes;
    EXPECT_EQ(texto("select estatus from corte_caja where corte_caja_id = 100"), "APL");
    EXPECT_EQ(result("ExisteCorteAplicado", {kEmpresa, kSucursal, kDia})[0], true);

    // Cancelling unstamps the cut's rows and keeps the released states.
    result("CancelaCorte", {kEmpresa, kSucursal, 100, 7});
    EXPECT_EQ(count("select count(*) from liquidaciones where corte_caja_id is not null or corte_aplicado = 'SI'"), 0);
    // The mark goes to NO rather than back to null, so rows that were once in a cut stay
    // distinguishable from rows that never were, such as those of settlements 3 and 4.
    EXPECT_EQ(count("select count(*) from liquidaciones_ventas where liquidacion_id in (1, 2) and corte_aplicado = 'NO'"), 3);
    EXPECT_EQ(count("select count(*) from depositos where corte_caja_id is not null"), 0);
    EXPECT_EQ(texto("select corte_aplicado from depositos where deposito_id = 1"), "NO");
    EXPECT_EQ(notas(), "1.1:PTR/APL,1.2:TRA/CAR,2.1:-/-,3.1:-/-,4.1:-/-");
    EXPECT_EQ(texto("select estatus from corte_caja where corte_caja_id = 100"), "CAN");
    EXPECT_EQ(result("ExisteCorte", {kEmpresa, kSucursal, kDia})[0], false) << "the day's only cut is cancelled";
}

TEST_F(CorteCajaTest, AnUnknownCutFailsAndStampsNothing) {
    std::string antes = sellos();
    EXPECT_EQ(error("AplicaCorte", {kEmpresa, kSucursal, 999, kDia, 7}),
              "TdmCorteCaja.AplicaCorte No existe el corte de caja 999");
    // Cut 100 exists, but in branch 1. The lookup takes the branch into account and answers as for
    // an unknown id.
    EXPECT_EQ(error("AplicaCorte", {kEmpresa, kOtraSucursal, 100, kDia, 7}),
              "TdmCorteCaja.AplicaCorte No existe el corte de caja 100") << "the cut of another branch";
    EXPECT_EQ(error("CancelaCorte", {kEmpresa, kSucursal, 999, 7}), "TdmCorteCaja.CancelaCorte No existe el corte de caja 999");
    EXPECT_EQ(sellos(), antes);

    // A failure half way rolls back what was stamped before it.
    test::sql().exec("alter table depositos add constraint sin_cortes check (corte_caja_id is null)");
    std::string e = error("AplicaCorte", {kEmpresa, kSucursal, 100, kDia, 7});
    // Just the prefix is compared, since the rest of the message is the database's own text.
    EXPECT_EQ(e.rfind("TdmCorteCaja.AplicaCorte ", 0), 0u) << e;
    EXPECT_EQ(sellos(), antes);
    EXPECT_EQ(notas(), "1.1:-/-,1.2:TRA/CAR,2.1:-/-,3.1:-/-,4.1:-/-");
}

TEST_F(CorteCajaTest, DeletingRefusesAnAppliedCutAndRemovesOnlyTheRow) {
    result("AplicaCorte", {kEmpresa, kSucursal, 100, kDia, 7});
    EXPECT_EQ(error("EliminaCorte", {kEmpresa, kSucursal, 100, 7}),
              "TdmCorteCaja.EliminaCorte El corte de caja 100 está aplicado; cancélelo antes de eliminarlo.");
    EXPECT_EQ(count("select count(*) from corte_caja"), 1);
    result("CancelaCorte", {kEmpresa, kSucursal, 100, 7});
    // Taken after the cancellation, so it holds the NO marks. Deleting the cut must leave them as
    // they are.
    std::string antes = sellos();
    result("EliminaCorte", {kEmpresa, kSucursal, 100, 7});
    EXPECT_EQ(count("select count(*) from corte_caja"), 0);
    EXPECT_EQ(sellos(), antes);
}

TEST_F(CorteCajaTest, ExistenceKeysAndAnEmptyDay) {
    EXPECT_EQ(result("ExisteCorte", {kEmpresa, kSucursal, kDia})[0], true) << "a cut inserted without a status";
    EXPECT_EQ(result("ExisteCorteAplicado", {kEmpresa, kSucursal, kDia})[0], false);
    EXPECT_EQ(result("ExisteCorte", {kEmpresa, kOtraSucursal, kDia})[0], false);
    // The first key is used below for a real cut; the second is drawn just to show that the keys
    // grow.
    int a = result("NextIdCorte")[0], b = result("NextIdCorte")[0];
    EXPECT_LT(a, b);
    test::sql().exec("insert into corte_caja (corte_caja_id, empresa_id, sucursal_id, fecha) values ($1, 1, 1, '2021-04-01')", a);
    result("AplicaCorte", {kEmpresa, kSucursal, a, "2021-04-01T00:00:00", 7});
    EXPECT_EQ(texto("select estatus from corte_caja where corte_caja_id = " + std::to_string(a)), "APL")
        << "a day without settlements or deposits";
}

// Fuel net of the day's jarreos, whatever the shift asked for; other products, payment types, credit.
TEST_F(CorteCajaTest, CashCutReportTakesOffTheWholeDaysJarreos) {
    test::sql().exec("update parametros set valor = 'JARR' where clave = 'JARR'");
    test::sql().exec("insert into turnos (turno_id, empresa_id, clave, descripcion, estatus) values (2, 1, 2, 'VESPERTINO', 'AC')");
    // Settlement 5 holds nothing but a jarreo of 4 litres and is moved to shift 2, so it affects
    // the report solely through the deduction.
    test::liquidacion({.id = 5, .estatus = "APL", .fecha = "2021-03-10"});
    test::sql().exec("update liquidaciones set turno_id = 2 where liquidacion_id = 5");
    test::nota(5, 1, kJarreo, "4", "80");
    const std::vector<std::string> cols = {"orden1", "concepto", "columna1", "formato_decimales", "producto",
                                           "cantidad", "precio", "importe"};
    // Branches 1 and 2 applied: 200 litres, 2 sale notes of credit of 200 and 100 (the TRA one) plus 200.
    const std::string esperado =
        "1|COMBUSTIBLES|PRODUCTO|S|MAGNA|196|20|3920; 2|ACEITES Y ADITIVOS|PRODUCTO|N|ACEITE|4|10|400; "
        "3||TIPO DE VENTA|N|CREDITO|0|0|500; 3||TIPO DE VENTA|N|EFECTIVO|0|0|3000";
    // Settlements 1 and 4 count: 2 x 100 litres less 4 gives 196, at 20 makes 3920. Oils are 2 x 2
    // for 400, credit is 200 + 100 + 200 = 500 and cash is 2 x 1500. Shift 0 takes all shifts.
    EXPECT_EQ(test::filas(result("ObtenerCorteRpt", {kEmpresa, kDia, 0, 7})[0], cols), esperado);
    EXPECT_EQ(test::filas(result("ObtenerCorteRpt", {kEmpresa, kDia, 1, 7})[0], cols), esperado)
        << "shift 1 still takes off the jarreo of shift 2";
    // Shift 2 has no fuel, oil or payments, so those rows are missing. The credit row still comes,
    // with a null sum because the jarreo does not count as credit.
    EXPECT_EQ(test::filas(result("ObtenerCorteRpt", {kEmpresa, kDia, 2, 7})[0], cols), "3||TIPO DE VENTA|N|CREDITO|0|0|null");
}

TEST_F(CorteCajaTest, Anexo2Reports) {
    // The current price is set apart from the sale price of 20, to show that the report prints 21
    // but takes the amount from the notes.
    test::sql().exec("update productos set precio_vigente = 21");
    test::sql().exec("update liquidaciones_pagos set estatus = 'CAP' where liquidacion_id = 4");
    test::pago(1, 2, kTarjeta, "0", false);
    // The litres are those of the credit notes, not of the fuel lines: 10 + 5 = 15 for 200 + 100 =
    // 300. At the current price it would be 315.
    EXPECT_EQ(test::filas(result("ReporteVentasAnexo2", {kEmpresa, kSucursal, kDia, 7})[0],
                    {"descripcion", "precio_vigente", "litros", "importe"}), "MAGNA|21|15|300");
    EXPECT_EQ(test::filas(result("ReporteVentasAnexo2", {kEmpresa, 0, kDia, 7})[0], {"litros", "importe"}), "25|500")
        << "every branch";
    // Any status, only types with a sum above zero.
    EXPECT_EQ(test::filas(result("ReporteVentasAnexo2Pagos", {kEmpresa, 0, kDia, 7})[0], {"clave", "descripcion", "importe_tipo"}),
              "1|EFECTIVO|4500");
    EXPECT_EQ(test::filas(result("ReporteVentasAnexo2Pagos", {kEmpresa, kOtraSucursal, kDia, 7})[0], {"importe_tipo"}), "1500");
}

TEST_F(CorteCajaTest, TheProviderServesOneCut) {
    Json r = calls.result("TdmCorteCaja.AS_GetRecords",
                          {"dspCorteCaja", {{"empresa_id", 1}, {"sucursal_id", 1}, {"corte_caja_id", 100}}});
    EXPECT_EQ(test::filas(r[0], {"corte_caja_id", "fecha"}), "100|2021-03-10");
}

}  // namespace
}  // namespace zf
