/*
 * Makes each listed catalog method fail in the database by dropping the tables they read or write,
 * then checks how the error text begins. The cases form a table of method, parameters and expected
 * prefix, and one loop runs them all against the same broken schema. A lookup that adds no prefix
 * is checked separately at the end, where the database's own message has to come through.
 */
#include "estacion.h"

namespace zf {
namespace {

// Every method of the station and concept catalogs raises its own prefix before the database's cause;
// the lookups without one let the cause through as it is.
TEST(CatalogosEstacionPrefijosTest, EachMethodFailsUnderItsOwnPrefix) {
    test::Calls calls;
    calls.loginAs(1, "SUPERUSER");
    // The tables must be gone before the first call, since a method that still finds what it needs
    // would return a result and leave no error to compare. With cascade, constraints and views
    // that depend on a table go with it, so the order of the names does not matter. A case added
    // below needs a table that its method uses in this list.
    for (const char* t : {"bombas", "dispensarios", "despachadores", "productos_otros", "productos", "unidades_medida",
                          "cuentas_contables", "facturas_conceptos_equivalencias", "facturas_conceptos",
                          "emb_conceptos", "catalogossat.sat_claveprodservxempresa"})
        test::sql().exec(std::string("drop table ") + t + " cascade");
    // Shared by the cases that take a date, whose value does not affect the outcome because the
    // query cannot run.
    const char* fecha = "2026-05-10T00:00:00";
    struct Caso {
        const char* metodo;
        Json params;
        // Compared character by character, trailing space included where there is one.
        const char* prefijo;
    } casos[] = {
        {"TdmSProductos.obtenerProductos", {1, 1, fecha}, "Error en TdmSProductos.obtenerProductos "},
        {"TdmSProductos.obtenerProductosEmpresasUsuario", {1, "ZF"},
         "Error en TdmSProductos.obtenerProductosEmpresasUsuario "},
        {"TdmSProductos.obtenerProductosSATxEmpresa", {1}, "Error en TdmSProductos.obtenerProductosSATxEmpresa "},
        {"TdmSProductos.ObtenerProductoXDescripcion", {1, 1, "X", fecha},
         "Error en TdmSProductos.ObtenerProductoXDescripcion "},
        {"TdmSProductos.IdentificaProductoXDescripcion",
         {1, 1, "X", fecha, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
         "Error en TdmSProductos.IdentificaProductoXDescripcion "},
        {"TdmDispensarios.ObtenerCatDispensarios", {1, 0, 1, "", "ZF"}, "Error en TdmDispensarios.ObtenerCatDispensarios "},
        {"TdmDispensarios.obtenerListDispensariosActivos", {1, 1}, "Error en TdmDispensarios.obtenerListDispensarios "},
        {"TdmDispensarios.obtenerListDispensariosTodos", {1, 1}, "Error en TdmDispensarios.obtenerListDispensarios "},
        {"TdmDispensarios.NextIdDispensario", {}, "Error en TdmDispensarios.NextIdDispensario "},
        {"TdmDispensarios.existeDispensarioClave", {1, 1, 1}, "Error en TdmDispensarios.existeDispensarioClave "},
        {"TdmDispensarios.obtenerDispensario", {1, 1, 1, "ZF"}, "Error en TdmDispensarios.obtenerDispensario "},
        {"TdmDispensarios.obtenerDispensarioSinFiltros", {}, "Error en TdmDispensarios.obtenerDispensarioSinFiltros "},
        {"TdmBombas.ObtenerCatBombas", {1, 1, ""}, "Error en TdmBombas.ObtenerCatBombas "},
        {"TdmBombas.obtenerListBombasActivos", {1, 1}, "Error en TdmBombas.obtenerListBombas "},
        {"TdmBombas.obtenerListBombasTodosSF", {1}, "Error en TdmBombas.obtenerListBombas "},
        {"TdmDespachador.obtenerDespachadores", {1, 1}, "Error en TdmDespachador.obtenerDespachadores "},
        {"TdmDespachador.existeCodigoBarras", {1, "X"}, "Error en TdmDespachador.existeCodigoBarras. "},
        {"TdmDespachador.obtenerDespachador", {1}, "Error en TdmDespachador.obtenerDespachador "},
        {"TdmUnidadesMedida.ObtenerUnidadesMedida", {1}, "Error en TdmUnidadesMedida.ObtenerUnidadesMedida "},
        {"TdmUnidadesMedida.ExisteAbreviatura", {1, "X"}, "Error en TdmUnidadesMedida.ExisteAbreviatura. "},
        {"TdmUnidadesMedida.getIDxAbreviatura", {1, "X"}, "Error en TdmUnidadesMedida.getIDxAbreviatura. "},
        {"TdmUnidadesMedida.consultLastID", {1}, "Error en TdmUnidadesMedida.ConsultLastID. "},
        {"TdmUnidadesMedida.tieneProductos", {1, 1}, "Error en TdmUnidadesMedida.tieneProductos "},
        {"TdmUnidadesMedida.tieneOtrosProductos", {1, 1}, "Error en TdmUnidadesMedida.tieneOtrosProductos "},
        {"TdmSOtrosProductos.obtenerOtrosProductos", {1}, "TdmSOtrosProductos.obtenerOtrosProductos "},
        {"TdmSOtrosProductos.obtenerOtroProductoDetalle", {1, 1}, "TdmSOtrosProductos.obtenerOtroProductoDetalle "},
        {"TdmSCuentasContables.obtenerCuentasContables", {1}, "Error en TdmSCuentasContables.obtenerCuentasContables "},
        {"TdmSCuentasContables.ExisteCuentaContable", {1, "X"}, "Error en TdmSCuentasContables.ExisteCuentaContable. "},
        {"TdmSCuentasContables.ExisteCCUltimoNivel", {1, "X"}, "Error en TdmSCuentasContables.ExisteCCUltimoNivel. "},
        {"TdmSCuentasContables.ImportaCatalogoContable", {1, test::datasetJson({"cuenta_contable_id"}, {})},
         "Error en TdmSCuentasContables.ImportaCatalogoContable "},
        {"TdmSConceptos.obtenerConceptos", {1, 0, ""}, "Error en TdmSConceptos.obtenerConceptos"},
        {"TdmSConceptos.obtenerConceptosVigencias", {1, fecha}, "Error en TdmSConceptos.obtenerConceptosVigencias"},
        {"TdmSConceptos.obtenerConceptosCapRemisiones", {1, 1, 1, 1, fecha, ""},
         "Error en TdmSConceptos.obtenerConceptosCapRemisiones. "},
        {"TdmSConceptos.existeConcepto", {1, 1, 0}, "Error en TdmSConceptos.existeConcepto "},
        {"TdmSConceptos.cargarEquivalencias", {1}, "Error en TdmSConceptos.cargarEquivalencias. "},
        {"TdmSConceptos.guardarEquivalencias", {test::datasetJson({"factura_concepto_id", "descripcion"}, {}), 1, 1},
         "Error en TdmSConceptos.guardarEquivalencias. "},
        {"TdmSConceptos.getConceptoId", {1, "X"}, "Error en TdmSConceptos.getConceptoId "},
        {"TdmFacturasConceptos.obtenerFacturasConceptos", {1}, "Error en TdmFacturasConceptos.obtenerFacturasConceptos "},
        {"TdmFacturasConceptos.getNextId", {1}, "Error en TdmFacturasConceptos.getNextId "},
        {"TdmFacturasConceptos.BuscaConceptoXDescripcion", {1, "X", nullptr, nullptr},
         "Error en TdmFacturasConceptos.BuscaConceptoXDescripcion "},
        {"TdmCxPConceptos.obtenerConceptosCxP", {0}, "Error en TdmCxPConceptos.obtenerConceptosCxP "},
        {"TdmCxPConceptos.obtenerConceptosCapCxP", {0}, "Error en TdmCxPConceptos.obtenerConceptosCapCxP "},
    };
    for (const auto& c : casos) {
        std::string e = calls.error(c.metodo, c.params);
        // Searching backwards from position 0 can match at the start alone, so the result is 0
        // when the text begins with the prefix and npos otherwise, even if the prefix turns up
        // later in the text.
        EXPECT_EQ(e.rfind(c.prefijo, 0), 0u) << c.metodo << ": " << e;
        // Something must follow the prefix. A method that raised its prefix and dropped the
        // database's cause would pass the check above and fail here.
        EXPECT_GT(e.size(), std::string(c.prefijo).size()) << c.metodo;
    }
    // getDispensario is the lookup without a prefix, so the usual opening must be absent.
    std::string e = calls.error("TdmDispensarios.getDispensario", {1, 1});
    EXPECT_EQ(e.find("Error en"), std::string::npos) << e;
    // The name of the dropped table shows that the text is the database's cause and not some other
    // failure, such as an unknown method.
    EXPECT_NE(e.find("dispensarios"), std::string::npos) << e;
}

}  // namespace
}  // namespace zf
