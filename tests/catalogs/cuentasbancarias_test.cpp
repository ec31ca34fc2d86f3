/*
 * Exercises the bank account and bank modules, plus the two account checks that the credit
 * concepts module also answers. The fixture seeds one bank and three accounts that differ in
 * company, status, type, branch and ledger account, and the tests read those differences back
 * through remote calls. Expected values lean on these rows, so a changed seed value can break
 * several tests at once. The last test drops the accounts table to look at error prefixes.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

class CuentasBancariasTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(1);
        // Companies 2 and 5 are linked as well because later tests ask for them: 2 owns account
        // 333, and 5 stays without banks.
        test::linkWithBranches(1, {1, 2, 5});
        test::empresa(1);
        test::sucursal(10, 1, 1, "CENTRO");
        test::sucursal(11, 2, 1, "OTRA");
        // The database assigns banco_id, so it is kept for the account rows below and for the
        // in-use check on the bank.
        banco = test::sql().value<int>(
            "insert into bancos (empresa_id, clave, descripcion, estatus) values (1, 3, 'BANORTE', 'AC') returning banco_id");
        // Account 222 points at branch 11, which belongs to company 2, so that the branch join has
        // a mismatch to leave blank.
        test::sql().exec(R"(insert into cuentas_bancarias
            (empresa_id, clave, clave_cuenta, descripcion, banco_id, cuenta_sucursal_id, cuenta_contable_id, tipo_cuenta, estatus)
            values (1, 2, '111', 'INGRESOS', $1, 10, '1102-01', 'I', 'BA'),
                   (1, 1, '222', 'GASTOS', $1, 11, null, 'E', 'AC'),
                   (2, 1, '333', 'OTRA', null, 11, '1102', 'G', 'AC'))",
                         banco);
    }
    int banco = 0;
    test::Calls calls;
};

TEST_F(CuentasBancariasTest, ListsJoinTheBankAndTheBranchOfTheSameCompany) {
    auto t = test::table(calls.result("TdmCuentasBancarias.ObtenerCuentasBancarias", {1})[0]);
    // Account 222 has clave 1 and 111 has clave 2, so the result is the reverse of the insertion
    // order.
    EXPECT_EQ(test::columna(t, "clave_cuenta"), (std::vector<std::string>{"222", "111"}));
    EXPECT_EQ(test::columna(t, "descripcion_banco"), (std::vector<std::string>{"BANORTE", "BANORTE"}));
    EXPECT_EQ(test::columna(t, "nombre"), (std::vector<std::string>{"", "CENTRO"})) << "branch 11 is another company's";
    // Account 222 drops out because its cuenta_contable_id is null. Account 111 stays although its
    // status is BA.
    t = test::table(calls.result("TdmCuentasBancarias.ObtenerCuentasBancariasCtasContables", {1})[0]);
    EXPECT_EQ(test::columna(t, "clave_cuenta"), (std::vector<std::string>{"111"}));
    t = test::table(calls.result("TdmCuentasBancarias.ObtenerCuentasBancariasSinEmpresa")[0]);
    EXPECT_EQ(t->rowCount(), 3u);
}

TEST_F(CuentasBancariasTest, ExistenceLooksAtTheStatusTheIncomeCheckDoesNot) {
    struct Caso {
        int empresa;
        const char* cuenta;
        bool existe, acreedora;
    } casos[] = {{1, "111", false, true}, {1, "222", true, false}, {1, "333", false, false}, {2, "333", true, true}};
    // Both modules must give the same answers, so a change to one of them has to be matched in the
    // other.
    for (const char* modulo : {"TdmCuentasBancarias", "TdmConceptosCredito"})
        for (const auto& c : casos) {
            EXPECT_EQ(calls.result(std::string(modulo) + ".ExisteCuentaBancaria", {c.empresa, c.cuenta})[0], c.existe)
                << modulo << " " << c.cuenta;
            EXPECT_EQ(calls.result(std::string(modulo) + ".CuentaBancariaEsAcreedora", {c.empresa, c.cuenta})[0],
                      c.acreedora)
                << modulo << " " << c.cuenta;
        }
}

TEST_F(CuentasBancariasTest, BanksListInUseAndLastKey) {
    test::sql().exec("insert into bancos (empresa_id, clave, descripcion) values (1, 7, 'INBURSA'), (2, 9, 'BAJIO')");
    auto t = test::table(calls.result("TdmBancos.obtenerBancos", {1})[0]);
    EXPECT_EQ(test::columna(t, "descripcion"), (std::vector<std::string>{"BANORTE", "INBURSA"}));
    EXPECT_EQ(test::table(calls.result("TdmBancos.obtenerBancosSinEmpresa")[0])->rowCount(), 3u);
    EXPECT_EQ(calls.result("TdmBancos.tieneCuentasBancarias", {1, banco})[0], true);
    // The bank is in use in company 1. Company 2's single account has no bank, so the same id
    // gives false there.
    EXPECT_EQ(calls.result("TdmBancos.tieneCuentasBancarias", {2, banco})[0], false);
    // The largest clave within the company: 3 and 7 give 7, and BAJIO's 9 in company 2 does not
    // count.
    EXPECT_EQ(calls.result("TdmBancos.consultLastID", {1})[0], 7);
    EXPECT_EQ(calls.result("TdmBancos.consultLastID", {5})[0], 0);
}

TEST_F(CuentasBancariasTest, ErrorsCarryThePrefix) {
    test::sql().exec("drop table cuentas_bancarias");
    struct Caso {
        const char* metodo;
        Json params;
        const char* prefijo;
    } casos[] = {
        {"TdmCuentasBancarias.ExisteCuentaBancaria", {1, "1"}, "Error en TdmCuentasBancarias.ExisteCuentaBancaria "},
        {"TdmConceptosCredito.CuentaBancariaEsAcreedora", {1, "1"},
         "Error en TdmConceptosCredito.CuentaBancariaEsAcreedora "},
        {"TdmBancos.tieneCuentasBancarias", {1, 1}, "Error en TdmBancos.tieneCuentasBancarias "},
        {"TdmCuentasBancarias.ObtenerCuentasBancarias", {1}, "Error en TdmCuentasBancarias.ObtenerCuentasBancarias "},
    };
    for (const auto& c : casos) {
        std::string e = calls.error(c.metodo, c.params);
        // Searching backwards from position 0 can match just at the start, so a result of 0 means
        // "begins with the prefix". The database text after it is left open.
        EXPECT_EQ(e.rfind(c.prefijo, 0), 0u) << e;
    }
}

}  // namespace
}  // namespace zf
