// zfcall and zfbench from the command line, against the real server.
#include "run.h"
#include "testing.h"

namespace zf {
namespace {

std::string zfcall(uint16_t port, const std::string& args) {
    return std::string(ZF_ZFCALL_BINARY) + " --port " + std::to_string(port) +
           " --user SUPERUSER --password superclave " + args;
}

TEST(ZfcallTest, RowCountsAndFailedRowsOfAnApply) {
    test::sql().exec("insert into empresas (empresa_id, razon_social) values (1, 'Uno'), (2, 'Dos')");
    test::sql().exec("insert into sucursales (sucursal_id, empresa_id, nombre) values (7, 1, 'Centro')");
    test::TestServer server;
    struct Case {
        const char* args;
        int status;
        std::string tail;  // how the output ends
    };
    const Case cases[] = {
        {"TdmSucursales.AS_GetRecords dspSucursales '{\"sucursal_id\": 7}'", 0, "(1 renglón)\n"},
        {"TdmSucursales.AS_GetRecords dspSucursales '{\"sucursal_id\": 8}'", 0, "(0 renglones)\n"},
        {"TdmSucursales.AS_ApplyUpdates dspSucursales "
         "'{\"rows\": [{\"op\": \"update\", \"old\": {\"sucursal_id\": 7}, \"new\": {\"nombre\": \"Norte\"}}]}' -1",
         0, "0\n"},
        {"TdmSucursales.AS_ApplyUpdates dspSucursales "
         "'{\"rows\": [{\"op\": \"insert\", \"new\": {\"sucursal_id\": 7, \"empresa_id\": 1}}]}' -1",
         1,
         "1\nrenglón 1 (insert): Error en el proveedor dspSucursales, renglón 1. Ya existe un registro de sucursales con "
         "sucursal_id = 7. Base de datos: duplicate key value violates unique constraint \"sucursales_pkey\"\n"},
        {"TdmNoExiste.x", 1, "Error: Clase desconocida: TdmNoExiste\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        test::Ran r = test::runShell(zfcall(server.port(), c.args));
        EXPECT_EQ(r.status, c.status) << r.output;
        ASSERT_GE(r.output.size(), c.tail.size()) << r.output;
        EXPECT_EQ(r.output.substr(r.output.size() - c.tail.size()), c.tail) << r.output;
    }
    EXPECT_EQ(test::sql().value<std::string>("select nombre from sucursales where sucursal_id = 7"), "Norte");
}

TEST(ZfcallTest, ListAndDescribePrintWhatTheServersRegistryHolds) {
    test::TestServer server;
    struct Case {
        std::string args;
        int status;
        std::string line;  // a line the output holds
    };
    const std::string login = " --user SUPERUSER --password superclave ";
    const Case cases[] = {
        {login + "--describe TdmEmpresas.RegistraEmpresa", 0,
         "TdmEmpresas.RegistraEmpresa(ds: dataset, empresaId: integer, usuarioId: integer, paramIni: string, "
         "aplicacionId: string)\n"},
        {login + "--list TdmSucursales", 0, "  RegistraSucursal(ds: dataset, dsInv: dataset, sucursalId: integer)\n"},
        {login + "--list TdmSucursales", 0,
         "  proveedor dspSucursales(sucursal_id): cambios por todos los valores leídos\n"},
        {login + "--list TdmSProductos", 0, "  proveedor dspProductos(producto_id): cambios por la llave (producto_id)\n"},
        {login + "--list", 0, "\nTdmSucursales: "},
        {login + "--describe TdmEmpresas.NoExiste", 1,
         "Error: Registry.describe: Método desconocido: TdmEmpresas.NoExiste\n"},
        {" --list", 1, "Error: Acceso denegado: inicie sesión antes de llamar a Registry.list\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        test::Ran r = test::runShell(std::string(ZF_ZFCALL_BINARY) + " --port " + std::to_string(server.port()) + c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
    }
}

TEST(ZfbenchTest, HelpPrintsTheUsageAndALoneOptionIsRefused) {
    // Port 1 has no server: a run that tried to measure would fail instead.
    test::Ran help = test::runShell(std::string(ZF_ZFBENCH_BINARY) + " --port 1 --help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(help.output.rfind("uso: ", 0), 0u) << help.output;
    EXPECT_NE(help.output.find("--connections"), std::string::npos) << help.output;

    test::Ran lone = test::runShell(std::string(ZF_ZFBENCH_BINARY) + " --port 1 --calls");
    EXPECT_EQ(lone.status, 2) << lone.output;
    EXPECT_EQ(lone.output.rfind("falta el valor de la opción --calls\nuso: ", 0), 0u) << lone.output;
}

}  // namespace
}  // namespace zf
