/*
 * Calls the alert methods by name through test::Calls, then reads alertas_miravento and
 * alertas_modificaciones with direct SQL to see what they left. Saving or modifying an alert also
 * runs actualizarModificaciones, which sets a flag for the branches of the company, so the tests
 * look at both tables. The failure tests block that step with a trigger or drop the alerts table,
 * then compare error prefixes and the surviving rows. A Logged object has to come first in a test,
 * because the calls need its session and company links.
 */
#include "links.h"
#include "testing.h"

namespace zf {
namespace {

// Logs in as user 1 and links it to companies 1, 2 and 3, so calls for these companies get past
// the access check.
struct Logged : test::Calls {
    Logged() { loginAs(1); test::linkWithBranches(1, {1, 2, 3}); }
};

// Returns the id generated by the database. Tests build their expected flags from it instead of
// assuming fixed numbers.
int addBranch(int empresa, const std::string& estatus = "AC") {
    return test::sql().value<int>("insert into sucursales (empresa_id, estatus) values ($1, $2) returning sucursal_id",
                                  empresa, estatus);
}

// The company's flags as "sucursal_id:true|false", by branch.
std::vector<std::string> flags(int empresa) {
    // Joining a boolean to text in PostgreSQL spells it out, so a raised flag of branch 12 reads
    // "12:true". The ordering lets the tests compare whole vectors, with branches expected in the
    // order they were added.
    auto r = test::sql().query(
        "select sucursal_id || ':' || modificaciones from alertas_modificaciones where empresa_id = $1 order by sucursal_id",
        empresa);
    std::vector<std::string> v;
    for (size_t i = 0; i < r.rowCount(); ++i) v.push_back(r.get<std::string>(i, 0));
    return v;
}

// Must spell the value exactly as the query in flags() does, or the comparisons fail on format
// alone.
std::string flag(int sucursal, bool on) { return std::to_string(sucursal) + ":" + (on ? "true" : "false"); }

int64_t alertCount() { return test::sql().value<int64_t>("select count(*) from alertas_miravento"); }

TEST(AlertasTest, SavingAnAlertRaisesTheFlagOfEveryBranchOfTheCompany) {
    Logged calls;
    // One branch is not "AC" and one belongs to company 2: the first must still get a flag, the
    // second must not.
    int a = addBranch(1), b = addBranch(1, "BA"), c = addBranch(1), other = addBranch(2);
    // Only b starts with a row, and it is false, so a single save has to take both the update and
    // the insert path.
    test::sql().exec("insert into alertas_modificaciones (empresa_id, sucursal_id, modificaciones) values (1, $1, false)", b);
    // The arguments are company, user and send time, as the columns read back below show. No
    // status is passed, and the new alert comes out as "AC".
    calls.result("TdmAlertas.guardarAlerta", {1, 7, "08:00"});
    EXPECT_EQ(flags(1), (std::vector<std::string>{flag(a, true), flag(b, true), flag(c, true)}))
        << "the existing flag is raised, the two missing are created raised, whatever the branch's status";
    EXPECT_TRUE(flags(2).empty()) << other;
    auto r = test::sql().one("select empresa_id, horario_envio, estatus, usuario_id from alertas_miravento");
    EXPECT_EQ(r.get<int>(0, "empresa_id"), 1);
    EXPECT_EQ(r.get<std::string>(0, "horario_envio"), "08:00");
    EXPECT_EQ(r.get<std::string>(0, "estatus"), "AC");
    EXPECT_EQ(r.get<int>(0, "usuario_id"), 7);

    // Company 3 has no row in sucursales. The alert is saved all the same, which brings the count
    // to 2.
    calls.result("TdmAlertas.guardarAlerta", {3, 7, "09:00"});
    EXPECT_TRUE(flags(3).empty()) << "a company without branches gets no flags";
    EXPECT_EQ(alertCount(), 2);
}

TEST(AlertasTest, ListsAndLooksUpTheCompanysSendTimesOfAnyStatus) {
    Logged calls;
    auto& sql = test::sql();
    // The times are inserted out of order, so the sorted list can only come from the method. The
    // doubled quote is SQL escaping and stores 12:00'x. The 06:00 row of company 2 must stay out
    // of the list.
    sql.exec("insert into alertas_miravento (empresa_id, horario_envio, estatus, usuario_id) values "
             "(1, '18:00', 'AC', 1), (1, '07:30', 'BA', 1), (1, '12:00''x', 'AC', 1), (2, '06:00', 'AC', 1)");
    auto t = test::table(calls.result("TdmAlertas.obtenerAlertasMiravento", {1})[0]);
    std::vector<std::string> horas;
    for (size_t i = 0; i < t->rowCount(); ++i) horas.push_back(t->cell(i, "horario_envio").asString());
    EXPECT_EQ(horas, (std::vector<std::string>{"07:30", "12:00'x", "18:00"}));

    struct Case {
        int empresa;
        std::string hora;
        bool exists;
    };
    // The match is exact and within one company: 06:00 exists for company 2 only, and a trailing
    // space is a different value. The text with or '1'='1 would match if it were pasted into the
    // statement, so false shows it is compared as plain data. The "BA" alert at 07:30 counts as
    // existing.
    for (const Case& c : {Case{1, "07:30", true}, {1, "12:00'x", true}, {1, "12:00' or '1'='1", false},
                          {1, "06:00", false}, {2, "06:00", true}, {1, "18:00 ", false}})
        EXPECT_EQ(calls.result("TdmAlertas.existeAlerta", {c.empresa, c.hora})[0], c.exists) << c.empresa << " " << c.hora;
}

TEST(AlertasTest, ModifyingChangesOnlyAnAlertOfTheCallersCompanyAndRaisesItsFlags) {
    Logged calls;
    auto& sql = test::sql();
    // One branch per company, so a raised flag tells which company the call acted on.
    int a = addBranch(1), b = addBranch(2);
    int mine = sql.value<int>("insert into alertas_miravento (empresa_id, horario_envio, estatus, usuario_id) "
                              "values (1, '08:00', 'AC', 1) returning alerta_id");
    int theirs = sql.value<int>("insert into alertas_miravento (empresa_id, horario_envio, estatus, usuario_id) "
                                "values (2, '08:00', 'AC', 1) returning alerta_id");
    // The arguments are alert, company, user, status and time. Status comes before the time here,
    // while guardarAlerta takes no status.
    calls.result("TdmAlertas.modificarAlerta", {mine, 1, 9, "BA", "10:00"});
    auto r = sql.one("select horario_envio, estatus, usuario_id from alertas_miravento where alerta_id = $1", mine);
    EXPECT_EQ(r.get<std::string>(0, "horario_envio"), "10:00");
    EXPECT_EQ(r.get<std::string>(0, "estatus"), "BA");
    EXPECT_EQ(r.get<int>(0, "usuario_id"), 9);
    EXPECT_EQ(flags(1), std::vector<std::string>{flag(a, true)});

    // The alert id is of company 2 but the company argument is 1. The call reports no error and
    // simply changes no alert.
    calls.result("TdmAlertas.modificarAlerta", {theirs, 1, 9, "BA", "11:00"});
    EXPECT_EQ(sql.value<std::string>("select horario_envio || estatus from alertas_miravento where alerta_id = $1", theirs),
              "08:00AC")
        << "another company's alert is left alone";
    EXPECT_TRUE(flags(2).empty()) << b;

    // The first modification already raised the flag of company 1. Without lowering it here, the
    // next check would pass even if the call did nothing.
    sql.exec("update alertas_modificaciones set modificaciones = false");
    calls.result("TdmAlertas.modificarAlerta", {99999, 1, 9, "AC", "12:00"});
    EXPECT_EQ(flags(1), std::vector<std::string>{flag(a, true)}) << "a missing alert still raises the flags";
    // The flag step can also be called directly, and it creates the row that branch b still lacks.
    calls.result("TdmAlertas.actualizarModificaciones", {2});
    EXPECT_EQ(flags(2), std::vector<std::string>{flag(b, true)});
}

TEST(AlertasTest, AFailingFlagStepUndoesTheWholeChange) {
    Logged calls;
    auto& sql = test::sql();
    // The trigger below fires per row, so the company needs a branch: with none there would be no
    // flag to write and nothing would fail.
    addBranch(1);
    int mine = sql.value<int>("insert into alertas_miravento (empresa_id, horario_envio, estatus, usuario_id) "
                              "values (1, '08:00', 'AC', 1) returning alerta_id");
    // Raises on insert and on update, so the flag step fails whether it creates a flag or changes
    // an existing one.
    sql.exec("create function prueba_sin_banderas() returns trigger language plpgsql as "
             "$$ begin raise exception 'banderas bloqueadas'; end $$");
    sql.exec("create trigger prueba_sin_banderas before insert or update on alertas_modificaciones "
             "for each row execute function prueba_sin_banderas()");

    std::string e = calls.error("TdmAlertas.guardarAlerta", {1, 7, "09:00"});
    // Searching backwards from position 0 matches only at the start, so this tests a prefix. The
    // message is nested: "Error en" with the called method, then the inner step, then the
    // database's own text.
    EXPECT_EQ(e.rfind("Error en TdmAlertas.guardarAlerta. TdmAlertas.actualizarModificaciones. ", 0), 0u) << e;
    EXPECT_NE(e.find("banderas bloqueadas"), std::string::npos) << e;
    // Only the seeded alert is left, so the 09:00 row, written in the same operation, went away
    // with the failed flag.
    EXPECT_EQ(alertCount(), 1);

    e = calls.error("TdmAlertas.modificarAlerta", {mine, 1, 7, "BA", "10:00"});
    EXPECT_EQ(e.rfind("Error en TdmAlertas.modificarAlerta. TdmAlertas.actualizarModificaciones. ", 0), 0u) << e;
    EXPECT_EQ(sql.value<std::string>("select horario_envio from alertas_miravento where alerta_id = $1", mine), "08:00");

    // Called directly, the step puts its name in front without "Error en", which is why that text
    // appears just once in the nested messages above.
    e = calls.error("TdmAlertas.actualizarModificaciones", {1});
    EXPECT_EQ(e.rfind("TdmAlertas.actualizarModificaciones. ", 0), 0u) << e;

    // The session is sound afterwards.
    sql.exec("drop trigger prueba_sin_banderas on alertas_modificaciones");
    // The save that failed before now succeeds, giving the seeded alert plus one.
    calls.result("TdmAlertas.guardarAlerta", {1, 7, "09:00"});
    EXPECT_EQ(alertCount(), 2);
}

// None of the settings modules nor the attachments module has a creation handler.
TEST(AlertasTest, TheSettingsModulesLeaveTheSessionOpen) {
    Logged calls;
    // One read per module is enough to create it on the server. The parameters are a JSON array,
    // and the method without parameters needs an explicit empty one.
    const std::pair<const char*, Json> casos[] = {
        {"TdmAlertas.existeAlerta", {1, "08:00"}},
        {"TdmClavesConfig.ObtenerClavesConfig", {1, 0, "ZF"}},
        {"TdmEstilos.obtenerEstilos", {1, "ZF"}},
        {"TdmParametrosNotificacion.obtenerNotificacionesVencimientosConfig", Json::array()},
        {"TdmAdjuntos.obtenerAdjuntos", {1, "INVEN", 1}},
    };
    for (const auto& [method, params] : casos) {
        // Uses the whole reply instead of the result, because closeSession sits beside it. A reply
        // without that key counts as false.
        Json r = calls.reply(method, params);
        EXPECT_FALSE(r.contains("error")) << r.dump();
        EXPECT_EQ(r.value("closeSession", false), false) << method;
    }
}

TEST(AlertasTest, ReadsCarryTheirPrefixes) {
    Logged calls;
    // With the table gone both reads fail in the database, which shows the prefix each of them
    // adds.
    test::sql().exec("drop table alertas_miravento");
    std::string e = calls.error("TdmAlertas.obtenerAlertasMiravento", {1});
    EXPECT_EQ(e.rfind("Error en TdmAlertas.obtenerAlertasMiravento. ", 0), 0u) << e;
    e = calls.error("TdmAlertas.existeAlerta", {1, "08:00"});
    EXPECT_EQ(e.rfind("Error en TdmAlertas.existeAlerta. ", 0), 0u) << e;
}

}  // namespace
}  // namespace zf
