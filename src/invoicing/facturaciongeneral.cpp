// TdmFacturacionGeneral.generarFacturaGeneral stamps in three phases (docs/invoicing.md): the invoice,
// its lines and taxes, the customer's credit and the statement line's mark are committed pending with
// the stamping record; the gateway is called with no transaction open; a second transaction stores the
// stamp. A refusal undoes the first phase; a stamp that could not be stored is kept for the next call.
#include "invoicing/facturaciongeneral.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/error.h"
#include "core/generalutils.h"
#include "core/ini.h"
#include "core/wire.h"
#include "db/connection.h"
#include "invoicing/sestadoscuentabancos.h"
#include "invoicing/sfacturascxc.h"
#include "invoicing/timbrado.h"
#include "organisation/bitacora.h"
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::invoicing {

using Json = nlohmann::json;

double redondeaPar(double v, int decimales) {
    long double f = std::pow(10.0L, decimales);
    return double(std::nearbyintl(static_cast<long double>(v) * f) / f);
}

namespace {

std::string mayusculas(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

std::string num(double v) { return numeroJSON(v); }
std::string r2(double v) { return numeroJSON(redondeaPar(v, 2)); }

std::string trasladoConcepto(const TFactura33ConceptosTraslado& t) {
    std::string s = "{" + CreaPar("base", num(t.base), true, true) + CreaPar("impuesto", t.impuesto, false, true);
    if (t.tipoFactor != "Exento")
        s += CreaPar("tipoFactor", t.tipoFactor, false, true) + CreaPar("tasaOCuota", num(t.tasaOCuota), true, true) +
             CreaPar("importe", r2(t.importe), true, false);
    else
        s += CreaPar("tipoFactor", t.tipoFactor, false, false);
    return s + CierraNodo();
}

std::string retencionConcepto(const TFactura33ConceptosRetencion& t) {
    return "{" + CreaPar("base", num(t.base), true, true) + CreaPar("impuesto", t.impuesto, false, true) +
           CreaPar("tipoFactor", t.tipoFactor, false, true) + CreaPar("tasaOCuota", num(t.tasaOCuota), true, true) +
           CreaPar("importe", num(t.importe), true, false) + CierraNodo();
}

template <class T, class F>
std::string lista(const std::vector<T>& v, F&& elemento) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += std::string(i ? "," : "") + elemento(v[i]);
    return s;
}

std::string conceptoGeneral(const general::TFactura33Concepto& c) {
    std::string s = "{";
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
    auto elemento = [](const TFactura33retencionesytrasladoslocales& e) {
        if (e.tipo_impuesto == "TRASLADO")
            return "{" + CreaPar("impLocTrasladado", e.traslados.impLocTrasladado, false, true) +
                   CreaPar("tasadeTraslado", num(e.traslados.tasadeTraslado), true, true) +
                   CreaPar("importe", num(e.traslados.importe), true, false) + CierraNodo();
        if (e.tipo_impuesto == "RETENCION")
            return "{" + CreaPar("impLocRetenido", e.retenciones.impLocRetenido, false, true) +
                   CreaPar("tasadeRetencion", num(e.retenciones.tasadeRetencion), true, true) +
                   CreaPar("importe", num(e.retenciones.importe), true, false) + CierraNodo();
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
    if (im.totalImpuestosRetenidos > 0) s += CreaPar("totalImpuestosRetenidos", r2(im.totalImpuestosRetenidos), true, true);
    s += CreaPar("totalImpuestosTrasladados", r2(im.totalImpuestosTrasladados), true, false);
    return s + CierraNodo();
}

const char* const kFGR = "FGR";
// The stamping record of a general invoice's cancelling note.
const char* const kFGC = "FGC";

}  // namespace

std::string getJSONFacturaGeneral33_(const general::TFactura33& f) {
    const general::TFactura33Comprobante& c = f.Comprobante;
    std::string s = "{";
    s += CreaPar("sucursal", std::to_string(f.sucursal), true, true) + CreaPar("rfc", f.rfc, false, true) +
         CreaPar("userid", f.userid, false, true) + CreaPar("password", f.password, false, true) +
         CreaPar("email", f.email, false, true) + CreaPar("idPac", std::to_string(f.idPac), true, true) +
         CreaPar("idAplicativo", std::to_string(f.idAplicativo), true, true) +
         CreaPar("observaciones", f.observaciones, false, true);
    s += AbreNodo("comprobante");
    if (!c.cfdiRelacionados.cfdiRelacionado.empty())
        s += AbreNodo("cfdiRelacionados") + AbreArreglo("cfdiRelacionado") +
             lista(c.cfdiRelacionados.cfdiRelacionado,
                   [](const TFactura33CFDIRelacionado& r) {
                       return "{" + CreaPar("uuid", r.uuid, false, false) + CierraNodo();
                   }) +
             CierraArreglo() + "," + CreaPar("tipoRelacion", c.cfdiRelacionados.tipoRelacion, false, false) +
             CierraNodo() + ",";
    s += AbreNodo("emisor") + CreaPar("rfc", c.Emisor.rfc, false, true) + CreaPar("nombre", c.Emisor.nombre, false, true) +
         CreaPar("regimenFiscal", c.Emisor.regimenFiscal, false, false) + CierraNodo() + ",";
    s += AbreNodo("receptor") + CreaPar("rfc", c.Receptor.rfc, false, true);
    if (c.Receptor.Extranjero)
        s += CreaPar("residenciaFiscal", c.Receptor.residenciaFiscal, false, true) +
             CreaPar("numRegIdTrib", c.Receptor.numRegIdTrib, false, true);
    s += CreaPar("nombre", c.Receptor.nombre, false, true) + CreaPar("usoCFDI", c.Receptor.usoCFDI, false, false) +
         CierraNodo();
    if (!c.Complementos.ImpuestosLocales.retencionesytrasladoslocales.empty())
        s += "," + impuestosLocales(c.Complementos.ImpuestosLocales);
    if (!c.Conceptos.empty())
        s += "," + AbreNodo("conceptos") + AbreArreglo("concepto") + lista(c.Conceptos, conceptoGeneral) +
             CierraArreglo() + CierraNodo();
    // The comma goes in whether or not concepts came before, so the text stays one JSON object.
    if (c.Impuestos.impuestosincluidos > 0) s += "," + impuestosGenerales(c.Impuestos);
    s += "," + CreaPar("version", c.version, false, true) + CreaPar("serie", c.serie, false, true) +
         CreaPar("folio", c.folio, false, true) + CreaPar("sello", c.sello, false, true) +
         CreaPar("formaPago", c.formaPago, false, true) + CreaPar("noCertificado", c.noCertificado, false, true) +
         CreaPar("certificado", c.certificado, false, true) + CreaPar("subTotal", r2(c.subTotal), true, true) +
         CreaPar("descuento", num(c.descuento), true, true) + CreaPar("moneda", c.moneda, false, true) +
         CreaPar("tipoCambio", std::to_string(c.tipoCambio), true, true) + CreaPar("total", r2(c.total), true, true) +
         CreaPar("tipoDeComprobante", c.tipoDeComprobante, false, true) +
         CreaPar("metodoPago", c.metodoPago, false, true) +
         CreaPar("lugarExpedicion", c.lugarExpedicion, false, true) + CreaPar("fecha", c.fecha, false, false);
    return s + CierraNodo() + CierraNodo();
}

void TdmFacturacionGeneral::DSServerModuleCreate() {
    filtraimpuestos = false;
    filtra_encabezado = false;
    ambito.clear();
}

bool TdmFacturacionGeneral::memImpuestosFilterRecord(const ImpuestoGeneral& r) const {
    // A filter event proposes every row: another scope leaves it passing.
    return aceptaImpuesto(filtraimpuestos, renglonconcepto, ambito, r.renglon, r.ambito, true);
}

void TdmFacturacionGeneral::llena_cdsImpuestos() {
    cdsImpuestos.clear();
    for (const auto& r : memImpuestos)
        if (memImpuestosFilterRecord(r)) cdsImpuestos.push_back(r);
    // The index "ambito;tipo_impuesto;claveimpuesto;tipo_factor;tasaocuota".
    std::stable_sort(cdsImpuestos.begin(), cdsImpuestos.end(), [](const ImpuestoGeneral& a, const ImpuestoGeneral& b) {
        return std::tie(a.ambito, a.tipo_impuesto, a.claveimpuesto, a.tipo_factor, a.tasaocuota) <
               std::tie(b.ambito, b.tipo_impuesto, b.claveimpuesto, b.tipo_factor, b.tasaocuota);
    });
}

void TdmFacturacionGeneral::agrupa_impuestos(const std::string& ambitoagrupador, double& traslados,
                                             double& retenciones) {
    traslados = retenciones = 0;
    memResumenImpuestos.clear();
    llena_cdsImpuestos();
    for (const auto& r : cdsImpuestos) {
        if (r.ambito != ambitoagrupador) continue;
        const double monto = redondeaPar(r.importe, 2);
        ResumenImpuesto* g = memResumenImpuestos.empty() ? nullptr : &memResumenImpuestos.back();
        if (g && g->ambito == r.ambito && g->tipo_impuesto == r.tipo_impuesto && g->claveimpuesto == r.claveimpuesto &&
            g->tipo_factor == r.tipo_factor && g->tasaocuota == r.tasaocuota)
            g->importe += monto;
        else
            memResumenImpuestos.push_back(
                {r.ambito, r.tipo_impuesto, r.claveimpuesto, r.descripcion, r.tipo_factor, r.tasaocuota, monto});
        const std::string tipo = mayusculas(r.tipo_impuesto);
        if (tipo == "TRASLADO") traslados += monto;
        else if (tipo == "RETENCION") retenciones += monto;
    }
}

void TdmFacturacionGeneral::cargaImpuestos(const DataSource& ds) {
    memImpuestos.clear();
    for (size_t i = 0; i < ds.rowCount(); ++i) {
        Renglon c{ds, i};
        memImpuestos.push_back({c.ent("renglon"), c.txt("claveimpuesto"), c.txt("tipo_impuesto"), c.txt("tipo_factor"),
                                c.dbl("tasaocuota"), c.dbl("importe"), c.txt("ambito"), c.txt("descripcion"),
                                c.dbl("base_impuesto")});
    }
}

void TdmFacturacionGeneral::llenaImpuestos(general::TFactura33& f, const std::vector<int>& renglones) {
    auto& c = f.Comprobante;
    double traslados = 0, retenciones = 0;
    // Local-tax complement.
    filtraimpuestos = true;
    ambito = "LOCAL";
    bool hayLocales = std::any_of(memImpuestos.begin(), memImpuestos.end(),
                                  [&](const ImpuestoGeneral& r) { return memImpuestosFilterRecord(r); });
    if (hayLocales) {
        agrupa_impuestos("LOCAL", traslados, retenciones);
        auto& l = c.Complementos.ImpuestosLocales;
        for (const auto& g : memResumenImpuestos) {
            TFactura33retencionesytrasladoslocales e;
            const std::string tipo = mayusculas(g.tipo_impuesto);
            if (tipo == "TRASLADO") {
                e.tipo_impuesto = "TRASLADO";
                e.traslados = {g.claveimpuesto, g.tasaocuota, g.importe};
            } else if (tipo == "RETENCION") {
                e.tipo_impuesto = "RETENCION";
                e.retenciones = {g.claveimpuesto, g.tasaocuota, g.importe};
            }
            l.retencionesytrasladoslocales.push_back(e);
        }
        l.version = "1.0";
        l.totaldeRetenciones = retenciones;
        l.totaldeTraslados = traslados;
    }
    // Federal taxes of each concept.
    ambito = "FEDERAL";
    for (size_t i = 0; i < renglones.size() && i < c.Conceptos.size(); ++i) {
        renglonconcepto = renglones[i];
        auto& k = c.Conceptos[i];
        k.impuestosfedincluidos = 0;
        for (const auto& r : memImpuestos) {
            if (!memImpuestosFilterRecord(r)) continue;
            TFactura33ConceptosTraslado t{r.base_impuesto, r.claveimpuesto, r.tipo_factor, r.tasaocuota, r.importe};
            const std::string tipo = mayusculas(r.tipo_impuesto);
            if (tipo == "TRASLADO") k.traslados.traslados.push_back(t), ++k.impuestosfedincluidos;
            else if (tipo == "RETENCION") k.retenciones.retenciones.push_back(t), ++k.impuestosfedincluidos;
        }
    }
    // Federal summary over every row.
    filtraimpuestos = false;
    ambito.clear();
    auto& im = c.Impuestos;
    im.soloexento = true;
    im.impuestosincluidos = 0;
    agrupa_impuestos("FEDERAL", traslados, retenciones);
    for (const auto& g : memResumenImpuestos) {
        TFactura33ImpuestosTraslado t{g.claveimpuesto, g.tipo_factor, g.tasaocuota, g.importe};
        const std::string tipo = mayusculas(g.tipo_impuesto);
        if (tipo == "TRASLADO") {
            im.traslados.push_back(t);
            if (g.tipo_factor != "Exento") im.soloexento = false, ++im.impuestosincluidos;
        } else if (tipo == "RETENCION") {
            im.retenciones.push_back(t);
            im.soloexento = false;
            ++im.impuestosincluidos;
        }
    }
    im.totalImpuestosRetenidos = retenciones;
    im.totalImpuestosTrasladados = traslados;
}

// Created once per company: the code's lock serialises creators and the unique key keeps one row.
int TdmFacturacionGeneral::obtenerConceptoFAA(int empresaid) {
    try {
        db::Result r = db().query(
            "select concepto_credito_id from conceptos_credito where empresa_id = $1 and concepto = 'FAA'", empresaid);
        if (r.rowCount()) return r.get<int32_t>(0, 0);
        int64_t clave = db::nextCode(db(), "conceptos_credito", "clave", "empresa_id = $1", empresaid);
        db().exec(R"(
            insert into conceptos_credito (empresa_id, descripcion, es_capturable, tipo, estatus, clave, concepto,
                   facturable, requiere_cuenta_bancaria, concepto_poliza_cxc, es_modificable, genera_comp_pago,
                   requiere_comp_fiscal)
            values ($1, 'FACTURA DE ABONOS', true, 'A', 'AC', $2, 'FAA', false, false, 'NAP', false, false, false)
            on conflict (empresa_id, concepto) do nothing)", empresaid, clave);
        return db().value<int32_t>(
            "select concepto_credito_id from conceptos_credito where empresa_id = $1 and concepto = 'FAA'", empresaid);
    } catch (const std::exception& e) {
        throw Error(std::string("Error en TdmFacturacionGeneral.obtenerConceptoFAA. ") + e.what());
    }
}

std::string TdmFacturacionGeneral::generarFacturaGeneral(const Dataset& parametros, const Bytes& streamconceptos,
                                                         const Bytes& streamimpuestos, const DateTime& fechaTrabajo) {
    std::string enviado;  // the document as sent, its password left out
    int usuario = 0;
    if (parametros && !parametros->empty()) usuario = Renglon{*parametros, 0}.ent("usuario_id");
    try {
        return loggedPrefixed("TdmFacturacionGeneral.generarFacturaGeneral", usuario, "", [&] {
            if (!parametros) throw Error("El conjunto de datos no tiene un renglón actual");
            Renglon p{*parametros, currentRow(*parametros)};
            const int empresa = p.ent("empresa_id");
            completaPorGuardar(empresa);
            auto fc = create<TdmSFacturasCxC>();
            const std::string host = fc->obtenerParametro(empresa, "HTFAC");
            if (host.empty()) throw Error("No se ha establecido el parámetro del Host de facturación");
            TablePtr conceptos = streamconceptos.data.empty() ? std::make_shared<Table>()
                                                              : tableFromStream(streamconceptos.data);
            TablePtr impuestos = streamimpuestos.data.empty() ? std::make_shared<Table>()
                                                              : tableFromStream(streamimpuestos.data);
            cargaImpuestos(*impuestos);
            const std::string origen = p.txt("origen");
            const bool deMovimiento = origen == "FMT" || origen == "FMV";
            const Date fecha = fechaTrabajo.date();
            const std::string serie = p.txt("serie"), observaciones = p.txt("observaciones");

            // Phase 1.
            db::Transaction tx(db());
            int docId = 0;
            if (deMovimiento) {
                docId = int(db::nextSequence(db(), "documentos_cxc_documento_cxc_id_seq"));
                const int concepto = obtenerConceptoFAA(empresa);
                const std::string tipo = origen == "FMV" ? "VALE PREPAGO" : "TAG";
                db().exec(R"(
                    insert into documentos_cxc (documento_cxc_id, cliente_id, empresa_id, sucursal_id,
                           cliente_sucursal_id, subtotal, importe, saldo, clavemetodopago, fecha, fecha_generacion,
                           fecha_vencimiento, fecha_movto, descripcion, descripcion_producto, concepto_credito_id,
                           tipo, impresion, estatus_origen, interno, iva, ieps, porc_iva, cuota_ieps,
                           precio_unitario, precio_unitario_siva, cantidad, estatus, sucursal_sis, docto_actual,
                           tipo_movto, facturable, aplicable, requiere_comp_fiscal)
                    values ($1, $2, $3, $4, $5, $6, $7, $7, $8, $9, $9, $9, $9, $10, $11, $12, 'A', false, $13, false,
                            0, 0, 0, 0, 0, 0, 1, 'CAP', $4, 'S', 'DOCCP', false, true, false))",
                          docId, p.ent("cliente_id"), empresa, p.ent("sucursal_id"), p.ent("cliente_sucursal_id"),
                          p.v("subtotal"), p.v("importe"), p.txt("clavemetodopago"), fecha,
                          "FACTURA " + tipo + " - " + observaciones, "FACTURA " + tipo, concepto, origen);
                if (origen == "FMV")
                    db().exec("insert into abonos_prepago (documento_cxc_id, estatus) values ($1, 'CAP')", docId);
            }
            const int facId = int(db::nextSequence(db(), "facturas_general_factura_general_id_seq"));
            auto fac = [&](const char* c) { return deMovimiento ? p.txt(c) : std::string(); };
            db().exec(R"(
                insert into facturas_general (factura_general_id, fecha_captura, serie, folio, cliente_id,
                       cliente_sucursal_id, observaciones, subtotal, importe, fecha, hora, uuid, empresa_id,
                       sucursal_id, cfd, estatus, claveregimen, clavetipo_comprobante, claveuso, clavemetodopago,
                       clave_formapago, lugar_expedicion, sucursal_equivalencia, tipo_docto, traslados, retenciones,
                       auximporte_iva, ieps_nodesglosado, origen, rfc_fac, sucursal_socio_fac, cp_fac, email_fac,
                       cambio_rfc, cambio_sucursal_socio, cambio_cp, cambio_email, usuario_id, fechasis)
                values ($1, $2::date, $3, $4, $5, $6, $7, $8, $9, $10, localtime(0), 'UUID', $11, $12, 'CFD', $13, $14,
                        $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, coalesce($25::numeric, 0), $26, $27, $28,
                        $29, $30, $31, $32, $33, $34, $35, current_timestamp))",
                      facId, p.v("fecha_captura"), serie, p.ent("folio"), p.ent("cliente_id"),
                      p.ent("cliente_sucursal_id"), observaciones, p.v("subtotal"), p.v("importe"), fecha, empresa,
                      p.ent("sucursal_id"), p.txt("estatus"), p.txt("claveregimen"), p.txt("clavetipo_comprobante"),
                      p.txt("claveuso"), p.txt("clavemetodopago"), p.txt("clave_formapago"), p.txt("lugar_expedicion"),
                      p.ent("sucursal_equivalencia"), p.txt("tipo_docto"), p.v("traslados"), p.v("retenciones"),
                      p.v("auximporte_iva"), p.v("ieps_nodesglosado"), origen, fac("rfc"), fac("sucursal_socio_fac"),
                      fac("lugar_expedicion"), fac("_email"), p.bol("cambio_rfc"), p.bol("cambio_sucursal_socio"),
                      p.bol("cambio_cp"), p.bol("cambio_email"), usuario);
            if (deMovimiento)
                marcaFacturadoMovtoEDC(db(), empresa, p.ent("edcp_movto_id"), facId, DateTime::now().date(), DateTime::now());

            general::TFactura33 f;
            auto& c = f.Comprobante;
            std::vector<int> renglones;
            for (size_t i = 0; i < conceptos->rowCount(); ++i) {
                Renglon l{*conceptos, i};
                db().exec(R"(
                    insert into facturas_general_detalle (factura_general_id, renglon, empresa_id, claveprodserv,
                           claveunidadmedida, descripcion, cantidad, precio_unitario, subtotal, traslados, retenciones,
                           total, cuota_ieps, ieps_nodesglosado)
                    values ($1, $2, $3, $4, $5, $6, round($7::numeric, 6), round($8::numeric, 6),
                            round($9::numeric, 6), round($10::numeric, 6), round($11::numeric, 6),
                            round($12::numeric, 6), round(coalesce($13::numeric, 0), 6),
                            round(coalesce($14::numeric, 0), 6)))",
                          facId, l.ent("renglon"), empresa, l.txt("claveprodserv"), l.txt("claveunidadmedida"),
                          l.txt("descripcion"), l.v("cantidad"), l.v("precio_unitario"), l.v("subtotal"),
                          l.v("traslados"), l.v("retenciones"), l.v("total"), l.v("cuota_ieps"),
                          l.v("ieps_nodesglosado"));
                filtraimpuestos = true;
                ambito.clear();
                renglonconcepto = l.ent("renglon");
                for (const auto& r : memImpuestos)
                    if (memImpuestosFilterRecord(r))
                        db().exec(R"(
                            insert into facturas_general_impuestos (factura_general_id, empresa_id, renglon,
                                   claveimpuesto, tipo_impuesto, tipo_factor, ambito, descripcion, tasaocuota, importe,
                                   base_impuesto)
                            values ($1, $2, $3, $4, $5, $6, $7, $8, round($9::numeric, 6), round($10::numeric, 6),
                                    round($11::numeric, 6)))",
                                  facId, empresa, r.renglon, r.claveimpuesto, r.tipo_impuesto, r.tipo_factor, r.ambito,
                                  r.descripcion, r.tasaocuota, r.importe, r.base_impuesto);
                filtraimpuestos = false;
                general::TFactura33Concepto k;
                k.claveProdServ = k.noIdentificacion = l.txt("claveprodserv");
                k.claveUnidad = k.unidad = l.txt("claveunidadmedida");
                k.descripcion = l.txt("descripcion");
                k.cantidad = l.dbl("cantidad");
                k.valorUnitario = l.dbl("precio_unitario");
                k.importe = redondeaPar(l.dbl("subtotal"), 2);
                c.Conceptos.push_back(std::move(k));
                renglones.push_back(l.ent("renglon"));
            }

            TInfoCliente cliente = fc->obtenerInfoClienteSucursal(empresa, p.ent("cliente_id"),
                                                                  p.ent("cliente_sucursal_id"));
            TInfoEmpresaFacturacion emisor = fc->obtenerInfoEmpresaFacturacion(empresa);
            TInfoPAC pac = fc->obtenerInfoPAC(empresa, p.ent("pac_id"), false);
            std::string email = deMovimiento ? p.txt("_email") : cliente.correo_facturacion_sucursal;
            std::replace(email.begin(), email.end(), ';', ',');
            f.sucursal = p.ent("sucursal_equivalencia");
            f.rfc = emisor.rfc;
            f.userid = pac.usuario;
            f.email = email;
            f.idPac = p.ent("pac_id");
            f.idAplicativo = p.ent("idaplicativo");
            f.observaciones = observaciones;
            c.version = "3.3";
            c.serie = serie;
            c.folio = "0";
            c.formaPago = p.txt("clave_formapago");
            c.subTotal = p.dbl("subtotal");
            c.moneda = "MXN";
            c.tipoCambio = 1;
            c.total = p.dbl("importe");
            c.tipoDeComprobante = p.txt("clavetipo_comprobante");
            c.metodoPago = p.txt("metodo_pago");
            c.lugarExpedicion = deMovimiento ? p.txt("lugar_expedicion") : emisor.lugar_expedicion;
            DateTime ahora = DateTime::now();
            ahora.micro = 0;
            c.fecha = ahora.toString().substr(0, 19);
            c.Emisor = {emisor.rfc, emisor.nombre, emisor.regimen_fiscal};
            c.Receptor.rfc = cliente.Extranjero ? "XEXX010101000" : deMovimiento ? p.txt("rfc") : cliente.RFC;
            c.Receptor.nombre = deMovimiento ? p.txt("sucursal_socio_fac") : cliente.RazonSocial;
            c.Receptor.usoCFDI = p.txt("_uso_cfdi");
            c.Receptor.Extranjero = cliente.Extranjero;
            c.Receptor.residenciaFiscal = cliente.ClavePais;
            c.Receptor.numRegIdTrib = cliente.NumRegIdTrib;
            llenaImpuestos(f, renglones);
            enviado = getJSONFacturaGeneral33_(f);
            f.password = pac.password;
            const std::string documento = getJSONFacturaGeneral33_(f);

            timbres::PorGuardar t;
            t.empresa = empresa;
            t.tipo = kFGR;
            t.documento = facId;
            t.datos = Json{{"factura", facId}, {"documento", docId}, {"origen", deMovimiento ? origen : ""},
                           {"serie", serie}, {"usuario", usuario}, {"observaciones", observaciones}}
                          .dump();
            t.id = timbres::abre(db(), empresa, kFGR, facId, enviado, t.datos);
            tx.commit();

            // Phase 2: the gateway, with no transaction open.
            RespuestaTimbrado r;
            try {
                r = leeRespuestaTimbrado(posteaGateway(settings(), host, "timbrarCFDI", documento));
            } catch (const std::exception& x) {
                try {
                    deshaz(t);
                } catch (const std::exception& y) {
                    throw Error(std::string("\r\n") + x.what() + " No se pudo deshacer la factura pendiente: " +
                                y.what());
                }
                throw Error(std::string("\r\n") + x.what());
            }
            t.xml = r.xml;
            t.uuid = r.uuid;
            t.pacId = r.idPac;
            timbres::timbrado(db(), t.id, r.xml, r.uuid, r.idPac);

            // Phase 3.
            try {
                guarda(t);
            } catch (const std::exception& e) {
                db().rollback();
                throw Error("El CFDI " + t.uuid + " quedó timbrado y no se guardó; la siguiente factura de la empresa "
                            "lo guardará. " + e.what());
            }
            TInfoCFDI info = leeInfoCFDI(t.xml);
            return info.serie + std::to_string(info.folio);
        });
    } catch (const std::exception& e) {
        db().rollback();
        throw Error("Error en TdmFacturacionGeneral.generarFacturaGeneral " + std::string(e.what()) +
                    "\r\nJSON ENVIADO\r\n" + enviado);
    }
}

