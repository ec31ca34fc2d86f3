/*
 * Drives the daily tank readings of a branch through remote calls and checks both the answers and
 * the rows left in the inventarios table. The set-up gives branch 1 its tanks, which decide the
 * products a complete day needs, and the helpers insert readings directly with SQL so that a test
 * can start from a chosen range of days. The capture rule is then asked about a day next to,
 * inside or away from that range. Other tests write through the provider or the edit and delete
 * calls, where the unique active reading and the latest captured day matter.
 */
#include "links.h"
#include "fixtures.h"

// rfind with position 0 can match at the very start and nowhere else, so the result is 0 for a
// prefix and npos otherwise. On a failure text is evaluated a second time for the message, so pass
// an expression that can be repeated without effect.
#define EXPECT_PREFIX(text, prefix) EXPECT_EQ((text).rfind(prefix, 0), 0u) << (text)

namespace zf {
namespace {

using namespace test::estacion;

// A std::string and not a literal, because the expected messages join it with literals by +, which
// two plain literals do not allow.
const std::string kCrLf = "\r\n";

class SInventariosTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::estacionBase();
        calls.loginAs(7);
        test::linkWithBranches(7, {1});
        // Tanks of MAGNA and PREMIUM at branch 1; DIESEL has none; GAS LP is inactive with a tank.
        test::sql().exec("insert into productos (producto_id, empresa_id, clave, descripcion, estatus)"
                         " values (4, 1, 4, 'GAS LP', 'BA')");
        test::sql().exec("insert into sucursales_capacidades (empresa_id, sucursal_id, producto_id, capacidad)"
                         " values (1, 1, 1, 40000), (1, 1, 2, 20000), (1, 1, 4, 5000)");
    }
    // Inserts one reading straight into the table, past the capture rule, so a test can create
    // gaps that the rule would refuse. The quantity travels as text and is cast to numeric, which
    // keeps its decimals exact.
    void lectura(int producto, const std::string& fecha, const std::string& cantidad = "1000",
                 int sucursal = kSucursal, const std::string& estatus = "AC") {
        test::sql().exec(R"(insert into inventarios (empresa_id, sucursal_id, producto_id, fecha, cantidad, porcentaje,
                                                     estatus)
                            values (1, $1, $2, $3::date, $4::numeric, 50, $5))",
                         sucursal, producto, fecha, cantidad, estatus);
    }
    // Readings of MAGNA and PREMIUM every day from the 1st to the 10th of March 2021, PREMIUM missing on the 10th.
    void marzo(int desde = 1) {
        // marzo(5) leaves readings from the 5th to the 10th. The 10th stays incomplete whatever
        // the start, and the tests of the following day rely on that.
        for (int d = desde; d <= 10; ++d) {
            char f[24];  // room for any int, as the compiler checks
            std::snprintf(f, sizeof f, "2021-03-%02d", d);
            lectura(kMagna, f);
            if (d < 10) lectura(kPremium, f);
        }
    }
    // The day is spliced into the date text, so it needs two digits, "05" and not "5". The answer
    // is the text OK or the reason for the refusal; a refusal is not raised as an error.
    std::string asegura(const std::string& dia, int sucursal = kSucursal) {
        return calls.result("TdmSInventarios.asegurarCapturasDiarias",
                            {std::string("2021-03-") + dia + "T00:00:00", sucursal, kEmpresa})[0];
    }
    // Builds the refusal for a day that does not adjoin the range. Dates are written
    // day/month/year, and the text ends with a line break that the comparison includes.
    std::string rango(const std::string& menor, const std::string& mayor) {
        return "La fecha que esta intentando ingresar no corresponde al consecutivo de captura. Las siguientes fechas "
               "corresponden al rango actualmente capturado:" + kCrLf + "Fecha menor: " + menor + kCrLf +
               "Fecha mayor: " + mayor + kCrLf;
    }
    test::Calls calls;
};

