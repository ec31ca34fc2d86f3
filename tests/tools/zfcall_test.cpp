// zfcall and zfbench from the command line, against the real server.
#include <fstream>
#include <regex>
#include <sstream>

#include "core/ini.h"
#include "rpc/provider.h"
#include "run.h"
#include "testing.h"

namespace zf {
namespace {

// Runs the built zfcall and zfbench through the shell and compares their exit codes and printed
// text. The zfcall tests start a server of their own and pass its port on the command line, while
// the zfbench test needs none. Most tests walk a table of cases, matching either the end of the
// output or a piece found somewhere in it. This helper puts the port and the login first, so the
// arguments given to it start at the method or at an option. They enter the shell as they are, so
// a case quotes its own JSON.
std::string zfcall(uint16_t port, const std::string& args) {
    return std::string(ZF_ZFCALL_BINARY) + " --port " + std::to_string(port) +
           " --user SUPERUSER --password superclave " + args;
}

// One database serves all the cases in turn: row 7 is inserted here, read, renamed to Norte by the
// third case and then offered again as an insert by the fourth, which must fail on the duplicate
// key.
TEST(ZfcallTest, RowCountsAndFailedRowsOfAnApply) {
    test::sql().exec("insert into empresas (empresa_id, razon_social) values (1, 'Uno'), (2, 'Dos')");
    test::sql().exec("insert into sucursales (sucursal_id, empresa_id, nombre) values (7, 1, 'Centro')");
    test::TestServer server;
    struct Case {
        const char* args;
        int status;
        std::string tail;  // how the output ends
    };
    // The order counts, since the rename has to come before the refused insert for the last check
    // of the test to mean something. The closing -1 starts with a single dash and follows the
    // method, so zfcall takes it as a parameter and not as an option.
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
        // The shell helper merges both streams. For the failed insert the expected tail starts
        // with the count from standard output and goes on with the row's line from standard error,
        // which holds because zfcall flushes the count first.
        test::Ran r = test::runShell(zfcall(server.port(), c.args));
        EXPECT_EQ(r.status, c.status) << r.output;
        // An output shorter than the tail would make the subtraction below wrap round and substr
        // throw, so the test stops here with the output shown.
        ASSERT_GE(r.output.size(), c.tail.size()) << r.output;
        EXPECT_EQ(r.output.substr(r.output.size() - c.tail.size()), c.tail) << r.output;
    }
    // Read straight from the database: the update was stored, and the insert refused after it left
    // the row as it was.
    EXPECT_EQ(test::sql().value<std::string>("select nombre from sucursales where sucursal_id = 7"), "Norte");
}

TEST(ZfcallTest, ListAndDescribePrintWhatTheServersRegistryHolds) {
    test::TestServer server;
    struct Case {
        std::string args;
        int status;
        std::string line;  // a line the output holds
    };
    // The login is part of each case because one of them must run without it. It begins with a
    // blank since the arguments are appended directly to the port number.
    const std::string login = " --user SUPERUSER --password superclave ";
    // A newline at the start or end of an expected piece pins it to a line's edge.
    // "\nTdmSucursales: " therefore matches only where a line begins with the class name, whatever
    // the number of methods after it.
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
        // A provider: its parameters, its served columns with their kinds and types, and its rule line.
        {login + "--describe TdmSProductos.dspProductos", 0,
         "TdmSProductos.dspProductos(producto_id): proveedor sobre productos; cambios por la llave (producto_id)\n"},
        {login + "--describe TdmSProductos.dspProductos", 0, "  producto_id "},
        {login + "--describe TdmSProductos.dspProductos", 0, "  regla (docs/protocol.md): `dspProductos` by key "
                                                             "(`producto_id`)\n"},
        {login + "--describe TdmClientes.dspClientes", 0, " DataSet "},
        {login + "--describe TdmSProductos.AS_GetRecords", 1,
         "Error: Registry.describe: TdmSProductos.AS_GetRecords es una llamada de proveedor; se describe cada "
         "proveedor: TdmSProductos.dspProductos, TdmSProductos.dspProducto\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        test::Ran r = test::runShell(std::string(ZF_ZFCALL_BINARY) + " --port " + std::to_string(server.port()) + c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        // The piece may stand anywhere, as the rest of the listing changes with each class, method
        // or provider added to the registry.
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
    }
}

// A provider's described columns: each served column with its kind, its table's type or "calculada", and
// the rule line as docs/protocol.md has it.
TEST(ZfcallTest, DescribingAProviderNamesItsColumnsAsItServesThem) {
    // Two views of one provider are compared, the columns of its description and the heading of a
    // real read, so that a column added to the statement has to appear in both.
    test::TestServer server;
    test::Ran r = test::runShell(zfcall(server.port(), "--describe TdmSProductos.dspProductos"));
    ASSERT_EQ(r.status, 0) << r.output;
    // Product 1 need not exist: the heading is printed for an empty result too, and only the
    // heading is used.
    test::Ran rows = test::runShell(zfcall(server.port(), "TdmSProductos.AS_GetRecords dspProductos '{\"producto_id\": 1}'"));
    ASSERT_EQ(rows.status, 0) << rows.output;
    // Every column the read serves is described, in its order.
    std::string head = rows.output.substr(0, rows.output.find('\n')), described;
    // Cuts the heading at " | ", the separator zfcall prints between columns, and drops the
    // padding after each name. "producto_id | descripcion   " becomes "producto_id,descripcion,".
    // The last name has no bar after it, so the position jumps to the end and the loop stops.
    for (size_t at = 0; at < head.size();) {
        size_t bar = head.find(" | ", at);
        std::string name = head.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        name.erase(name.find_last_not_of(' ') + 1);
        described += name + ",";
        at = bar == std::string::npos ? head.size() : bar + 3;
    }
    std::string listed;
    std::istringstream lines(r.output);
    std::string line;
    // The first line, the provider's signature, is read and dropped. Each following line is a
    // column until the rule line: its name starts after two blanks and runs to the next one, so in
    // "  producto_id  Integer" the blank found at 13 gives 11 characters.
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("  regla", 0) != 0) listed += line.substr(2, line.find(' ', 2) - 2) + ",";
    // Comparing the joined names catches a missing column, an extra one and a changed order at
    // once.
    EXPECT_EQ(listed, described) << r.output;
    // Blanks of the alignment as one.
    auto spaced = [](std::string t) { return std::regex_replace(t, std::regex(" +"), " "); };
    // With blanks squeezed, the two of the indent become one. The newline on each side makes the
    // match cover the whole line, so the key column must end in "llave" and the ones below must
    // end with their type.
    EXPECT_NE(spaced(r.output).find("\n producto_id Integer integer llave\n"), std::string::npos) << r.output;
    EXPECT_NE(spaced(r.output).find("\n descripcion String(60) character varying(60)\n"), std::string::npos) << r.output;
    EXPECT_NE(spaced(r.output).find("\n momento TimeStamp timestamp without time zone\n"), std::string::npos) << r.output;
    // Columns the statement computes, and a nested detail.
    test::Ran producto = test::runShell(zfcall(server.port(), "--describe TdmSProductos.dspProducto"));
    // A column that comes without a type of its own is printed as computed and read-only.
    EXPECT_NE(spaced(producto.output).find("\n productoID Integer calculada, solo lectura\n"), std::string::npos)
        << producto.output;
    test::Ran clientes = test::runShell(zfcall(server.port(), "--describe TdmClientes.dspClientes"));
    // A nested column shows the table of its detail in place of a type.
    EXPECT_NE(spaced(clientes.output).find("\n sucursales DataSet detalle sobre clientes_sucursales\n"), std::string::npos)
        << clientes.output;
    std::ifstream in(std::string(ZF_SOURCE_DIR) + "/docs/protocol.md");
    std::stringstream page;
    page << in.rdbuf();
    // The searched text is 20 characters long, so the rule starts right behind it. The rule line
    // is the last one printed, which is why removing one character, the final newline, leaves
    // exactly the text to look for in the page.
    std::string rule = r.output.substr(r.output.find("(docs/protocol.md): ") + 20);
    rule.pop_back();
    EXPECT_NE(page.str().find(rule), std::string::npos) << rule;
}

