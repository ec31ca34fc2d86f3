// TdmCompras: supplier fuel and service invoices, their import, status changes and CFDI XML, and what
// hangs from them; the publish list and the helpers its files share here, each group of methods in
// compras_<concern>.cpp.
#include "purchases/compras.h"

#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::purchases {

// Defined outside the unnamed namespace so that the other files of the class can link to it. It
// gives plain decimal text with no special case: 0 becomes "0" and -5 becomes "-5".
std::string textoId(int id) { return std::to_string(id); }

namespace {

// The argument name varies from method to method, but the table and key column are fixed here
// once. InsertaDocumentoCxP, InsertaMovimientoCxP and aplicarMovtos declare their supplier through
// it. Other methods, such as obtenerDocumentos and CancelarDocumento, pass theirs with
// to::nothing, so a change here does not touch them.
rpc::Arg proveedor(const char* n) { return to::row(n, "proveedores", "proveedor_id"); }
// Serves arguments published as documentoId and doctoCxP as well as the parameter of
// dspDocumentosEMB; all of them mean documento_cxp_id of emb_documentos. InsertaMovimientoCxP and
// documentoAplicado write the same reference out with to::row, so a change of table or column has
// to be made there too.
rpc::Arg documento(const char* n) { return to::row(n, "emb_documentos", "documento_cxp_id"); }
// Ties an argument to a row of emb_aplicaciones, whatever name it is published under:
// desaplicarMovtos calls it aplicadion_id, InsertaMovimientoCxP and obtenerEstatusAplicacion call
// it aplicacion_id. The aplicacionId of the invoice lists does not go through this helper and is
// declared with to::nothing.
rpc::Arg aplicacion(const char* n) { return to::row(n, "emb_aplicaciones", "aplicacion_id"); }
// Read as field, table, key column: the sucursal_id of a dataset row names a row of sucursales. It
// is a constant and not a function like the three above because it describes a field inside a
// dataset, and that field has the same name wherever it is used: in both lists below, in the
// invoices of ImportarFacturas and in the rows of GuardaAjustes.
const rpc::Names::Ref sucursal{"sucursal_id", "sucursales", "sucursal_id"};

// A payables document's row as a client sends it: the stored document its key names and what it points at.
std::vector<rpc::Names::Ref> documentosCxP() {
    // RegistraDocumento, ActualizaDocumento and InsertaDocumentoCxP_Dataset share this list, so a
    // change reaches all three. Each entry again reads field, table, key column: a row with
    // producto_id 12 points at the product whose producto_id is 12. A new dataset field that
    // points at another table needs its own entry, or the reference goes undeclared for all three
    // methods.
    return {{"documento_cxp_id", "emb_documentos", "documento_cxp_id"},
            sucursal,
            {"proveedor_id", "proveedores", "proveedor_id"},
            {"concepto_cxp_id", "emb_conceptos", "concepto_cxp_id"},
            {"cuenta_bancaria_id", "cuentas_bancarias", "cuenta_bancaria_id"},
            {"producto_id", "productos", "producto_id"}};
}
// An open document picked for an application, with the invoice behind a charge.
std::vector<rpc::Names::Ref> documentosAplicados() {
    // aplicarMovtos uses this list for both its charges and its payments, so the two datasets are
    // held to the same references. It shares document, branch and supplier with documentosCxP but
    // names the invoice in place of the concept, bank account and product. The lists are separate
    // on purpose of use: an entry added to one does not appear in the other.
    return {{"documento_cxp_id", "emb_documentos", "documento_cxp_id"},
            sucursal,
            {"proveedor_id", "proveedores", "proveedor_id"},
            {"factura_id", "facturas_compras", "factura_id"}};
}

}  // namespace

