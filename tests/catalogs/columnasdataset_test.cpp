// Dataset arguments of the catalog and report-configuration saves: a column the method does not know is
// refused by name before anything is written; the columns of the server's own list pass.
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "fixtures.h"
#include "links.h"

namespace zf {
namespace {

using test::datasetJson;

// Checks from both sides which dataset columns a save accepts: foreign ones must be refused by
// name with the tables unchanged, and those of the server's own lists must get through. This
// function builds the refusal sentence that the first test compares in full and the registry-wide
// test looks for inside the error. The registry-wide test also reads the exempt methods from the
// protocol page, so code and page have to change together. The last two tests share one routine,
// run once as superuser and once as an ordinary user, with lists fetched in the same session that
// sends them back.
std::string texto(const std::string& ds, const std::string& col) {
    return "El conjunto de datos " + ds + " trae la columna " + col + ", que el método no conoce.";
}

// Seeds one row in several tables, takes a text snapshot of them, then sends each save a dataset
// whose last column is foreign. The other columns are ones the save takes, so the refusal can be
// pinned to that single name.
TEST(ColumnasDatasetTest, AnUnknownColumnIsRefusedByNameAndNothingIsWritten) {
    test::LoggedServer s;
    // The id comes from the database, so it is kept and reused in the configuration rows and in
    // the calls below.
    int tipo = test::sql().value<int>(
        "insert into tipos_cartera (empresa_id, clave, descripcion, estatus) values (1, 1, 'CREDITO', 'AC') returning tipo_cartera_id");
    test::sql().exec("insert into tipos_cartera_config (tipo_cartera_id, empresa_id, tipo) values ($1, 1, 'A')", tipo);
    test::sql().exec("insert into configuracion_informe_diario (id, empresa_id, tipo) values ($1, 1, 'C')", tipo);
    test::sql().exec(R"(insert into cuentas_contables (empresa_id, cuenta_contable_id, descripcion, nivel)
                        values (1, '1105', 'CLIENTES', 1))");
    // Gives the row count in the snapshot something to lose: a save that deleted the old
    // distribution before checking the columns would lower it.
    test::sql().exec("insert into clientes_distribucion_combustible (empresa_id, cliente_id, producto_id, porcentaje) values (1, 1, 1, 100)");
    // What each table holds now; a refused call leaves it so.
    const char* const estado = R"(
        select (select string_agg(clave || descripcion, ',' order by clave) from tipos_cartera) || '|' ||
               (select string_agg(tipo, ',') from tipos_cartera_config) || '|' ||
               (select string_agg(tipo || id, ',') from configuracion_informe_diario) || '|' ||
               (select string_agg(cuenta_contable_id, ',') from cuentas_contables where empresa_id = 1) || '|' ||
               (select count(*) from facturas_conceptos_equivalencias) || '|' ||
               (select count(*) from orvantis.equivalencia_empresas) || '|' ||
               (select count(*) from clientes_distribucion_combustible) || '|' ||
               (select count(*) from proveedores))";
    // In PostgreSQL, string_agg over no rows is null, and joining null with || makes the whole
    // text null. The aggregated tables therefore need a row before this point, while the counted
    // ones may be empty. With just the rows seeded above, the text begins 1CREDITO|A|C, then the
    // id, then |1105|.
    const std::string antes = test::sql().value<std::string>(estado);
    // One refused call. The same method may stand more than once, as guardarProveedor does, to put
    // the foreign column in a different dataset argument each time.
    struct Case {
        const char* method;
        // Positional arguments, in the order the method takes them; datasets that are not under
        // test go as null.
        Json params;
        // The complete message, prefix included. Prefixes differ between methods: some end in a
        // period, one has none, and RegistraDistribucion lacks the opening words, so a new case
        // must copy its method's own form.
        std::string error;
    } cases[] = {
        {"TdmSTiposCartera.InsertaTipoCartera",
         {datasetJson({"clave", "descripcion", "estatus", "empresa_id", "otra"}, {{2, "OTRO", "AC", 1, "x"}})},
         "Error en TdmSTiposCartera.InsertaTipoCartera. " + texto("ds", "otra")},
        {"TdmSTiposCartera.GuardaConfiguracionTiposCartera",
         {datasetJson({"tipo_cartera_id", "empresa_id", "tipo", "tipo_cartera"}, {{tipo, 1, "B", tipo}})},
         "Error en TdmSTiposCartera.GuardaConfiguracionTiposCartera. " + texto("ds", "tipo_cartera")},
        {"TdmInformeDiario.GuardarConfiguracion",
         {1, "C", datasetJson({"seleccionado", "id", "seleccionados"}, {{true, tipo, true}})},
         "Error en TdmInformeDiario.GuardarConfiguracion. " + texto("ds", "seleccionados")},
        {"TdmSCuentasContables.ImportaCatalogoContable",
         {1, datasetJson({"cuenta_contable_id", "descripcion", "nivel", "cuenta"}, {{"2101", "PROVEEDORES", 1, "x"}})},
         "Error en TdmSCuentasContables.ImportaCatalogoContable " + texto("catalogo", "cuenta")},
        {"TdmSConceptos.guardarEquivalencias",
         {datasetJson({"factura_concepto_id", "descripcion", "concepto_id"}, {{1, "DIESEL", 1}}), 1, 1},
         "Error en TdmSConceptos.guardarEquivalencias. " + texto("equivalencias", "concepto_id")},
        {"TdmEquivalenciasOrvantis.guardarEquivalenciasOV",
         {datasetJson({"empresa_id", "sucursal_id", "equivalencia", "es_empresa", "empresa_ov"}, {{1, 0, 7, true, 7}}), 1},
         "Error en TdmEquivalenciasOrvantis.guardarEquivalenciasOV. " + texto("equivalencias", "empresa_ov")},
        {"TdmEquivalenciasOrvantis.guardarEquivalenciasPtoVta",
         {datasetJson({"empresa_id", "sucursal_id", "punto_venta"}, {{1, 1, 3}}), 1},
         "Error en TdmEquivalenciasOrvantis.guardarEquivalenciasPtoVta. " + texto("equivalencias", "punto_venta")},
        {"TdmClientes.RegistraDistribucion",
         {1, 1, datasetJson({"producto_id", "porcentaje", "porcentaje_iva"}, {{1, 100, 16}})},
         "TdmClientes.RegistraDistribucion " + texto("Distribucion", "porcentaje_iva")},
        {"TdmSProveedores.guardarProveedor",
         {datasetJson({"proveedor_id", "empresa_id", "clave", "razon"}, {{77, 1, 7, "X"}}), nullptr, nullptr},
         "Error en TdmSProveedores.guardarProveedor. " + texto("proveedor", "razon")},
        {"TdmSProveedores.guardarProveedor",
         {datasetJson({"proveedor_id", "empresa_id", "clave"}, {{77, 1, 7}}),
          datasetJson({"nombre", "apellido"}, {{"ANA", "PEREZ"}}), nullptr},
         "Error en TdmSProveedores.guardarProveedor. " + texto("contactos", "apellido")},
        {"TdmSProveedores.guardarProveedor",
         {datasetJson({"proveedor_id", "empresa_id", "clave"}, {{77, 1, 7}}), nullptr,
          datasetJson({"clave", "valor", "sucursal"}, {{"X", "1", 1}})},
         "Error en TdmSProveedores.guardarProveedor. " + texto("parametros", "sucursal")},
    };
    for (const auto& k : cases) {
        // The assertions below are shared by all cases, so the trace is what tells which method
        // failed.
        SCOPED_TRACE(k.method);
        // Equality, not a search: the prefix, the dataset argument's name and the column's name
        // must all match, letter case included.
        EXPECT_EQ(s.error(k.method, k.params), k.error);
        // Compared after each call, so a stray write is blamed on the call that made it. Had the
        // first case inserted its row before the check, the first part would read 1CREDITO,2OTRO
        // instead of 1CREDITO.
        EXPECT_EQ(test::sql().value<std::string>(estado), antes) << "nothing written";
    }
}

// Each save takes back the rows of the list the client fills it from, whatever the case of the names.
TEST(ColumnasDatasetTest, TheServersOwnListIsTakenBack) {
    // Seeded rows give the first lists something to return, so those saves handle real rows and
    // not just column names.
    test::LoggedServer s;
    int tipo = test::sql().value<int>(
        "insert into tipos_cartera (empresa_id, clave, descripcion, estatus) values (1, 1, 'CREDITO', 'AC') returning tipo_cartera_id");
    test::sql().exec("insert into tipos_cartera_config (tipo_cartera_id, empresa_id, tipo) values ($1, 1, 'A')", tipo);
    test::sql().exec(R"(insert into cuentas_contables (empresa_id, cuenta_contable_id, descripcion, nivel)
                        values (1, '1105', 'CLIENTES', 1))");
    // Pairs a list method with the save that takes its rows back.
    struct Case {
        const char* list;
        Json listParams;
        const char* save;
        // Wraps the fetched dataset in the save's argument array. A function is needed because the
        // dataset's position varies: alone, after the company and type, or before other ids.
        std::function<Json(const Json&)> params;
    } cases[] = {
        {"TdmSTiposCartera.obtenerTiposCartera", {1}, "TdmSTiposCartera.InsertaTipoCartera",
         [](const Json& ds) { return Json{ds}; }},
        {"TdmSTiposCartera.obtenerTiposCarteraConfig", {1}, "TdmSTiposCartera.GuardaConfiguracionTiposCartera",
         [](const Json& ds) { return Json{ds}; }},
        {"TdmInformeDiario.ObtenerRegistrosConfig", {1, "C"}, "TdmInformeDiario.GuardarConfiguracion",
         [](const Json& ds) { return Json{1, "C", ds}; }},
        {"TdmSCuentasContables.obtenerCuentasContables", {1}, "TdmSCuentasContables.ImportaCatalogoContable",
         [](const Json& ds) { return Json{1, ds}; }},
        {"TdmSConceptos.cargarEquivalencias", {1}, "TdmSConceptos.guardarEquivalencias",
         [](const Json& ds) { return Json{ds, 1, 1}; }},
        {"TdmEquivalenciasOrvantis.obtenerEquivalenciasOV", {1}, "TdmEquivalenciasOrvantis.guardarEquivalenciasOV",
         [](const Json& ds) { return Json{ds, 1}; }},
        {"TdmEquivalenciasOrvantis.obtenerEquivalenciasPtoVta", {1}, "TdmEquivalenciasOrvantis.guardarEquivalenciasPtoVta",
         [](const Json& ds) { return Json{ds, 1}; }},
        {"TdmClientes.ObtenerBaseDistribucion", {1, 1}, "TdmClientes.RegistraDistribucion",
         [](const Json& ds) { return Json{1, 1, ds}; }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.save);
        // Fetched inside the loop, so a later list already shows what earlier saves changed.
        Json lista = s.result(k.list, k.listParams);
        // Fatal on purpose: taking the last element of an empty array is undefined, so the test
        // must stop here.
        ASSERT_FALSE(lista.empty());
        // The dataset is the last entry of the list's result and is sent on untouched, extra
        // display columns included.
        Json r = s.call(k.save, k.params(lista.back()));
        // No error of any kind is allowed here, which is stricter than the check in the shared
        // routine further down, where just the column refusal counts.
        EXPECT_FALSE(r.contains("error")) << r.dump();
    }
    // One row was seeded with clave 1 and the first case sent it back as an insert, so 1 + 1 = 2.
    // This proves that the save really wrote and did not merely accept the columns.
    EXPECT_EQ(test::count("select count(*) from tipos_cartera where clave = 1"), 2) << "the list's row inserted again";

    // A supplier from its grid, with its contacts and parameters as their lists give them.
    test::sql().exec("insert into proveedores (proveedor_id, empresa_id, clave, descripcion) values (77, 1, 7, 'GAS')");
    // The contact must exist before the lists are read, since the dataset sent back below is taken
    // from them.
    test::sql().exec("insert into proveedores_contactos (proveedor_id, nombre, empresa_id) values (77, 'ANA', 1)");
    // Here the dataset is the last entry of the result, whereas the AS_GetRecords calls below have
    // it first.
    Json proveedor = s.result("TdmSProveedores.obtenerProveedoresGrid", {1, 0, "", ""}).back();
    Json contactos = s.result("TdmSProveedores.AS_GetRecords", {"dspProveedoresContactos", {{"proveedor_id", 77}}})[0];
    Json parametros = s.result("TdmSProveedores.obtenerParametrosProveedores", {1, 1, 77}).back();
    // The same supplier read through the record provider, a second source whose columns the save
    // must also accept.
    Json editado = s.result("TdmSProveedores.AS_GetRecords", {"dspProveedores", {{"proveedor_id", 77}}})[0];
    // Both forms of the supplier go through the save with the same contacts and parameters, so the
    // contact list is sent twice.
    for (const Json& p : {proveedor, editado}) {
        Json g = s.call("TdmSProveedores.guardarProveedor", {p, contactos, parametros});
        EXPECT_FALSE(g.contains("error")) << g.dump();
    }
    // The contact was seeded once and sent back twice. A save that added the rows instead of
    // matching or replacing them would leave 1 + 2 = 3.
    EXPECT_EQ(test::count("select count(*) from proveedores_contactos where proveedor_id = 77 and nombre = 'ANA'"), 1);
    // Upper and mixed case names must be recognised as the same columns. The value B differs from
    // the seeded A, so the final query shows that the values were read under these names and not
    // just let through.
    Json mayusculas = datasetJson({"TIPO_CARTERA_ID", "Empresa_Id", "TIPO", "Descripcion"}, {{tipo, 1, "B", "CREDITO"}});
    Json r = s.call("TdmSTiposCartera.GuardaConfiguracionTiposCartera", {mayusculas});
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select tipo from tipos_cartera_config where tipo_cartera_id = $1", tipo), "B");
}

// The methods docs/protocol.md leaves outside the rule: the names that open each entry of its list.
std::set<std::string> dejadosFuera() {
    // The path is built from the source directory macro, so it does not depend on where the test
    // is started. If the file cannot be opened the text stays empty, the search below finds
    // nothing and the caller's assertion reports the empty set.
    std::ifstream f(std::string(ZF_SOURCE_DIR) + "/docs/protocol.md");
    std::stringstream text;
    text << f.rdbuf();
    const std::string page = text.str();
    // This heading text is a fixed anchor: rewording it in the page makes the function return an
    // empty set.
    const size_t from = page.find("- Left outside the rule");
    if (from == std::string::npos) return {};
    // Cuts the page at the next second-level heading. If there is none, npos minus the start is
    // still a huge length, and substr stops at the end of the text.
    std::istringstream lines(page.substr(from, page.find("\n## ", from) - from));
    std::vector<std::string> entradas;
    for (std::string line; std::getline(lines, line);) {
        // Two spaces and a dash open an entry; a line indented by four spaces continues the
        // current one. Thus "  - `TdmA.uno`," followed by "    `TdmA.dos`: reason" becomes a
        // single entry with two names. Lines with other indentation are dropped.
        if (line.rfind("  - ", 0) == 0) entradas.push_back(line);
        else if (!entradas.empty() && line.rfind("    ", 0) == 0) entradas.back() += " " + line;
    }
    std::set<std::string> nombres;
    // Needs the backquotes around the name but captures it without them, in the Class.method form
    // used for the comparison later.
    const std::regex nombre(R"(`(Tdm\w+\.\w+)`)");
    for (const std::string& e : entradas) {
        // Names after the first colon and space belong to the explanation and do not exempt
        // anything. An entry without that separator is scanned whole, because substr accepts npos
        // as its length.
        const std::string head = e.substr(0, e.find(": "));
        // The iterator keeps references into the string it scans, so head must be a named variable
        // that outlives the loop, not a temporary.
        for (auto it = std::sregex_iterator(head.begin(), head.end(), nombre); it != std::sregex_iterator(); ++it)
            nombres.insert((*it)[1]);
    }
    return nombres;
}

// How many rows each table holds: a refused call leaves every count as it was.
const char* const kFilas = R"(
    select string_agg(format('%s.%s=%s', table_schema, table_name,
                             (xpath('/row/n/text()', query_to_xml(format('select count(*) as n from %I.%I',
                                                                         table_schema, table_name),
                                                                  false, true, '')))[1]::text),
                      ',' order by table_schema, table_name)
      from information_schema.tables
     where table_type = 'BASE TABLE' and table_schema not in ('pg_catalog', 'information_schema', 'logs'))";