// Every published provider is described with its columns, its keys among them: a statement whose layout
// cannot be read without running it shows here.
TEST(ZfcallTest, EveryProviderIsDescribedWithItsColumns) {
    // Talks to the server through the test client and not through zfcall, so the JSON itself is
    // checked. The names come from the registry in the test's own process, and a provider
    // published later is covered without touching this test.
    test::TestServer server;
    test::Client c(server.port());
    Json r = c.call("TdmSAutenticacion.validarUsuario", {"SUPERUSER", "superclave", 0, "", "", ""});
    // The last element of the result is the login's answer. The describe calls below go over this
    // same connection, so it has to be true before they start.
    ASSERT_EQ(r["result"].back(), true) << r.dump();
    size_t described = 0;
    for (const auto& name : test::registry()->classNames()) {
        const rpc::ClassEntry* cls = test::registry()->find(name);
        // Classes not marked as built are passed over and do not count towards the total below.
        if (!cls->built) continue;
        for (const auto& p : cls->providers) {
            SCOPED_TRACE(cls->name + "." + p->name());
            Json d = c.call("Registry.describe", {cls->name + "." + p->name()});
            ASSERT_FALSE(d.contains("error")) << d.dump();
            const Json& cols = d["result"][0]["columns"];
            for (const auto& k : p->keys()) {
                bool found = false;
                // Names are compared in lower case on both sides, so a key written as productoID
                // matches a column called productoid.
                for (const auto& col : cols) found = found || (toLower(col["name"].get<std::string>()) == toLower(k));
                EXPECT_TRUE(found) << "key " << k << " is no column: " << d.dump();
            }
            ++described;
        }
    }
    // A floor on the count: with an empty registry, or with all classes skipped, the loops would
    // check nothing and the test would still pass.
    EXPECT_GT(described, 100u);
}

