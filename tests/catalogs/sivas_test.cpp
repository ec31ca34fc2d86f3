/*
 * Checks the existence lookups for VAT rates and currency types, each within one company, and how
 * the rates table stores a rate. The lookups go through test::Calls, where the whole reply is read
 * so that closeSession can be seen to stay false. The two differ in matching: rates are compared
 * after rounding, currency keys character by character.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

TEST(SIvasTest, ExisteIvaComparesAtTwoDecimalsAndLeavesTheFlagFalse) {
    test::Calls calls;
    calls.loginAs(1);
    test::linkWithBranches(1, {1, 2});
    test::sql().exec("insert into jx_ivas (empresa_id, iva) values (1, 16.00), (2, 8)");
    // Rounding to two decimals decides each case: 16.004 becomes 16.00 and matches, 16.006 becomes
    // 16.01 and does not, 15.995 becomes 16.00. Rate 8 belongs to company 2, so company 1 does not
    // find it.
    struct Case {
        Json empresa, iva;
        bool existe;
    } cases[] = {
        {1, 16.004, true}, {1, 16.006, false}, {1, 16, true}, {1, "16.004", true}, {1, 15.995, true},
        {1, 8, false},     {2, 8.001, true},
    };
    for (const auto& c : cases) {
        Json r = calls.reply("TdmSIvas.ExisteIVA", {c.empresa, c.iva});
        EXPECT_EQ(r["result"], Json::array({c.existe})) << c.iva.dump();
        EXPECT_EQ(r["closeSession"], false);
    }
    EXPECT_TRUE(calls.reply("TdmSIvas.DSServerModuleCreate", {nullptr}).contains("result"));
}

TEST(SIvasTest, ARateIsStoredOncePerCompanyAtTwoDecimals) {
    test::sql().exec("insert into jx_ivas (empresa_id, iva) values (1, 16.004)");
    // 16 equals the stored 16.00, so the table itself must refuse the second row.
    EXPECT_FALSE(test::dbError("insert into jx_ivas (empresa_id, iva) values (1, 16)").empty());
    EXPECT_EQ(test::sql().value<std::string>("select iva::text from jx_ivas"), "16.00");
}

TEST(STiposMonedaTest, ExisteClaveTipoMonedaIsExact) {
    test::Calls calls;
    calls.loginAs(1);
    test::linkWithBranches(1, {1, 2});
    test::sql().exec("insert into jx_monedas_tipo (empresa_id, clave, descripcion, estatus) values (1, 'USD', 'DOLARES', 'AC')");
    struct Case {
        int empresa;
        const char* clave;
        bool existe;
    } cases[] = {{1, "USD", true}, {1, "usd", false}, {1, "USD ", false}, {2, "USD", false}};
    for (const auto& c : cases) {
        Json r = calls.reply("TdmSTiposMoneda.ExisteClaveTipoMoneda", {c.empresa, c.clave});
        EXPECT_EQ(r["result"], Json::array({c.existe})) << c.clave;
        EXPECT_EQ(r["closeSession"], false);
    }
    // With the table gone the lookup must fail. The expected text is taken from a direct query on
    // the same missing table.
    test::sql().exec("drop table jx_monedas_tipo");
    EXPECT_EQ(calls.error("TdmSTiposMoneda.ExisteClaveTipoMoneda", {1, "USD"}),
              "Error en TdmSTiposMoneda.ExisteClaveTipoMoneda " + test::dbError("select * from jx_monedas_tipo"));
}

}  // namespace
}  // namespace zf