// Every published method that takes a dataset either refuses a column it does not know, before anything is
// written, or stands in the protocol page's list of those left outside the rule.
TEST(ColumnasDatasetTest, EveryDatasetArgumentIsUnderTheRuleOrListedAsLeftOutside) {
    const std::set<std::string> fuera = dejadosFuera();
    // Stops at once, since without the list each exempt method would be tested and reported as if
    // it broke the rule.
    ASSERT_FALSE(fuera.empty()) << "docs/protocol.md has no list of the methods left outside the rule";
    // Arguments a method checks before its datasets, given as a client would.
    const std::map<std::string, std::function<void(Json&)>> antes = {
        {"TdmImportExcel.GuardarImportados", [](Json& p) { p[1] = "CP"; }},
        {"TdmUsuarios.guardarUsuario", [](Json& p) { p[0] = "Ana", p[1] = "ana"; }},
        {"TdmUsuarios.actualizarUsuario", [](Json& p) { p[0] = "Ana", p[1] = "ana"; }},
    };
    test::LoggedServer s;
    // Must stay a name that no method accepts, or the calls below would stop proving a refusal.
    const std::string columna = "zz_desconocida";
    // A dataset in its transmitted form: "table" describes the columns, and a member named after
    // the column holds its values, here one null. The single row matters, as it gives a save that
    // skipped the check something to process.
    const Json ajeno = {{"table", {{columna, "String", 20, 0, 0}}}, {columna, {nullptr}}};
    auto r = test::registry();
    // The first set holds the methods with an incoming dataset, exempt or not; the second holds
    // those actually called.
    std::set<std::string> conDatos, bajoLaRegla;
    std::vector<std::string> abiertos;
    for (const std::string& clase : r->classNames()) {
        // Used without a null check because the name was just given by the registry itself.
        const rpc::ClassEntry* c = r->find(clase);
        for (const std::string& nombre : c->order) {
            const rpc::Method& m = *c->find(nombre);
            const std::string metodo = c->name + "." + m.name;
            // Positions of the datasets the client sends. Output parameters are left out, since
            // the method fills those itself.
            std::vector<size_t> datos;
            for (size_t i = 0; i < m.params.size(); ++i)
                if (m.params[i].kind == "dataset" && m.params[i].mode != rpc::Param::Mode::Out) datos.push_back(i);
            if (datos.empty()) continue;
            // Recorded before the exemption test below, because the final check on the page's list
            // needs the exempt methods in this set too.
            conDatos.insert(metodo);
            if (fuera.count(metodo)) continue;
            bajoLaRegla.insert(metodo);
            // One call per dataset argument, with just that one foreign, so a method that checks
            // its first dataset but forgets its second is still caught. A method with three
            // datasets is called three times.
            for (size_t d : datos) {
                Json p = Json::array();
                for (const auto& prm : m.params) p.push_back(test::plainArgument(prm));
                // Replaces the placeholders that would make the method fail earlier for another
                // reason. It runs before the foreign dataset is put in, so it cannot overwrite it.
                if (auto a = antes.find(metodo); a != antes.end()) a->second(p);
                p[d] = ajeno;
                // Taken anew for each call. The query counts the rows of each base table through
                // query_to_xml, so new tables are covered without editing the test; the logs
                // schema is excluded, so rows added there do not matter.
                const std::string filas = test::sql().value<std::string>(kFilas);
                // A call that succeeds has no error member and yields an empty string, which then
                // counts as not refused.
                const std::string e = s.call(metodo, p).value("error", "");
                // Searches within the message because prefixes vary by method. The dataset name
                // comes from the registered parameter, so the message must use that same name.
                if (e.find(texto(m.params[d].name, columna)) == std::string::npos)
                    abiertos.push_back(metodo + " (" + m.params[d].name + "): " + e.substr(0, 200));
                EXPECT_EQ(test::sql().value<std::string>(kFilas), filas) << metodo << ": nothing written";
            }
        }
    }
    // Failures are gathered during the loop so that one run gives the total; the text shows the
    // first as an example.
    EXPECT_TRUE(abiertos.empty()) << abiertos.size() << " not refused, first: " << (abiertos.empty() ? "" : abiertos[0]);
    // Catches stale entries: a method renamed, removed or no longer taking a dataset must also
    // leave the page's list.
    for (const std::string& f : fuera) EXPECT_TRUE(conDatos.count(f)) << f << " is listed but takes no dataset";
    // A floor against an empty success: if the registry came back short or the page exempted too
    // much, the loop would find nothing wrong.
    EXPECT_GE(bajoLaRegla.size(), 50u);  // the initial loads ignore columns they do not read
}

