/*
 * Covers the parameters kept for each business partner and the list that shows partners with them.
 * RegistraParametros chooses between insert and update by first asking whether a row exists, and
 * the tests follow it through both paths and a failure. The list joins each partner with its
 * equivalence for a branch and its parameters, which may both be missing, and filters by clave,
 * RFC or full name.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

class ZFSociosNegocioTest : public ::testing::Test {
protected:
    // Partners 1 and 2 belong to company 3 and partner 3 to company 9, so the last one must never
    // appear in a list of company 3.
    void SetUp() override {
        calls.loginAs(1);
        test::linkWithBranches(1, {3, 9});
        test::empresa(3);
        test::sucursal(10, 3, 1, "MATRIZ");
        test::sucursal(11, 3, 2, "NORTE");
        socio(1, 3, 100, "AAA010101AAA", "JUAN", "PEREZ", "LOPEZ");
        socio(2, 3, 200, "BBB010101BBB", "ANA", "RUIZ", nullptr);
        socio(3, 9, 300, "CCC010101CCC", "OTRA", "EMPRESA", "SA");
    }
    // The given name goes into razon_social and the surnames into their own columns; the list
    // joins the three. A null materno stores a partner without a second surname.
    static void socio(int id, int empresa, int clave, const std::string& rfc, const std::string& razon,
                      const char* paterno, const char* materno) {
        test::sql().exec(R"(insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, apellido_paterno,
                                                  apellido_materno, nombre_comercial, acreedor)
                            values ($1, $2, $3, $4, $5, $6, $7, 'COMERCIAL ' || $1, 'N'))",
                         id, empresa, clave, rfc, razon, paterno, materno);
    }
    // Asks for company 3 in every call. The branch decides which equivalence is shown, and an
    // empty filter text means no filter.
    Json lista(const std::string& clave, const std::string& rfc, const std::string& nombre, int sucursal = 10) {
        return calls.result("TdmZFSociosNegocio.ObtenerParamsSociosNegocio", {clave, rfc, nombre, 3, sucursal})[0];
    }

    test::Calls calls;
};

TEST_F(ZFSociosNegocioTest, RegistraParametrosInsertsThenUpdatesTheOneRowOfThePartner) {
    EXPECT_FALSE(calls.result("TdmZFSociosNegocio.ExisteRegistroParametros", {1, 3})[0].get<bool>());
    calls.result("TdmZFSociosNegocio.RegistraParametros", {1, 3, 2, 10, "FIJA"});
    EXPECT_TRUE(calls.result("TdmZFSociosNegocio.ExisteRegistroParametros", {1, 3})[0].get<bool>());
    // The second call changes every value. Reading 0 for redondear_a shows that a zero is stored
    // and not taken as "keep the old one".
    calls.result("TdmZFSociosNegocio.RegistraParametros", {1, 3, 0, 11, "MOVIL"});
    auto r = test::sql().one("select redondear_a, sucursal_recuperaprecios, tipo_tpv from zf_sociosnegocio_parametros");
    EXPECT_EQ(r.get<int>(0, "redondear_a"), 0);
    EXPECT_EQ(r.get<int>(0, "sucursal_recuperaprecios"), 11);
    EXPECT_EQ(r.get<std::string>(0, "tipo_tpv"), "MOVIL");
    EXPECT_FALSE(calls.result("TdmZFSociosNegocio.ExisteRegistroParametros", {1, 9})[0].get<bool>());

    // A second insert of the same partner is refused by the one-row key, under the method's prefix.
    std::string e = calls.error("TdmZFSociosNegocio.InsertaParametros", {1, 3, 4, 10, "FIJA"});
    // InsertaParametros doesn't look for an existing row, so calling it directly hits the key.
    // ActualizaParametros then changes the same row from 0 to 5.
    EXPECT_EQ(e.rfind("Error en TdmZFSociosNegocio.InsertaParametros. ", 0), 0u) << e;
    calls.result("TdmZFSociosNegocio.ActualizaParametros", {1, 3, 5, 10, "FIJA"});
    EXPECT_EQ(test::sql().value<int>("select redondear_a from zf_sociosnegocio_parametros"), 5);

    // RegistraParametros adds no prefix of its own: the failing step's error reaches the client as it is.
    test::sql().exec("alter table zf_sociosnegocio_parametros rename to zf_sociosnegocio_parametros_x");
    // Renaming the table makes the existence check, the first step, fail; that is why the prefix
    // names ExisteRegistroParametros.
    std::string cause = test::dbError("select count(*) from zf_sociosnegocio_parametros");
    EXPECT_EQ(calls.error("TdmZFSociosNegocio.RegistraParametros", {1, 3, 2, 10, "FIJA"}),
              "Error en TdmZFSociosNegocio.ExisteRegistroParametros. " + cause);
}

TEST_F(ZFSociosNegocioTest, TheListCarriesTheBranchEquivalenceAndNullParametersForAPartnerWithoutThem) {
    // For partner 1 in branch 10 only 'SO-77' fits: 'SO-88' is of another branch, 'SO-99' of
    // another table and '12' of another partner.
    test::sql().exec(R"(insert into so_equivalencias (empresa_id, sucursal_id, zentrafil_id, tabla, sistema_operacion_id)
                        values (3, 10, 1, 'CLIENTES', 'SO-77'), (3, 11, 1, 'CLIENTES', 'SO-88'),
                               (3, 10, 1, 'PRODUCTOS', 'SO-99'), (3, 10, 2, 'CLIENTES', '12'))");
    // Branch 11 is where prices come from, while the list is asked for branch 10. The expected
    // name is therefore "NORTE", not "MATRIZ".
    calls.result("TdmZFSociosNegocio.RegistraParametros", {1, 3, 2, 11, "FIJA"});
    auto t = test::table(lista("", "", ""));
    ASSERT_EQ(test::column(lista("", "", ""), "cliente_id"), "1,2");
    EXPECT_EQ(t->cell(0, "sistema_operacion_id").asString(), "SO-77");
    EXPECT_EQ(t->cell(0, "RAZON_SOCIAL").asString(), "JUAN PEREZ LOPEZ");
    EXPECT_EQ(t->cell(0, "nombre_sucursalrecupera").asString(), "NORTE");
    EXPECT_EQ(t->cell(0, "redondear_a").asInt(), 2);
    // The space before the second surname stays when that surname is null, so the name ends in a
    // space.
    EXPECT_EQ(t->cell(1, "RAZON_SOCIAL").asString(), "ANA RUIZ ");
    for (const char* col : {"tipo_tpv", "redondear_a", "sucursal_recuperaprecios", "nombre_sucursalrecupera"})
        EXPECT_TRUE(t->cell(1, col).isNull()) << col;
    // Partner 2 has no equivalence in branch 11 but is still listed, which leaves an empty item
    // after the comma.
    EXPECT_EQ(test::column(lista("", "", "", 11), "sistema_operacion_id"), "SO-88,");
}

TEST_F(ZFSociosNegocioTest, TheFiltersAreThoseOfTheCustomerListAndAMissingSurnameCountsAsEmpty) {
    struct Caso {
        const char* clave;
        const char* rfc;
        const char* nombre;
        const char* ids;
    };
    // Spaces around clave are ignored, names must match in case, and filters add up: clave 100
    // with the RFC of partner 2 finds nobody. "ANA RUIZ" matches without the trailing space that
    // the list shows.
    const Caso casos[] = {
        {"100", "", "", "1"},
        {" 200 ", "", "", "2"},
        {"", "BBB010101BBB", "", "2"},
        {"", "", "JUAN PEREZ LOPEZ", "1"},
        {"", "", "ANA RUIZ", "2"},  // no maternal surname
        {"", "", "juan perez lopez", ""},
        {"100", "BBB010101BBB", "", ""},
        {"300", "", "", ""},  // a partner of another company
    };
    for (const auto& c : casos) EXPECT_EQ(test::column(lista(c.clave, c.rfc, c.nombre), "cliente_id"), c.ids) << c.clave;
    // A clave that is no number is an error, not an empty list. The prefix ends in a colon here.
    std::string e = calls.error("TdmZFSociosNegocio.ObtenerParamsSociosNegocio", {"X1", "", "", 3, 10});
    EXPECT_EQ(e.rfind("Error en TdmZFSociosNegocio.ObtenerParamsSociosNegocio: ", 0), 0u) << e;
}

}  // namespace
}  // namespace zf