// Undoes phase 1: the invoice's rows, its credit and prepaid row, the line's mark and the record go.
void TdmFacturacionGeneral::deshaz(const timbres::PorGuardar& t) {
    Json d = Json::parse(t.datos);
    const int factura = d["factura"].get<int>(), documento = d["documento"].get<int>();
    db::Transaction tx(db());
    marcaCancelaFacturacionMovtoEDC(db(), t.empresa, factura);
    db().exec("delete from facturas_general_impuestos where factura_general_id = $1", factura);
    db().exec("delete from facturas_general_detalle where factura_general_id = $1", factura);
    db().exec("delete from facturas_general where factura_general_id = $1 and empresa_id = $2", factura, t.empresa);
    if (documento) {
        db().exec("delete from abonos_prepago where documento_cxc_id = $1", documento);
        db().exec("delete from documentos_cxc where documento_cxc_id = $1 and empresa_id = $2", documento, t.empresa);
    }
    timbres::descarta(db(), t.id);
    tx.commit();
}

// Phase 3: the stamp on the invoice and its credit, and the action log.
void TdmFacturacionGeneral::guarda(const timbres::PorGuardar& t) {
    Json d = Json::parse(t.datos);
    TInfoCFDI info = leeInfoCFDI(t.xml);
    const int factura = d["factura"].get<int>(), documento = d["documento"].get<int>();
    const std::string origen = d["origen"].get<std::string>(), folio = std::to_string(info.folio);
    db::Transaction tx(db());
    db().exec(R"(
        update facturas_general set cfd = $3, observaciones = $4, uuid = $5, folio = $6, cfd_version = $7, pac_id = $8,
               serie = $9, documento_cxc_id = case when $10 = 0 then documento_cxc_id else $10 end
         where factura_general_id = $1 and empresa_id = $2)",
              factura, t.empresa, t.xml, d["observaciones"].get<std::string>(), info.uuid, info.folio, info.cfd_version,
              t.pacId, info.serie, documento);
    if (documento)
        db().exec("update documentos_cxc set folio = $3, serie = $4, referencia = $5 "
                  "where documento_cxc_id = $1 and empresa_id = $2",
                  documento, t.empresa, folio, info.serie, origen + info.serie + folio);
    organisation::registraBitacora(db(), {.empresa = t.empresa, .usuario = d["usuario"].get<int>(), .documento = factura,
                                          .modulo = kFGR, .estatusAnterior = "", .estatusActual = "CAP",
                                          .observaciones = "FACTURA " + d["serie"].get<std::string>() + folio});
    timbres::almacenado(db(), t.id);
    tx.commit();
}

