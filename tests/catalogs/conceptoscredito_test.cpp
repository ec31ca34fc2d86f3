/*
 * Exercises the credit concept methods against a real database, mostly through calls made as user
 * 1. Tests either insert their own concepts or register a whole company and use the concepts that
 * come with it. They check that lookups stay inside one company, what comes back when nothing
 * matches, and which methods heed the status. One test builds the module in process instead, and
 * the last reads the master and detail providers.
 */
#include "links.h"
#include "fixtures.h"
#include "catalogs/conceptoscredito.h"

namespace zf {
namespace {

class ConceptosCreditoTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(1);
        test::linkWithBranches(1, {1, 2});
        test::usuario(1, "PRUEBA");
    }
    // Gives the id of a newly registered company, taken as the highest empresa_id, so nothing else
    // may add a company in between. The superuser logs in on a separate Calls object, which leaves
    // the fixture's own session as user 1.
    int registrada() {
        // Registering a company is the superuser's.
        test::Calls su;
        su.loginAs(1, "SUPERUSER");
        su.result("TdmEmpresas.RegistraEmpresa", {test::empresaNueva(), 0, 1, "3", "ZF"});
        return test::sql().value<int>("select max(empresa_id) from empresas");
    }
    void cuenta(int empresa, const std::string& numero, const std::string& tipo, const std::string& estatus) {
        test::sql().exec(R"(insert into cuentas_bancarias (empresa_id, clave_cuenta, tipo_cuenta, estatus)
                            values ($1, $2, $3, $4))",
                         empresa, numero, tipo, estatus);
    }
    // The reply is a single string, the concept's type and a message parted by "|"; an empty
    // message means the concept and account are accepted.
    std::string valida(const std::string& concepto, int empresa, const std::string& cuenta) {
        return calls.result("TdmConceptosCredito.ValidaConceptoCredito", {concepto, empresa, cuenta})[0];
    }
    test::Calls calls;
};

TEST_F(ConceptosCreditoTest, ValidaConceptoCreditoGivesTheTypeAndAtMostOneMessage) {
    // No concept is inserted here: DEP and FAC are expected to exist once the company is
    // registered.
    int e = registrada();
    cuenta(e, "111", "I", "BA");
    cuenta(e, "222", "X", "AC");
    cuenta(e, "333", "G", "AC");
    cuenta(e + 1, "444", "I", "AC");
    // The cases follow the possible outcomes. DEP is type A and needs an account: none given,
    // inactive (111), another company's (444) and wrong type (222) each give their own single
    // message or share one, while 333 of type G passes. FAC is type C and passes with no account.
    // An unknown concept gives an empty type, even with a good account.
    struct Caso {
        const char* concepto;
        const char* cuenta;
        const char* esperado;
    } casos[] = {
        {"DEP", "", "A|Falta especificar la cuenta bancaria. "},
        {"DEP", "111", "A|No existe la cuenta bancaria o esta dada de baja. "},
        {"DEP", "444", "A|No existe la cuenta bancaria o esta dada de baja. "},
        {"DEP", "222", "A|La cuenta bancaria no corresponde a una cuenta de ingresos."},
        {"DEP", "333", "A|"},
        {"FAC", "", "C|"},
        {"XYZ", "333", "|No existe el concepto de crédito. "},
    };
    for (const auto& c : casos) EXPECT_EQ(valida(c.concepto, e, c.cuenta), c.esperado) << c.concepto << " " << c.cuenta;
    // Once DEP is inactive it is reported as not existing, and its type A is no longer returned,
    // although account 333 is still valid.
    test::sql().exec("update conceptos_credito set estatus = 'BA' where empresa_id = $1 and concepto = 'DEP'", e);
    EXPECT_EQ(valida("DEP", e, "333"), "|No existe el concepto de crédito. ");
}

