// TdmFacturacionGeneral: the document's JSON for the gateway, the PAC lookups, the completion of stamps
// left unstored and the publish list; each group of methods in facturaciongeneral_<concern>.cpp.
#include "invoicing/facturaciongeneral.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "db/connection.h"
#include "organisation/cuentaspac.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::invoicing {

// The value is scaled, rounded to an integer and scaled back: 0.125 to two decimals goes through
// 12.5 and 12 to 0.12, while 0.375 goes through 37.5 and 38 to 0.38. The tie rule comes from
// nearbyintl, which follows the current floating-point rounding mode, so it holds under the
// default one. Where long double is wider than double, 2.675, stored slightly below its decimal
// value, stays under 267.5 and gives 2.67 instead of being lifted to a tie.
double redondeaPar(double v, int decimales) {
    long double f = std::pow(10.0L, decimales);
    return double(std::nearbyintl(static_cast<long double>(v) * f) / f);
}

namespace {

std::string num(double v) { return numeroJSON(v); }
// Rounds to cents by value, not by width: numeroJSON still trims zeros, so 100.10 is written as
// 100.1 and 100.00 as 100.
std::string r2(double v) { return numeroJSON(redondeaPar(v, 2)); }

// The rate goes out as it is held, because this module's record already stores 0.16; dividing by
// 100 as the other invoice writer does would give 0.0016. An exempt transfer has neither rate nor
// amount, so tipoFactor becomes its last member and must drop the comma it has in the other
// branch.
std::string trasladoConcepto(const TFactura33ConceptosTraslado& t) {
    std::string s = "{" + CreaPar("base", num(t.base), true, true) + CreaPar("impuesto", t.impuesto, false, true);
    if (t.tipoFactor != "Exento")
        s += CreaPar("tipoFactor", t.tipoFactor, false, true) + CreaPar("tasaOCuota", num(t.tasaOCuota), true, true) +
             CreaPar("importe", r2(t.importe), true, false);
    else
        s += CreaPar("tipoFactor", t.tipoFactor, false, false);
    return s + CierraNodo();
}

// The withheld amount keeps up to 15 significant digits here, whereas a transferred one is rounded
// to cents. Keep the two apart when changing either, as the document's figures depend on it.
std::string retencionConcepto(const TFactura33ConceptosRetencion& t) {
    return "{" + CreaPar("base", num(t.base), true, true) + CreaPar("impuesto", t.impuesto, false, true) +
           CreaPar("tipoFactor", t.tipoFactor, false, true) + CreaPar("tasaOCuota", num(t.tasaOCuota), true, true) +
           CreaPar("importe", num(t.importe), true, false) + CierraNodo();
}

// Joins the elements with commas and adds no brackets, so the caller opens and closes the array.
// An empty vector gives an empty string. The elemento argument may be a function or a lambda, as
// long as its result can be appended to a string.
template <class T, class F>
std::string lista(const std::vector<T>& v, F&& elemento) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += std::string(i ? "," : "") + elemento(v[i]);
    return s;
}

std::string conceptoGeneral(const general::TFactura33Concepto& c) {
    std::string s = "{";
    // The count decides, not the vectors: with 0 the whole node is left out even if tax rows are
    // present, and with a positive count it is written even if both vectors are empty. Whoever
    // fills the record must therefore keep the count in step with the rows.
    if (c.impuestosfedincluidos > 0) {
        const auto& tr = c.traslados.traslados;
        const auto& re = c.retenciones.retenciones;
        s += AbreNodo("impuestos");
        if (!tr.empty())
            s += AbreNodo("traslados") + AbreArreglo("traslado") + lista(tr, trasladoConcepto) + CierraArreglo() +
                 CierraNodo();
        if (!tr.empty() && !re.empty()) s += ",";
        if (!re.empty())
            s += AbreNodo("retenciones") + AbreArreglo("retencion") + lista(re, retencionConcepto) + CierraArreglo() +
                 CierraNodo();
        s += CierraNodo() + ",";
    }
    s += CreaPar("claveProdServ", c.claveProdServ, false, true) +
         CreaPar("noIdentificacion", c.noIdentificacion, false, true) + CreaPar("cantidad", num(c.cantidad), true, true) +
         CreaPar("claveUnidad", c.claveUnidad, false, true) + CreaPar("unidad", c.unidad, false, true) +
         CreaPar("descripcion", c.descripcion, false, true) + CreaPar("valorUnitario", num(c.valorUnitario), true, true) +
         CreaPar("importe", num(c.importe), true, true) + CreaPar("descuento", num(c.descuento), true, false);
    return s + CierraNodo();
}