// General invoices an earlier call stamped and could not store; one that fails again waits.
void TdmFacturacionGeneral::completaPorGuardar(int empresa) {
    for (const timbres::PorGuardar& t : timbres::porGuardar(db(), empresa)) {
        if (t.tipo != kFGR && t.tipo != kFGC) continue;
        try {
            if (t.tipo == kFGR) guarda(t);
            else guardaCancelacion(t);
        } catch (const std::exception&) {
            db().rollback();
        }
    }
}

int TdmFacturacionGeneral::ObtenerPacFavorito(int empresa_id) {
    return prefixed("TdmFacturacionGeneral.ObtenerPacFavorito", [&] {
        db::Result r = db().query(
            "select coalesce(pac_id, 0) from empresas_pacs where empresa_id = $1 and es_favorito = true limit 1",
            empresa_id);
        return r.rowCount() ? r.get<int32_t>(0, 0) : 0;
    });
}

std::string TdmFacturacionGeneral::seriefavxproc(int empresa_id, int pac_id, const std::string& claveproc) {
    static const std::pair<const char*, const char*> kProcesos[] = {
        {"GEN_FACIND", "fav_facf"}, {"CAN_FACIND", "fav_facc"}, {"GEN_COMPPAG", "fav_pag"}, {"GEN_NCRED", "fav_ncr"}};
    return prefixed("Error en TdmFacturacionGeneral.seriefavxproc.\r\n", [&]() -> std::string {
        for (const auto& [clave, columna] : kProcesos) {
            if (claveproc != clave) continue;
            db::Result r = db().query("select coalesce(serie, '') from empresas_pacs_series "
                                      "where empresa_id = $1 and pac_id = $2 and " + std::string(columna) + " limit 1",
                                      empresa_id, pac_id);
            return r.rowCount() ? r.get<std::string>(0, 0) : "";
        }
        return "";
    });
}