TEST_F(SInventariosTest, TheConsecutiveDayRule) {
    EXPECT_EQ(asegura("20"), "OK") << "a branch without readings takes any first day";
    marzo();
    EXPECT_EQ(asegura("10"), "OK");
    EXPECT_EQ(asegura("11"), "Los siguientes productos no han sido capturados en el inventario del día 10/03/2021: " +
                                 kCrLf + " -PREMIUM" + kCrLf)
        << "neither DIESEL (no tank) nor GAS LP (inactive) is listed";
    // With days 1 to 10 captured, 12 would leave a gap and 5 lies inside the range, and both get
    // the same refusal. The end days 1 and 10 are accepted, and 11 depends on the 10th being
    // complete.
    EXPECT_EQ(asegura("12"), rango("01/03/2021", "10/03/2021"));
    EXPECT_EQ(asegura("05"), rango("01/03/2021", "10/03/2021"));
    EXPECT_EQ(asegura("01"), "OK");
    EXPECT_EQ(asegura("11", kOtraSucursal), "OK") << "another branch has a range of its own";

    lectura(kPremium, "2021-03-10");
    EXPECT_EQ(asegura("11"), "OK");
}

TEST_F(SInventariosTest, TheDayBeforeTheFirstNeedsTheFirstComplete) {
    // The mirror of the rule above: the range grows backwards too, and then its first day, here
    // the 5th without PREMIUM, is the one that must be complete. The 1st is refused for its
    // distance, whatever the 5th holds.
    marzo(5);
    test::sql().exec("delete from inventarios where producto_id = 2 and fecha = '2021-03-05'");
    EXPECT_PREFIX(asegura("04"), "Los siguientes productos no han sido capturados en el inventario del día 05/03/2021");
    EXPECT_EQ(asegura("01"), rango("05/03/2021", "10/03/2021"));
    lectura(kPremium, "2021-03-05");
    EXPECT_EQ(asegura("04"), "OK");
}

TEST_F(SInventariosTest, ReadingsThroughTheProviderOneActivePerProductAndDay) {
    int id = calls.result("TdmSInventarios.NextIdInventario")[0];
    EXPECT_EQ(calls.result("TdmSInventarios.NextIdInventario")[0], id + 1);
    // Sends one insert through the provider. The key is a parameter so that the later attempts use
    // unused keys, id + 5 and id + 6; a refusal then comes from the second active reading and not
    // from a repeated key.
    auto alta = [&](int clave, const std::string& estatus) {
        Json fila = {{"inventario_id", clave}, {"empresa_id", 1},   {"sucursal_id", 1},     {"producto_id", kMagna},
                     {"fecha", "2021-03-10"},  {"cantidad", "1500.5"}, {"porcentaje", "37.5"}, {"estatus", estatus},
                     {"capacidad", "40000"}};
        return calls.reply("TdmSInventarios.AS_ApplyUpdates",
                           {"dspInventarios", {{"rows", {{{"op", "insert"}, {"new", fila}}}}}, 0});
    };
    Json r = alta(id, "AC");
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["result"][0], 0) << r.dump();
    r = alta(id + 5, "AC");
    // The refusal may come as an error or as a count of failed rows, and both are accepted. The
    // row count that follows is what proves the rule.
    EXPECT_TRUE(r.contains("error") || r["result"][0] != 0) << r.dump();
    EXPECT_EQ(test::count("select count(*) from inventarios"), 1) << "the second active reading is refused";
    r = alta(id + 6, "BA");
    EXPECT_EQ(test::count("select count(*) from inventarios"), 2) << "an inactive one may stand beside it";

    const char* dia = "2021-03-10T00:00:00";
    EXPECT_EQ(calls.result("TdmSInventarios.existeInventario", {dia, 1, kMagna, 1})[0], true);
    EXPECT_EQ(calls.result("TdmSInventarios.existeInventario", {dia, 2, kMagna, 1})[0], false);
    EXPECT_EQ(calls.result("TdmSInventarios.existeInventario", {dia, 1, kPremium, 1})[0], false);
}