TEST_F(ConceptosCreditoTest, KeysIdsAndTypes) {
    // Without any concepts the next key is 0, not 1.
    EXPECT_EQ(calls.result("TdmConceptosCredito.nextClave", {1})[0], 0);
    test::sql().exec(R"(insert into conceptos_credito (empresa_id, clave, concepto, tipo, estatus) values
        (1, 4, 'NDV', 'C', 'BA'), (1, 9, 'DEP', 'A', 'AC'), (2, 20, 'NDV', 'C', 'AC'))");
    // Company 1's highest clave is 9, so the next is 10; the 20 of company 2 does not count.
    EXPECT_EQ(calls.result("TdmConceptosCredito.nextClave", {1})[0], 10);
    int ndv = test::sql().value<int>("select concepto_credito_id from conceptos_credito where empresa_id = 1 and concepto = 'NDV'");
    EXPECT_EQ(calls.result("TdmConceptosCredito.obtenerIdConcepto", {"NDV", 1})[0], ndv) << "whatever its status";
    EXPECT_EQ(calls.result("TdmConceptosCredito.obtenerIdConcepto", {"FAC", 1})[0], 0);
    EXPECT_EQ(calls.result("TdmConceptosCredito.getTipoConcepto", {1, ndv})[0], "C");
    EXPECT_EQ(calls.result("TdmConceptosCredito.getTipoConcepto", {2, ndv})[0], "") << "another company's id";
    EXPECT_EQ(calls.result("TdmConceptosCredito.getTipoByConcepto", {1, "DEP"})[0], "A");
    EXPECT_EQ(calls.result("TdmConceptosCredito.getTipoByConcepto", {1, "FAC"})[0], "");
    // Both calls sit in one declaration, yet a is fully initialized before b, so the values are
    // drawn in that order.
    int a = calls.result("TdmConceptosCredito.nextVal")[0], b = calls.result("TdmConceptosCredito.nextVal")[0];
    EXPECT_EQ(b, a + 1);
    auto t = test::table(calls.result("TdmConceptosCredito.obtenerConceptosCredito", {1})[0]);
    // The inactive NDV is listed too, and clave 4 comes before 9.
    EXPECT_EQ(test::columna(t, "concepto"), (std::vector<std::string>{"NDV", "DEP"}));
}

TEST_F(ConceptosCreditoTest, ACodeIsOncePerCompany) {
    test::sql().exec("insert into conceptos_credito (empresa_id, concepto) values (1, 'NDV'), (2, 'NDV')");
    // The same code was accepted above for two companies; only a repeat within company 1 is
    // refused by the database.
    EXPECT_NE(test::dbError("insert into conceptos_credito (empresa_id, concepto) values (1, 'NDV')"), "");
}

TEST_F(ConceptosCreditoTest, ObtenerIdConceptoInProcessReadsCommittedRowsOnItsOwnConnection) {
    test::sql().exec("insert into conceptos_credito (empresa_id, concepto) values (3, 'FAC')");
    int id = test::sql().value<int>("select concepto_credito_id from conceptos_credito where concepto = 'FAC'");
    // The session is fresh and never logged in, so this path works without the user and company
    // links the other tests set up.
    rpc::CallContext ctx(test::pool(), test::settings(), std::make_shared<rpc::Session>());
    auto m = rpc::ServerModule(ctx).create<catalogs::TdmConceptosCredito>();
    EXPECT_EQ(m->obtenerIdConcepto("FAC", 3), id);
    EXPECT_EQ(m->obtenerIdConcepto("FAC", 4), 0);
    // PostgreSQL needs an exclusive lock to drop a table, so this would wait if the reads above
    // had left a transaction open on the module's connection.
    test::sql().exec("drop table conceptos_credito cascade");
    try {
        m->obtenerIdConcepto("FAC", 3);
        ADD_FAILURE() << "did not fail";
    } catch (const std::exception& e) {
        // A result of 0 from rfind with start 0 means the text begins with the prefix; the
        // database's own message after it is not compared.
        EXPECT_EQ(std::string(e.what()).rfind("Error en TdmConceptosCredito.obtenerIdConcepto ", 0), 0u) << e.what();
    }
}

TEST_F(ConceptosCreditoTest, ProviderNestsTheMovementsOfTheConcept) {
    int id = test::sql().value<int>(
        "insert into conceptos_credito (empresa_id, concepto) values (1, 'DEP') returning concepto_credito_id");
    test::sql().exec(R"(insert into conceptos_credito_movimientos (empresa_id, concepto_credito_id, movimiento)
                        values (1, $1, 'APL'), (1, $1, 'CAN'))",
                     id);
    Json r = calls.result("TdmConceptosCredito.AS_GetRecords", {"dspConceptosCredito", {{"concepto_credito_id", id}}});
    auto t = test::table(r[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    Value detalle = t->cell(0, "qryConceptosCreditoMovtos");
    // The detail rows arrive as a dataset held in a cell of the master row, so the type is
    // asserted before the value is taken out.
    ASSERT_TRUE(detalle.is<DatasetPtr>());
    EXPECT_EQ(detalle.get<DatasetPtr>()->rowCount(), 2u);
    // The detail provider can also be asked directly, with the same concept id.
    auto m = test::table(calls.result("TdmConceptosCredito.AS_GetRecords",
                                      {"dspConceptosCreditoMovtos", {{"concepto_credito_id", id}}})[0]);
    EXPECT_EQ(m->rowCount(), 2u);
}

}  // namespace
}  // namespace zf