TdmFacturacionGeneral::TInfoDocCxC TdmFacturacionGeneral::obtenerInfoDoc(int idfac) {
    db::Result r = db().query(R"(
        select d.documento_cxc_id, coalesce(d.empresa_id, 0), coalesce(d.sucursal_id, 0)
          from facturas_general f join documentos_cxc d on d.documento_cxc_id = f.documento_cxc_id
         where f.factura_general_id = $1)", idfac);
    TInfoDocCxC i;
    if (r.rowCount()) i = {r.get<int32_t>(0, 0), r.get<int32_t>(0, 1), r.get<int32_t>(0, 2), ""};
    return i;
}

int TdmFacturacionGeneral::GuardaNotaCreditoXCancelacionFacturaGeneral(int empresaId, int facturaId, int /*usuario_id*/,
                                                                       int sucursal_equivalencia) {
    return prefixed("Error en TdmFacturacionGeneral.GuardaNotaCreditoXCancelacionFacturaGeneral. ", [&] {
        const int pac = ObtenerPacFavorito(empresaId);
        const std::string serie = seriefavxproc(empresaId, pac, "CAN_FACIND");
        // The one sequence every writer of credit notes draws from.
        const int nota = int(db::nextSequence(db(), "notas_credito_nota_credito_id_seq"));
        // Pending until its stamp is stored.
        int64_t n = db().exec(R"(
            insert into notas_credito (nota_credito_id, fecha_captura, fecha, hora, serie, folio, cliente_id,
                   observaciones, subtotal, importe, uuid, empresa_id, sucursal_id, cfd, cliente_sucursal_id,
                   claveregimen, clavetipo_comprobante, lugar_expedicion, cfd_version, documento_cxc_id,
                   ieps_nodesglosado, estatus, fecha_cancelacion, claveuso, clavemetodopago, pac_id, origen,
                   documento_relacionado, sucursal_equivalencia, tipo_fac)
            select $1, current_date, current_date, localtime, $2, folio, cliente_id, observaciones, subtotal, importe,
                   uuid, empresa_id, sucursal_id, cfd, cliente_sucursal_id, claveregimen, clavetipo_comprobante,
                   lugar_expedicion, cfd_version, documento_cxc_id, ieps_nodesglosado, 'PEN', null, 'G02', 'PUE', $3,
                   'CAN', factura_general_id, $4, 'FL'
              from facturas_general where empresa_id = $5 and factura_general_id = $6)",
                              nota, serie, pac, sucursal_equivalencia, empresaId, facturaId);
        if (n == 0) throw Error("No se encontró la factura general.");
        db().exec(R"(
            insert into notas_credito_detalle (nota_credito_id, renglon, cantidad, descripcion, precio_unitario,
                   subtotal, empresa_id, claveprodserv, claveunidadmedida, traslados, retenciones, total,
                   ieps_nodesglosado, cuota_ieps, estatus)
            select $1, renglon, cantidad, descripcion, precio_unitario, subtotal, empresa_id, claveprodserv,
                   claveunidadmedida, traslados, retenciones, total, ieps_nodesglosado, cuota_ieps, 'CAP'
              from facturas_general_detalle where factura_general_id = $2)",
                  nota, facturaId);
        db().exec(R"(
            insert into notas_credito_impuestos (nota_credito_id, empresa_id, renglon, claveimpuesto, tipo_impuesto,
                   tipo_factor, tasaocuota, importe, ambito, descripcion, base_impuesto)
            select $1, empresa_id, renglon, claveimpuesto, tipo_impuesto, tipo_factor, tasaocuota, importe, ambito,
                   descripcion, base_impuesto
              from facturas_general_impuestos where factura_general_id = $2 order by renglon)",
                  nota, facturaId);
        return nota;
    });
}