TEST_F(SInventariosTest, EditDeleteAndTheLatestDay) {
    lectura(kMagna, "2021-03-09");
    lectura(kMagna, "2021-03-10");
    const char* dia = "2021-03-10T00:00:00";
    // The quantity keeps its three decimals, while 52.5 is read back as 52.50, with the two
    // decimals of the stored percentage.
    calls.result("TdmSInventarios.editarInventario", {kMagna, 1, 1, dia, "2100.125", "52.5", 7});
    EXPECT_EQ(test::sql().value<std::string>(
                  "select cantidad || '/' || porcentaje from inventarios where fecha = '2021-03-10'"),
              "2100.125/52.50");
    // Nothing matches: nothing changes and nothing is raised.
    calls.result("TdmSInventarios.editarInventario", {kPremium, 1, 1, dia, "1", "1", 7});
    calls.result("TdmSInventarios.borrarInventario", {kPremium, 1, 1, dia, 7});
    EXPECT_EQ(test::count("select count(*) from inventarios"), 2);

    // The answer is the latest day with a reading of the product, so it steps back from the 10th
    // to the 9th once the 10th is deleted. Without readings it is 1899-12-30, the zero of the
    // TDateTime type, which callers must not take for a real day.
    EXPECT_EQ(calls.result("TdmSInventarios.permitirBorrar", {1, 1, kMagna})[0], "2021-03-10T00:00:00");
    calls.result("TdmSInventarios.borrarInventario", {kMagna, 1, 1, dia, 7});
    EXPECT_EQ(calls.result("TdmSInventarios.permitirBorrar", {1, 1, kMagna})[0], "2021-03-09T00:00:00");
    EXPECT_EQ(calls.result("TdmSInventarios.permitirBorrar", {1, 1, kPremium})[0], "1899-12-30T00:00:00");
}

TEST_F(SInventariosTest, TheListOfAPeriodByTheUsersBranches) {
    test::usuario(7, "PRUEBA");
    // Branch 2 is given for ZF and branch 1 for OV. The list is asked for ZF, so with branch 0 the
    // reading of 30 at branch 1 must stay out.
    test::sql().exec("insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id)"
                     " values (7, 1, 2, 'ZF'), (7, 1, 1, 'OV')");
    // The quantities identify the readings: 20 and 10 are expected in date order, against the
    // order of insertion. The end of the period is midnight of the 10th and still includes that
    // day, while the 11th falls outside.
    lectura(kMagna, "2021-03-10", "10", kOtraSucursal);
    lectura(kMagna, "2021-03-09", "20", kOtraSucursal);
    lectura(kMagna, "2021-03-10", "30");
    lectura(kMagna, "2021-03-11", "40", kOtraSucursal);
    auto lista = [&](int sucursal, int usuario = 7) {
        return calls.result("TdmSInventarios.obtenerInventarios",
                            {sucursal, 1, usuario, "2021-03-01T00:00:00", "2021-03-10T00:00:00", "ZF"})[0];
    };
    EXPECT_EQ(test::filas(lista(0), {"sucursal_id", "fecha", "cantidad", "descripcion_producto", "nombre_sucursal",
                                     "clave_empresa", "nombre_empresa"}),
              "2|2021-03-09|20|MAGNA|ESTACION NORTE|1|EMPRESA 1; 2|2021-03-10|10|MAGNA|ESTACION NORTE|1|EMPRESA 1");
    // A branch named in the call is served by itself, so the reading of 30 that branch 0 left out
    // appears here.
    EXPECT_EQ(test::filas(lista(1), {"sucursal_id", "cantidad", "clave_producto", "clave_sucursal"}), "1|30|1|1");
    EXPECT_EQ(calls.error("TdmSInventarios.obtenerInventarios",
                          {0, 1, 8, "2021-03-01T00:00:00", "2021-03-10T00:00:00", "ZF"}),
              "Error en TdmSInventarios.obtenerInventarios El usuario indicado no es el usuario de la sesión.");
}

}  // namespace
}  // namespace zf