// A session of the server for one user, logged in through the port.
struct Sesion {
    // Both members are already built when this body runs, although they are declared at the end of
    // the struct.
    Sesion(const std::string& clave, const std::string& password) {
        Json r = client.call("TdmSAutenticacion.validarUsuario", {clave, password, 0, "", "", ""});
        // A refused login can still come as a normal result, so its last entry must be true as
        // well. ADD_FAILURE is used because the fatal assertions return from the function, which a
        // constructor does not permit.
        if (!r.contains("result") || r["result"].back() != true) ADD_FAILURE() << "login: " << r.dump();
    }
    Json call(const std::string& method, Json params = Json::array()) { return client.call(method, std::move(params)); }
    Json result(const std::string& method, Json params = Json::array()) {
        Json r = call(method, std::move(params));
        // Records the failure without stopping, then hands back an empty array, so callers must
        // check the size before indexing.
        if (!r.contains("result")) ADD_FAILURE() << method << ": " << r.dump();
        return r.value("result", Json::array());
    }
    // Must stay declared before the client, whose initializer asks it for the port. Destruction
    // runs in reverse, so the client goes first.
    test::TestServer server;
    test::Client client{server.port()};
};

// The loads take the layout they describe, and the batches the rows of the server's list they come from: sent
// back as the list gives them (with no rows, where the list has none), none is refused for its columns; for
// the superuser and for an ordinary user linked to the company and its branches alike.
void listasTomadasDeVuelta(Sesion& s, int yo) {
    // The ordinary user's test has already created company 1 with its group; inserting it again
    // would clash with that row.
    if (test::count("select count(*) from empresas where empresa_id = 1") == 0)
        test::sql().exec("insert into empresas (empresa_id, razon_social, clave, estatus) values (1, 'UNO', 1, 'AC')");
    // One day serves as start, end and operation date throughout the table below.
    const Json dia = "2024-01-01T00:00:00";
    // A layout with columns and no rows, enough for the column check without loading any data.
    auto hoja = [](std::vector<std::string> cols) { return datasetJson(cols, {}); };
    // Gives the i-th entry of a method's result, the first by default, or null when the result is
    // shorter.
    auto de = [&](const char* metodo, Json params, size_t i = 0) {
        Json r = s.result(metodo, std::move(params));
        return r.size() > i ? r[i] : Json();
    };
    // For methods whose dataset is the last entry of the result instead of the first.
    auto ultimo = [&](const char* metodo, Json params) {
        Json r = s.result(metodo, std::move(params));
        return r.empty() ? Json() : r.back();
    };
    // Reads a class's records through one of its named providers. The joined name is a temporary,
    // but it lives until the whole call ends, so passing its c_str is valid.
    auto registros = [&](const char* clase, const char* proveedor, Json params) {
        return de((std::string(clase) + ".AS_GetRecords").c_str(), {proveedor, std::move(params)});
    };
    // These lists are read ahead of the table, and several are used by more than one case, such as
    // the companies and the credit documents.
    const Json cotizacionBase = de("TdmRequisiciones.base_cotizacionarticulo", {1, 1, 1, 1});
    const Json empresas = de("TdmEmpresas.ObtenerEmpresas", Json::array());
    const Json doctos = registros("TdmSMovimientosCredito", "dspDoctos", Json::object());
    const Json usuarioEmpresas = de("TdmUsuarios.obtenerUsuarioEmpresas", {yo, "ZF"});
    const Json usuarioSucursales = de("TdmUsuarios.obtenerUsuarioSucursales", {yo, "ZF"});
    const Json acciones = de("TdmUsuarios.obtenerAccionesUsuario", {yo, "ZF"});
    const Json grupos = de("TdmUsuarios.obtenerPermisosGruposEmpresasUsuario", {yo, yo, "ZF"});
    // The update case below edits the session's own user, so it sends the clave already stored and
    // leaves the login name as it was.
    const std::string clave = test::sql().value<std::string>("select clave from usuarios where usuario_id = $1", yo);
    // A save with its arguments. The array is built completely, list calls included, before the
    // loop runs the first save, so no list reflects changes made by these saves.
    struct Caso {
        const char* metodo;
        Json params;
    } casos[] = {
        {"TdmCargaInicial.carga_unidadesmedida", {hoja({"empresa_id", "abreviatura", "descripcion"})}},
        {"TdmCargaInicial.carga_tiposlinea", {hoja({"empresa_id", "clave", "descripcion"})}},
        {"TdmCargaInicial.carga_lineas", {hoja({"empresa_id", "clave", "descripcion", "clave_tipo_linea"})}},
        {"TdmCargaInicial.carga_sublineas",
         {hoja({"empresa_id", "clave", "descripcion", "clave_tipo_linea", "clave_linea", "cuenta_contable_ent",
                "cuenta_contable_sal", "cuenta_contable_dev", "centro_costos"})}},
        {"TdmCargaInicial.carga_articulos",
         {hoja({"empresa_id", "clave", "descripcion", "clave_linea", "clave_sublinea", "codigo_articulo", "iva",
                "abreviatura", "req_tipo"})}},
        {"TdmCargaInicial.carga_servicios",
         {hoja({"empresa_id", "clave", "descripcion", "clave_tipo_linea", "clave_linea", "clave_sublinea"})}},
        {"TdmCargaInicial.carga_centrosconsumo",
         {hoja({"empresa_id", "sucursal_id", "clave", "descripcion", "clave_almacen"})}},
        {"TdmCargaInicial.carga_socios",
         {hoja({"empresa_id", "clave", "rfc", "razon_social", "apellido_paterno", "apellido_materno",
                "nombre_comercial", "direccion", "calle", "numero_exterior", "numero_interior", "colonia",
                "codigo_postal", "municipio_id", "entidad_federativa_id", "pais_id", "estatus", "dias_credito",
                "correo_destino_facturacion", "acreedor", "deudor", "cuenta_contable_id", "regimen_fiscal_id",
                "forma_pago_id", "tipo_cartera_id", "ejecutivo_ventas", "ejecutivo_cartera"}),
          hoja({"clave_socio", "banco_id", "cuenta_bancaria", "banco_sucursal", "banco_clabe", "banco_plaza",
                "banco_clave_proveedor", "estatus", "cuenta_principal"})}},
        {"TdmCargaInicial.carga_precios",
         {hoja({"empresa_id", "codigo_articulo", "clave_socio", "abreviatura_um", "precio"})}},
        {"TdmCargaInicial.carga_preciosalterno",
         {hoja({"empresa_id", "codigo_articulo", "clave_socio", "abreviatura_um", "precio", "fecha_preciocompra"})}},
        {"TdmCargaInicial.carga_existencias",
         {hoja({"empresa_id", "sucursal_id", "clave_almacen", "proveedor_id", "codigo_articulo", "cantidad",
                "costo"})}},
        {"TdmImportExcel.GuardarImportados", {hoja({"IDEntidad", "EFNameE"}), "EF", yo}},
        {"TdmImportExcel.GuardarImportados", {hoja({"IDMunicipio", "Municipio", "IDEntidad"}), "MP", yo}},
        {"TdmImportExcel.GuardarImportados", {hoja({"Codigo", "IDMunicipio", "IDEntidad"}), "CP", yo}},
        {"TdmSEquivalenciasSO.guardarEquivalenciasSO",
         {hoja({"empresa_id", "sucursal_id", "zentrafil_id", "sistema_operacion_id", "tabla", "cliente_sucursal_id"}),
          1, 1, "CLIENTES", yo, 0}},
        {"TdmSMovimientosCredito.ImportarMovtosCredito",
         {de("TdmSMovimientosCredito.ObtenerEstructuraDoctosCXC", Json::array()), yo, 1, 1, 16.0}},
        {"TdmVigenciaPrecios.GeneraVigencias",
         {de("TdmVigenciaPrecios.base_cargamasiva", {1, yo, "ZF", "1", "2024-01-01", dia}), yo}},
        {"TdmFletesVigenciasEMB.registraVigenciasMasivas",
         {de("TdmFletesVigenciasEMB.obtenerBaseMasiva", {1, 1, dia, dia, 0.0}), 1, 1}},
        {"TdmConfiguracionFlujos.InicializarFlujos", {de("TdmConfiguracionFlujos.ObtenerFlujosInicializacion", {"ZF", 1}), 1}},
        {"TdmDepositos.importarDepositos", {de("TdmDepositos.obtenerDepositosXImportar", {1, 1}), 1, 1, yo}},
        {"TdmSReportesCxC.GuardaConfigReporteResumenVentas", {1, de("TdmSReportesCxC.ObtenerRegistrosConfig", {1})}},
        {"TdmPolizas.guarda_copiapolizamodelo", {de("TdmPolizas.copia_polizamodelo", {1, 1}), 1, "COPIA"}},
        {"TdmPolizasXProceso.guardarPolizasXProceso",
         {de("TdmPolizasXProceso.obtenerPolizasXProceso", {1, 0, "ZF", false})}},
        {"TdmClientesCompartidos.AplicacionTraspasosNotas",
         {de("TdmClientesCompartidos.obtenerNDVPorTraspasar", {1, 1, 1, 1, "XAXX010101000", "", dia, dia}), nullptr,
          nullptr, yo}},
        {"TdmSMovimientosCredito.envioAbonosCancelacionesTnvl",
         {1, 1, de("TdmSMovimientosCredito.getEnvioACTnvl", {1, 1, dia, dia}), true}},
        {"TdmSMovimientosCredito.guardaAbonosCancelacionesTnvl",
         {1, 1, de("TdmSMovimientosCredito.getEnvioACTnvl", {1, 1, dia, dia}), false, dia}},
        {"TdmTraspasosCredito.ajustarNDVTraspasada",
         {1, 1, 1, 1, "1-MAGNA", 1, 1, dia, "AJU", "F-1", "1", 0.0, 0.0, 0.0, 16.0, 0.0, 0.0, 0.0, 0.0,
          de("TdmTraspasosCredito.obtenerTraspasosCredito", {dia, dia, "TD", 0, 1, 0, yo}), yo, "", false}},
        {"TdmRequisiciones.ProcesarRequisiciones",
         {de("TdmRequisiciones.obtenerRequisicionesAutorizacion", {1, 0, yo, "AU1", "", dia}), 1, yo, "AU1", "AUT",
          dia}},
        {"TdmReqServicios.ProcesarRequisiciones",
         {de("TdmReqServicios.ObtenerReqAutorizacion", {1, 0, yo, "AU1", "", dia}), 1, yo, "INS", "AU1", "AUT", dia}},
        {"TdmOrdenesCompra.AutorizacionOrdenesCompra",
         {de("TdmOrdenesCompra.obtenerOrdenesCompraAutorizacion", {1, 0, yo, "INO", "AU1", "ZF", "", dia}), 1, yo,
          "INO", "AU1", "AUT", dia}},
        {"TdmPedidos.ProcesarPedidos",
         {de("TdmPedidos.ObtenerAutorizacionPed", {1, 0, yo, "AU2", "", dia}), 1, yo, "INP", "AU2", "AU2", dia}},
        {"TdmPedidos.ProcesarPedidos",
         {de("TdmPedidos.obtenerPedidos", {1, 0, yo, 0, dia, dia, "ZF"}), 1, yo, "INP", "AU2", "AU2", dia}},
        {"TdmRequisiciones.afecta_cotizacionarticulo", {1, 1, cotizacionBase, 0}},
        {"TdmRequisiciones.afecta_cotizacionarticulo", {1, 1, de("TdmRequisiciones.cotizacionxarticulo", {1, 1}), 0}},
        {"TdmReembolsosTPV.GuardaRelacion", {1, 1, yo, de("TdmReembolsosTPV.obtenerReembolsosRelacion", {1, 1, 1})}},
        {"TdmCompras.asignarXML", {de("TdmCompras.obtenerFacturasXml", {1, 0, yo, dia, dia, true, "ZF"}), 1, yo}},
        {"TdmFacturacionGeneral.GenerarFacturas",
         {yo, 0, 0, "A", 16.0, de("TdmFacturacionMasiva.base_previofmasiva", Json::array()),
          de("TdmFacturacionMasiva.base_previodetfmasiva", Json::array())}},
        {"TdmSMovimientosCredito.DevolverAbono",
         {de("TdmDevolucionesDeAbonos.ObtenerDevolucionAbonos", {false, dia, 1}), yo, 1, 1, 1, dia, "CXC", "DEV", 0,
          0, dia}},
        {"TdmLiqDespachador.guardarLiquidacionesImportadas",
         {ultimo("TdmLiqDespachador.retornaDatosXMLTV", {"memLiqGeneral", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
          ultimo("TdmLiqDespachador.retornaDatosXMLTV", {"memPagos", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
          de("TdmLiqDespachador.getDatasetLiquidacion", {"cdsVentas"}), "", "", 1, 1, yo, dia, false, ""}},
        {"TdmLiqDespachador.guardarLiquidacionAplicada",
         {registros("TdmLiqDespachador", "dspLiquidacion", {{"liquidacion_id", 0}}),
          registros("TdmLiqDespachador", "dspLiquidacionesProductos", {{"liquidacion_id", 0}}),
          registros("TdmLiqDespachador", "dspLiquidacionesOtrosProductos", {{"liquidacion_id", 0}}),
          registros("TdmLiqDespachador", "dspLiquidacionesVentas", {{"liquidacion_id", 0}}),
          registros("TdmLiqDespachador", "dspLiquidacionesPagos", {{"liquidacion_id", 0}}), yo}},
        {"TdmEmpresas.RegistraEmpresa", {empresas, 0, yo, "", "ZF"}},
        {"TdmEmpresas.ActualizaEmpresa", {empresas}},
        {"TdmEmpresas.ActualizaEmpresa", {de("TdmEmpresas.ObtenerEmpresasxUsuario", {yo, "ZF"})}},
        {"TdmSMovimientosCredito.RegistraMovimiento", {doctos, yo}},
        {"TdmSMovimientosCredito.ActualizaMovimiento", {doctos, yo, 0}},
        {"TdmSMovimientosCredito.ConciliarReembolsoTPV",
         {doctos, yo, 1, 1, 1, 1, 1, dia, dia, false, 0.0, 16.0, 0, 0}},
        // The user editor: its grids as the server lists them, the session's own record as it is stored.
        {"TdmUsuarios.guardarUsuario",
         {"Nueva", "NUEVA" + std::to_string(yo), "X", "AC", "", "", "", 1, usuarioEmpresas, usuarioSucursales,
          acciones, grupos, false, "", "ZF", yo}},
        {"TdmUsuarios.actualizarUsuario",
         {"Yo", clave, "X", "AC", "", "", "", 1, yo, false, usuarioEmpresas, usuarioSucursales, acciones, grupos, "",
          "ZF"}},
        {"TdmUsuarios.estableceEmpresasySucporUsuario", {yo, de("TdmUsuarios.EmpresasSucursales", Json::array()), "ZF", yo}},
    };
    for (const auto& k : casos) {
        SCOPED_TRACE(k.metodo);
        for (const Json& p : k.params)
            if (p.is_object() && p.contains("table")) {
                // A dataset with no columns could never be refused for one, so the case would pass
                // without proving anything.
                EXPECT_FALSE(p["table"].empty()) << "a list without columns";
            }
        const Json r = s.call(k.metodo, k.params);
        // Other errors are tolerated, since many arguments are mere placeholders, such as document
        // 1 or a zero id. Only the closing words of the refusal count, so they must stay in step
        // with the sentence built at the top.
        EXPECT_EQ(r.value("error", "").find("que el método no conoce"), std::string::npos) << r.dump().substr(0, 300);
    }
}

TEST(ColumnasDatasetTest, TheLayoutsAndListsTheClientFillsFromAreTakenBack) {
    Sesion s("SUPERUSER", "superclave");
    // The user's id is looked up by clave, so the test does not depend on the number the database
    // gave it.
    listasTomadasDeVuelta(s, test::sql().value<int>("select usuario_id from usuarios where clave = 'SUPERUSER'"));
}

TEST(ColumnasDatasetTest, TheListsAreTakenBackFromAnOrdinaryUser) {
    // The user, its links and the company's group are all in place before the login below, so the
    // session starts with them.
    const int yo = test::addLoginUser("CAPTURA", "clave9");
    test::linkWithBranches(yo, {1});
    // The shared customers' list is a group's: the user reaches it through its company of the group.
    test::sql().exec("insert into empresas (empresa_id, razon_social, clave, estatus, grupo_empresa_id) "
                     "values (1, 'UNO', 1, 'AC', 1) on conflict (empresa_id) do update set grupo_empresa_id = 1");
    // Logs in as the linked user, so the lists come back as this user is allowed to see them,
    // which may differ from the superuser's.
    Sesion s("CAPTURA", "clave9");
    listasTomadasDeVuelta(s, yo);
}

}  // namespace
}  // namespace zf