std::string TdmFacturacionGeneral::obtenerFacturaGeneralXCancelar(int empresa_id, int factura_id, int aplicativo,
                                                                  int psucursal_equivalencia, const std::string& uuid) {
    return prefixed("Error en TdmFacturacionGeneral.obtenerFacturaGeneralXCancelar. ", [&] {
        Dataset h = dataset("select * from facturas_general where empresa_id = $1 and factura_general_id = $2 "
                            "and uuid = $3", empresa_id, factura_id, uuid);
        if (h->rowCount() == 0) throw Error("No se encontró la factura general.");
        Renglon p{*h, 0};
        const std::string origen = p.txt("origen");
        const bool deMovimiento = origen == "FMT" || origen == "FMV";
        cargaImpuestos(*dataset("select * from facturas_general_impuestos where factura_general_id = $1 "
                                "order by renglon", factura_id));
        Dataset lineas = dataset("select * from facturas_general_detalle where factura_general_id = $1 "
                                 "order by renglon", factura_id);
        general::TFactura33 f;
        auto& c = f.Comprobante;
        std::vector<int> renglones;
        for (size_t i = 0; i < lineas->rowCount(); ++i) {
            Renglon l{*lineas, i};
            general::TFactura33Concepto k;
            k.claveProdServ = k.noIdentificacion = l.txt("claveprodserv");
            k.claveUnidad = k.unidad = l.txt("claveunidadmedida");
            k.descripcion = l.txt("descripcion");
            k.cantidad = l.dbl("cantidad");
            k.valorUnitario = l.dbl("precio_unitario");
            k.importe = redondeaPar(l.dbl("subtotal"), 2);
            c.Conceptos.push_back(std::move(k));
            renglones.push_back(l.ent("renglon"));
        }
        auto fc = create<TdmSFacturasCxC>();
        TInfoCliente cliente = fc->obtenerInfoClienteSucursal(empresa_id, p.ent("cliente_id"),
                                                              p.ent("cliente_sucursal_id"));
        TInfoEmpresaFacturacion emisor = fc->obtenerInfoEmpresaFacturacion(empresa_id);
        TInfoPAC pac = fc->obtenerInfoPAC(empresa_id, 0, true);
        std::string email = p.bol("cambio_email") ? p.txt("email_fac") : cliente.correo_facturacion_sucursal;
        std::replace(email.begin(), email.end(), ';', ',');
        f.sucursal = psucursal_equivalencia;
        f.rfc = emisor.rfc;
        f.userid = pac.usuario;
        f.password = pac.password;
        f.idPac = pac.pac_id;
        f.idAplicativo = aplicativo;
        f.email = email;
        f.observaciones = p.txt("observaciones");
        c.version = "3.3";
        c.serie = seriefavxproc(empresa_id, ObtenerPacFavorito(empresa_id), "CAN_FACIND");
        c.folio = "0";
        c.formaPago = p.txt("clave_formapago");
        c.subTotal = p.dbl("subtotal");
        c.moneda = "MXN";
        c.tipoCambio = 1;
        c.total = p.dbl("importe");
        c.tipoDeComprobante = "E";
        c.metodoPago = "PUE";
        c.lugarExpedicion = deMovimiento ? p.txt("cp_fac") : p.txt("lugar_expedicion");
        DateTime ahora = DateTime::now();
        ahora.micro = 0;
        c.fecha = ahora.toString().substr(0, 19);
        c.Emisor = {emisor.rfc, emisor.nombre, emisor.regimen_fiscal};
        c.Receptor.rfc = cliente.Extranjero ? "XEXX010101000" : deMovimiento ? p.txt("rfc_fac") : cliente.RFC;
        c.Receptor.nombre = deMovimiento ? p.txt("sucursal_socio_fac") : cliente.RazonSocial;
        c.Receptor.usoCFDI = "G02";
        c.Receptor.Extranjero = cliente.Extranjero;
        c.Receptor.residenciaFiscal = cliente.ClavePais;
        c.Receptor.numRegIdTrib = cliente.NumRegIdTrib;
        c.cfdiRelacionados.tipoRelacion = "01";
        c.cfdiRelacionados.cfdiRelacionado.push_back({uuid});
        llenaImpuestos(f, renglones);
        return getJSONFacturaGeneral33_(f);
    });
}

