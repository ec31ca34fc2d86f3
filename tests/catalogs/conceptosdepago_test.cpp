/*
 * Covers the payment concepts of a company, whose list method also writes: it adds whichever of
 * the default keys 1, 2 and 3 the company lacks before returning the rows. The tests call it on an
 * empty company, on a partly filled one, twice in a row and from several threads, then compare the
 * stored rows as text. The rest covers grouping, id lookups, the record provider and error
 * prefixes.
 */
#include <atomic>
#include <thread>

#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

class ConceptosDePagoTest : public ::testing::Test {
protected:
    void SetUp() override { calls.loginAs(1); test::linkWithBranches(1, {1, 3}); }
    // Renders a company's rows in clave order as "clave descripcion condicion_pago
    // concepto_credito_id estatus", joined by commas. The inner coalesce matters because joining
    // text with null gives null, and string_agg would then silently skip the row. The outer one
    // turns the null of an empty set into ''.
    std::string conceptos(int empresa) {
        return test::sql().value<std::string>(R"(
            select coalesce(string_agg(clave || ' ' || descripcion || ' ' || condicion_pago || ' ' ||
                                       coalesce(concepto_credito_id::text, 'null') || ' ' || estatus, ',' order by clave), '')
              from pagos_conceptos where empresa_id = $1)",
                                              empresa);
    }
    // Inserts the NDV concept as inactive and returns its id, which the seeded rows are expected
    // to point at.
    int ndv(int empresa) {
        return test::sql().value<int>(
            "insert into conceptos_credito (empresa_id, concepto, descripcion, estatus) values ($1, 'NDV', 'NOTA DE VENTA', 'BA') "
            "returning concepto_credito_id",
            empresa);
    }
    test::Calls calls;
};

