/*
 * Checks how shifts are read by id and how they are edited through a provider. The editing test
 * sends the same old values twice: the first update succeeds and changes the row, so the second
 * must be refused as out of date. Dropping the table in the last test shows the error prefix of
 * datosTurno.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

class TurnosTest : public ::testing::Test {
protected:
    void SetUp() override { calls.loginAs(1); test::linkWithBranches(1, {1}); }
    // Returns the generated key, which the tests need in order to ask for the shift.
    int turno(int empresa, int clave, const std::string& descripcion) {
        return test::sql().value<int>(R"(insert into turnos (empresa_id, clave, descripcion, inicia, termina, estatus)
                                         values ($1, $2, $3, '06:00:00', '14:00:00', 'AC') returning turno_id)",
                                      empresa, clave, descripcion);
    }
    test::Calls calls;
};

TEST_F(TurnosTest, DatosTurnoReadsAnyCompanysShiftAndNothingForAnUnknownId) {
    turno(1, 1, "MATUTINO");
    // The shift belongs to company 2, while SetUp links the user to company 1. It is read all the
    // same, because datosTurno goes by the id alone.
    int otro = turno(2, 1, "NOCTURNO");
    Json r = calls.reply("TdmTurnos.datosTurno", {otro});
    EXPECT_EQ(r["closeSession"], true);
    auto t = test::table(r["result"][0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "descripcion").asString(), "NOCTURNO");
    EXPECT_EQ(t->cell(0, "inicia").asString(), "06:00:00");

    auto none = test::table(calls.result("TdmTurnos.datosTurno", {999999})[0]);
    EXPECT_EQ(none->rowCount(), 0u);
    EXPECT_GE(none->findColumn("turno_id"), 0) << "an empty dataset with the table's columns";
}

TEST_F(TurnosTest, ProviderRoundTripAndAStaleRowFails) {
    int id = turno(1, 1, "MATUTINO");
    auto t = test::table(calls.result("TdmTurnos.AS_GetRecords", {"dspTurnos", {{"turno_id", id}}})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    // Old must describe the row as it was read, so it is copied column by column. Nulls stay null,
    // 32-bit integers become JSON numbers and other values are sent as text, as with the start and
    // end times.
    Json old;
    for (size_t c = 0; c < t->columnCount(); ++c) {
        Value v = t->cell(0, c);
        old[t->column(c).name] = v.isNull() ? Json() : v.is<int32_t>() ? Json(v.asInt()) : Json(v.asString());
    }
    Json delta = {{"rows", {{{"op", "update"}, {"old", old}, {"new", {{"descripcion", "MAÑANA"}}}}}}};
    Json first = calls.result("TdmTurnos.AS_ApplyUpdates", {"dspTurnos", delta, 0});
    EXPECT_EQ(first[0], 0) << first.dump();
    EXPECT_EQ(test::sql().value<std::string>("select descripcion from turnos where turno_id = $1", id), "MAÑANA");

    // Old still says "MATUTINO" while the table now holds "MAÑANA", so the row no longer matches
    // what this client read.
    Json stale = {{"rows", {{{"op", "update"}, {"old", old}, {"new", {{"descripcion", "TARDE"}}}}}}};
    Json again = calls.result("TdmTurnos.AS_ApplyUpdates", {"dspTurnos", stale, 0});
    // The conflict arrives in a normal result, not as a method error: one failed row, then a list
    // giving its index in the delta and the message. The last check shows that the first change
    // was kept.
    ASSERT_EQ(again[0], 1) << again.dump();
    EXPECT_EQ(again[1][0]["index"], 0);
    EXPECT_EQ(again[1][0]["error"], "El registro fue modificado o eliminado por otro usuario");
    EXPECT_EQ(test::sql().value<std::string>("select descripcion from turnos where turno_id = $1", id), "MAÑANA");
}

TEST_F(TurnosTest, DatosTurnoErrorCarriesItsPrefix) {
    test::sql().exec("drop table turnos");
    EXPECT_EQ(calls.error("TdmTurnos.datosTurno", {1}),
              "Error en TdmTurnos.datosTurno " + test::dbError("select * from turnos"));
}

}  // namespace
}  // namespace zf