// Phase 1 checks and writes the note pending with the record, under the invoice's lock; the gateway
// runs with no transaction open; phase 3 cancels the invoice and what hangs from it and stores the
// note's stamp. A refusal takes the note and the record away, so nothing of the cancellation stays.
void TdmFacturacionGeneral::cancelarFacturaGeneral(int factura_id, int empresa_id, int usuario_id, int aplicativo,
                                                   int psucursal_equivalencia, const DateTime& fecha_trabajo,
                                                   const std::string& uuid, const std::string& /*modulo*/,
                                                   const std::string& /*estatusAnterior*/,
                                                   const std::string& /*estatusActual*/,
                                                   const std::string& /*estatusOrigen*/,
                                                   const std::string& /*observaciones_bitacora*/) {
    logged("TdmFacturacionGeneral.cancelarFacturaGeneral", usuario_id,
           "Error en TdmFacturacionGeneral.cancelarFacturaGeneral. ", [&] {
        completaPorGuardar(empresa_id);
        const std::string host = create<TdmSFacturasCxC>()->obtenerParametro(empresa_id, "HTFAC");
        if (trim(host).empty()) throw Error("No se ha establecido el parámetro del Host de facturación");
        const int favorito = ObtenerPacFavorito(empresa_id);
        if (favorito == 0) throw Error("No se ha establecido el pac favorito");
        if (trim(seriefavxproc(empresa_id, favorito, "CAN_FACIND")).empty())
            throw Error("No se ha establecido la serie favorita de la cancelación de factura individual");

        db::Transaction tx(db());
        db::Result f = db().query("select coalesce(estatus, ''), coalesce(uuid, ''), coalesce(documento_cxc_id, 0), "
                                  "coalesce(origen, '') from facturas_general "
                                  "where factura_general_id = $1 and empresa_id = $2 for update",
                                  factura_id, empresa_id);
        if (f.rowCount() == 0) throw Error("No se encontró la factura general.");
        // A cancellation under way counts as done: the second call waits on the lock and makes no note.
        if (f.get<std::string>(0, 0) == "CAN" ||
            db().value<int64_t>("select count(*) from timbrados where empresa_id = $1 and tipo_documento = $2 "
                                "and documento_id = $3 and estado <> 'ALM'", empresa_id, kFGC, factura_id) > 0)
            throw Error("La factura general ya está cancelada.");
        if (uuid != f.get<std::string>(0, 1)) throw Error("El UUID no corresponde a la factura.");
        const int documento = f.get<int32_t>(0, 2);
        if (documento) {
            db::Result d = db().query(R"(
                select coalesce(d.saldo <> d.importe, false),
                       exists (select 1 from documentos_movtos m where m.documento_cxc_id = d.documento_cxc_id
                                  and m.tipo_movto = 'APLDE'),
                       (select count(*) from documentos_movtos m where m.documento_cxc_id = d.documento_cxc_id
                           and m.tipo_movto in ('APLIC', 'APLDE') and m.aplicacion_id is null)
                  from documentos_cxc d where d.documento_cxc_id = $1 for update)", documento);
            if (d.rowCount() && d.get<bool>(0, 0))
                throw Error("El documento asociado a la factura ya tiene aplicaciones. No puede ser cancelado");
            if (d.rowCount() && d.get<bool>(0, 1) && d.get<int64_t>(0, 2) != 0)
                throw Error("No puede cancelar el documento asociado a la factura");
        }
        const int nota = GuardaNotaCreditoXCancelacionFacturaGeneral(empresa_id, factura_id, usuario_id,
                                                                     psucursal_equivalencia);
        const std::string json =
            obtenerFacturaGeneralXCancelar(empresa_id, factura_id, aplicativo, psucursal_equivalencia, uuid);
        timbres::PorGuardar t;
        t.empresa = empresa_id;
        t.tipo = kFGC;
        t.documento = factura_id;
        t.datos = Json{{"factura", factura_id}, {"documento", documento}, {"nota", nota},
                       {"origen", f.get<std::string>(0, 3)}, {"usuario", usuario_id},
                       {"fecha", fecha_trabajo.date().toString()}}
                      .dump();
        t.id = timbres::abre(db(), empresa_id, kFGC, factura_id, json, t.datos);
        tx.commit();

        // Phase 2: the note's stamp, with no transaction open.
        auto sinCancelar = [&](const std::string& causa) {
            try {
                deshazCancelacion(t);
            } catch (const std::exception& e) {
                throw Error(causa + " No se pudo deshacer la cancelación pendiente: " + e.what());
            }
            throw Error(causa);
        };
        std::string respuesta;
        RespuestaTimbrado r;
        try {
            respuesta = posteaGateway(settings(), host, "timbrarCFDI", json);
            if (!respuesta.empty()) r = leeRespuestaTimbrado(respuesta);
        } catch (const std::exception& x) {
            // This route's refusal carries no "(core)".
            std::string texto = x.what();
            const std::string core = "Error al timbrar la factura: (core) ";
            if (texto.rfind(core, 0) == 0) texto = "Error al timbrar la factura: " + texto.substr(core.size());
            sinCancelar("\r\n" + texto);
        }
        if (respuesta.empty()) sinCancelar("Error al cancelar CFDI.\r\n\r\n");
        t.xml = r.xml;
        t.uuid = r.uuid;
        t.pacId = r.idPac;
        timbres::timbrado(db(), t.id, r.xml, r.uuid, r.idPac);

        // Phase 3.
        try {
            guardaCancelacion(t);
        } catch (const std::exception& e) {
            db().rollback();
            throw Error("La nota de crédito " + t.uuid + " quedó timbrada y no se guardó; la siguiente operación de "
                        "la empresa la guardará. " + e.what());
        }
    });
}

// Phase 3 of a cancellation: the invoice, its credit and prepaid row cancelled, the statement line
// freed, the note's stamp stored and the action log written, in one transaction.
void TdmFacturacionGeneral::guardaCancelacion(const timbres::PorGuardar& t) {
    Json d = Json::parse(t.datos);
    const int factura = d["factura"].get<int>(), documento = d["documento"].get<int>(), nota = d["nota"].get<int>(),
              usuario = d["usuario"].get<int>();
    const Date fecha = Date::parse(d["fecha"].get<std::string>());
    const std::string observaciones = "Fecha Trabajo: " + fechaCorta(fecha);
    TInfoCFDI info = leeInfoCFDI(t.xml);
    db::Transaction tx(db());
    db().exec("update facturas_general set estatus = 'CAN', fecha_cancelacion = $3 "
              "where factura_general_id = $1 and empresa_id = $2", factura, t.empresa, fecha);
    organisation::registraBitacora(db(), {.empresa = t.empresa, .usuario = usuario, .documento = factura,
                                          .modulo = kFGR, .estatusAnterior = "FAC", .estatusActual = "CAN",
                                          .observaciones = observaciones});
    if (documento) {
        TInfoDocCxC doc = obtenerInfoDoc(factura);
        db().exec("update documentos_cxc set estatus = 'CAN', fecha_cancelacion = $2, fecha_movto = $2, "
                  "tipo_movto = 'DOCCA' where documento_cxc_id = $1", documento, fecha);
        organisation::registraBitacora(db(), {.empresa = doc.EmpresaId, .usuario = usuario, .documento = documento,
                                              .modulo = "CXC", .estatusAnterior = "FAC", .estatusActual = "CAN",
                                              .observaciones = observaciones});
        if (d["origen"].get<std::string>() == "FMV")
            db().exec("update abonos_prepago set estatus = 'CAN', fecha_cancelacion = $2 where documento_cxc_id = $1",
                      documento, fecha);
    }
    marcaCancelaFacturacionMovtoEDC(db(), t.empresa, factura);
    db().exec("update notas_credito set cfd = $3, uuid = $4, cfd_version = $5, estatus = 'CAP' "
              "where nota_credito_id = $1 and empresa_id = $2",
              nota, t.empresa, t.xml, info.uuid, info.cfd_version);
    timbres::almacenado(db(), t.id);
    tx.commit();
}

void TdmFacturacionGeneral::deshazCancelacion(const timbres::PorGuardar& t) {
    const int nota = Json::parse(t.datos)["nota"].get<int>();
    db::Transaction tx(db());
    db().exec("delete from notas_credito_impuestos where nota_credito_id = $1", nota);
    db().exec("delete from notas_credito_detalle where nota_credito_id = $1", nota);
    db().exec("delete from notas_credito where nota_credito_id = $1 and empresa_id = $2", nota, t.empresa);
    timbres::descarta(db(), t.id);
    tx.commit();
}

