// Each catalog's provider fetches the row its keys name, and only that one.
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

struct Caso {
    // Joined with ".AS_GetRecords" to form the method called; the provider travels as its first
    // parameter.
    const char* clase;
    const char* provider;
    const char* insert;  // one row with key 5, of company 1 where the table has one
    Json key;            // the parameters that name that row
    // In some cases this is another id, 6 instead of 5. Where the key includes the company it is
    // the same id under company 2, so a provider that ignored empresa_id would still find the row
    // and be caught.
    Json otro;           // parameters that name no row
};

TEST(CatalogProvidersTest, EachFetchesTheRowOfItsKeys) {
    test::Calls calls;
    calls.loginAs(1);
    // The keys of a company the user is linked to that names no row answer none.
    test::linkCompanies(1, {1, 2});

    // Each insert fills the key columns and little else, so the row returned is recognised by its
    // number alone. The values named in the insert and in the key have to agree: changing the 5 in
    // one means changing it in the other.
    const Caso casos[] = {
        {"TdmTurnos", "dspTurnos", "insert into turnos (turno_id, empresa_id) values (5, 1)", {{"turno_id", 5}},
         {{"turno_id", 6}}},
        {"TdmEmpleados", "dspEmpleados", "insert into empleados (empleado_id, empresa_id) values (5, 1)",
         {{"empleado_id", 5}}, {{"empleado_id", 6}}},
        {"TdmSDiasFestivos", "dspDiasFestivos", "insert into dias_festivos (dia_festivo_id, empresa_id) values (5, 1)",
         {{"dia_festivo_id", 5}}, {{"dia_festivo_id", 6}}},
        {"TdmTiposDeposito", "dspTiposDeposito", "insert into depositos_tipos (tipo_deposito_id, empresa_id) values (5, 1)",
         {{"empresa_id", 1}, {"tipo_deposito_id", 5}}, {{"empresa_id", 2}, {"tipo_deposito_id", 5}}},
        {"TdmTiposPoliza", "dspTiposPoliza", "insert into tipos_poliza (tipo_poliza_id, clave) values (5, 'D')",
         {{"tipo_poliza_id", 5}}, {{"tipo_poliza_id", 6}}},
        {"TdmAddendas", "dspAddendas", "insert into addendas (addenda_id, empresa_id) values (5, 1)",
         {{"addenda_id", 5}, {"empresa_id", 1}}, {{"addenda_id", 5}, {"empresa_id", 2}}},
        {"TdmSIvas", "dspIVAS", "insert into jx_ivas (iva, empresa_id) values (5, 1)", {{"iva", 5}, {"empresa_id", 1}},
         {{"iva", 5}, {"empresa_id", 2}}},
        {"TdmSTiposMoneda", "dspTiposMoneda", "insert into jx_monedas_tipo (tipo_moneda_id, empresa_id) values (5, 1)",
         {{"tipo_moneda_id", 5}}, {{"tipo_moneda_id", 6}}},
        {"TdmClientesAgrupadores", "dspClientesAgrupadores",
         "insert into clientes_agrupadores (cliente_agrupador_id, empresa_id) values (5, 1)",
         {{"cliente_agrupador_id", 5}}, {{"cliente_agrupador_id", 6}}},
        {"TdmSTiposCartera", "dspTiposCartera", "insert into tipos_cartera (tipo_cartera_id, empresa_id) values (5, 1)",
         {{"tipo_cartera_id", 5}}, {{"tipo_cartera_id", 6}}},
        {"TdmTiposContacto", "dspTiposContacto", "insert into tipos_contacto (tipo_contacto_id, empresa_id) values (5, 1)",
         {{"tipo_contacto_id", 5}, {"empresa_id", 1}}, {{"tipo_contacto_id", 5}, {"empresa_id", 2}}},
        {"TdmCondicionesPago", "dspCondicionesPago", "insert into condiciones_pago (condicion_pago_id) values (5)",
         {{"condicion_pago_id", 5}}, {{"condicion_pago_id", 6}}},
    };
    // Each table gets its row just before its provider is asked.
    for (const auto& c : casos) {
        test::sql().exec(c.insert);
        std::string m = std::string(c.clase) + ".AS_GetRecords";
        // One row for the right key shows that the provider finds it.
        EXPECT_EQ(test::table(calls.result(m, {c.provider, c.key})[0])->rowCount(), 1u) << c.provider;
        // The same row is still in the table, so the zero shows that the keys really filter.
        // Without this call, a provider that returned the whole table would pass, as the table was
        // given a single row.
        EXPECT_EQ(test::table(calls.result(m, {c.provider, c.otro})[0])->rowCount(), 0u) << c.provider;
    }
}

}  // namespace
}  // namespace zf
