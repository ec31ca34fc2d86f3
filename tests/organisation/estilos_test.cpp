/*
 * Checks that a saved style replaces the earlier one for the same user and application, and that a
 * failed replacement loses nothing. Both tests save through GuardarEstilo with arguments built by
 * estilo and read back through obtenerEstilos. The second test makes the database itself reject
 * the insert, so the rollback is exercised for real.
 */
#include "links.h"
#include "testing.h"

namespace zf {
namespace {

// Builds the save arguments: user, application, then eight numbered values. estilo(5, "ZF", "b")
// gives 5, "ZF", "b1" to "b8", so a value stored in the wrong column shows up in the comparison.
Json estilo(int usuario, const std::string& app, const std::string& v) {
    Json p = {usuario, app};
    for (int i = 1; i <= 8; ++i) p.push_back(v + std::to_string(i));
    return p;
}

TEST(EstilosTest, SavingTwiceKeepsOneRowWithTheSecondValuesAndLeavesOtherApplicationsAlone) {
    test::Calls calls;
    calls.loginAs(1);
    test::linkCompanies(1, {1});
    calls.result("TdmEstilos.GuardarEstilo", estilo(5, "OV", "ov"));
    calls.result("TdmEstilos.GuardarEstilo", estilo(5, "ZF", "a"));
    calls.result("TdmEstilos.GuardarEstilo", estilo(5, "ZF", "b"));
    // Three saves leave two rows: one for OV and one for ZF, whose second save replaced the first.
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from aplicaciones.apl_estilos_usuario where usuario_id = 5"), 2);

    auto zf = test::table(calls.result("TdmEstilos.obtenerEstilos", {5, "ZF"})[0]);
    ASSERT_EQ(zf->rowCount(), 1u);
    // The order must follow the save arguments, since column i is compared with value i + 1: the
    // first holds b1 and skingrid holds b8.
    const char* columns[] = {"esquemacoloresribbon", "colorborderdark", "colorborderlight", "colorcaptiondark",
                             "colorcaptionlight", "colorselecciongrid", "colormarcargrid", "skingrid"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(zf->cell(0, columns[i]).asString(), "b" + std::to_string(i + 1)) << columns[i];
    auto ov = test::table(calls.result("TdmEstilos.obtenerEstilos", {5, "OV"})[0]);
    ASSERT_EQ(ov->rowCount(), 1u);
    EXPECT_EQ(ov->cell(0, "skingrid").asString(), "ov8");
    EXPECT_EQ(test::table(calls.result("TdmEstilos.obtenerEstilos", {6, "ZF"})[0])->rowCount(), 0u);
}

TEST(EstilosTest, AFailedSaveKeepsThePreviousStyleAndErrorsCarryThePrefixes) {
    test::Calls calls;
    calls.loginAs(1);
    test::linkCompanies(1, {1});
    // This save has to precede the trigger, which would reject it too.
    calls.result("TdmEstilos.GuardarEstilo", estilo(5, "ZF", "a"));
    test::sql().exec("create function prueba_falla() returns trigger language plpgsql as "
                     "$$ begin raise exception 'estilo rechazado'; end $$");
    // The trigger fires on inserts only, so a deletion of the old row succeeds and the failure
    // comes afterwards, when the new row is written.
    test::sql().exec("create trigger prueba_falla before insert on aplicaciones.apl_estilos_usuario "
                     "for each row execute function prueba_falla()");
    std::string e = calls.error("TdmEstilos.GuardarEstilo", estilo(5, "ZF", "b"));
    EXPECT_EQ(e.rfind("TdmEstilos.GuardarEstilo. ", 0), 0u) << e;
    EXPECT_NE(e.find("estilo rechazado"), std::string::npos) << e;
    auto zf = test::table(calls.result("TdmEstilos.obtenerEstilos", {5, "ZF"})[0]);
    ASSERT_EQ(zf->rowCount(), 1u) << "the deletion is undone";
    EXPECT_EQ(zf->cell(0, "skingrid").asString(), "a8");

    // Dropping the table comes last because the checks above still read from it; now the read
    // itself fails.
    test::sql().exec("drop table aplicaciones.apl_estilos_usuario");
    e = calls.error("TdmEstilos.obtenerEstilos", {5, "ZF"});
    EXPECT_EQ(e.rfind("TdmEstilos.obtenerEstilos. ", 0), 0u) << e;
}

}  // namespace
}  // namespace zf
