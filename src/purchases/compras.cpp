// TdmCompras: supplier fuel and service invoices, their import, status changes and CFDI XML, and what
// hangs from them; the publish list and the helpers its files share here, each group of methods in
// compras_<concern>.cpp.
#include "purchases/compras.h"

#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::purchases {

std::string textoId(int id) { return std::to_string(id); }

void publishCompras(rpc::Registry& r) {
    using catalogs::Arg;
    namespace answer = catalogs::answer;
    auto facturas = rpc::Provider::make("dspFacturas", R"(
        select * from facturas_compras
         where factura_id = :factura_id and empresa_id = :empresa_id and sucursal_id = :sucursal_id)",
                                        "facturas_compras");
    facturas->key({"factura_id"})
        .keyOnly()
        .detail({.field = "qryFacturaDetalle",
                 .sql = "select * from facturas_compras_det where factura_id = :factura_id order by renglon",
                 .table = "facturas_compras_det",
                 .keys = {"factura_id", "renglon"}});
    auto documentos = rpc::Provider::make(
        "dspDocumentosEMB", "select * from emb_documentos where documento_cxp_id = :documento_cxp_id", "emb_documentos");
    documentos->key({"documento_cxp_id"}).keyOnly();
    // One template row; no method reads it.
    auto tipos = rpc::Provider::make("dspTiposFactura", R"(
        select 0 as origen_id, ''::varchar(100) as descripcion_origen, ''::varchar(5) as clave_origen, 0 as tipo)",
                                     "");
    tipos->readOnly();
    r.module<TdmCompras>("TdmCompras")
        .closeSessionOnCreate()
        .method("NextIdFactura", &TdmCompras::NextIdFactura)
        .method("ExisteFacturaProveedor", &TdmCompras::ExisteFacturaProveedor,
                {to::company("empresa"), "proveedor", "serie", "folio", "numero_factura"})
        .method("recuperarFacturaID", &TdmCompras::recuperarFacturaID,
                {to::company("empresa"), "proveedor", "serie", "folio", "numero_factura"})
        .described(catalogs::describe({"ExisteReferenciaFactura",
                                       {{"folio", Arg::String}, {"serie", Arg::String},
                                        {"numero_factura", Arg::String}},
                                       R"(
            select 1 from facturas_compras
             where folio = $1 and serie = $2 and numero_factura = $3 and factura_id > 0
             limit 1)", answer::found, "TdmCompras.ExisteReferenciaFactura "}))
        .described(catalogs::describe({"obtenerEstatusFactura",
                                       {{to::company("empresaId"), Arg::Integer}, {to::branch("sucursalId"), Arg::Integer},
                                        {to::row("facturaId", "facturas_compras", "factura_id"), Arg::Integer}},
                                       R"(
            select estatus from facturas_compras where empresa_id = $1 and sucursal_id = $2 and factura_id = $3)",
                                       answer::text(""), "TdmCompras.obtenerEstatusFactura "}))
        .method("obtenerFacturas", &TdmCompras::obtenerFacturas,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), "fechaini", "fechafin", "listaEstatus", "aplicacionId"})
        .method("obtenerFacturasPmx", &TdmCompras::obtenerFacturasPmx,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), "fechaini", "fechafin", "listaEstatus", "aplicacionId"})
        .method("obtenerFacturasXml", &TdmCompras::obtenerFacturasXml,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), "fechaini", "fechafin", "VerTodas", "aplicacionId"})
        .method("obtenerFacturasTipo", &TdmCompras::obtenerFacturasTipo)
        .method("obtenerRemisionesTipos", &TdmCompras::obtenerRemisionesTipos)
        .method("obtenerTiposImportacionFacturas", &TdmCompras::obtenerTiposImportacionFacturas)
        .method("obtenerInfoConceptofactura", &TdmCompras::obtenerInfoConceptofactura,
                {to::company("empresa"), to::branch("sucursal"), "proveedor", "concepto", "fecha", "descripcion", "factura_concepto", "producto",
                 "ieps", "Precio", "costom3", "flete", "tipo", "descripcionProducto"})
        .method("obtenerInfoConceptofacturaFlt", &TdmCompras::obtenerInfoConceptofacturaFlt,
                {to::company("empresa"), "concepto", "producto_descripcion", "factura_concepto"})
        .method("asignarXML", &TdmCompras::asignarXML, {"facturas", to::company("empresa"), to::user("usuario")})
        .method("CambiarEstatusFactura", &TdmCompras::CambiarEstatusFactura,
                {to::company("empresa"), to::user("usuario"), to::row("factura", "facturas_compras", "factura_id"), "modulo", "estatusAnt", "estatusNew", "observaciones"})
        .method("CancelarFactura", &TdmCompras::CancelarFactura,
                {to::company("empresa"), to::user("usuario"), to::row("factura", "facturas_compras", "factura_id"), "modulo", "estatusAnt", "estatusNew", "observaciones"})
        .method("obtenerParametro", &TdmCompras::obtenerParametro, {"clave", to::company("empresa_id")})
        .method("ImportarFacturas", &TdmCompras::ImportarFacturas,
                {"dstFacturas", "dstDetalle", "modulo", "proceso", "subproceso", "estatusActual", to::user("usuarioId")})
        .method("RegistraDocumento", &TdmCompras::RegistraDocumento, {"ds", to::user("usuarioId"), "FechaTrabajo"})
        .method("ActualizaDocumento", &TdmCompras::ActualizaDocumento, {"ds", to::user("usuarioId"), "documentoId"})
        .method("InsertaDocumentoCxP", &TdmCompras::InsertaDocumentoCxP,
                {"serie", "folio", "proveedor_id", to::company("empresa_id"), to::branch("sucursal_id"), "fecha", "fecha_vencimiento",
                 "referencia", "descripcion", "conceptoCxP", "subtotal", "iva", "retencion", "ieps", "Importe", "saldo",
                 "origen", "proceso", "referencia_id", "estatus", "producto_Id", "descripcion_producto", "aplicable",
                 to::user("usuario"), "FechaTrabajo"})
        .method("InsertaDocumentoCxP_Dataset", &TdmCompras::InsertaDocumentoCxP_Dataset, {"ds"})
        .method("InsertaMovimientoCxP", &TdmCompras::InsertaMovimientoCxP,
                {to::row("documento_cxp_id", "emb_documentos", "documento_cxp_id"), "proveedor_id", to::company("empresa_id"), to::branch("sucursal_id"), "fecha", "cargos", "abonos",
                 "saldo_documento", "tipo_movto", "aplicacion_id"})
        .method("obtenerDocumentos", &TdmCompras::obtenerDocumentos,
                {"fechaini", "fechafin", to::company("empresaId"), to::branch("sucursalId"), "proveedorId"})
        .method("obtenerDocumentosTraspasados", &TdmCompras::obtenerDocumentosTraspasados,
                {"fechaini", "fechafin", to::company("empresaId"), to::branch("sucursalId"), "proveedorId"})
        .method("obtenerEstatusDocumento", &TdmCompras::obtenerEstatusDocumento,
                {to::company("empresaId"), to::branch("sucursalId"), "documentoId"})
        .method("documentoAplicado", &TdmCompras::documentoAplicado, {to::row("documento_cxp_id", "emb_documentos", "documento_cxp_id")})
        .method("obtenerCargosPorAplicar", &TdmCompras::obtenerCargosPorAplicar,
                {to::company("empresa_id"), to::branch("sucursal_id"), "proveedor_id", "fecha"}).everyCompany()
        .method("obtenerAbonosPorAplicar", &TdmCompras::obtenerAbonosPorAplicar,
                {to::company("empresa_id"), to::branch("sucursal_id"), "proveedor_id", "fecha"}).everyCompany()
        .method("obtenerCargosAplicados", &TdmCompras::obtenerCargosAplicados, {to::company("empresa_id"), "proveedor_id", "fecha"}).everyCompany()
        .method("obtenerAbonosAplicados", &TdmCompras::obtenerAbonosAplicados, {to::company("empresa_id"), "proveedor_id", "fecha"}).everyCompany()
        .method("aplicarMovtos", &TdmCompras::aplicarMovtos,
                {"cargos", "abonos", to::company("empresa_id"), to::branch("sucursal_id"), "proveedor_id", to::user("usuarioId"), "fecha_aplicacion"})
        .method("desaplicarMovtos", &TdmCompras::desaplicarMovtos, {"aplicadion_id", to::user("usuarioId"), "fecha_movto"})
        .method("obtenerAplicaciones", &TdmCompras::obtenerAplicaciones,
                {to::company("empresa_id"), to::branch("sucursal_id"), "proveedor_id", "fecha"}).narrowsEveryCompany()
        .method("obtenerEstatusAplicacion", &TdmCompras::obtenerEstatusAplicacion, {"aplicacion_id"})
        .method("CancelarDocumento", &TdmCompras::CancelarDocumento,
                {to::company("empresaId"), "doctoCxP", "proveedorId", to::branch("sucursalId"), to::user("usuario"), "tipo", "concepto", "origen",
                 "referencia", "Importe", "fecha", "FechaTrabajo"})
        .method("validarFacturasRemisiones", &TdmCompras::validarFacturasRemisiones,
                {to::row("factura", "facturas_compras", "factura_id"), to::row("remision", "remisiones_compras", "remision_id"), to::company("empresa"), to::user("usuario"), "estatusAntFac", "estatusActFac", "estatusAntRem",
                 "estatusActRem", "observaciones", "FechaTrabajo", "conceptoCxP", "producto_Id", "tipoRem"})
        .method("InvalidarFacturaRemision", &TdmCompras::InvalidarFacturaRemision,
                {to::row("factura", "facturas_compras", "factura_id"), to::row("remision", "remisiones_compras", "remision_id"), to::company("empresa"), to::user("usuario"), "estatusAntFac", "estatusActFac", "estatusAntRem",
                 "estatusActRem", "FechaTrabajo"})
        .method("obtenerFacturasRemisionesValidadas", &TdmCompras::obtenerFacturasRemisionesValidadas,
                {to::company("empresa"), to::branch("sucursal"), "FecInicial", "FecFinal"})
        .method("CancelarDocumentoTrasp", &TdmCompras::CancelarDocumentoTrasp,
                {to::company("empresaId"), "doctoCxP", "proveedorId", to::branch("sucursalId"), to::user("usuario"), "referenciaId", "tipo", "concepto",
                 "origen", "referencia", "proceso", "Importe", "fecha", "FechaTrabajo"})
        .method("obtenerCedulaCosto", &TdmCompras::obtenerCedulaCosto,
                {to::company("empresaId"), to::branch("sucursalId"), "lista_productos", "lista_sucursales", "fechaini", "fechafin",
                 "ProductoUnico", "detalleProductos", "detalleCompras", "iva", "importedefinido", "sumaimportedef"})
        .method("validaCedulaCosto", &TdmCompras::validaCedulaCosto,
                {to::company("empresaId"), "lista_productos", "lista_sucursales", "fini", "ffin"})
        .method("obtenerPreciosBase", &TdmCompras::obtenerPreciosBase,
                {to::company("empresaId"), "lista_productos", "lista_sucursales", "fini", "ffin"})
        .method("CalculaVentaSistema", &TdmCompras::CalculaVentaSistema,
                {to::company("pid_empresa"), to::branch("pid_sucursal"), "pann", "pmes", "pid_producto", "litroscalc", "ventacalc"})
        .method("obtenerAjustesCedula", &TdmCompras::obtenerAjustesCedula, {to::company("empresa"), to::branch("sucursal"), "periodo"})
        .method("GuardaAjustes", &TdmCompras::GuardaAjustes, {"ds"})
        .method("obtenerListadoEmbarques", &TdmCompras::obtenerListadoEmbarques,
                {to::company("empresaId"), to::branch("sucursalId"), "proveedorId", to::user("usuarioId"), "fechaini", "fechafin"})
        .method("obtenerRepFacturasPagadasPendientes", &TdmCompras::obtenerRepFacturasPagadasPendientes,
                {to::company("empresaId"), to::branch("sucursalId"), "proveedorId", "productoId", "tipoFecha", "fechaini", "fechafin", "estado"})
        .method("archAdjuntoSEL", &TdmCompras::archAdjuntoSEL, {to::company("peEmpresa"), to::branch("peSucursal"), "peSerie", "peFolio"})
        .method("archAdjuntoINS", &TdmCompras::archAdjuntoINS,
                {to::company("peEmpresa"), to::branch("peSucursal"), "peSerie", "peFolio", "peNomArchivo", "peUsuarioId", "peFecha"})
        .method("archAdjuntoDEL", &TdmCompras::archAdjuntoDEL,
                {to::company("peEmpresa"), to::branch("peSucursal"), "peSerie", "peFolio", "peNomArchivo"})
        .method("archAdjuntoGET", &TdmCompras::archAdjuntoGET,
                {to::company("peEmpresa"), to::branch("peSucursal"), "peSerie", "peFolio", "peNomArchivo"})
        .provider(facturas)
        .provider(documentos)
        .provider(tipos)
        .provider(rpc::Provider::inMemory("dspAux"))
        .provider(rpc::Provider::inMemory("dspAux2"))
        .provider(rpc::Provider::inMemory("dspAjustesCedula"));
}

}  // namespace zf::purchases