// Help is an answer; a wrong use, a refused connection and a mistyped JSON parameter say what is wrong.
TEST(ZfcallTest, HelpRefusalsAndParametersThatLookLikeJson) {
    test::TestServer server;
    // Standard error is thrown away, so the text can only have come from standard output, where an
    // answer belongs.
    test::Ran help = test::runShell(std::string(ZF_ZFCALL_BINARY) + " --help 2>/dev/null");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(help.output.rfind("uso: zfcall", 0), 0u) << help.output;
    EXPECT_NE(help.output.find("--host H (127.0.0.1) --port P (211)"), std::string::npos) << help.output;
    // The order of the redirections matters: errors are first sent to the pipe and only then is
    // standard output dropped. The usage must therefore arrive through standard error. Swapped,
    // both would be dropped.
    test::Ran none = test::runShell(std::string(ZF_ZFCALL_BINARY) + " 2>&1 >/dev/null");
    EXPECT_EQ(none.status, 2) << none.output;
    EXPECT_EQ(none.output.rfind("uso: zfcall", 0), 0u) << none.output;

    // Nobody listens on port 1.
    test::Ran refused = test::runShell(std::string(ZF_ZFCALL_BINARY) + " --port 1 TdmSAutenticacion.getServerVersion ZF");
    // A connection that fails gives 1, the code of a call that could not be completed, while wrong
    // use of the words gives 2.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, "zfcall: no se pudo conectar a 127.0.0.1:1: Connection refused\n");

    struct Case {
        std::string args;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {"TdmSucursales.AS_GetRecords dspSucursales '{\"sucursal_id\": 7,}'", 2,
         "zfcall: el parámetro 2 empieza con { y no es JSON válido en el renglón 1, columna 19 (syntax error while "
         "parsing object key - unexpected '}'; expected string literal); --raw lo envía como texto\n"},
        {"TdmSucursales.AS_GetRecords dspSucursales '[7,\n8,,]'", 2,
         "zfcall: el parámetro 2 empieza con [ y no es JSON válido en el renglón 2, columna 3 (syntax error while "
         "parsing value - unexpected ','; expected '[', '{', or a literal); --raw lo envía como texto\n"},
        {"TdmSucursales.AS_GetRecords dspSucursales --raw '{7'", 1,
         "Error: TdmSucursales.AS_GetRecords: Los parámetros del proveedor deben ser un objeto o una lista\n"},
        {"TdmSucursales.AS_GetRecords dspSucursales '\"{7\"'", 1,
         "Error: TdmSucursales.AS_GetRecords: Los parámetros del proveedor deben ser un objeto o una lista\n"},
        {"TdmSucursales.AS_GetRecords dspSucursales '{\"sucursal_id\": 7}'", 0, "(0 renglones)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        test::Ran r = test::runShell(zfcall(server.port(), c.args));
        EXPECT_EQ(r.status, c.status) << r.output;
        ASSERT_GE(r.output.size(), c.output.size()) << r.output;
        EXPECT_EQ(r.output.substr(r.output.size() - c.output.size()), c.output);
    }
}

// A mistake in the call's words is named, not answered with the whole usage or the server's puzzlement.
TEST(ZfcallTest, AMistakeIsNamed) {
    test::TestServer server;
    // Binary and port are kept apart here, without the login, because some cases give a bad port
    // of their own or leave the login out.
    const std::string bin = ZF_ZFCALL_BINARY, port = " --port " + std::to_string(server.port());
    struct Case {
        std::string args;
        int status;
        std::string output;
    };
    // Code 2 marks what zfcall refuses while reading its words, before it connects; code 1 comes
    // after that point. In the ObtenerEmpresas case the tail is the hint zfcall adds below the
    // server's own error. An empty expected output matches whatever is printed, so there only the
    // exit code is checked.
    const Case cases[] = {
        {port + " --user SUPERUSER --password superclave --describe TdmEmpresas", 2,
         "zfcall: --describe espera Clase.metodo o Clase.proveedor; los métodos de TdmEmpresas los da --list "
         "TdmEmpresas (zfcall --help)\n"},
        {port + " --frobnicate TdmSAutenticacion.getServerVersion ZF", 2,
         "zfcall: opción desconocida: --frobnicate (zfcall --help)\n"},
        {port + " TdmSAutenticacion.getServerVersion ZF --frobnicate", 2,
         "zfcall: opción desconocida: --frobnicate (zfcall --help)\n"},
        {port + " getServerVersion ZF", 2, "zfcall: el método se nombra Clase.metodo: getServerVersion (zfcall --help)\n"},
        {port + " --raw ZF TdmSAutenticacion.getServerVersion", 2,
         "zfcall: --raw va después del método: Clase.metodo --raw TEXTO (zfcall --help)\n"},
        {" --port abc TdmSAutenticacion.getServerVersion ZF", 2,
         "zfcall: el puerto debe ser un número de 1 a 65535: abc (zfcall --help)\n"},
        {" --port 70000 TdmSAutenticacion.getServerVersion ZF", 2,
         "zfcall: el puerto debe ser un número de 1 a 65535: 70000 (zfcall --help)\n"},
        {port + " --user SUPERUSER TdmSAutenticacion.getServerVersion ZF", 2,
         "zfcall: falta --password para el usuario SUPERUSER (zfcall --help)\n"},
        {port + " TdmEmpresas.ObtenerEmpresas", 1,
         "zfcall: inicie sesión con --user USUARIO --password CONTRASEÑA\n"},
        {port + " --user SUPERUSER --password superclave TdmPolizas.qrySubconceptosConfiguracionCalcFields '{\"empresa_id\": [1]}'", 1,
         "Al conjunto de datos le falta la clave table (la lista de sus campos)\n"},
        // The legitimate forms beside them: a negative number after the method is a parameter.
        {port + " TdmSAutenticacion.getServerVersion ZF", 0, "1.38\n"},
        {port + " --user SUPERUSER --password superclave --describe TdmSAutenticacion.getServerVersion", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        test::Ran r = test::runShell(bin + c.args + " 2>&1");
        EXPECT_EQ(r.status, c.status) << r.output;
        ASSERT_GE(r.output.size(), c.output.size()) << r.output;
        EXPECT_EQ(r.output.substr(r.output.size() - c.output.size()), c.output) << r.output;
    }
}

// Both runs have to end while the options are being read, one with the usage as its answer and
// code 0, the other with the mistake named and code 2.
TEST(ZfbenchTest, HelpPrintsTheUsageAndALoneOptionIsRefused) {
    // Port 1 has no server: a run that tried to measure would fail instead.
    test::Ran help = test::runShell(std::string(ZF_ZFBENCH_BINARY) + " --port 1 --help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(help.output.rfind("uso: ", 0), 0u) << help.output;
    // Each option with its meaning and its default.
    EXPECT_NE(help.output.find("\n  --connections N   conexiones a la vez (16)\n"), std::string::npos) << help.output;
    // The blanks are compared as they stand, so realigning the usage text or changing a default
    // means changing these lines too.
    EXPECT_NE(help.output.find("\n  --calls M         llamadas por conexión (2000)\n"), std::string::npos) << help.output;

    test::Ran lone = test::runShell(std::string(ZF_ZFBENCH_BINARY) + " --port 1 --calls");
    EXPECT_EQ(lone.status, 2) << lone.output;
    // The message must be the very first thing printed, with the usage directly on the line below
    // it.
    EXPECT_EQ(lone.output.rfind("falta el valor de la opción --calls\nuso: ", 0), 0u) << lone.output;
}

}  // namespace
}  // namespace zf