namespace {
// The invoices of the list methods; every filter bound, "Todos" or empty switching a type filter off.
const char* const kSeleccion = R"(
    f.empresa_id = $1 and f.fecha_captura between $5::date and $6::date
    and ($2 <= 0 or f.sucursal_id = $2) and ($3 <= 0 or f.cliente_id = $3)
    and ($4 <= 0 or f.cliente_sucursal_id = $4)
    and ($7 = '' or $7 = 'Todos' or f.clavetipo_comprobante = $7)
    and ($8 = '' or $8 = 'Todos' or f.tipo_docto = $8))";
}  // namespace

Dataset TdmFacturacionGeneral::obtenerFacturasGenerales(int empresa, int sucursal, int cliente, int sucsocio_id,
                                                        const DateTime& fechaIni, const DateTime& fechaFin,
                                                        const std::string& tipo_comprobante,
                                                        const std::string& tipo_documento) {
    return guarded("Error en TdmFacturacionGeneral.obtenerFacturasGenerales ", [&] {
        return dataset(std::string(R"(
            select f.*, s.nombre as nombre_sucursal, s.clave as clave_sucursal, c.clave as clave_cliente,
                   concat(c.razon_social, ' ', coalesce(c.apellido_paterno, ''), ' ', coalesce(c.apellido_materno, ''))
                       as razon_social,
                   case when coalesce(f.cfd, '') <> '' then 'S' else 'N' end as tiene_cfd,
                   case when coalesce(n.cfd, '') <> '' then 'S' else 'N' end as tiene_cfdcancelacion,
                   n.cfd as cfdcancelacion, n.uuid as uuidcancelacion,
                   case when f.cambio_sucursal_socio then f.sucursal_socio_fac else cs.nombre end as sucursal_de_cliente,
                   c.rfc, fp.descripcion as forma_pago_descripcion, mp.nombre as metodo_pago_nombre,
                   (case f.clavetipo_comprobante when 'I' then 'Ingreso' when 'E' then 'Egreso' end)::varchar(15)
                       as tipo_comprobante,
                   (case f.tipo_docto when 'FAC' then 'Factura' when 'ANT' then 'Anticipo'
                        when 'NCRE' then 'Nota de Crédito' end)::varchar(15) as tipo_documento
              from facturas_general f
              left join sucursales s on s.sucursal_id = f.sucursal_id
              left join clientes c on c.cliente_id = f.cliente_id
              left join clientes_sucursales cs on cs.cliente_id = f.cliente_id and cs.sucursal_id = f.cliente_sucursal_id
              left join lateral (select fp.descripcion from formas_pago fp where fp.empresa_id = f.empresa_id
                                    and fp.estatus = 'AC' and fp.clave::text = f.clave_formapago limit 1) fp on true
              left join lateral (select m.nombre from catalogossat.sat_metodopago m where m.empresa_id = f.empresa_id
                                    and m.clavemetodopago = f.clavemetodopago limit 1) mp on true
              left join lateral (select n.cfd, n.uuid from notas_credito n where n.documento_relacionado = f.factura_general_id
                                    and n.empresa_id = f.empresa_id and n.origen = 'CAN' and n.tipo_fac = 'FL'
                                  order by n.nota_credito_id desc limit 1) n on true
             where )") + kSeleccion + " order by f.factura_general_id",
                       empresa, sucursal, cliente, sucsocio_id, fechaIni.date(), fechaFin.date(), tipo_comprobante,
                       tipo_documento);
    });
}

Dataset TdmFacturacionGeneral::obtenerFacturasGeneralesDetalle(int empresa, int sucursal, int cliente, int sucsocio_id,
                                                               const DateTime& fechaIni, const DateTime& fechaFin,
                                                               const std::string& tipo_comprobante,
                                                               const std::string& tipo_documento) {
    return guarded("Error en TdmFacturacionGeneral.obtenerFacturasGeneralesDetalle ", [&] {
        return dataset(std::string(R"(
            select d.* from facturas_general f
              left join facturas_general_detalle d on d.factura_general_id = f.factura_general_id
             where )") + kSeleccion + " order by f.factura_general_id, d.renglon",
                       empresa, sucursal, cliente, sucsocio_id, fechaIni.date(), fechaFin.date(), tipo_comprobante,
                       tipo_documento);
    });
}

Dataset TdmFacturacionGeneral::obtenerImpuestosxFac(int empresa, int factura_general_id) {
    return guarded("Error en TdmFacturacionGeneral.obtenerImpuestosxFac. ", [&] {
        return dataset("select * from facturas_general_impuestos where empresa_id = $1 and factura_general_id = $2 "
                       "order by renglon", empresa, factura_general_id);
    });
}

Dataset TdmFacturacionGeneral::obtenerFacturaGeneraldeDocto(int idDocto) {
    return dataset("select * from facturas_general where documento_cxc_id = $1", idDocto);
}

std::string TdmFacturacionGeneral::obtenerEstatusAbonoPrepago(int documento_cxc_id) {
    return guarded("Error en TdmFacturacionGeneral.obtenerEstatusAbonoPrepago. ", [&]() -> std::string {
        db::Result r = db().query("select coalesce(estatus, '') from abonos_prepago where documento_cxc_id = $1",
                                  documento_cxc_id);
        return r.rowCount() ? r.get<std::string>(0, 0) : "";
    });
}

bool TdmFacturacionGeneral::memDetalleFilterRecord(const DataSource& detalle, size_t row) const {
    if (!filtra_encabezado) return true;
    return Renglon{detalle, row}.v("id_encabezado").asString() == encabezado.asString();
}

