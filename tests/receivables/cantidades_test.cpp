// A captured receivable document refuses an amount below zero and a date out of range before anything
// is written (its side is its type, never its sign), over the real port, from an ordinary user's session.
#include "fixtures.h"

namespace zf {
namespace {

using test::Captura;
namespace cxc = test::cxc;

TEST(CantidadesCxcTest, ACaptureOfANegativeAmountOrAnOutOfRangeDateWritesNothing) {
    test::cxcBase();
    test::sql().exec("insert into usuarios (usuario_id, nombre, clave, contrasenia, estatus) "
                     "values (60, 'Ana', 'ana', upper(md5('a')), 'AC')");
    test::sql().exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values (60, $1, 'ZF')",
                     cxc::kEmpresa);
    test::sql().exec("insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id) "
                     "values (60, $1, $2, 'ZF')", cxc::kEmpresa, cxc::kSucursal);
    test::TestServer server;
    test::Client cliente(server.port());
    ASSERT_EQ(cliente.call("TdmSAutenticacion.validarUsuario", {"ana", "a", 0, "", "", ""})["result"][4], true);
    const std::string pre = "TdmSMovimientosCredito.RegistraMovimiento. ";
    struct Caso {
        const char* columna;
        Json valor;
        const char* texto;
    };
    const std::vector<Caso> casos = {
        {"importe", "-150", "El campo importe de la línea 2 no puede ser negativo: -150."},
        {"saldo", "-1", "El campo saldo de la línea 2 no puede ser negativo: -1."},
        {"importe", "1e15", "El campo importe de la línea 2 excede el máximo de 13 dígitos enteros: 1e15."},
        {"fecha", "0001-01-01T00:00:00", "La fecha fecha de la línea 2 debe estar entre los años 1900 y 2100: 01/01/0001."},
        {"fecha_vencimiento", "9999-01-01T00:00:00",
         "La fecha fecha_vencimiento de la línea 2 debe estar entre los años 1900 y 2100: 01/01/9999."},
    };
    for (const Caso& c : casos) {
        Json filas = test::capturas({{.referencia = "B1"}, {.referencia = "B2"}});
        filas[c.columna][1] = c.valor;
        Json r = cliente.call("TdmSMovimientosCredito.RegistraMovimiento", {filas, 60});
        EXPECT_EQ(r.value("error", ""), pre + c.texto) << r.dump();
        EXPECT_EQ(test::count("select count(*) from documentos_cxc"), 0) << c.texto;
        EXPECT_EQ(test::count("select count(*) from bitacora"), 0) << c.texto;
    }
    // A row that already has its key is left alone, as before, whatever it holds.
    Json filas = test::capturas({{.id = 999, .importe = "-5", .referencia = "YA"}, {.referencia = "B1"}});
    ASSERT_TRUE(cliente.call("TdmSMovimientosCredito.RegistraMovimiento", {filas, 60}).contains("result"));
    EXPECT_EQ(test::count("select count(*) from documentos_cxc"), 1);
}

}  // namespace
}  // namespace zf