// Builds the three SQL providers first, because the chain at the end takes them by variable. Most
// methods are bound to a member of TdmCompras with method(). ExisteReferenciaFactura and
// obtenerEstatusFactura have no member named here: described() carries their SQL, argument types
// and kind of answer. Their $1, $2 and $3 follow the argument list, so ExisteReferenciaFactura
// takes folio before serie, the reverse of ExisteFacturaProveedor. Both are strings, and swapping
// them would raise no error, only compare the wrong columns.
void publishCompras(rpc::Registry& r) {
    using catalogs::Arg;
    namespace answer = catalogs::answer;
    // The invoice must match in id, company and branch together: asking for invoice 15 of company
    // 2 with company 3 returns no row. The three placeholders are the names declared in params
    // below, so renaming one means changing both places.
    auto facturas = rpc::Provider::make("dspFacturas", R"(
        select * from facturas_compras
         where factura_id = :factura_id and empresa_id = :empresa_id and sucursal_id = :sucursal_id)",
                                        "facturas_compras");
    facturas->key({"factura_id"})
        .keyOnly()
        .params({to::row("factura_id", "facturas_compras", "factura_id"), to::company("empresa_id"), to::branch("sucursal_id")})
        .detail({.field = "qryFacturaDetalle",
                 .sql = "select * from facturas_compras_det where factura_id = :factura_id order by renglon",
                 .table = "facturas_compras_det",
                 .keys = {"factura_id", "renglon"}});
    auto documentos = rpc::Provider::make(
        "dspDocumentosEMB", "select * from emb_documentos where documento_cxp_id = :documento_cxp_id", "emb_documentos");
    // One column does all the work here: documento_cxp_id is the key, the placeholder in the SQL
    // and the declared parameter. The three spellings have to stay equal. Unlike dspFacturas, this
    // provider has no detail query and takes no company or branch parameter.
    documentos->key({"documento_cxp_id"}).keyOnly().params({documento("documento_cxp_id")});
    // One template row; no method reads it.
    auto tipos = rpc::Provider::make("dspTiposFactura", R"(
        select 0 as origen_id, ''::varchar(100) as descripcion_origen, ''::varchar(5) as clave_origen, 0 as tipo)",
                                     "");
    // The row is made of constants and comes from no table, so there is nowhere an edit could be
    // stored. The casts give the two text columns a fixed type and width, 100 for
    // descripcion_origen and 5 for clave_origen, which bare literals would not carry.
    tipos->readOnly();
    // The chain is sensitive to position: everyCompany() and narrowsEveryCompany() apply to the
    // method just before them, so moving a method means moving its suffix too. Four lists carry
    // the first, the charges and payments both still to apply and applied; only
    // obtenerAplicaciones carries the second. The strings are the published names of methods and
    // arguments, and a client's call depends on them, not on the C++ parameter names. The
    // providers close the chain: the three built above, then three in-memory ones that are given a
    // name and no SQL.
    r.module<TdmCompras>("TdmCompras")
        .closeSessionOnCreate()
        .method("NextIdFactura", &TdmCompras::NextIdFactura)
        .method("ExisteFacturaProveedor", &TdmCompras::ExisteFacturaProveedor,
                {to::company("empresa"), to::nothing("proveedor"), to::nothing("serie"), to::nothing("folio"), to::nothing("numero_factura")})
        .method("recuperarFacturaID", &TdmCompras::recuperarFacturaID,
                {to::company("empresa"), to::nothing("proveedor"), to::nothing("serie"), to::nothing("folio"), to::nothing("numero_factura")})
        .described(catalogs::describe({"ExisteReferenciaFactura",
                                       {{to::nothing("folio"), Arg::String}, {to::nothing("serie"), Arg::String},
                                        {to::nothing("numero_factura"), Arg::String}},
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
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("fechaini"), to::nothing("fechafin"), to::nothing("listaEstatus"), to::nothing("aplicacionId")})
        .method("obtenerFacturasPmx", &TdmCompras::obtenerFacturasPmx,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("fechaini"), to::nothing("fechafin"), to::nothing("listaEstatus"), to::nothing("aplicacionId")})
        .method("obtenerFacturasXml", &TdmCompras::obtenerFacturasXml,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("fechaini"), to::nothing("fechafin"), to::nothing("VerTodas"), to::nothing("aplicacionId")})
        .method("obtenerFacturasTipo", &TdmCompras::obtenerFacturasTipo)
        .method("obtenerRemisionesTipos", &TdmCompras::obtenerRemisionesTipos)
        .method("obtenerTiposImportacionFacturas", &TdmCompras::obtenerTiposImportacionFacturas)
        .method("obtenerInfoConceptofactura", &TdmCompras::obtenerInfoConceptofactura,
                {to::company("empresa"), to::branch("sucursal"), to::nothing("proveedor"), to::nothing("concepto"), to::nothing("fecha"), to::nothing("descripcion"), to::nothing("factura_concepto"), to::nothing("producto"),
                 to::nothing("ieps"), to::nothing("Precio"), to::nothing("costom3"), to::nothing("flete"), to::nothing("tipo"), to::nothing("descripcionProducto")})
        .method("obtenerInfoConceptofacturaFlt", &TdmCompras::obtenerInfoConceptofacturaFlt,
                {to::company("empresa"), to::nothing("concepto"), to::nothing("producto_descripcion"), to::nothing("factura_concepto")})
        .method("asignarXML", &TdmCompras::asignarXML, {to::rows("facturas", "facturas_compras", "factura_id"), to::company("empresa"), to::user("usuario")})
        .method("CambiarEstatusFactura", &TdmCompras::CambiarEstatusFactura,
                {to::company("empresa"), to::user("usuario"), to::row("factura", "facturas_compras", "factura_id"), to::nothing("modulo"), to::nothing("estatusAnt"), to::nothing("estatusNew"), to::nothing("observaciones")})
        .method("CancelarFactura", &TdmCompras::CancelarFactura,
                {to::company("empresa"), to::user("usuario"), to::row("factura", "facturas_compras", "factura_id"), to::nothing("modulo"), to::nothing("estatusAnt"), to::nothing("estatusNew"), to::nothing("observaciones")})
        .method("obtenerParametro", &TdmCompras::obtenerParametro, {to::nothing("clave"), to::company("empresa_id")})
        .method("ImportarFacturas", &TdmCompras::ImportarFacturas,
                {to::rows("dstFacturas", {{"factura_id", "facturas_compras", "factura_id"}, sucursal, {"proveedor_id", "proveedores", "proveedor_id"}}),
                 to::rows("dstDetalle", {{"factura_id", "facturas_compras", "factura_id"}}), to::nothing("modulo"), to::nothing("proceso"),
                 to::nothing("subproceso"), to::nothing("estatusActual"), to::user("usuarioId")})
        .method("RegistraDocumento", &TdmCompras::RegistraDocumento, {to::rows("ds", documentosCxP()), to::user("usuarioId"), to::nothing("FechaTrabajo")})
        .method("ActualizaDocumento", &TdmCompras::ActualizaDocumento, {to::rows("ds", documentosCxP()), to::user("usuarioId"), documento("documentoId")})
        .method("InsertaDocumentoCxP", &TdmCompras::InsertaDocumentoCxP,
                {to::nothing("serie"), to::nothing("folio"), proveedor("proveedor_id"), to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("fecha"), to::nothing("fecha_vencimiento"),
                 to::nothing("referencia"), to::nothing("descripcion"), to::nothing("conceptoCxP"), to::nothing("subtotal"), to::nothing("iva"), to::nothing("retencion"), to::nothing("ieps"), to::nothing("Importe"), to::nothing("saldo"),
                 to::nothing("origen"), to::nothing("proceso"), to::row("referencia_id", "facturas_compras", "factura_id"), to::nothing("estatus"),
                 to::row("producto_Id", "productos", "producto_id"), to::nothing("descripcion_producto"), to::nothing("aplicable"),
                 to::user("usuario"), to::nothing("FechaTrabajo")})
        .method("InsertaDocumentoCxP_Dataset", &TdmCompras::InsertaDocumentoCxP_Dataset, {to::rows("ds", documentosCxP())})
        .method("InsertaMovimientoCxP", &TdmCompras::InsertaMovimientoCxP,
                {to::row("documento_cxp_id", "emb_documentos", "documento_cxp_id"), proveedor("proveedor_id"),
                 to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("fecha"), to::nothing("cargos"), to::nothing("abonos"), to::nothing("saldo_documento"),
                 to::nothing("tipo_movto"), aplicacion("aplicacion_id")})
        .method("obtenerDocumentos", &TdmCompras::obtenerDocumentos,
                {to::nothing("fechaini"), to::nothing("fechafin"), to::company("empresaId"), to::branch("sucursalId"), to::nothing("proveedorId")})
        .method("obtenerDocumentosTraspasados", &TdmCompras::obtenerDocumentosTraspasados,
                {to::nothing("fechaini"), to::nothing("fechafin"), to::company("empresaId"), to::branch("sucursalId"), to::nothing("proveedorId")})
        .method("obtenerEstatusDocumento", &TdmCompras::obtenerEstatusDocumento,
                {to::company("empresaId"), to::branch("sucursalId"), documento("documentoId")})
        .method("documentoAplicado", &TdmCompras::documentoAplicado, {to::row("documento_cxp_id", "emb_documentos", "documento_cxp_id")})
        .method("obtenerCargosPorAplicar", &TdmCompras::obtenerCargosPorAplicar,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("proveedor_id"), to::nothing("fecha")}).everyCompany()
        .method("obtenerAbonosPorAplicar", &TdmCompras::obtenerAbonosPorAplicar,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("proveedor_id"), to::nothing("fecha")}).everyCompany()
        .method("obtenerCargosAplicados", &TdmCompras::obtenerCargosAplicados, {to::company("empresa_id"), to::nothing("proveedor_id"), to::nothing("fecha")}).everyCompany()
        .method("obtenerAbonosAplicados", &TdmCompras::obtenerAbonosAplicados, {to::company("empresa_id"), to::nothing("proveedor_id"), to::nothing("fecha")}).everyCompany()
        .method("aplicarMovtos", &TdmCompras::aplicarMovtos,
                {to::rows("cargos", documentosAplicados()), to::rows("abonos", documentosAplicados()), to::company("empresa_id"),
                 to::branch("sucursal_id"), proveedor("proveedor_id"), to::user("usuarioId"), to::nothing("fecha_aplicacion")})
        .method("desaplicarMovtos", &TdmCompras::desaplicarMovtos, {aplicacion("aplicadion_id"), to::user("usuarioId"), to::nothing("fecha_movto")})
        .method("obtenerAplicaciones", &TdmCompras::obtenerAplicaciones,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("proveedor_id"), to::nothing("fecha")}).narrowsEveryCompany()
        .method("obtenerEstatusAplicacion", &TdmCompras::obtenerEstatusAplicacion, {aplicacion("aplicacion_id")})
        .method("CancelarDocumento", &TdmCompras::CancelarDocumento,
                {to::company("empresaId"), documento("doctoCxP"), to::nothing("proveedorId"), to::branch("sucursalId"), to::user("usuario"), to::nothing("tipo"),
                 to::nothing("concepto"), to::nothing("origen"), to::nothing("referencia"), to::nothing("Importe"), to::nothing("fecha"), to::nothing("FechaTrabajo")})
        .method("validarFacturasRemisiones", &TdmCompras::validarFacturasRemisiones,
                {to::row("factura", "facturas_compras", "factura_id"), to::row("remision", "remisiones_compras", "remision_id"), to::company("empresa"), to::user("usuario"), to::nothing("estatusAntFac"), to::nothing("estatusActFac"), to::nothing("estatusAntRem"),
                 to::nothing("estatusActRem"), to::nothing("observaciones"), to::nothing("FechaTrabajo"), to::nothing("conceptoCxP"), to::row("producto_Id", "productos", "producto_id"), to::nothing("tipoRem")})
        .method("InvalidarFacturaRemision", &TdmCompras::InvalidarFacturaRemision,
                {to::row("factura", "facturas_compras", "factura_id"), to::row("remision", "remisiones_compras", "remision_id"), to::company("empresa"), to::user("usuario"), to::nothing("estatusAntFac"), to::nothing("estatusActFac"), to::nothing("estatusAntRem"),
                 to::nothing("estatusActRem"), to::nothing("FechaTrabajo")})
        .method("obtenerFacturasRemisionesValidadas", &TdmCompras::obtenerFacturasRemisionesValidadas,
                {to::company("empresa"), to::branch("sucursal"), to::nothing("FecInicial"), to::nothing("FecFinal")})
        .method("CancelarDocumentoTrasp", &TdmCompras::CancelarDocumentoTrasp,
                {to::company("empresaId"), documento("doctoCxP"), to::nothing("proveedorId"), to::branch("sucursalId"), to::user("usuario"),
                 to::row("referenciaId", "facturas_compras", "factura_id"), to::nothing("tipo"), to::nothing("concepto"),
                 to::nothing("origen"), to::nothing("referencia"), to::nothing("proceso"), to::nothing("Importe"), to::nothing("fecha"), to::nothing("FechaTrabajo")})
        .method("obtenerCedulaCosto", &TdmCompras::obtenerCedulaCosto,
                {to::company("empresaId"), to::branch("sucursalId"), to::nothing("lista_productos"), to::nothing("lista_sucursales"), to::nothing("fechaini"), to::nothing("fechafin"),
                 to::nothing("ProductoUnico"), to::nothing("detalleProductos"), to::nothing("detalleCompras"), to::nothing("iva"), to::nothing("importedefinido"), to::nothing("sumaimportedef")})
        .method("validaCedulaCosto", &TdmCompras::validaCedulaCosto,
                {to::company("empresaId"), to::nothing("lista_productos"), to::nothing("lista_sucursales"), to::nothing("fini"), to::nothing("ffin")})
        .method("obtenerPreciosBase", &TdmCompras::obtenerPreciosBase,
                {to::company("empresaId"), to::nothing("lista_productos"), to::nothing("lista_sucursales"), to::nothing("fini"), to::nothing("ffin")})
        .method("CalculaVentaSistema", &TdmCompras::CalculaVentaSistema,
                {to::company("pid_empresa"), to::branch("pid_sucursal"), to::nothing("pann"), to::nothing("pmes"), to::nothing("pid_producto"), to::nothing("litroscalc"), to::nothing("ventacalc")})
        .method("obtenerAjustesCedula", &TdmCompras::obtenerAjustesCedula, {to::company("empresa"), to::branch("sucursal"), to::nothing("periodo")})
        .method("GuardaAjustes", &TdmCompras::GuardaAjustes, {to::rows("ds", {sucursal})})
        .method("obtenerListadoEmbarques", &TdmCompras::obtenerListadoEmbarques,
                {to::company("empresaId"), to::branch("sucursalId"), to::nothing("proveedorId"), to::user("usuarioId"), to::nothing("fechaini"), to::nothing("fechafin")})
        .method("obtenerRepFacturasPagadasPendientes", &TdmCompras::obtenerRepFacturasPagadasPendientes,
                {to::company("empresaId"), to::branch("sucursalId"), to::nothing("proveedorId"), to::nothing("productoId"), to::nothing("tipoFecha"), to::nothing("fechaini"), to::nothing("fechafin"), to::nothing("estado")})
        .method("archAdjuntoSEL", &TdmCompras::archAdjuntoSEL, {to::company("peEmpresa"), to::branch("peSucursal"), to::nothing("peSerie"), to::nothing("peFolio")})
        .method("archAdjuntoINS", &TdmCompras::archAdjuntoINS,
                {to::company("peEmpresa"), to::branch("peSucursal"), to::nothing("peSerie"), to::nothing("peFolio"), to::nothing("peNomArchivo"), to::nothing("peUsuarioId"), to::nothing("peFecha")})
        .method("archAdjuntoDEL", &TdmCompras::archAdjuntoDEL,
                {to::company("peEmpresa"), to::branch("peSucursal"), to::nothing("peSerie"), to::nothing("peFolio"), to::nothing("peNomArchivo")})
        .method("archAdjuntoGET", &TdmCompras::archAdjuntoGET,
                {to::company("peEmpresa"), to::branch("peSucursal"), to::nothing("peSerie"), to::nothing("peFolio"), to::nothing("peNomArchivo")})
        .provider(facturas)
        .provider(documentos)
        .provider(tipos)
        .provider(rpc::Provider::inMemory("dspAux"))
        .provider(rpc::Provider::inMemory("dspAux2"))
        .provider(rpc::Provider::inMemory("dspAjustesCedula"));
}

}  // namespace zf::purchases