std::string impuestosLocales(const TFactura33ImpuestosLocales& l) {
    // Transfers and withholdings share one array and are told apart by their key names, so
    // tipo_impuesto picks which half of the element is read; the other half is ignored.
    auto elemento = [](const TFactura33retencionesytrasladoslocales& e) {
        if (e.tipo_impuesto == "TRASLADO")
            return "{" + CreaPar("impLocTrasladado", e.traslados.impLocTrasladado, false, true) +
                   CreaPar("tasadeTraslado", num(e.traslados.tasadeTraslado), true, true) +
                   CreaPar("importe", num(e.traslados.importe), true, false) + CierraNodo();
        if (e.tipo_impuesto == "RETENCION")
            return "{" + CreaPar("impLocRetenido", e.retenciones.impLocRetenido, false, true) +
                   CreaPar("tasadeRetencion", num(e.retenciones.tasadeRetencion), true, true) +
                   CreaPar("importe", num(e.retenciones.importe), true, false) + CierraNodo();
        // An unknown kind still yields an object, which keeps the commas of the array right. The
        // explicit std::string is needed because all returns of a lambda without a declared type
        // must have the same one; a bare literal would not compile.
        return std::string("{}");
    };
    return AbreNodo("complemento") + AbreNodo("impuestosLocales") +
           AbreArreglo("retencionesLocalesAndTrasladosLocales") + lista(l.retencionesytrasladoslocales, elemento) +
           CierraArreglo() + "," + CreaPar("version", l.version, false, true) +
           CreaPar("totaldeRetenciones", r2(l.totaldeRetenciones), true, true) +
           CreaPar("totaldeTraslados", r2(l.totaldeTraslados), true, false) + CierraNodo() + CierraNodo();
}

std::string impuestosGenerales(const general::TFactura33Impuestos& im) {
    std::string s = AbreNodo("impuestos");
    if (!im.retenciones.empty())
        s += AbreNodo("retenciones") + AbreArreglo("retencion") +
             lista(im.retenciones,
                   [](const TFactura33ImpuestosRetencion& r) {
                       return "{" + CreaPar("impuesto", r.impuesto, false, true) +
                              CreaPar("importe", num(r.importe), true, false) + CierraNodo();
                   }) +
             CierraArreglo() + CierraNodo();
    // Exempt transfers appear in the concepts but not in this summary. They are filtered out
    // before anything is written, so that the traslados node and the comma before it depend on the
    // rows that remain: one 16 % row and one exempt row give an array of one.
    std::vector<TFactura33ImpuestosTraslado> tasados;
    for (const auto& t : im.traslados)
        if (t.tipoFactor != "Exento") tasados.push_back(t);
    if (!tasados.empty()) {
        if (!im.retenciones.empty()) s += ",";
        s += AbreNodo("traslados") + AbreArreglo("traslado") +
             lista(tasados,
                   [](const TFactura33ImpuestosTraslado& t) {
                       return "{" + CreaPar("impuesto", t.impuesto, false, true) +
                              CreaPar("tipoFactor", t.tipoFactor, false, true) +
                              CreaPar("tasaOCuota", num(t.tasaOCuota), true, true) +
                              CreaPar("importe", r2(t.importe), true, false) + CierraNodo();
                   }) +
             CierraArreglo() + CierraNodo();
    }
    s += ",";
    // The withheld total appears only when positive. The transferred total is written even at zero
    // and comes last, so the optional one before it can always carry a comma.
    if (im.totalImpuestosRetenidos > 0) s += CreaPar("totalImpuestosRetenidos", r2(im.totalImpuestosRetenidos), true, true);
    s += CreaPar("totalImpuestosTrasladados", r2(im.totalImpuestosTrasladados), true, false);
    return s + CierraNodo();
}

}  // namespace

// Optional blocks after the receiver bring their comma in front, unlike in the other invoice
// writer, where it trails. A new block placed between the receiver and the closing attributes must
// do the same, or two members will run together or be parted twice.
std::string getJSONFacturaGeneral33_(const general::TFactura33& f) {
    const general::TFactura33Comprobante& c = f.Comprobante;
    std::string s = "{" + cuentaDocumento(f) + "," + AbreNodo("comprobante");
    if (!c.cfdiRelacionados.cfdiRelacionado.empty()) s += cfdiRelacionadosDocumento(c.cfdiRelacionados) + ",";
    s += emisorDocumento(c.Emisor) + "," + receptorDocumento(c.Receptor);
    if (!c.Complementos.ImpuestosLocales.retencionesytrasladoslocales.empty())
        s += "," + impuestosLocales(c.Complementos.ImpuestosLocales);
    if (!c.Conceptos.empty())
        s += "," + AbreNodo("conceptos") + AbreArreglo("concepto") + lista(c.Conceptos, conceptoGeneral) +
             CierraArreglo() + CierraNodo();
    // The comma goes in whether or not concepts came before, so the text stays one JSON object.
    if (c.Impuestos.impuestosincluidos > 0) s += "," + impuestosGenerales(c.Impuestos);
    // Subtotal and total are rounded to cents before they are handed over, so 1000.126 goes out as
    // 1000.13. The discount is formatted inside atributosComprobante and is not rounded this way.
    s += "," + atributosComprobante(c, r2(c.subTotal), r2(c.total));
    return s + CierraNodo() + CierraNodo();
}

