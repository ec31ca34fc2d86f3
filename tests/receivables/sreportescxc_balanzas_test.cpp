/*
 * Checks the receivables balance reports of TdmSReportesCxC by calling them through the fixture
 * and comparing flattened rows with literal figures. SetUp adds two charges to the base March
 * data, and rows() turns a reply into a table that test::filas prints in the column order given by
 * con(). The tests set the document-based reports beside their CS counterparts, since the two
 * count replaced documents and applied credits differently. Later tests cover cancellation dates
 * and the consolidation by RFC. Several tests change documents before they query, so the expected
 * figures hold only for that order.
 */
#include "fixtures.h"

namespace zf {
namespace {

namespace saldo = test::saldo;

// March 2021 of group 7 (SaldosMarzoTest), with a charge of customer 10 replaced by another customer's
// (docto_actual "N") and a charge of customer 20 of company 2 (customer 10's RFC) on station 2.
class BalanzasTest : public test::SaldosMarzoTest {
protected:
    // The base data must exist first, as both charges add to it. The 25 lands on branch S1 of
    // customer 10 and tells which reports count replaced documents (100 against 125). The 60
    // belongs to company 2, so it shows up only in the consolidated figures.
    void SetUp() override {
        SaldosMarzoTest::SetUp();
        ajuste = test::documento({.importe = "25", .fecha = "2021-03-08", .estatus = "AJU", .actual = "N"});
        test::documento({.importe = "60", .fecha = "2021-03-09", .empresa = 2, .cliente = saldo::kClienteGrupo,
                         .sucursal = 2});
    }
    // Takes the first element of the reply's result as the table and also requires closeSession to
    // be true; a missing key counts as false. An error reply is recorded as a non-fatal failure
    // and gives an empty table, so the comparison in the caller still runs and reports its own
    // mismatch.
    TablePtr rows(const std::string& method, Json params) {
        Json r = calls.reply("TdmSReportesCxC." + method, std::move(params));
        if (!r.contains("result")) {
            ADD_FAILURE() << method << ": " << r.dump();
            return std::make_shared<Table>();
        }
        EXPECT_TRUE(r.value("closeSession", false)) << method;
        return test::table(r["result"][0]);
    }
    // Id of the replaced charge, kept so that a test can delete it or expect its row.
    int ajuste = 0;
};

// The order matters: expected strings list the values in this sequence, and final = opening +
// charges - credits.
const std::vector<std::string> kCifras = {"saldo_inicial", "cargos", "abonos", "saldo_final"};
// Takes the first list by value and appends to that copy, so the caller's list and kCifras stay
// unchanged.
std::vector<std::string> con(std::vector<std::string> a, const std::vector<std::string>& b = kCifras) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The flag before the cashier decides whether the replaced charge counts. Without it customer 10
// shows 70 + 100 - 40 = 130 and a diferencia of 130 - 70 = 60.
TEST_F(BalanzasTest, TheSummaryFromTheDocumentsLeavesOutReplacedDocumentsUnlessAsked) {
    const auto cols = con({"cliente_id", "clave", "razon_social", "escliente", "num_sucursales"},
                          {"saldo_inicial", "cargos", "abonos", "saldo_final", "diferencia"});
    // Documents without client branch enter neither row set; the customer row sums its branches.
    EXPECT_EQ(test::filas(*rows("getBalanzaResumen", {0, 1, 0, 2021, 3, false, saldo::kCajero}), cols),
              "10|100|GASOLINERA  |SI|3|70|100|40|130|60; 10|S1|      MATRIZ|NO|0|70|100|0|170|100; "
              "10|S2|      BODEGA|NO|0|0|0|40|-40|-40; "
              "11|101|TRANSPORTES DEL NORTE|SI|1|0|30|0|30|30; 11|T1|      PATIO|NO|0|0|30|0|30|30");
    // With the flag set the 25 joins S1: its charges become 125 and its final balance 70 + 125 =
    // 195, while the customer row reaches 195 - 40 = 155.
    EXPECT_EQ(test::filas(*rows("getBalanzaResumen", {10, 1, 0, 2021, 3, true, saldo::kCajero}),
                          {"clave", "cargos", "saldo_final"}),
              "100|125|155; S1|125|195; S2|0|-40");
    // Another station branch: nothing to show.
    EXPECT_EQ(rows("getBalanzaResumen", {0, 1, 2, 2021, 3, true, saldo::kCajero})->rowCount(), 0u);
    // Month 13 must produce an error here. Searching with rfind from position 0 tests only the
    // prefix, leaving the rest of the message free.
    std::string e = calls.error("TdmSReportesCxC.getBalanzaResumen", {0, 1, 0, 2021, 13, true, saldo::kCajero});
    EXPECT_EQ(e.rfind("Error en TdmSReportesCxC.getBalanzaResumen ", 0), 0u) << e;
}

TEST_F(BalanzasTest, TheBalanceTableGivesTheSameSummaryForCapturedDocumentsWithBranches) {
    // Only captured charges and credits with a branch, some applied.
    test::sql().exec("delete from documentos_cxc where documento_cxc_id in ($1, $2)", sinRama, ajuste);
    // A credit for customer 11 makes its balance 0 + 30 - 15 = 15, so both customers have credits
    // to compare.
    test::documento({.tipo = "A", .importe = "15", .fecha = "2021-03-12", .cliente = saldo::kOtroCliente});
    // Keeps only the customer rows and the four figures, because other columns differ between the
    // two reports, such as num_sucursales.
    auto clientes = [&](const TablePtr& t) {
        std::string out;
        for (size_t i = 0; i < t->rowCount(); ++i)
            if (t->cell(i, "escliente").asString() == "SI")
                out += test::plano(t->cell(i, "cliente_id")) + "|" +
                       test::plano(t->cell(i, "saldo_inicial")) + "|" + test::plano(t->cell(i, "cargos")) + "|" +
                       test::plano(t->cell(i, "abonos")) + "|" + test::plano(t->cell(i, "saldo_final")) + "; ";
        return out;
    };
    TablePtr cs = rows("getBalanzaResumenCS", {0, 1, 0, 2021, 3, saldo::kCajero});
    EXPECT_EQ(clientes(cs), clientes(rows("getBalanzaResumen", {0, 1, 0, 2021, 3, true, saldo::kCajero})));
    // Pins the actual figures; the equality above would also hold if both reports came back empty.
    EXPECT_EQ(clientes(cs), "10|70|100|40|130; 11|0|30|15|15; ");
    EXPECT_EQ(test::filas(*cs, {"clave", "razon_social", "tipo_cartera", "ejecutivo_ventas", "ejecutivo_cartera",
                                "num_sucursales"}),
              "100|GASOLINERA|null|SIN ASIGNAR|COBRADOR UNO|2; S1|      MATRIZ|null|SIN ASIGNAR|COBRADOR UNO|0; "
              "S2|      BODEGA|null|SIN ASIGNAR|COBRADOR UNO|0; 101|TRANSPORTES DEL NORTE|null|SIN ASIGNAR|SIN ASIGNAR|1; "
              "T1|      PATIO|null|SIN ASIGNAR|SIN ASIGNAR|0");
    // A month outside 1-12 finds no rows of that month.
    EXPECT_EQ(test::filas(*rows("getBalanzaResumenCS", {10, 1, 0, 2021, 13, saldo::kCajero}), {"clave", "cargos"}),
              "100|0; S1|0; S2|0");
}

// Both reports give the charge without a branch its own row under branch 0. For S1 the first opens
// at 30 and counts the replaced 25, giving 155; the CS one opens at 70 and leaves it out, giving
// 170. The 40 between the openings is the applied credit, which still appears under S2 in both.
TEST_F(BalanzasTest, TheBranchBalancesOpenWithTheDocumentsBalancesOrTheBalanceTable) {
    const auto cols = con({"cliente_id", "sucursal_id", "clave", "nombre"});
    // The opening takes the February charge's balance left after the application.
    EXPECT_EQ(test::filas(*rows("getBalanzaDetalleSucursal", {10, 1, 0, 2021, 3, saldo::kCajero}), cols),
              "10|0|100                 |GASO|0|50|0|50; 10|1|S1|MATRIZ|30|125|0|155; 10|2|S2|BODEGA|0|0|40|-40");
    EXPECT_EQ(test::filas(*rows("getBalanzaDetalleSucursalCS", {10, 1, 1, 2021, 3, saldo::kCajero}), cols),
              "10|0|100                 |GASO|0|50|0|50; 10|1|S1|MATRIZ|70|100|0|170; 10|2|S2|BODEGA|0|0|40|-40");
    // Station branch 0 reads only the rows of station branch 0.
    EXPECT_EQ(rows("getBalanzaDetalleSucursalCS", {10, 1, 0, 2021, 3, saldo::kCajero})->rowCount(), 0u);
    // With month 13 the openings equal March's final balances (50, 170 and -40) and nothing moves,
    // so this report raises no error where the document-based one does.
    EXPECT_EQ(test::filas(*rows("getBalanzaDetalleSucursalCS", {10, 1, 1, 2021, 13, saldo::kCajero}),
                          {"sucursal_id", "saldo_inicial", "cargos"}),
              "0|50|0; 1|170|0; 2|-40|0");
    EXPECT_EQ(calls.error("TdmSReportesCxC.getBalanzaDetalleSucursal", {10, 1, 0, 2021, 0, saldo::kCajero})
                  .rfind("Error en TdmSReportesCxC.getBalanzaDetalleSucursal ", 0), 0u);
    // Lists single documents dated in March, including the replaced one; the February charge
    // appears only in openings. Ids are assigned at run time, so the expected text is built from
    // the stored ones.
    EXPECT_EQ(test::filas(*rows("getBalanzaDetalleSucursalNota", {10, 1, 1, 2021, 3, saldo::kCajero}),
                          {"documento_cxc_id", "sucursal_id", "concepto", "cargos", "abonos"}),
              std::to_string(sinRama) + "|0|NDV|50|0; " + std::to_string(marzo) + "|1|NDV|100|0; " +
                  std::to_string(ajuste) + "|1|NDV|25|0; " + std::to_string(credito) + "|2|DEP|0|40");
}

TEST_F(BalanzasTest, CancelledDocumentsCountByTheirCancellationDate) {
    // The March charge is cancelled in April, so it still counts as 100 in March and in April's
    // opening: 100 - 40 = 60. The February charge is cancelled before March begins, so the opening
    // of 70 drops to 0.
    test::sql().exec("update documentos_cxc set estatus = 'CAN', fecha_cancelacion = '2021-04-02' "
                     "where documento_cxc_id = $1", marzo);
    test::sql().exec("update documentos_cxc set estatus = 'CAN', fecha_cancelacion = '2021-02-20' "
                     "where documento_cxc_id = $1", febrero);
    // A document cancelled after the month counts in it; one cancelled before its first day in no opening.
    EXPECT_EQ(test::filas(*rows("getBalanzaResumen", {10, 1, 0, 2021, 3, false, saldo::kCajero}),
                          {"clave", "saldo_inicial", "cargos"}),
              "100|0|100; S1|0|100; S2|0|0");
    EXPECT_EQ(test::filas(*rows("getBalanzaResumen", {10, 1, 0, 2021, 4, false, saldo::kCajero}),
                          {"clave", "saldo_inicial", "cargos"}),
              "100|60|0; S1|100|0; S2|-40|0");
}

// Customer 10 and its counterpart in company 2 share an RFC, so their figures merge.
TEST_F(BalanzasTest, TheConsolidatedBalancesCoverEveryRfcOfTheGroup) {
    // The group counts the companies the cashier is linked to: both of them.
    test::linkCompany(saldo::kCajero, test::cxc::kOtraEmpresa);
    // The replaced charge and the one without a branch both count here: 100 + 50 + 25 = 175 for
    // company 1, plus 60 for company 2, makes 235.
    TablePtr t = rows("getBalanzaResumen_Consolidado", {" ", saldo::kGrupo, 2021, 3, saldo::kCajero});
    EXPECT_EQ(test::filas(*t, {"rfc", "escliente", "num_sucursales", "saldo_inicial", "cargos", "abonos"}),
              "TRA010101AAA|SI|1|0|30|0; TRA010101AAA|NO|0|0|30|0; TRA010101AAA|NO|0|0|30|0; "
              "XAXX010101000|SI|1|70|235|40; XAXX010101000|SI|1|70|235|40; XAXX010101000|NO|0|70|175|40; "
              "XAXX010101000|NO|0|70|175|40; XAXX010101000|NO|0|0|60|0; XAXX010101000|NO|0|0|60|0");
    // The RFC and the ids filled on the right with zeros.
    const std::string rfc = "XAXX010101000" + std::string(7, '0');
    // Rows 0 to 2 belong to the other RFC. The key is the RFC widened to 20 characters, then two
    // five-character ids: zeros on the customer row, company 1 as 10000, then its station. Sorting
    // by it puts each parent before its children.
    EXPECT_EQ(t->cell(3, "ordenacion").asString(), rfc + "00000" + "00000");
    EXPECT_EQ(t->cell(5, "ordenacion").asString(), rfc + "10000" + "00000");
    EXPECT_EQ(t->cell(6, "ordenacion").asString(), rfc + "10000" + "10000");
    EXPECT_EQ(t->cell(5, "razon_social").asString(), "     EMPRESA 1");
    EXPECT_EQ(t->cell(6, "razon_social").asString(), "          ESTACION CENTRO");

    const std::vector<std::string> cs = {"nivel", "rfc", "descripcion", "saldo_inicial", "cargos", "abonos",
                                         "saldo_final", "cliente_nombre", "empresa_nombre"};
    // The CS version leaves out the replaced 25, so the charges are 150 + 60 = 210 and the final
    // balance 70 + 210 - 40 = 240. Level 1 is the RFC total with no company name; level 2 splits
    // it by company.
    EXPECT_EQ(test::filas(*rows("getBalanzaResumenCS_Consolidado", {"", saldo::kGrupo, 2021, 3, saldo::kCajero}), cs),
              "1|XAXX010101000|GASOLINERA (XAXX010101000)|70|210|40|240|GASOLINERA (XAXX010101000)|; "
              "2|XAXX010101000|     EMPRESA 1|70|150|40|180|GASOLINERA (XAXX010101000)|EMPRESA 1; "
              "2|XAXX010101000|     EMPRESA 2|0|60|0|60|GASOLINERA (XAXX010101000)|EMPRESA 2; "
              "1|TRA010101AAA|TRANSPORTES DEL NORTE (TRA010101AAA)|0|30|0|30|TRANSPORTES DEL NORTE (TRA010101AAA)|; "
              "2|TRA010101AAA|     EMPRESA 1|0|30|0|30|TRANSPORTES DEL NORTE (TRA010101AAA)|EMPRESA 1");
    // Passing an RFC narrows the result to its total and its companies.
    EXPECT_EQ(test::filas(*rows("getBalanzaResumenCS_Consolidado",
                                {"TRA010101AAA", saldo::kGrupo, 2021, 3, saldo::kCajero}), {"nivel", "empresa_nombre"}),
              "1|; 2|EMPRESA 1");
}

TEST_F(BalanzasTest, TheHeldBalanceReportCountsEveryCustomerWithoutReplacedDocuments) {
    // Charges without a branch count here, unlike in getBalanzaResumen: 100 + 50 = 150, with the
    // replaced 25 left out. The diferencia is 180 - 70 = 110.
    TablePtr t = rows("getBalanzaReporte", {2021, 3, 1, 0, "2021-03-01T00:00:00", "2021-03-31T00:00:00"});
    EXPECT_EQ(test::filas(*t, con({"cliente_id", "razon_social", "cliente", "fecini", "sucursal_id"},
                                  {"saldo_inicial", "cargos", "abonos", "saldo_final", "diferencia"})),
              "10|GASOLINERA  |0|2021-03-01|0|70|150|40|180|110; "
              "11|TRANSPORTES DEL NORTE|0|2021-03-01|0|0|30|0|30|30");
}

}  // namespace
}  // namespace zf
