/*
 * Checks how TdmMetodosPago.Inicializar brings a company's rows in formas_pago into line with a
 * fixed list of SAT keys and descriptions, and how obtenerMetodosPago lists them. A row that
 * disagrees with the list is retired, its estatus going from 'AC' to 'BA', and a new row is
 * inserted. The tests read the table directly through two helpers, one giving a company's forms by
 * status and the other the whole table, ids included.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

// The 21 pairs are in key order, the order in which formas returns them, and the texts must match
// the stored ones exactly. Keys 12 and 15 differ from what a newly registered company holds by one
// word and by one accent, and that alone gets those two rows retired.
const char* const kSat[][2] = {
    {"01", "EFECTIVO"}, {"02", "CHEQUE NOMINATIVO"}, {"03", "TRANSFERENCIA ELECTRÓNICA DE FONDOS"},
    {"04", "TARJETA DE CRÉDITO"}, {"05", "MONEDERO ELECTRÓNICO"}, {"06", "DINERO ELECTRÓNICO"},
    {"08", "VALES DE DESPENSA"}, {"12", "DACIÓN DE PAGO"}, {"13", "PAGO POR SUBROGACIÓN"},
    {"14", "PAGO POR CONSIGNACIÓN"}, {"15", "CONDONACION"}, {"17", "COMPENSACIÓN"}, {"23", "NOVACIÓN"},
    {"24", "CONFUSIÓN"}, {"25", "REMISIÓN DE DEUDA"}, {"26", "PRESCRIPCIÓN O CADUCIDAD"},
    {"27", "A SATISFACCIÓN DEL ACREEDOR"}, {"28", "TARJETA DE DÉBITO"}, {"29", "TARJETA DE SERVICIOS"},
    {"30", "APLICACIÓN DE ANTICIPOS"}, {"99", "POR DEFINIR"}};

class MetodosPagoTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(1);
        test::linkCompanies(1, {1});
        test::usuario(1, "PRUEBA");
    }
    // string_agg over no rows gives null, so coalesce turns a company without such forms into an
    // empty text.
    std::string formas(int empresa, const char* estatus) {
        return test::sql().value<std::string>(R"(
            select coalesce(string_agg(clave || ' ' || descripcion, ',' order by clave, forma_pago_id), '')
              from formas_pago where empresa_id = $1 and estatus = $2)",
                                              empresa, estatus);
    }
    // The id is part of the text, so a run that retired a row and inserted an equal one would show
    // up as a change.
    std::string todas() {
        return test::sql().value<std::string>(
            "select string_agg(forma_pago_id || clave || descripcion || estatus, ',' order by forma_pago_id) from formas_pago");
    }
    test::Calls calls;
};

TEST_F(MetodosPagoTest, OnARegisteredCompanyInicializarRetiresTwelveAndFifteenAndASecondRunChangesNothing) {
    test::Calls su;  // registering a company is the superuser's
    su.loginAs(1, "SUPERUSER");
    su.result("TdmEmpresas.RegistraEmpresa", {test::empresaNueva(), 0, 1, "3", "ZF"});
    // The company just registered is taken to be the one with the highest id.
    int e = test::sql().value<int>("select max(empresa_id) from empresas");
    calls.result("TdmMetodosPago.Inicializar", {e});
    std::string esperado;
    for (const auto& p : kSat) esperado += std::string(esperado.empty() ? "" : ",") + p[0] + " " + p[1];
    EXPECT_EQ(formas(e, "AC"), esperado);
    EXPECT_EQ(formas(e, "BA"), "12 DACIÓN EN PAGO,15 CONDONACIÓN");
    std::string antes = todas();
    calls.result("TdmMetodosPago.Inicializar", {e});
    EXPECT_EQ(todas(), antes);
}

TEST_F(MetodosPagoTest, AnActiveFormOfAnotherDescriptionIsRetiredAndTheSatPairInserted) {
    test::sql().exec(R"(insert into formas_pago (empresa_id, clave, descripcion, estatus) values
        (1, '01', 'CONTADO', 'AC'), (1, '77', 'VIEJA', 'BA'), (2, '01', 'CONTADO', 'AC'))");
    calls.result("TdmMetodosPago.Inicializar", {1});
    // The 01 row is retired because its text is not EFECTIVO; 77 was already retired and stays so.
    EXPECT_EQ(formas(1, "BA"), "01 CONTADO,77 VIEJA");
    EXPECT_EQ(test::count("select count(*) from formas_pago where empresa_id = 1 and estatus = 'AC'"), 21);
    EXPECT_EQ(formas(2, "AC"), "01 CONTADO") << "another company is untouched";
    // The first SAT form inserted first: a form's id follows the list's order.
    EXPECT_EQ(test::sql().value<std::string>(R"(select clave from formas_pago where empresa_id = 1 and estatus = 'AC'
                                                 order by forma_pago_id limit 1)"),
              "01");
}

TEST_F(MetodosPagoTest, ListShowsActiveFormsBesideTheirSatRow) {
    test::sql().exec("insert into catalogossat.sat_formas_pago (idforma_pagosat, nombre, bancarizado) values ('01', 'Efectivo', 'No')");
    test::sql().exec(R"(insert into formas_pago (empresa_id, clave, descripcion, estatus) values
        (1, '01', 'EFECTIVO', 'AC'), (1, '02', 'CHEQUE', 'AC'), (1, '03', 'VIEJA', 'BA'))");
    auto t = test::table(calls.result("TdmMetodosPago.obtenerMetodosPago", {1})[0]);
    // The retired 03 is left out, while 02 is kept although it has no SAT row: its name is empty
    // and its SAT id null.
    ASSERT_EQ(t->rowCount(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        bool efectivo = t->cell(i, "clave").asString() == "01";
        EXPECT_EQ(t->cell(i, "nombre").asString(), efectivo ? "Efectivo" : "");
        EXPECT_EQ(t->cell(i, "idforma_pagosat").isNull(), !efectivo);
    }
}

TEST_F(MetodosPagoTest, ErrorsCarryThePrefix) {
    test::sql().exec("drop table formas_pago");
    for (auto [m, prefijo] : {std::pair{"Inicializar", "TdmMetodosPago.Inicializar "},
                              {"obtenerMetodosPago", "TdmMetodosPago.obtenerMetodosPago "}}) {
        // Without its table each method fails in the database, and the text must start with the
        // prefix, trailing space included.
        std::string e = calls.error(std::string("TdmMetodosPago.") + m, {1});
        EXPECT_EQ(e.rfind(prefijo, 0), 0u) << e;
    }
}

}  // namespace
}  // namespace zf
