// TdmCompras: supplier fuel and service invoices, their import, status changes and CFDI XML, and what
// hangs from them; the publish list and the helpers its files share here, each group of methods in
// compras_<concern>.cpp.
#include "purchases/compras.h"

#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/registry.h"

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
        .method("ExisteFacturaProveedor", &TdmCompras::ExisteFacturaProveedor)
        .method("recuperarFacturaID", &TdmCompras::recuperarFacturaID)
        .described(catalogs::describe({"ExisteReferenciaFactura", {Arg::String, Arg::String, Arg::String}, R"(
            select 1 from facturas_compras
             where folio = $1 and serie = $2 and numero_factura = $3 and factura_id > 0
             limit 1)", answer::found, "TdmCompras.ExisteReferenciaFactura "}))
        .described(catalogs::describe({"obtenerEstatusFactura", {Arg::Integer, Arg::Integer, Arg::Integer}, R"(
            select estatus from facturas_compras where empresa_id = $1 and sucursal_id = $2 and factura_id = $3)",
                                       answer::text(""), "TdmCompras.obtenerEstatusFactura "}))
        .method("obtenerFacturas", &TdmCompras::obtenerFacturas)
        .method("obtenerFacturasPmx", &TdmCompras::obtenerFacturasPmx)
        .method("obtenerFacturasXml", &TdmCompras::obtenerFacturasXml)
        .method("obtenerFacturasTipo", &TdmCompras::obtenerFacturasTipo)
        .method("obtenerRemisionesTipos", &TdmCompras::obtenerRemisionesTipos)
        .method("obtenerTiposImportacionFacturas", &TdmCompras::obtenerTiposImportacionFacturas)
        .method("obtenerInfoConceptofactura", &TdmCompras::obtenerInfoConceptofactura)
        .method("obtenerInfoConceptofacturaFlt", &TdmCompras::obtenerInfoConceptofacturaFlt)
        .method("asignarXML", &TdmCompras::asignarXML)
        .method("CambiarEstatusFactura", &TdmCompras::CambiarEstatusFactura)
        .method("CancelarFactura", &TdmCompras::CancelarFactura)
        .method("obtenerParametro", &TdmCompras::obtenerParametro)
        .method("ImportarFacturas", &TdmCompras::ImportarFacturas)
        .method("RegistraDocumento", &TdmCompras::RegistraDocumento)
        .method("ActualizaDocumento", &TdmCompras::ActualizaDocumento)
        .method("InsertaDocumentoCxP", &TdmCompras::InsertaDocumentoCxP)
        .method("InsertaDocumentoCxP_Dataset", &TdmCompras::InsertaDocumentoCxP_Dataset)
        .method("InsertaMovimientoCxP", &TdmCompras::InsertaMovimientoCxP)
        .method("obtenerDocumentos", &TdmCompras::obtenerDocumentos)
        .method("obtenerDocumentosTraspasados", &TdmCompras::obtenerDocumentosTraspasados)
        .method("obtenerEstatusDocumento", &TdmCompras::obtenerEstatusDocumento)
        .method("documentoAplicado", &TdmCompras::documentoAplicado)
        .method("obtenerCargosPorAplicar", &TdmCompras::obtenerCargosPorAplicar)
        .method("obtenerAbonosPorAplicar", &TdmCompras::obtenerAbonosPorAplicar)
        .method("obtenerCargosAplicados", &TdmCompras::obtenerCargosAplicados)
        .method("obtenerAbonosAplicados", &TdmCompras::obtenerAbonosAplicados)
        .method("aplicarMovtos", &TdmCompras::aplicarMovtos)
        .method("desaplicarMovtos", &TdmCompras::desaplicarMovtos)
        .method("obtenerAplicaciones", &TdmCompras::obtenerAplicaciones)
        .method("obtenerEstatusAplicacion", &TdmCompras::obtenerEstatusAplicacion)
        .method("CancelarDocumento", &TdmCompras::CancelarDocumento)
        .method("validarFacturasRemisiones", &TdmCompras::validarFacturasRemisiones)
        .method("InvalidarFacturaRemision", &TdmCompras::InvalidarFacturaRemision)
        .method("obtenerFacturasRemisionesValidadas", &TdmCompras::obtenerFacturasRemisionesValidadas)
        .method("CancelarDocumentoTrasp", &TdmCompras::CancelarDocumentoTrasp)
        .method("obtenerCedulaCosto", &TdmCompras::obtenerCedulaCosto)
        .method("validaCedulaCosto", &TdmCompras::validaCedulaCosto)
        .method("obtenerPreciosBase", &TdmCompras::obtenerPreciosBase)
        .method("CalculaVentaSistema", &TdmCompras::CalculaVentaSistema)
        .method("obtenerAjustesCedula", &TdmCompras::obtenerAjustesCedula)
        .method("GuardaAjustes", &TdmCompras::GuardaAjustes)
        .method("obtenerListadoEmbarques", &TdmCompras::obtenerListadoEmbarques)
        .method("obtenerRepFacturasPagadasPendientes", &TdmCompras::obtenerRepFacturasPagadasPendientes)
        .method("archAdjuntoSEL", &TdmCompras::archAdjuntoSEL)
        .method("archAdjuntoINS", &TdmCompras::archAdjuntoINS)
        .method("archAdjuntoDEL", &TdmCompras::archAdjuntoDEL)
        .method("archAdjuntoGET", &TdmCompras::archAdjuntoGET)
        .provider(facturas)
        .provider(documentos)
        .provider(tipos);
}

}  // namespace zf::purchases
