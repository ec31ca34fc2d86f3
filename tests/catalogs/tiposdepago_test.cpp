/*
 * Checks payment types, fiscal treatments and fiscal regimes through their remote methods, all
 * with the payment types that SetUp stores. Several methods take a comma-separated list of ids as
 * text, so the tests cover how such lists are read, what a blank one means and which are refused.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

class TiposDePagoTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(1);
        test::linkWithBranches(1, {1, 2, 3});
        // Company 1 has a card type, company 2 has no types, and company 3 has types but no card,
        // one of them with a null flag. The expected values below depend on exactly this mix.
        test::sql().exec(R"(insert into pagos_tipos (empresa_id, clave, descripcion, tarjetacredito, estatus) values
            (1, 1, 'EFECTIVO', false, 'AC'), (1, 4, 'TARJETA', true, 'AC'), (1, 2, 'VALES', false, 'BA'),
            (3, 1, 'EFECTIVO', false, 'AC'), (3, 2, 'CHEQUE', null, 'AC'))");
    }
    test::Calls calls;
};

TEST_F(TiposDePagoTest, CardTypesArePresentUnlessAListedCompanyHasTypesButNoCardType) {
    // "1,2" is true because company 2, having no types, doesn't count against the list. "1,3" is
    // false because company 3 has types and none is a card; a null flag counts as no card. Spaces
    // and order make no difference.
    struct Caso {
        const char* empresas;
        bool esperado;
    } casos[] = {{"1,2", true}, {"1, 2 ", true}, {" 2", true}, {"1,3", false}, {"3", false}, {"2,3,1", false}};
    for (const auto& c : casos)
        EXPECT_EQ(calls.result("TdmTiposDePago.ExistenTiposPagoTC", {c.empresas})[0], c.esperado) << c.empresas;
    // A blank list is every company: the superuser's alone.
    EXPECT_EQ(calls.error("TdmTiposDePago.ExistenTiposPagoTC", {""}),
              "Error en TdmTiposDePago.ExistenTiposPagoTC. El usuario de la sesión no tiene acceso a la empresa 0.");
    // A second Calls object keeps the fixture's ordinary session as it is. The blank list gives
    // true here even though company 3 alone gives false.
    test::Calls super;
    super.loginAs(1, "SUPERUSER");
    EXPECT_EQ(super.result("TdmTiposDePago.ExistenTiposPagoTC", {""})[0], true);
}

TEST_F(TiposDePagoTest, AnItemThatIsNoIdRefusesTheList) {
    // The cases are a letter, a wrong separator, an empty item and a number too large for 32 bits.
    // An empty item inside a list is refused, although a wholly blank list has a meaning.
    for (const char* lista : {"1,x", "1;2", "1,,2", "99999999999"}) {
        std::string e = calls.error("TdmTiposDePago.ExistenTiposPagoTC", {lista});
        EXPECT_EQ(e.rfind("Error en TdmTiposDePago.ExistenTiposPagoTC. ", 0), 0u) << lista << ": " << e;
    }
}

TEST_F(TiposDePagoTest, ListsLastKeyAndTheIdByDescriptionWhateverItsStatus) {
    // VALES has status 'BA' and is still listed. The claves in this order are 1, 4, 2, so the list
    // doesn't follow clave.
    EXPECT_EQ(test::column(calls.result("TdmTiposDePago.ObtenerPagosTipos", {1})[0], "descripcion"), "EFECTIVO,TARJETA,VALES");
    EXPECT_EQ(test::column(calls.result("TdmTiposDePago.ObtenerTiposTC", {1})[0], "descripcion"), "TARJETA");
    // The last key is the largest clave, 4, not that of the last row inserted, which is 2. A
    // company without types gives 0.
    EXPECT_EQ(calls.result("TdmTiposDePago.consultLastID", {1})[0], 4);
    EXPECT_EQ(calls.result("TdmTiposDePago.consultLastID", {2})[0], 0);
    int vales = test::sql().value<int>("select pago_tipo_id from pagos_tipos where descripcion = 'VALES'");
    EXPECT_EQ(calls.result("TdmTiposDePago.ObtenerIDPagosTipos", {1, "VALES"})[0], vales);
    EXPECT_EQ(calls.result("TdmTiposDePago.ObtenerIDPagosTipos", {3, "VALES"})[0], 0);
}

TEST_F(TiposDePagoTest, FiscalTreatmentsNotChosen) {
    // The ids go in as 3, 1, 2, 4, so the expected "1,2,3,4" can't come from insertion order.
    test::sql().exec(R"(insert into tratamientos_fiscales (tratamiento_fiscal_id, clave, descripcion, estatus) values
        (3, 'C', 'TRES', 'AC'), (1, 'A', 'UNO', 'AC'), (2, 'B', 'DOS', 'AC'), (4, 'D', 'CUATRO', 'AC'))");
    auto ids = [&](const char* elegidos) {
        return test::column(calls.result("TdmTratamientosFiscales.obtenerTratamientosFiscalesNoElegidos", {elegidos})[0],
                            "tratamiento_fiscal_id");
    };
    EXPECT_EQ(ids(""), "1,2,3,4");
    EXPECT_EQ(ids("1, 3"), "2,4");
    EXPECT_EQ(test::column(calls.result("TdmTratamientosFiscales.obtenerTratamientosFiscales")[0], "clave"), "A,B,C,D");
    // Text that is no id must be refused, not become part of the query. This method's prefix ends
    // in a space, without the full stop used by ExistenTiposPagoTC.
    std::string e = calls.error("TdmTratamientosFiscales.obtenerTratamientosFiscalesNoElegidos", {"1 or 1=1"});
    EXPECT_EQ(e.rfind("Error en TdmTratamientosFiscales.obtenerTratamientosFiscalesNoElegidos ", 0), 0u) << e;
}

TEST_F(TiposDePagoTest, RegimesOfEveryCompanyOrOne) {
    test::sql().exec(R"(insert into regimenes_fiscales (empresa_id, nombre, clave, tipo_persona, estatus) values
        (1, 'PERSONA FISICA', 'PF', 'PF', 'AC'), (2, 'PERSONA MORAL', 'PM', 'PM', 'AC'))");
    EXPECT_EQ(test::table(calls.result("TdmRegimenesFiscales.ObtenerRegimenesFiscales")[0])->rowCount(), 2u);
    EXPECT_EQ(test::column(calls.result("TdmRegimenesFiscales.ObtenerRegimenesFiscalesxEmpresa", {2})[0], "clave"), "PM");
}

}  // namespace
}  // namespace zf
