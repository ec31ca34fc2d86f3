// The lists of a company's rows that the small catalogs share: company filter, order and error prefix.
#include <algorithm>

#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

// Runs the same two checks over the company-list methods of several catalogs, driven by one table.
// Each row gives a method, the table and key column behind it, and the exact text its errors start
// with, so a new row is enough to cover another list. One test fills each table and reads it back
// through the method; the other drops the table and compares the whole error.
struct Lista {
    const char* method;
    const char* table;
    const char* id;
    const char* prefix;
    bool ordered = true;
};

// The prefix is joined directly to the database message, so its trailing space counts, and so do
// the rows without "Error en" or with a full stop.
const Lista kListas[] = {
    {"TdmTurnos.obtenerTurnos", "turnos", "turno_id", "Error en TdmTurnos.obtenerTurnos "},
    {"TdmEmpleados.obtenerEmpleados", "empleados", "empleado_id", "TdmEmpleados.obtenerEmpleados "},
    {"TdmSDiasFestivos.obtenerDiasFestivos", "dias_festivos", "dia_festivo_id",
     "Error en TdmSDiasFestivos.obtenerDiasFestivos "},
    {"TdmAddendas.obtenerAddendas", "addendas", "addenda_id", "Error en TdmAddendas.obtenerAddendas ", false},
    {"TdmSIvas.ObtenerIVAS", "jx_ivas", "iva", "Error en TdmSIvas.ObtenerIVAS "},
    {"TdmSTiposMoneda.ObtenerTiposMoneda", "jx_monedas_tipo", "tipo_moneda_id",
     "Error en TdmSTiposMoneda.ObtenerTiposMoneda "},
    {"TdmTiposContacto.ObtenerTiposContacto", "tipos_contacto", "tipo_contacto_id",
     "Error en TdmTiposContacto.ObtenerTiposContacto "},
    {"TdmAgrupadoresTipos.obtenerAgrupadoresTipos", "agrupadores_tipos", "agrupador_tipo_id",
     "Error en TdmAgrupadoresTipos.obtenerAgrupadoresTipos "},
    {"TdmSTiposCartera.obtenerTiposCartera", "tipos_cartera", "tipo_cartera_id",
     "Error en TdmSTiposCartera.obtenerTiposCartera. "},
};

class CompanyListsTest : public ::testing::Test {
protected:
    void SetUp() override { calls.loginAs(1); test::linkWithBranches(1, {1, 3}); }
    test::Calls calls;
};

TEST_F(CompanyListsTest, EachListsTheCompanysRowsInKeyOrder) {
    for (const auto& l : kListas) {
        std::string insert = std::string("insert into ") + l.table + " (" + l.id + ", empresa_id) values ($1, $2)";
        // Key 9 goes in before 5, so insertion order cannot pass for key order; 7 belongs to
        // company 2 and must not appear in company 1's list.
        for (auto [id, empresa] : {std::pair{9, 1}, {5, 1}, {7, 2}}) test::sql().exec(insert, id, empresa);
        auto t = test::table(calls.result(l.method, {1})[0]);
        std::vector<std::string> ids = test::columna(t, l.id);
        for (auto& v : ids) v = std::to_string(int(std::stod(v)));  // the rate reads "5.00"
        if (!l.ordered) std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::string>{"5", "9"})) << l.method;
        // A company without rows gets an empty table, not an error.
        EXPECT_EQ(test::table(calls.result(l.method, {3})[0])->rowCount(), 0u) << l.method;
    }
}

TEST_F(CompanyListsTest, AFailureIsThePrefixAndTheCause) {
    for (const auto& l : kListas) {
        test::sql().exec(std::string("drop table ") + l.table + " cascade");
        std::string cause = test::dbError(std::string("select * from ") + l.table);
        EXPECT_EQ(calls.error(l.method, {1}), l.prefix + cause) << l.method;
    }
}

}  // namespace
}  // namespace zf