// Hooked up as the module's creation event below. Both record filters start off and the scope
// empty, so a new instance filters nothing until one of its methods turns a filter on.
void TdmFacturacionGeneral::DSServerModuleCreate() {
    filtraimpuestos = false;
    filtra_encabezado = false;
    ambito.clear();
}

// General invoices an earlier call stamped and could not store; one that fails again waits.
void TdmFacturacionGeneral::completaPorGuardar(int empresa) {
    for (const timbres::PorGuardar& t : timbres::porGuardar(db(), empresa)) {
        // Only the two kinds this module knows how to store are taken up; records of any other
        // kind are passed over untouched.
        if (t.tipo != kFGR && t.tipo != kFGC) continue;
        try {
            if (t.tipo == kFGR) guarda(t);
            else guardaCancelacion(t);
        } catch (const std::exception&) {
            // The records share one connection, so whatever the failed attempt left open is undone
            // before the next one starts. The error itself is swallowed here, and the loop goes on
            // with the remaining records.
            db().rollback();
        }
    }
}

int TdmFacturacionGeneral::ObtenerPacFavorito(int empresa_id) {
    return prefixed("TdmFacturacionGeneral.ObtenerPacFavorito",
                    [&] { return organisation::pacFavorito(db(), empresa_id); });
}

// This module answers only the processes it stamps; another key gives an empty series.
std::string TdmFacturacionGeneral::seriefavxproc(int empresa_id, int pac_id, const std::string& claveproc) {
    // The match is exact, including case. A process added to this module must be listed here as
    // well, or its callers get an empty series with no error to explain it.
    static const std::string_view kServidas[] = {"GEN_FACIND", "CAN_FACIND", "GEN_COMPPAG", "GEN_NCRED"};
    // The return type is spelled out because one branch returns a literal and the other a
    // looked-up series. The key is tested first, so an unserved one costs no query.
    return prefixed("Error en TdmFacturacionGeneral.seriefavxproc.\r\n", [&]() -> std::string {
        if (std::ranges::find(kServidas, claveproc) == std::end(kServidas)) return "";
        return organisation::serieFavorita(db(), empresa_id, pac_id, claveproc);
    });
}

