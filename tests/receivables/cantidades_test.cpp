// A captured receivable document refuses an amount below zero and a date out of range before anything
// is written (its side is its type, never its sign), over the real port, from an ordinary user's session.
#include <algorithm>
#include <tuple>

#include "fixtures.h"

namespace zf {
namespace {

using test::Captura;
namespace cxc = test::cxc;

// The receivables base and user 60 "ana", no superuser, linked to its company and branch.
void usuarioAna() {
    test::cxcBase();
    test::sql().exec("insert into usuarios (usuario_id, nombre, clave, contrasenia, estatus) "
                     "values (60, 'Ana', 'ana', upper(md5('a')), 'AC')");
    test::sql().exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values (60, $1, 'ZF')",
                     cxc::kEmpresa);
    test::sql().exec("insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id) "
                     "values (60, $1, $2, 'ZF')", cxc::kEmpresa, cxc::kSucursal);
}

TEST(CantidadesCxcTest, ACaptureOfANegativeAmountOrAnOutOfRangeDateWritesNothing) {
    usuarioAna();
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

// A document without its amount, balance or date has no meaning; a time past the day's end is no time;
// a number is no date. Each is refused in words of ours before anything is written.
TEST(CantidadesCxcTest, ACaptureWithoutItsAmountOrDateOrWithAnImpossibleTimeWritesNothing) {
    usuarioAna();
    test::TestServer server;
    test::Client cliente(server.port());
    ASSERT_EQ(cliente.call("TdmSAutenticacion.validarUsuario", {"ana", "a", 0, "", "", ""})["result"][4], true);
    const std::string metodo = "TdmSMovimientosCredito.RegistraMovimiento";
    const std::string pre = metodo + ". ", lectura = metodo + ": Parámetro 1 (ds): ";
    struct Caso {
        const char* columna;
        Json valor;
        const char* tipo;  // the column's kind on the wire; empty: as the capture sends it
        std::string texto;
    };
    const std::vector<Caso> casos = {
        {"importe", nullptr, "", pre + "El campo importe de la línea 2 es obligatorio."},
        {"saldo", nullptr, "", pre + "El campo saldo de la línea 2 es obligatorio."},
        {"saldo", "  ", "", pre + "El campo saldo de la línea 2 es obligatorio."},
        {"fecha", nullptr, "", pre + "El campo fecha de la línea 2 es obligatorio."},
        {"fecha", "2021-02-28T25:00:00", "Date", lectura + "Fecha no válida en el campo fecha: 2021-02-28T25:00:00"},
        {"fecha", "2021-02-28T23:60:00", "DateTime", lectura + "Fecha no válida en el campo fecha: 2021-02-28T23:60:00"},
        {"fecha", "2021-02-28T25:00:00", "String", pre + "La fecha fecha de la línea 2 no es válida: 2021-02-28T25:00:00."},
        {"fecha", 44255, "DateTime", lectura + "Fecha no válida en el campo fecha: 44255"},
        {"fecha_vencimiento", 44255.5, "Date", lectura + "Fecha no válida en el campo fecha_vencimiento: 44255.5"},
    };
    for (const Caso& c : casos) {
        Json filas = test::capturas({{.referencia = "B1"}, {.referencia = "B2"}});
        filas[c.columna][1] = c.valor;
        if (*c.tipo)
            for (auto& d : filas["table"])
                if (d[0] == c.columna) d[1] = c.tipo;
        Json r = cliente.call(metodo, {filas, 60});
        EXPECT_EQ(r.value("error", ""), c.texto) << r.dump();
        EXPECT_EQ(test::count("select count(*) from documentos_cxc"), 0) << c.texto;
        EXPECT_EQ(test::count("select count(*) from bitacora"), 0) << c.texto;
    }
    // A set without the amount's column is refused as a set without any column the capture writes.
    Json sinImporte = test::capturas({{.referencia = "B1"}});
    sinImporte.erase("importe");
    auto& campos = sinImporte["table"];
    campos.erase(std::remove_if(campos.begin(), campos.end(), [](const Json& d) { return d[0] == "importe"; }),
                 campos.end());
    EXPECT_EQ(cliente.call(metodo, {sinImporte, 60}).value("error", ""),
              pre + "El conjunto de datos ds no trae la columna importe, que el método lee.");
    EXPECT_EQ(test::count("select count(*) from documentos_cxc"), 0);
    // Beside them, what a document may leave empty: its due and payment dates, null or the zero date, and a
    // date at the day's last second.
    Json filas = test::capturas({{.referencia = "B1"}, {.referencia = "B2", .fechaPago = "1899-12-30T00:00:00"}});
    filas["fecha_vencimiento"][0] = nullptr;
    filas["fecha"][1] = "2021-02-28T23:59:59";
    Json r = cliente.call(metodo, {filas, 60});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(test::count("select count(*) from documentos_cxc where fecha_vencimiento is null and fecha_pago is null"), 1);
    EXPECT_EQ(test::count("select count(*) from documentos_cxc where fecha = '2021-02-28'"), 1);
}

// A new document's quantity and unit prices are of no sign: one below zero is refused before anything is
// written. The capture binds them as numbers, so one sent empty is written 0 and never stored null.
TEST(CantidadesCxcTest, ACaptureWithANegativeQuantityOrPriceWritesNothingAndAnEmptyOneIsZero) {
    usuarioAna();
    test::TestServer server;
    test::Client cliente(server.port());
    ASSERT_EQ(cliente.call("TdmSAutenticacion.validarUsuario", {"ana", "a", 0, "", "", ""})["result"][4], true);
    const std::string metodo = "TdmSMovimientosCredito.RegistraMovimiento", pre = metodo + ". ";
    // The capture with the second row's quantity and prices as given; the first row's are 1 at 10.
    auto conPrecios = [](const Json& cantidad, const Json& precio) {
        Json filas = test::capturas({{.referencia = "B1"}, {.referencia = "B2"}});
        for (auto [columna, primera, valor] :
             {std::tuple{"cantidad", Json("1"), cantidad}, std::tuple{"precio_unitario", Json("10"), precio},
              std::tuple{"precio_unitario_siva", Json("10"), precio}}) {
            for (auto& d : filas["table"])
                if (d[0] == columna) d = {columna, "Float", 0, 0, 0};
            filas[columna] = {primera, valor};
        }
        return filas;
    };
    struct Caso {
        Json cantidad, precio;
        const char* texto;
    };
    const std::vector<Caso> casos = {
        {-5, "10", "El campo cantidad de la línea 2 no puede ser negativo: -5."},
        {"1", "-10", "El campo precio_unitario de la línea 2 no puede ser negativo: -10."},
    };
    for (const Caso& c : casos) {
        Json r = cliente.call(metodo, {conPrecios(c.cantidad, c.precio), 60});
        EXPECT_EQ(r.value("error", ""), pre + c.texto) << r.dump();
        EXPECT_EQ(test::count("select count(*) from documentos_cxc"), 0) << c.texto;
        EXPECT_EQ(test::count("select count(*) from bitacora"), 0) << c.texto;
    }
    Json r = cliente.call(metodo, {conPrecios(nullptr, nullptr), 60});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(test::count("select count(*) from documentos_cxc where cantidad = 0 and precio_unitario = 0 "
                          "and precio_unitario_siva = 0"), 1);
    EXPECT_EQ(test::count("select count(*) from documentos_cxc where cantidad = 1 and precio_unitario = 10"), 1);
    r = cliente.call(metodo, {test::capturas({{.referencia = "B3"}}), 60});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(test::count("select count(*) from documentos_cxc where referencia = 'B3' and cantidad = 0 "
                          "and precio_unitario = 0 and ieps = 0 and cuota_ieps = 0"), 1);
    EXPECT_EQ(test::count("select count(*) from documentos_cxc where cantidad is null or precio_unitario is null"), 0);
}

// An edit holds the row it rewrites to the capture's figures before anything is written: an amount below
// zero, an amount, balance or date emptied, a quantity past its column. Its quantity and prices sent empty
// are written 0, as the capture writes them.
TEST(CantidadesCxcTest, AnEditOfANegativeOrEmptiedFigureWritesNothingAndAnEmptyPriceIsZero) {
    usuarioAna();
    const int id = test::documento({.tipo = "A", .importe = "150"});
    test::sql().exec("update documentos_cxc set cantidad = 2, precio_unitario = 75 where documento_cxc_id = $1", id);
    test::TestServer server;
    test::Client cliente(server.port());
    ASSERT_EQ(cliente.call("TdmSAutenticacion.validarUsuario", {"ana", "a", 0, "", "", ""})["result"][4], true);
    const std::string metodo = "TdmSMovimientosCredito.ActualizaMovimiento", pre = metodo + ". ";
    auto guardado = [&] {
        return test::sql().value<std::string>(
            "select concat_ws('/', referencia, importe, saldo, fecha, coalesce(cantidad::text, 'null'), "
            "coalesce(precio_unitario::text, 'null')) from documentos_cxc where documento_cxc_id = $1", id);
    };
    const std::string antes = guardado();
    EXPECT_EQ(antes, "REF/150.00/150.00/2021-03-01/2.0000000/75.0000000");
    auto fila = [&] { return test::capturas({{.id = id, .importe = "90", .origen = "CAP", .referencia = "EDITADO"}}); };
    struct Caso {
        const char* columna;
        Json valor;
        const char* texto;
    };
    const std::vector<Caso> casos = {
        {"importe", "-5", "El campo importe de la línea 1 no puede ser negativo: -5."},
        {"importe", nullptr, "El campo importe de la línea 1 es obligatorio."},
        {"saldo", "  ", "El campo saldo de la línea 1 es obligatorio."},
        {"fecha", nullptr, "El campo fecha de la línea 1 es obligatorio."},
        {"fecha_vencimiento", "9999-01-01T00:00:00",
         "La fecha fecha_vencimiento de la línea 1 debe estar entre los años 1900 y 2100: 01/01/9999."},
        {"cantidad", "-1", "El campo cantidad de la línea 1 no puede ser negativo: -1."},
        {"precio_unitario", "1e13", "El campo precio_unitario de la línea 1 excede el máximo de 12 dígitos enteros: 1e13."},
    };
    for (const Caso& c : casos) {
        Json filas = fila();
        filas[c.columna][0] = c.valor;
        Json r = cliente.call(metodo, {filas, 60, id});
        EXPECT_EQ(r.value("error", ""), pre + c.texto) << r.dump();
        EXPECT_EQ(guardado(), antes) << c.texto;
        EXPECT_EQ(test::count("select count(*) from bitacora"), 0) << c.texto;
    }
    // Beside them, the row as the client sends it: its amount rewritten, its quantity and price, left
    // empty, written 0 and never stored null.
    Json r = cliente.call(metodo, {fila(), 60, id});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(guardado(), "EDITADO/90.00/90.00/2021-03-01/0.0000000/0.0000000");
    EXPECT_EQ(test::count("select count(*) from bitacora where observaciones = 'Modificado'"), 1);
}

}  // namespace
}  // namespace zf