// One general invoice per header, each committed by itself; a header that fails, in its preparation
// or its issue, gets an "N" row and the batch goes on.
Dataset TdmFacturacionGeneral::GenerarFacturas(int usuarioid, int pac_id, int IdAplicativo, const std::string& serie,
                                               double porc_iva, const Dataset& ds, const Dataset& dsDet) {
    auto resultados = std::make_shared<Table>(std::vector<Column>{
        {"id_encabezado", FieldKind::Integer}, {"envio_correcto", FieldKind::String, 1},
        {"factura", FieldKind::String, 30}, {"observaciones_envio", FieldKind::String, 5000},
        {"json_envio", FieldKind::String, 5000}});
    if (!ds) return resultados;
    static const std::vector<Column> kEncabezado = {
        {"cliente_id", FieldKind::Integer}, {"empresa_id", FieldKind::Integer}, {"sucursal_id", FieldKind::Integer},
        {"cliente_sucursal_id", FieldKind::Integer}, {"fecha_captura", FieldKind::DateTime},
        {"observaciones", FieldKind::String, 5000}, {"subtotal", FieldKind::Float}, {"importe", FieldKind::Float},
        {"claveregimen", FieldKind::String, 8}, {"claveuso", FieldKind::String, 8},
        {"clavemetodopago", FieldKind::String, 15}, {"sucursal_equivalencia", FieldKind::Integer},
        {"clave_formapago", FieldKind::String, 8}, {"clavetipo_comprobante", FieldKind::String, 8},
        {"tipo_docto", FieldKind::String, 10}, {"traslados", FieldKind::Float}, {"retenciones", FieldKind::Float},
        {"ieps_nodesglosado", FieldKind::Float}, {"sucursal_socio_fac", FieldKind::String, 260},
        {"origen", FieldKind::String, 3}, {"folio", FieldKind::Integer}, {"usuario_id", FieldKind::Integer},
        {"serie", FieldKind::String, 6}, {"estatus", FieldKind::String, 3},
        {"estatusAnterior", FieldKind::String, 3}, {"estatusActual", FieldKind::String, 3},
        {"modulo", FieldKind::String, 3}, {"_email", FieldKind::String, 500}, {"_uso_cfdi", FieldKind::String, 8},
        {"metodo_pago", FieldKind::String, 15}, {"pac_id", FieldKind::Integer},
        {"lugar_expedicion", FieldKind::String, 5}, {"idaplicativo", FieldKind::Integer},
        {"auximporte_iva", FieldKind::Float}, {"rfc", FieldKind::String, 15}, {"cambio_rfc", FieldKind::Boolean},
        {"cambio_sucursal_socio", FieldKind::Boolean}, {"cambio_cp", FieldKind::Boolean},
        {"cambio_email", FieldKind::Boolean}, {"EDCP_MOVTO_ID", FieldKind::Integer}};
    static const std::vector<Column> kConceptos = {
        {"factura_general_id", FieldKind::Integer}, {"renglon", FieldKind::Integer}, {"empresa_id", FieldKind::Integer},
        {"claveprodserv", FieldKind::String, 15}, {"claveunidadmedida", FieldKind::String, 8},
        {"descripcion", FieldKind::String, 500}, {"cantidad", FieldKind::Float}, {"precio_unitario", FieldKind::Float},
        {"subtotal", FieldKind::Float}, {"traslados", FieldKind::Float}, {"retenciones", FieldKind::Float},
        {"total", FieldKind::Float}, {"cuota_ieps", FieldKind::Float}, {"ieps_nodesglosado", FieldKind::Float}};
    static const std::vector<Column> kImpuestos = {
        {"factura_general_id", FieldKind::Integer}, {"empresa_id", FieldKind::Integer}, {"renglon", FieldKind::Integer},
        {"ambito", FieldKind::String, 10}, {"tipo_impuesto", FieldKind::String, 20},
        {"claveimpuesto", FieldKind::String, 5}, {"descripcion", FieldKind::String, 100},
        {"tipo_factor", FieldKind::String, 10}, {"tasaocuota", FieldKind::Float}, {"base_impuesto", FieldKind::Float},
        {"importe", FieldKind::Float}};
    const double tasa = redondeaPar(porc_iva * 0.01, 6);
    for (size_t i = 0; i < ds->rowCount(); ++i) {
        Renglon h{*ds, i};
        encabezado = h.v("id_encabezado");
        try {
            filtra_encabezado = true;
            auto cab = std::make_shared<Table>(kEncabezado);
            auto texto = [&](const char* c) { return h.txt(c); };
            cab->appendRow({h.v("cliente_id"), h.v("empresa_id"), h.v("sucursal_id"), h.v("cliente_sucursal_id"),
                            h.v("fecha_captura"), h.v("observaciones"), h.v("subtotal"), h.v("importe"),
                            h.v("claveregimen"), h.v("claveuso"), h.v("clavemetodopago"), h.v("sucursal_equivalencia"),
                            h.v("clave_formapago"), h.v("clavetipo_comprobante"), h.v("tipo_docto"), h.v("traslados"),
                            h.v("retenciones"), h.v("ieps_nodesglosado"), h.v("sucursal_socio_fac"), h.v("origen"),
                            int32_t(0), int32_t(usuarioid), serie, "CAP", "CAP", "CAP", "FGR", h.v("email_fac"),
                            h.v("claveuso"), h.v("clavemetodopago"), int32_t(pac_id), h.v("cp_fac"),
                            int32_t(IdAplicativo), 0.0, h.v("rfc_fac"), texto("rfc") != texto("rfc_fac"),
                            texto("sucursal_socio") != texto("sucursal_socio_fac"),
                            texto("lugar_expedicion") != texto("cp_fac"),
                            texto("correo_facturacion") != texto("email_fac"), h.v("EDCP_MOVTO_ID")});
            Table conceptos(kConceptos), impuestos(kImpuestos);
            if (dsDet)
                for (size_t j = 0; j < dsDet->rowCount(); ++j) {
                    if (!memDetalleFilterRecord(*dsDet, j)) continue;
                    Renglon l{*dsDet, j};
                    auto r6 = [&](const char* c) { return Value(redondeaPar(l.dbl(c), 6)); };
                    conceptos.appendRow({l.v("factura_general_id"), l.v("renglon"), l.v("empresa_id"),
                                         l.v("claveprodserv"), l.v("claveunidadmedida"), l.v("descripcion"),
                                         r6("cantidad"), r6("precio_unitario"), r6("subtotal"), r6("traslados"),
                                         r6("retenciones"), r6("total"), r6("cuota_ieps"), r6("ieps_nodesglosado")});
                    // The VAT row carries its own line's number, so it stays with that line.
                    const double base = redondeaPar(l.dbl("subtotal") - l.dbl("ieps_nodesglosado"), 6);
                    impuestos.appendRow({l.v("factura_general_id"), l.v("empresa_id"), l.v("renglon"), "FEDERAL",
                                         "TRASLADO", "002", "IVA", "Tasa", tasa, base,
                                         redondeaPar(porc_iva * 0.01 * base, 6)});
                }
            filtra_encabezado = false;
            std::string factura = generarFacturaGeneral(cab, Bytes{tableToStream(conceptos)},
                                                        Bytes{tableToStream(impuestos)},
                                                        h.v("fecha_captura").isNull() ? DateTime::now()
                                                                                      : h.v("fecha_captura").asDateTime());
            resultados->appendRow({encabezado, "S", factura, "", ""});
        } catch (const std::exception& e) {
            filtra_encabezado = false;
            db().rollback();
            const std::string texto = std::string(e.what()).substr(0, 5000);
            const size_t p = texto.find("JSON ENVIADO");
            // Without the marker the cause stays empty and the text goes on from its 12th character.
            const std::string causa = p == std::string::npos ? "" : texto.substr(0, p);
            const std::string json = p == std::string::npos ? (texto.size() > 11 ? texto.substr(11) : "")
                                                            : texto.substr(p + 12);
            resultados->appendRow({encabezado, "N", "", causa, json});
        }
    }
    return resultados;
}

void publishFacturacionGeneral(rpc::Registry& r) {
    // The memory tables' providers: what a client reads of them between calls is always empty.
    auto memoria = [](const char* nombre, const char* columnas = "") {
        auto p = rpc::Provider::make(nombre, std::string("select ") + columnas + " where false", "");
        p->readOnly();
        return p;
    };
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
    dspFacGral->key({"factura_general_id"}).readOnly({"uuid", "cfd", "cfd_version", "pac_id"});
    auto dspFacGralConceptos = rpc::Provider::make(
        "dspFacGralConceptos",
        "SELECT * FROM facturas_general_detalle where factura_general_id = :factura_general_id "
        "and empresa_id = :empresa_id",
        "facturas_general_detalle");
    dspFacGralConceptos->key({"factura_general_id", "renglon"});
    using M = TdmFacturacionGeneral;
    r.module<M>("TdmFacturacionGeneral")
        .onCreate(&M::DSServerModuleCreate)
        .provider(memoria("dspParametrosFacturacion"))
        .provider(memoria("dspImpuestos"))
        .method("generarFacturaGeneral", &M::generarFacturaGeneral,
                {"parametros", "streamconceptos", "streamimpuestos", "fechaTrabajo"})
        .method("cancelarFacturaGeneral", &M::cancelarFacturaGeneral,
                {"factura_id", "empresa_id", "usuario_id", "aplicativo", "psucursal_equivalencia", "fecha_trabajo",
                 "uuid", "modulo", "estatusAnterior", "estatusActual", "estatusOrigen", "observaciones_bitacora"})
        .method("GenerarFacturas", &M::GenerarFacturas,
                {"usuarioid", "pac_id", "IdAplicativo", "serie", "porc_iva", "ds", "dsDet"})
        .method("obtenerFacturasGenerales", &M::obtenerFacturasGenerales,
                {"empresa", "sucursal", "cliente", "sucsocio_id", "fechaIni", "fechaFin", "tipo_comprobante",
                 "tipo_documento"})
        .method("obtenerFacturasGeneralesDetalle", &M::obtenerFacturasGeneralesDetalle,
                {"empresa", "sucursal", "cliente", "sucsocio_id", "fechaIni", "fechaFin", "tipo_comprobante",
                 "tipo_documento"})
        .method("obtenerImpuestosxFac", &M::obtenerImpuestosxFac, {"empresa", "factura_general_id"})
        .method("obtenerFacturaGeneraldeDocto", &M::obtenerFacturaGeneraldeDocto, {"idDocto"})
        .method("obtenerEstatusAbonoPrepago", &M::obtenerEstatusAbonoPrepago, {"documento_cxc_id"})
        .provider(dspFacGral)
        .provider(dspFacGralConceptos)
        .provider(memoria("dspResultados", kResultados))
        .provider(memoria("dspDoctos", kDoctos));
}

}  // namespace zf::invoicing
