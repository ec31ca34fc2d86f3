/*
 * Checks closing and reopening of accounting periods, kept as one stored date per module in
 * cierres and logged in bitacora_cierres. The tests call TdmSCierres methods by name through
 * test::Calls, then read both tables with plain SQL, so replies and stored effects are checked
 * apart. Sales (VTA) close by day for one branch, while receivables (CXC) and kardex (KDX) are
 * read back from rows without a branch. Successive calls within a test build on each other: a
 * closing moves the stored date forward and a reopening moves it back, so the order of the calls
 * matters.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

using namespace test::estacion;

int64_t count(const std::string& q) { return test::count(q); }
std::string texto(const std::string& q) { return test::sql().value<std::string>(q); }

// Calls run as user 1, SUPERUSER, until a test logs in someone else, so the profile rules come
// into play only in the tests that switch user.
class SCierresTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::estacionBase();
        test::usuario(1, "SUPERUSER");
        calls.loginAs(1, "SUPERUSER");
    }
    Json result(const std::string& method, Json params) { return calls.result("TdmSCierres." + method, std::move(params)); }
    std::string error(const std::string& method, Json params) {
        return calls.error("TdmSCierres." + method, std::move(params));
    }
    // A user whose profiles have these abbreviations.
    void usuarioCon(int id, const std::vector<std::string>& perfiles) {
        // The returned perfil_id ties the two inserts together: each abbreviation gets its own new
        // profile row, which is then linked to the user.
        test::usuario(id, "U" + std::to_string(id));
        for (const auto& p : perfiles) {
            int perfil = test::sql().value<int>(
                "insert into seguridad.ss_perfiles (empresa_id, aplicacion_id, abreviatura) values (1, 'ZF', $1)"
                " returning perfil_id", p);
            test::sql().exec("insert into usuarios_perfiles (perfil_id, usuario_id) values ($1, $2)", perfil, id);
        }
    }
    // With sucursal left at 0 this reads the company-wide row, whose sucursal_id is null. SQL
    // needs "is null" there, because "= null" matches no row.
    std::string fecha(const std::string& modulo, int sucursal = 0) {
        return texto("select fecha::text from cierres where modulo = '" + modulo + "' and sucursal_id " +
                     (sucursal ? "= " + std::to_string(sucursal) : std::string("is null")));
    }
    // Gives the newest log entry as period and status in one text. Two calls may log the same
    // fechasis, so ctid, the row's physical position in PostgreSQL, breaks the tie in favour of
    // the later row.
    std::string ultimoPeriodo() { return texto("select periodo || ' ' || estatus_actual from bitacora_cierres order by fechasis desc, ctid desc limit 1"); }
    test::Calls calls;
};

TEST_F(SCierresTest, SalesCloseOneDayAtATimeAndTheFirstClosingStoresTheWorkDate) {
    // Branch 2 has no sales closing yet, so the work date itself becomes the closed day and its
    // time, 15:20, is dropped. The type "MES" does not turn a sales closing into a monthly one.
    result("cerrar", {kEmpresa, kOtraSucursal, "VTA", "2021-03-10T15:20:00", 7, "MES"});
    EXPECT_EQ(fecha("VTA", kOtraSucursal), "2021-03-10");
    EXPECT_EQ(ultimoPeriodo(), "10/03/2021 CERRADO") << "the first text names the stored day";
    // Once a date is stored, the work date no longer chooses the day: 2030-01-01 is passed, yet
    // the closing moves from 2021-03-10 to 2021-03-11.
    result("cerrar", {kEmpresa, kOtraSucursal, "VTA", "2030-01-01T00:00:00", 7, "MES"});
    EXPECT_EQ(fecha("VTA", kOtraSucursal), "2021-03-11");
    EXPECT_EQ(ultimoPeriodo(), "11/03/2021 CERRADO");
    EXPECT_EQ(count("select count(*) from bitacora_cierres where modulo_id = 'VTA' and usuario_id = 7"), 2);
    // The second closing updates the branch's row rather than adding one, while the log above
    // gained an entry for each call.
    EXPECT_EQ(count("select count(*) from cierres where modulo = 'VTA' and sucursal_id = 2"), 1);

    // Reopening steps the stored date back one day. The log names the day that was opened again,
    // 11/03, not the 10/03 that remains as the last closed day.
    result("reabrir", {kEmpresa, kOtraSucursal, "VTA", 7, "MES"});
    EXPECT_EQ(fecha("VTA", kOtraSucursal), "2021-03-10");
    EXPECT_EQ(ultimoPeriodo(), "11/03/2021 REABIERTO");
    EXPECT_EQ(result("ultimoCierreVentas", {kEmpresa, kOtraSucursal})[0], "2021-03-10T00:00:00");
    // Delphi dates count days from 1899-12-30, so the value -1 is written as 1899-12-29.
    EXPECT_EQ(result("ultimoCierreVentas", {kEmpresa, 9})[0], "1899-12-29T00:00:00") << "-1: never closed";
}

TEST_F(SCierresTest, ReceivablesAndMonthlyKardexCloseAMonthAndTheDailyKardexADay) {
    struct Caso {
        const char* modulo;
        const char* tipo;
        const char* guardada;
        const char* cerrada;
        const char* periodo;
    };
    // A monthly closing goes to the end of the following month, not to the same day number:
    // 2021-01-31 becomes 2021-02-28, and 2021-12-31 crosses into the next year. KDX follows its
    // type, so from the same 2021-01-31 "DIA" gives 2021-02-01.
    for (const Caso& c : {Caso{"CXC", "", "2021-12-31", "2022-01-31", "ENERO 2022 CERRADO"},
                          Caso{"CXC", "", "2021-01-31", "2021-02-28", "FEBRERO 2021 CERRADO"},
                          Caso{"KDX", "MES", "2021-01-31", "2021-02-28", "FEBRERO 2021 CERRADO"},
                          Caso{"KDX", "DIA", "2021-01-31", "2021-02-01", "01/02/2021 CERRADO"}}) {
        SCOPED_TRACE(std::string(c.modulo) + " " + c.guardada);
        // Each case must start from exactly one stored row, otherwise the date left by the case
        // before would be the one that moves. The log is not cleared, which is why ultimoPeriodo
        // reads only its newest entry.
        test::sql().exec("delete from cierres where modulo in ('CXC', 'KDX')");
        test::sql().exec("insert into cierres (modulo, empresa_id, fecha) values ($1, 1, $2::date)", c.modulo, c.guardada);
        result("cerrar", {kEmpresa, kSucursal, c.modulo, "2026-06-15T00:00:00", 1, c.tipo});
        EXPECT_EQ(fecha(c.modulo), c.cerrada);
        EXPECT_EQ(ultimoPeriodo(), c.periodo);
    }
    // The last case of the loop deleted the CXC row and stored only KDX, so this insert does not
    // create a second one.
    test::sql().exec("insert into cierres (modulo, empresa_id, fecha) values ('CXC', 1, '2021-01-31')");
    result("reabrir", {kEmpresa, kSucursal, "CXC", 1, ""});
    EXPECT_EQ(fecha("CXC"), "2020-12-31");
    EXPECT_EQ(ultimoPeriodo(), "ENERO 2021 REABIERTO");

    // A first monthly closing stores the end of the work date's month.
    test::sql().exec("delete from cierres where modulo = 'KDX'");
    // With no KDX row left this counts as a first closing: 2024-02-10 is extended to the end of a
    // leap-year February, the 29th.
    result("cerrar", {kEmpresa, kSucursal, "KDX", "2024-02-10T00:00:00", 1, "MES"});
    EXPECT_EQ(fecha("KDX"), "2024-02-29");
}

TEST_F(SCierresTest, PendingWorkRefusesTheClosingWithTheBareListAndWritesNothing) {
    test::liquidacion({.id = 10, .sucursal = kOtraSucursal, .fecha = "2021-03-10"});
    // The open settlement falls on the very day being closed. The refusal must leave both tables
    // untouched, which the two counts below confirm.
    EXPECT_EQ(error("cerrar", {kEmpresa, kOtraSucursal, "VTA", "2021-03-10T00:00:00", 1, ""}),
              "\r\nOcurrieron los siguientes errores:\r\nAún quedan liquidaciones por aplicar\r\n");
    EXPECT_EQ(count("select count(*) from cierres where sucursal_id = 2"), 0);
    EXPECT_EQ(count("select count(*) from bitacora_cierres"), 0);

    // A later closing counts up to the day it closes: the settlement of 2026-03-02 blocks branch 1.
    test::liquidacion({.id = 11, .sucursal = kSucursal, .fecha = "2026-03-02"});
    // Branch 1 starts with sales closed to 2026-03-01, so the day to close is 2026-03-02, the date
    // of settlement 11.
    EXPECT_EQ(error("cerrar", {kEmpresa, kSucursal, "VTA", "2026-03-02T00:00:00", 1, ""}),
              "\r\nOcurrieron los siguientes errores:\r\nAún quedan liquidaciones por aplicar\r\n");
    EXPECT_EQ(fecha("VTA", kSucursal), "2026-03-01");

    // A cut note waiting for receivables in another branch refuses the company's closing.
    test::sql().exec("update liquidaciones set estatus = 'APL'");
    test::nota(10, 1, kCredito, "10", "200");
    test::sql().exec("update liquidaciones_ventas set corte_aplicado = 'SI', estatuscxc = 'PTR'");
    test::sql().exec("insert into cierres (modulo, empresa_id, fecha) values ('CXC', 1, '2021-02-28')");
    // The call names branch 1 while the note belongs to settlement 10 of branch 2. Its date,
    // 2021-03-10, lies in March, the month that follows the stored 2021-02-28.
    EXPECT_EQ(error("cerrar", {kEmpresa, kSucursal, "CXC", "2021-03-10T00:00:00", 1, ""}),
              "\r\nOcurrieron los siguientes errores:\r\nAún quedan notas de venta por traspasar\r\n");
    EXPECT_EQ(fecha("CXC"), "2021-02-28");
    test::sql().exec("update liquidaciones_ventas set condicion_pago = '1'");  // the jarreo concept's value
    // Only the payment condition has changed. The note is still cut and still marked PTR, yet the
    // month now closes.
    result("cerrar", {kEmpresa, kSucursal, "CXC", "2021-03-10T00:00:00", 1, ""});
    EXPECT_EQ(fecha("CXC"), "2021-03-31");
}

TEST_F(SCierresTest, ProfilesDecideWhoClosesSalesAndReceivables) {
    usuarioCon(20, {"CXC"});
    usuarioCon(21, {"ENC"});
    usuarioCon(22, {"ADM"});
    EXPECT_TRUE(result("tienePermiso", {20, "CXC"})[0].get<bool>());
    EXPECT_FALSE(result("tienePermiso", {20, "VTA"})[0].get<bool>());
    // An ADM profile alone gives no permission for KDX.
    EXPECT_FALSE(result("tienePermiso", {22, "KDX"})[0].get<bool>());

    calls.loginAs(20);
    test::linkWithBranches(20, {1});
    result("cerrar", {kEmpresa, kSucursal, "CXC", "2021-03-10T00:00:00", 20, ""});
    // User 20 holds only the CXC profile, so the closing of receivables just above goes through
    // and the one for sales is refused before any date moves.
    EXPECT_EQ(error("cerrar", {kEmpresa, kOtraSucursal, "VTA", "2021-03-10T00:00:00", 20, ""}),
              "Error en TdmSCierres.cerrar.\r\nEl usuario no tiene permiso para cerrar el módulo VTA");
    EXPECT_EQ(error("reabrir", {kEmpresa, kSucursal, "VTA", 20, ""}),
              "Error en TdmSCierres.reabrir.\r\nEl usuario no tiene permiso para reabrir el módulo VTA");
    // The kardex closing is expected to succeed for this same user, whose only profile is CXC.
    result("cerrar", {kEmpresa, kSucursal, "KDX", "2021-03-10T00:00:00", 20, "MES"}) ;
    calls.loginAs(21);
    test::linkWithBranches(21, {1});
    result("cerrar", {kEmpresa, kOtraSucursal, "VTA", "2021-03-10T00:00:00", 21, ""});
    EXPECT_EQ(fecha("VTA", kOtraSucursal), "2021-03-10");
    // Branch 9 has no stored closing. Getting this message instead of the permission one shows
    // that the ENC profile also covers reopening sales.
    EXPECT_EQ(error("reabrir", {kEmpresa, 9, "VTA", 21, ""}), "Error en TdmSCierres.reabrir.\r\nNo hay periodos para reabrir");
}

TEST_F(SCierresTest, ListsAndTheMonthStatus) {
    test::sql().exec("insert into cierres (modulo, empresa_id, fecha) values ('CXC', 1, '2026-01-31'), ('KDX', 1, '2025-12-31')");
    auto t = test::table(result("obtenerCierres", {kEmpresa, kSucursal, 1})[0]);
    ASSERT_EQ(t->rowCount(), 3u);
    // The order fits the closing dates, oldest first: KDX 2025-12-31, CXC 2026-01-31, VTA
    // 2026-03-01. Sorted by module name, CXC would come first.
    EXPECT_EQ(t->cell(0, "modulo").asString(), "KDX");
    EXPECT_EQ(t->cell(2, "modulo").asString(), "VTA");

    // A true answer does not mean that the month is closed. January is true with CXC closed to its
    // last day, and April is true although sales are closed only to 2026-03-01. March is false,
    // because the stored date falls inside it, short of its end.
    EXPECT_TRUE(result("obtenerEstatusCierreMes", {1, 1, "CXC", "2026-01-01T00:00:00", "2026-01-31T00:00:00"})[0].get<bool>());
    EXPECT_FALSE(result("obtenerEstatusCierreMes", {1, 1, "VTA", "2026-03-01T00:00:00", "2026-03-31T00:00:00"})[0].get<bool>());
    EXPECT_TRUE(result("obtenerEstatusCierreMes", {1, 1, "VTA", "2026-04-01T00:00:00", "2026-04-30T00:00:00"})[0].get<bool>());

    // The entry logged is 02/03/2026, the day after the stored closing, not the work date of 10
    // March. Here the period comes without the status that ultimoPeriodo appends.
    result("cerrar", {kEmpresa, kSucursal, "VTA", "2026-03-10T00:00:00", 1, ""});
    auto b = test::table(result("obtenerBitacoraCierres", {kEmpresa, "VTA"})[0]);
    ASSERT_EQ(b->rowCount(), 1u);
    EXPECT_EQ(b->cell(0, "usuario_clave").asString(), "SUPERUSER");
    EXPECT_EQ(b->cell(0, "periodo").asString(), "02/03/2026");
}

}  // namespace
}  // namespace zf
