// Dataset arguments of the catalog and report-configuration saves: a column the method does not know is
// refused by name before anything is written; the columns of the server's own list pass.
#include "fixtures.h"

namespace zf {
namespace {

using test::datasetJson;

std::string texto(const std::string& ds, const std::string& col) {
    return "El conjunto de datos " + ds + " trae la columna " + col + ", que el método no conoce.";
}

TEST(ColumnasDatasetTest, AnUnknownColumnIsRefusedByNameAndNothingIsWritten) {
    test::LoggedServer s;
    int tipo = test::sql().value<int>(
        "insert into tipos_cartera (empresa_id, clave, descripcion, estatus) values (1, 1, 'CREDITO', 'AC') returning tipo_cartera_id");
    test::sql().exec("insert into tipos_cartera_config (tipo_cartera_id, empresa_id, tipo) values ($1, 1, 'A')", tipo);
    test::sql().exec("insert into configuracion_informe_diario (id, empresa_id, tipo) values ($1, 1, 'C')", tipo);
    test::sql().exec(R"(insert into cuentas_contables (empresa_id, cuenta_contable_id, descripcion, nivel)
                        values (1, '1105', 'CLIENTES', 1))");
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
    const std::string antes = test::sql().value<std::string>(estado);
    struct Case {
        const char* method;
        Json params;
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
        SCOPED_TRACE(k.method);
        EXPECT_EQ(s.error(k.method, k.params), k.error);
        EXPECT_EQ(test::sql().value<std::string>(estado), antes) << "nothing written";
    }
}

// Each save takes back the rows of the list the client fills it from, whatever the case of the names.
TEST(ColumnasDatasetTest, TheServersOwnListIsTakenBack) {
    test::LoggedServer s;
    int tipo = test::sql().value<int>(
        "insert into tipos_cartera (empresa_id, clave, descripcion, estatus) values (1, 1, 'CREDITO', 'AC') returning tipo_cartera_id");
    test::sql().exec("insert into tipos_cartera_config (tipo_cartera_id, empresa_id, tipo) values ($1, 1, 'A')", tipo);
    test::sql().exec(R"(insert into cuentas_contables (empresa_id, cuenta_contable_id, descripcion, nivel)
                        values (1, '1105', 'CLIENTES', 1))");
    struct Case {
        const char* list;
        Json listParams;
        const char* save;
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
        Json lista = s.result(k.list, k.listParams);
        ASSERT_FALSE(lista.empty());
        Json r = s.call(k.save, k.params(lista.back()));
        EXPECT_FALSE(r.contains("error")) << r.dump();
    }
    EXPECT_EQ(test::count("select count(*) from tipos_cartera where clave = 1"), 2) << "the list's row inserted again";

    // A supplier from its grid, with its contacts and parameters as their lists give them.
    test::sql().exec("insert into proveedores (proveedor_id, empresa_id, clave, descripcion) values (77, 1, 7, 'GAS')");
    test::sql().exec("insert into proveedores_contactos (proveedor_id, nombre, empresa_id) values (77, 'ANA', 1)");
    Json proveedor = s.result("TdmSProveedores.obtenerProveedoresGrid", {1, 0, "", ""}).back();
    Json contactos = s.result("TdmSProveedores.AS_GetRecords", {"dspProveedoresContactos", {{"proveedor_id", 77}}})[0];
    Json parametros = s.result("TdmSProveedores.obtenerParametrosProveedores", {1, 1, 77}).back();
    Json editado = s.result("TdmSProveedores.AS_GetRecords", {"dspProveedores", {{"proveedor_id", 77}}})[0];
    for (const Json& p : {proveedor, editado}) {
        Json g = s.call("TdmSProveedores.guardarProveedor", {p, contactos, parametros});
        EXPECT_FALSE(g.contains("error")) << g.dump();
    }
    EXPECT_EQ(test::count("select count(*) from proveedores_contactos where proveedor_id = 77 and nombre = 'ANA'"), 1);
    Json mayusculas = datasetJson({"TIPO_CARTERA_ID", "Empresa_Id", "TIPO", "Descripcion"}, {{tipo, 1, "B", "CREDITO"}});
    Json r = s.call("TdmSTiposCartera.GuardaConfiguracionTiposCartera", {mayusculas});
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select tipo from tipos_cartera_config where tipo_cartera_id = $1", tipo), "B");
}

}  // namespace
}  // namespace zf
