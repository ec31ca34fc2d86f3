/*
 * Exercises the company-scoped CFDI statuses: listing, then insert, read, update and delete
 * through the dspEstatusCFDI dataset. The user is linked to companies 1 and 3 while rows are
 * seeded for 1 and 2, which separates an accessible company without rows from one that is refused.
 * The edit test is one chain: the key created by the insert feeds the read, the update and the
 * delete.
 */
#include "links.h"
#include "testing.h"

namespace zf {
namespace {

class EstatusCFDITest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(1);
        test::linkWithBranches(1, {1, 3});
        test::sql().exec(R"(insert into estatus_cfdi (empresa_id, clave, descripcion, tipo) values
            (1, 'NL', 'NO LIBERADO', 'CRE'), (1, 'NP', 'NO PAGADO', 'CRE'), (2, 'P', 'PAGADO', 'CRE'))");
    }
    // Wraps the change rows in the dataset's update request and expects 0 as the reply's first
    // element. It uses EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    Json apply(Json rows) {
        Json r = calls.result("TdmEstatusCFDI.AS_ApplyUpdates", {"dspEstatusCFDI", {{"rows", std::move(rows)}}, 0});
        EXPECT_EQ(r[0], 0) << r.dump();
        return r;
    }
    test::Calls calls;
};

TEST_F(EstatusCFDITest, ObtenerEstatusCFDIListsOnlyTheCompanysRows) {
    auto t = test::table(calls.result("TdmEstatusCFDI.obtenerEstatusCFDI", {1})[0]);
    ASSERT_EQ(t->rowCount(), 2u);
    for (size_t i = 0; i < t->rowCount(); ++i) EXPECT_EQ(t->cell(i, "empresa_id").asInt(), 1);
    // Company 3 is linked but has no seeded rows, so the reply is an empty table and not an access
    // error.
    EXPECT_EQ(test::table(calls.result("TdmEstatusCFDI.obtenerEstatusCFDI", {3})[0])->rowCount(), 0u);
}

TEST_F(EstatusCFDITest, DspEstatusCFDIInsertsWithTheSequenceAndEditsByCompanyAndKey) {
    // The new row carries no estatus_cfdi_id; comparing the stored key with the sequence's last
    // value shows where it came from.
    apply({{{"op", "insert"},
            {"new", {{"empresa_id", 1}, {"clave", "P"}, {"descripcion", "PAGADO"}, {"tipo", "CRE"}, {"estatus", "AC"}}}}});
    // The company condition is needed because company 2 already has a row with clave P.
    int id = test::sql().value<int>("select estatus_cfdi_id from estatus_cfdi where empresa_id = 1 and clave = 'P'");
    EXPECT_EQ(id, test::sql().value<int>("select last_value::int from estatus_cfdi_estatus_cfdi_id_seq"));

    auto t = test::table(calls.result("TdmEstatusCFDI.AS_GetRecords",
                                      {"dspEstatusCFDI", {{"empresa_id", 1}, {"estatus_cfdi_id", id}}})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    // The statement's company is another company: refused before it is read.
    EXPECT_EQ(calls.error("TdmEstatusCFDI.AS_GetRecords", {"dspEstatusCFDI", {{"empresa_id", 2}, {"estatus_cfdi_id", id}}}),
              "Error en TdmEstatusCFDI.AS_GetRecords. El usuario de la sesión no tiene acceso a la empresa 2.");

    Json old = {{"estatus_cfdi_id", id}, {"empresa_id", 1}, {"clave", "P"}, {"descripcion", "PAGADO"},
                {"tipo", "CRE"}, {"estatus", "AC"}};
    apply({{{"op", "update"}, {"old", old}, {"new", {{"estatus", "BA"}}}}});
    EXPECT_EQ(test::sql().value<std::string>("select estatus from estatus_cfdi where estatus_cfdi_id = $1", id), "BA");
    // Keeps the old image in step with the update just made, so the delete describes the row as it
    // is now stored.
    old["estatus"] = "BA";
    apply({{{"op", "delete"}, {"old", old}}});
    // Three seeded rows, plus one inserted, minus one deleted, leaves 3.
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from estatus_cfdi"), 3);
}

TEST_F(EstatusCFDITest, ErrorsCarryThePrefix) {
    test::sql().exec("drop table estatus_cfdi");
    std::string e = calls.error("TdmEstatusCFDI.obtenerEstatusCFDI", {1});
    // The expected prefix here starts with the method name, without the "Error en" that the
    // AS_GetRecords refusal above carries.
    EXPECT_EQ(e.rfind("TdmEstatusCFDI.obtenerEstatusCFDI ", 0), 0u) << e;
}

}  // namespace
}  // namespace zf
