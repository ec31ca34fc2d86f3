/*
 * Checks the TdmCortes.ObtenerCorte report and the seeding of credit portfolio types. Each report
 * test builds settlements with dia and test::nota, calls corte, and compares the returned dataset
 * as text made by filas. The report gives a block of rows per branch for the day; with the
 * accumulated option it adds a block under branch id 10000 that runs from the first of the month
 * to that day. Order columns tell the credit breakdown apart from the ordinary rows, so the tests
 * compare them together with the amounts.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

using namespace test::estacion;

const char* kDia = "2021-03-10T00:00:00";
// orden_credito numbers the four credit types from 1 to 4 and is 0 on other rows. orden_acum is 1
// on the type headings of the accumulated block, 2 on the branch rows beneath them, and 0
// elsewhere.
const std::vector<std::string> kCols = {"sucursal_id", "orden1", "concepto", "producto", "cantidad", "precio",
                                        "importe", "orden_credito", "orden_acum"};

class CortesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::estacionBase();
        test::sucursal(10, kEmpresa, 10, "ESTACION SUR");
        // The reports compare the notes' payment condition with the company's jarreo parameter.
        test::sql().exec("update parametros set valor = 'JARR' where clave = 'JARR'");
        calls.loginAs(7);
        test::linkWithBranches(7, {1, 3});
    }
    // A settlement of the day with a fuel line of 100 litres at 20, an oil and a cash payment.
    void dia(int id, int sucursal, const std::string& estatus = "APL", const std::string& fecha = "2021-03-10") {
        test::liquidacion({.id = id, .sucursal = sucursal, .estatus = estatus, .fecha = fecha});
        test::combustible(id, 1, kMagna, "100", "2000", "20");
        test::otroProducto(id, 1, kAceite, 2, "200");
        test::pago(id, 1, kEfectivo, "2200", true);
    }
    // The branches go as text separated by commas, shift 0 means all shifts, previo lets captured
    // settlements in and acumulado asks for the extra block.
    Json corte(const std::string& sucursales, int turno, bool previo, bool acumulado) {
        return calls.result("TdmCortes.ObtenerCorte", {kEmpresa, sucursales, kDia, turno, previo, acumulado})[0];
    }
    std::string filas(const Json& ds, const std::string& donde = "") {
        std::string out = test::filas(ds, kCols);
        if (donde.empty()) return out;
        // Only the rows of one branch id ("10000|…").
        std::string sel;
        size_t i = 0;
        while (i < out.size()) {
            size_t j = out.find("; ", i);
            std::string row = out.substr(i, j == std::string::npos ? std::string::npos : j - i);
            // The bar after the id is part of the match; without it, asking for branch 1 would
            // also pick up the rows of 10 and 10000.
            if (row.rfind(donde + "|", 0) == 0) sel += (sel.empty() ? "" : "; ") + row;
            // The last row has no separator after it, so the position jumps to the end and stops
            // the loop. Otherwise it skips the two characters of the separator.
            i = j == std::string::npos ? out.size() : j + 2;
        }
        return sel;
    }
    test::Calls calls;
};

TEST_F(CortesTest, CapturedSettlementsOnlyInThePreviewAndJarreosNetOut) {
    dia(1, 10, "CAP");
    test::nota(1, 1, kJarreo, "100", "2000");
    EXPECT_EQ(test::table(corte("10", 0, false, false))->rowCount(), 0u);
    Json ds = corte("10", 0, true, false);
    // The jarreo takes 100 of 100 litres, yet the fuel row stays, with quantity and amount at 0
    // and its price of 20. The cash is not reduced.
    EXPECT_EQ(filas(ds),
              "10|1|COMBUSTIBLES|MAGNA|0|20|0|0|0; 10|2|ACEITES Y ADITIVOS|ACEITE|2|10|200|0|0; "
              "10|3|TIPO DE VENTA|EFECTIVO|0|0|2200|0|0");
    TablePtr t = test::table(ds);
    std::vector<std::string> cols;
    for (size_t i = 0; i < t->columnCount(); ++i) cols.push_back(t->column(i).name);
    // Names and order of the columns are both fixed here, so adding, renaming or moving a column
    // in the report breaks this test.
    EXPECT_EQ(cols, (std::vector<std::string>{"sucursal_id", "nombre_sucursal", "orden1", "orden2", "concepto", "columna1",
                                              "columna2", "columna3", "columna4", "formato_decimales", "producto",
                                              "cantidad", "precio", "importe", "orden_credito", "orden_acum", "vigencia",
                                              "label_fechas"}));
    // Sixty bytes cover the first row and the start of the second; the accented letter in the
    // label takes two of them. The empty fields are columna4 and vigencia.
    EXPECT_EQ(test::filas(ds, {"nombre_sucursal", "columna2", "columna4", "vigencia", "label_fechas"}).substr(0, 60),
              "ESTACION SUR|LITROS|||Movimientos del día 10/03/2021; ESTAC");
    // A semicolon does not separate branches, so the whole text is taken as one number and
    // refused.
    EXPECT_EQ(calls.error("TdmCortes.ObtenerCorte", {kEmpresa, "1;10", kDia, 0, false, false}),
              "Error en TdmCortes.ObtenerCorte '1;10' no es un valor entero válido");
}

// The shift restricts every section, the jarreo deduction too.
TEST_F(CortesTest, AShiftRestrictsTheJarreos) {
    test::sql().exec("insert into turnos (turno_id, empresa_id, clave, descripcion, estatus) values (2, 1, 2, 'VESPERTINO', 'AC')");
    dia(1, 10);
    test::liquidacion({.id = 2, .sucursal = 10, .estatus = "APL", .fecha = "2021-03-10"});
    test::sql().exec("update liquidaciones set turno_id = 2 where liquidacion_id = 2");
    // The jarreo sits in shift 2, where there is no fuel sale. Shift 1 therefore keeps its 100
    // litres, while all shifts together give 100 - 10 = 90 litres and 1800.
    test::nota(2, 1, kJarreo, "10", "200");
    EXPECT_EQ(filas(corte("10", 1, false, false)).substr(0, 36), "10|1|COMBUSTIBLES|MAGNA|100|20|2000|");
    EXPECT_EQ(filas(corte("10", 0, false, false)).substr(0, 34), "10|1|COMBUSTIBLES|MAGNA|90|20|1800");
}

// The report reads the jarreo concept itself: the company's JARR, not another company's.
TEST_F(CortesTest, TheJarreoConceptIsTheCompanysParameter) {
    dia(1, 10);
    test::nota(1, 1, kJarreo, "10", "200");
    EXPECT_EQ(filas(corte("10", 0, false, false)).substr(0, 34), "10|1|COMBUSTIBLES|MAGNA|90|20|1800");
    test::sql().exec("update parametros set valor = 'OTRO' where clave = 'JARR' and empresa_id = $1", kEmpresa);
    // The other company now has the value that matches the note. A lookup that forgot the company
    // could find it and take off the 10 litres again, giving 90 instead of 100.
    test::sql().exec("insert into parametros (empresa_id, modulo_id, clave, tipo, valor) "
                     "values ($1, 'ZFVEN', 'JARR', 'EMPRESA', 'JARR')", kEmpresa + 1);
    EXPECT_EQ(filas(corte("10", 0, false, false)).substr(0, 35), "10|1|COMBUSTIBLES|MAGNA|100|20|2000");
}

TEST_F(CortesTest, TheAccumulatedBlockWithoutCreditAndTwoEqualBranches) {
    dia(1, kSucursal);
    dia(2, kOtraSucursal);
    // The first of the month falls inside the accumulated range and the last day of February just
    // outside it. Both belong to branch 1, whose own block must show neither.
    dia(3, kSucursal, "APL", "2021-03-01");
    dia(4, kSucursal, "APL", "2021-02-28");
    Json ds = corte("1,2", 0, false, true);
    // Three settlements count: oils 3 x 2 = 6 and cash 3 x 2200 = 6600, with the fuel in two rows
    // that add up to 300 litres. Without notes the credit sum is null, but the four type headings
    // still appear with zeros.
    EXPECT_EQ(filas(ds, "10000"),
              "10000|1|COMBUSTIBLES|MAGNA|100|20|2000|0|0; 10000|1|COMBUSTIBLES|MAGNA|200|20|4000|0|0; "
              "10000|2|ACEITES Y ADITIVOS|ACEITE|6|10|600|0|0; "
              "10000|3|TIPO DE VENTA|CREDITO|0|0|null|0|0; "
              "10000|3|TIPO DE VENTA|     TPV CLIENTES|0|0|0|1|1; 10000|3|TIPO DE VENTA|     CREDITO|0|0|0|2|1; "
              "10000|3|TIPO DE VENTA|     PREPAGO|0|0|0|3|1; 10000|3|TIPO DE VENTA|     OTROS|0|0|0|4|1; "
              "10000|3|TIPO DE VENTA|EFECTIVO|0|0|6600|0|0");
    // Cuts out the last row of the dataset, which shows that the accumulated block closes the
    // report and that its label names a range instead of one day.
    EXPECT_EQ(test::filas(ds, {"nombre_sucursal", "label_fechas"}).substr(test::filas(ds, {"nombre_sucursal", "label_fechas"}).rfind("; ") + 2),
              "ACUMULADO|Movimientos del día 01/03/2021 al 10/03/2021");
    EXPECT_EQ(filas(ds, "1"),
              "1|1|COMBUSTIBLES|MAGNA|100|20|2000|0|0; 1|2|ACEITES Y ADITIVOS|ACEITE|2|10|200|0|0; "
              "1|3|TIPO DE VENTA|EFECTIVO|0|0|2200|0|0");
}

// Credit by the customer's portfolio type; branch rows of the accumulated block by branch id.
TEST_F(CortesTest, CreditSplitByPortfolioType) {
    test::sql().exec(R"(insert into tipos_cartera (tipo_cartera_id, empresa_id, clave, descripcion)
                        values (1, 1, 1, 'CREDITO'), (2, 1, 2, 'FLOTILLAS'))");
    test::sql().exec(R"(insert into clientes (cliente_id, empresa_id, razon_social, tipo_cartera_id)
                        values (10, 1, 'CLIENTE CREDITO', 1), (11, 1, 'CLIENTE FLOTILLA', 2), (12, 1, 'SIN TIPO', null))");
    // Equal names on purpose: grouping the accumulated rows by name would merge the two branches
    // into one row.
    test::sql().exec("update sucursales set nombre = 'ESTACION' where sucursal_id in (1, 2)");
    dia(1, kSucursal);
    test::nota(1, 1, kCredito, "10", "200");
    test::nota(1, 2, kCredito, "5", "100");
    // This note goes to a customer of type FLOTILLAS, which is not one of the named types, so its
    // 5 litres and 100 must land in OTROS.
    test::sql().exec("update liquidaciones_ventas set cliente_id = 11 where liquidacion_id = 1 and renglon = 2");
    dia(2, kOtraSucursal);
    test::nota(2, 1, kCredito, "7", "140");
    test::sql().exec("update liquidaciones_ventas set cliente_id = 12 where liquidacion_id = 2");
    Json ds = corte("1,2", 0, false, true);
    // Compares from the credit total to the end of the block. The breakdown carries litres in
    // cantidad and money in precio, with importe at 0, so summing importe does not count the
    // credit twice.
    EXPECT_EQ(filas(ds, "1").substr(filas(ds, "1").find("1|3|TIPO DE VENTA|CREDITO")),
              "1|3|TIPO DE VENTA|CREDITO|0|0|300|0|0; "
              "1|3|TIPO DE VENTA|     TPV CLIENTES|0|0|0|1|0; 1|3|TIPO DE VENTA|     CREDITO|10|200|0|2|0; "
              "1|3|TIPO DE VENTA|     PREPAGO|0|0|0|3|0; 1|3|TIPO DE VENTA|     OTROS|5|100|0|4|0; "
              "1|3|TIPO DE VENTA|EFECTIVO|0|0|2200|0|0");
    EXPECT_EQ(filas(ds, "2").substr(filas(ds, "2").find("2|3|TIPO DE VENTA|CREDITO")),
              "2|3|TIPO DE VENTA|CREDITO|0|0|140|0|0; "
              "2|3|TIPO DE VENTA|     TPV CLIENTES|0|0|0|1|0; 2|3|TIPO DE VENTA|     CREDITO|0|0|0|2|0; "
              "2|3|TIPO DE VENTA|     PREPAGO|0|0|0|3|0; 2|3|TIPO DE VENTA|     OTROS|0|0|0|4|0; "
              "2|3|TIPO DE VENTA|EFECTIVO|0|0|2200|0|0")
        << "a customer without a type falls in none";
    std::string acumulado = filas(ds, "10000");
    // 300 of branch 1 plus 140 of branch 2. The types add up to 300 alone, because the note of the
    // customer without a type counts in the total but in no type.
    EXPECT_NE(acumulado.find("10000|3|TIPO DE VENTA|CREDITO|0|0|440|0|0"), std::string::npos) << acumulado;
    // Each type: its heading, then one row per branch (branches 1 and 2 share their name), in either order.
    auto veces = [&](const std::string& fila) {
        int n = 0;
        for (size_t i = acumulado.find(fila); i != std::string::npos; i = acumulado.find(fila, i + 1)) ++n;
        return n;
    };
    // Four types with a row for each of two branches, present even when they have no credit.
    EXPECT_EQ(veces("|        ESTACION|"), 8) << acumulado;
    EXPECT_EQ(veces("|        ESTACION|10|200|0|2|2"), 1);
    EXPECT_EQ(veces("|        ESTACION|5|100|0|4|2"), 1);
    EXPECT_EQ(veces("|        ESTACION|0|0|0|2|2"), 1)
        << "two branches of one name keep their own rows: " << acumulado;
}

TEST_F(CortesTest, PortfolioTypesAreSeededOnce) {
    test::empresa(3);
    // Company 1 already has CREDITO under key 7, while company 3 starts with no types, so one run
    // covers both completing and filling from nothing.
    test::sql().exec("insert into tipos_cartera (empresa_id, clave, descripcion, modificable) values (1, 7, 'CREDITO', 'SI')");
    for (int vez = 0; vez < 2; ++vez) {
        calls.result("TdmCortes.GeneraConceptosCarteraCredito", {kEmpresa});
        calls.result("TdmCortes.GeneraConceptosCarteraCredito", {3});
    }
    // The existing type keeps its key and null status and just becomes not modifiable. The missing
    // ones follow the highest key, as 8 and 9. The second round adds nothing, and OTROS is not
    // seeded.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(empresa_id || ':' || clave || ':' || descripcion || ':' || modificable || ':' ||"
                  " coalesce(estatus, '-'), ',' order by empresa_id, clave) from tipos_cartera"),
              "1:7:CREDITO:NO:-,1:8:TPV CLIENTES:NO:AC,1:9:PREPAGO:NO:AC,"
              "3:1:TPV CLIENTES:NO:AC,3:2:CREDITO:NO:AC,3:3:PREPAGO:NO:AC");
}

}  // namespace
}  // namespace zf