TEST_F(ConceptosDePagoTest, AFirstListSeedsTheDefaultsWithoutAConceptWhenThereIsNoNdv) {
    auto t = test::table(calls.result("TdmConceptosDePago.ObtenerPagosConceptos", {1})[0]);
    EXPECT_EQ(conceptos(1), "1 JARREO JARR null AC,2 CREDITO CRED null AC,3 VALES ACCORD CRED null AC");
    ASSERT_EQ(t->rowCount(), 3u);
    EXPECT_EQ(test::columna(t, "clave"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_TRUE(t->cell(0, "desc_conc_cred").isNull());
    EXPECT_EQ(conceptos(2), "") << "another company is untouched";
}

TEST_F(ConceptosDePagoTest, OnlyMissingKeysAreSeededPointingAtTheNdvConceptAndASecondCallAddsNothing) {
    int n = ndv(1);
    // Key 2 is already taken by a row unlike the default, so seeding must add only 1 and 3 and
    // leave this one as it is, with its null concept.
    test::sql().exec(R"(insert into pagos_conceptos (empresa_id, clave, descripcion, condicion_pago, estatus)
                        values (1, 2, 'OTRO', 'XX', 'BA'))");
    auto t = test::table(calls.result("TdmConceptosDePago.ObtenerPagosConceptos", {1})[0]);
    std::string esperado = "1 JARREO JARR " + std::to_string(n) + " AC,2 OTRO XX null BA,3 VALES ACCORD CRED " +
                           std::to_string(n) + " AC";
    EXPECT_EQ(conceptos(1), esperado);
    EXPECT_EQ(t->cell(0, "desc_conc_cred").asString(), "NOTA DE VENTA") << "an inactive NDV is still the concept";
    calls.result("TdmConceptosDePago.ObtenerPagosConceptos", {1});
    EXPECT_EQ(conceptos(1), esperado);
    // Counts over all companies, so a row seeded for another one would show here too.
    EXPECT_EQ(test::count("select count(*) from pagos_conceptos"), 3);
}

TEST_F(ConceptosDePagoTest, FirstCallsAtOnceSeedOnceAndNeitherFails) {
    std::vector<std::thread> hilos;
    std::atomic<int> fallas{0};
    for (int i = 0; i < 6; ++i)
        hilos.emplace_back([&] {
            // Each thread has its own Calls and login, so the six share no session and meet only
            // in the database.
            test::Calls c;
            c.loginAs(1);
            if (c.reply("TdmConceptosDePago.ObtenerPagosConceptos", {1}).contains("error")) ++fallas;
        });
    // All threads must be joined before the counter and the rows are read. Unguarded seeding could
    // leave up to 18 rows or fail on a duplicate key; 3 rows and no errors are expected.
    for (auto& h : hilos) h.join();
    EXPECT_EQ(fallas, 0);
    EXPECT_EQ(test::count("select count(*) from pagos_conceptos where empresa_id = 1"), 3);
}

TEST_F(ConceptosDePagoTest, GroupsLastKeyAndIdLookups) {
    test::sql().exec(R"(insert into pagos_conceptos (empresa_id, clave, descripcion, condicion_pago, estatus) values
        (1, 4, 'JARRA', 'JARR', 'AC'), (1, 7, 'VALE', 'CRED', 'AC'), (1, 9, 'VIEJO', 'OTRO', 'BA'),
        (1, 5, 'VALE', 'CRED', 'AC'), (2, 12, 'VALE', 'CRED', 'AC'))");
    // OTRO is missing because its only row is inactive, and CRED appears once despite two active
    // rows.
    EXPECT_EQ(test::column(calls.result("TdmConceptosDePago.ObtenerPagosConceptosAgrupados", {1})[0], "condicion_pago"),
              "CRED,JARR");
    // The inactive row with clave 9 counts here, unlike in the grouping, while company 2's 12 does
    // not.
    EXPECT_EQ(calls.result("TdmConceptosDePago.consultLastID", {1})[0], 9);
    EXPECT_EQ(calls.result("TdmConceptosDePago.consultLastID", {3})[0], 0);
    // Two active rows are called VALE; the lookup must settle on the one with the lowest id.
    int primero = test::sql().value<int>("select min(pago_concepto_id) from pagos_conceptos where empresa_id = 1 and descripcion = 'VALE'");
    EXPECT_EQ(calls.result("TdmConceptosDePago.ObtenerIdPagosConceptos", {1, "VALE"})[0], primero);
    EXPECT_EQ(calls.result("TdmConceptosDePago.ObtenerIdPagosConceptos", {1, "VIEJO"})[0], 0) << "inactive";
    EXPECT_EQ(calls.result("TdmConceptosDePago.ObtenerIdPagosConceptos", {1, "vale"})[0], 0) << "exact text";
}

TEST_F(ConceptosDePagoTest, ProviderReadsOneRowOfTheCompanyAndErrorsCarryThePrefix) {
    int id = test::sql().value<int>(
        "insert into pagos_conceptos (empresa_id, clave, descripcion) values (1, 1, 'X') returning pago_concepto_id");
    auto t = test::table(calls.result("TdmConceptosDePago.AS_GetRecords",
                                      {"dspPagosConceptos", {{"empresa_id", 1}, {"pago_concepto_id", id}}})[0]);
    EXPECT_EQ(t->rowCount(), 1u);
    // Another company of the user's does not find the row.
    test::linkCompanies(1, {2});
    // The id is the same and exists, but the provider filters by company as well, so no row comes
    // back.
    t = test::table(calls.result("TdmConceptosDePago.AS_GetRecords",
                                 {"dspPagosConceptos", {{"empresa_id", 2}, {"pago_concepto_id", id}}})[0]);
    EXPECT_EQ(t->rowCount(), 0u);

    test::sql().exec("drop table pagos_conceptos");
    // The second prefix spells the method with a capital C and ends in a full stop, unlike the
    // name used to call it.
    for (auto [m, prefijo] : {std::pair{"ObtenerPagosConceptos", "Error en TdmConceptosDePago.ObtenerPagosConceptos "},
                              {"consultLastID", "Error en TdmConceptosDePago.ConsultLastID. "}}) {
        std::string e = calls.error(std::string("TdmConceptosDePago.") + m, {1});
        EXPECT_EQ(e.rfind(prefijo, 0), 0u) << e;
    }
}

}  // namespace
}  // namespace zf