// Builds the providers first and then registers everything in one chain. Clients reach methods by
// the names given here, and completaPorGuardar, ObtenerPacFavorito and seriefavxproc are not among
// them.
void publishFacturacionGeneral(rpc::Registry& r) {
    // The memory tables' providers: what a client reads of them between calls is always empty.
    auto memoria = [](const char* nombre, const char* columnas = "") { return rpc::Provider::inMemory(nombre, columnas); };
    // Typed nulls give each column a name and a type without any table behind it. The text is a
    // select list, so an entry added here needs its cast and alias like the others.
    static const char* const kResultados =
        "null::integer as id_encabezado, null::varchar(1) as envio_correcto, null::varchar(30) as factura, "
        "null::varchar(5000) as observaciones_envio, null::varchar(5000) as json_envio";
    static const char* const kDoctos =
        "null::varchar(1) as seleccionado, null::varchar(500) as excel_descripcion, null::varchar(50) as excel_importe, "
        "null::varchar(15) as excel_rfccliente, null::varchar(10) as excel_fecha, "
        "null::varchar(40) as excel_referencia, null::varchar(9) as excel_clientesucursal, "
        "null::varchar(5000) as observaciones, null::boolean as hayerrores, null::varchar(260) as socio, "
        "null::varchar(260) as sucursal_de_socio, null::numeric as importe, null::date as fecha, "
        "null::integer as cliente_sucursal_id, null::varchar(3) as origen";
    // One invoice and, from its row, its lines; the stamp's columns are the server's.
    auto dspFacGral = rpc::Provider::make(
        "dspFacGral", "SELECT * FROM facturas_general where factura_general_id = :factura_general_id",
        "facturas_general");
    // The key column is also the query's only parameter, so this provider deals with one invoice
    // at a time.
    dspFacGral->key({"factura_general_id"})
        .params({to::row("factura_general_id", "facturas_general", "factura_general_id")})
        .readOnly({"uuid", "cfd", "cfd_version", "pac_id"});
    auto dspFacGralConceptos = rpc::Provider::make(
        "dspFacGralConceptos",
        "SELECT * FROM facturas_general_detalle where factura_general_id = :factura_general_id "
        "and empresa_id = :empresa_id",
        "facturas_general_detalle");
    // A line number identifies a line only within its invoice, hence the two-part key. The query
    // has two parameters and both need an entry here: the invoice, and the company that also
    // narrows the lines.
    dspFacGralConceptos->key({"factura_general_id", "renglon"})
        .params({to::row("factura_general_id", "facturas_general", "factura_general_id"), to::company("empresa_id")});
    // The headers of new invoices: their customer, branch and the statement line each one invoices.
    auto encabezados = [](const char* nombre) {
        // Shared by generarFacturaGeneral and GenerarFacturas, whose header datasets arrive under
        // different argument names but carry the same three references. A further reference column
        // in the headers belongs here once, so that both methods get it.
        return to::rows(nombre, {{"cliente_id", "clientes", "cliente_id"},
                                 {"sucursal_id", "sucursales", "sucursal_id"},
                                 {"edcp_movto_id", "edocta_pagos", "edcp_movto_id"}});
    };
    using M = TdmFacturacionGeneral;
    // Each method's list has one entry per parameter, in the order of its declaration, so a
    // changed signature needs its list changed too. The two filter methods are overloaded, and the
    // casts pick the dataset versions; without them the member's address would be ambiguous and
    // the registration would not compile.
    r.module<M>("TdmFacturacionGeneral")
        .onCreate(&M::DSServerModuleCreate)
        .provider(memoria("dspParametrosFacturacion"))
        .provider(memoria("dspImpuestos"))
        .method("generarFacturaGeneral", &M::generarFacturaGeneral,
                {encabezados("parametros"), "streamconceptos", "streamimpuestos", "fechaTrabajo"})
        .method("cancelarFacturaGeneral", &M::cancelarFacturaGeneral,
                {to::row("factura_id", "facturas_general", "factura_general_id"), to::company("empresa_id"),
                 to::nothing("usuario_id"), to::nothing("aplicativo"), to::nothing("psucursal_equivalencia"),
                 "fecha_trabajo", to::nothing("uuid"), to::nothing("modulo"), to::nothing("estatusAnterior"),
                 to::nothing("estatusActual"), to::nothing("estatusOrigen"), to::nothing("observaciones_bitacora")})
        .method("GenerarFacturas", &M::GenerarFacturas,
                {to::nothing("usuarioid"), to::nothing("pac_id"), to::nothing("IdAplicativo"), to::nothing("serie"),
                 "porc_iva", encabezados("ds"), to::nothing("dsDet")})
        .method("obtenerFacturasGenerales", &M::obtenerFacturasGenerales,
                {to::company("empresa"), to::branch("sucursal"), to::row("cliente", "clientes", "cliente_id"),
                 to::customerBranch("sucsocio_id"), "fechaIni", "fechaFin", to::nothing("tipo_comprobante"),
                 to::nothing("tipo_documento")})
        .method("obtenerFacturasGeneralesDetalle", &M::obtenerFacturasGeneralesDetalle,
                {to::company("empresa"), to::branch("sucursal"), to::row("cliente", "clientes", "cliente_id"),
                 to::customerBranch("sucsocio_id"), "fechaIni", "fechaFin", to::nothing("tipo_comprobante"),
                 to::nothing("tipo_documento")})
        .method("obtenerImpuestosxFac", &M::obtenerImpuestosxFac,
                {to::company("empresa"), to::row("factura_general_id", "facturas_general", "factura_general_id")})
        .method("obtenerFacturaGeneraldeDocto", &M::obtenerFacturaGeneraldeDocto,
                {to::row("idDocto", "documentos_cxc", "documento_cxc_id")})
        .method("obtenerEstatusAbonoPrepago", &M::obtenerEstatusAbonoPrepago,
                {to::row("documento_cxc_id", "documentos_cxc", "documento_cxc_id")})
        .method("memDetalleFilterRecord", static_cast<void (M::*)(const Dataset&, bool&)>(&M::memDetalleFilterRecord),
                {to::nothing("DataSet"), "Accept"})
        .method("memImpuestosFilterRecord",
                static_cast<void (M::*)(const Dataset&, bool&)>(&M::memImpuestosFilterRecord),
                {to::nothing("DataSet"), "Accept"})
        .method("agrupa_impuestos", &M::agrupa_impuestos, {to::nothing("ambitoagrupador"), "traslados", "retenciones"})
        .provider(dspFacGral)
        .provider(dspFacGralConceptos)
        .provider(memoria("dspResultados", kResultados))
        .provider(memoria("dspDoctos", kDoctos));
}

}  // namespace zf::invoicing
