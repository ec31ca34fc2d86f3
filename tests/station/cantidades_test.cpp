// A deposit made from a settlement's payment refuses an amount below zero and a date out of range
// before anything is written, over the real port, from an ordinary user's session.
#include <memory>

#include "fixtures.h"

namespace zf {
namespace {

using namespace test::estacion;

// Lists the payment waiting for deposit, spoils one cell at a time and sends it back, then sends
// the untouched list to show that it was valid all along.
TEST(CantidadesDepositosTest, ADepositOfANegativeAmountOrAnOutOfRangeDateIsNotMade) {
    test::estacionBase();
    test::liquidacion({.id = 10, .estatus = "APL"});
    test::pago(10, 1, kEfectivo, "1234.56", true, "REF-1");
    // The payment line is marked applied like its settlement before the pending list is requested.
    test::sql().exec("update liquidaciones_pagos set estatus = 'APL'");
    // The password is stored as an upper-case MD5 hex text, while the login below sends it plain.
    test::sql().exec("insert into usuarios (usuario_id, nombre, clave, contrasenia, estatus) "
                     "values (60, 'Ana', 'ana', upper(md5('a')), 'AC')");
    test::sql().exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values (60, $1, 'ZF')",
                     kEmpresa);
    test::sql().exec("insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id) "
                     "values (60, $1, $2, 'ZF')", kEmpresa, kSucursal);
    test::TestServer server;
    test::Client cliente(server.port());
    ASSERT_EQ(cliente.call("TdmSAutenticacion.validarUsuario", {"ana", "a", 0, "", "", ""})["result"][4], true);
    // Read once and kept unaltered as the starting point for each case and for the final import.
    Json pendientes = cliente.call("TdmDepositos.obtenerDepositosXImportar", {kEmpresa, kSucursal})["result"][0];
    ASSERT_FALSE(pendientes.is_null());

    struct Caso {
        const char* columna;
        Json valor;
        const char* texto;
    };
    // 1e16 has 17 integer digits against a maximum of 15. The two dates lie on either side of the
    // allowed years 1900 to 2100.
    const std::vector<Caso> casos = {
        {"importe", -5, "El campo importe de la línea 1 no puede ser negativo: -5."},
        {"importe", 1e16, "El campo importe de la línea 1 excede el máximo de 15 dígitos enteros: 10000000000000000.0000000."},
        {"dep_fecha_operacion", "9999-01-01T00:00:00",
         "La fecha dep_fecha_operacion de la línea 1 debe estar entre los años 1900 y 2100: 01/01/9999."},
        {"dep_fecha_envio", "0001-01-01T00:00:00",
         "La fecha dep_fecha_envio de la línea 1 debe estar entre los años 1900 y 2100: 01/01/0001."},
    };
    for (const Caso& c : casos) {
        // A fresh copy, so a case carries only its own bad value.
        Json filas = pendientes;
        filas[c.columna][0] = c.valor;
        Json r = cliente.call("TdmDepositos.importarDepositos", {filas, kEmpresa, kSucursal, 60});
        const std::string error = r.value("error", "");
        const std::string esperado = std::string("Error en TdmDepositos.importarDepositos.") + c.texto;
        EXPECT_EQ(error, esperado) << r.dump();
        // Checked after each case: no deposit exists and the payment is not marked as transferred,
        // so it is still free for the import at the end.
        EXPECT_EQ(test::count("select count(*) from depositos"), 0);
        EXPECT_EQ(test::count("select count(*) from liquidaciones_pagos where traspasado"), 0);
    }
    // The payment as listed is deposited.
    ASSERT_TRUE(cliente.call("TdmDepositos.importarDepositos", {pendientes, kEmpresa, kSucursal, 60}).contains("result"));
    EXPECT_EQ(test::count("select count(*) from depositos"), 1);
}

}  // namespace
}  // namespace zf
