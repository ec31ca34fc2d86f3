// TdmSMovimientosCredito: the payment receipts (CFDI "P" with the payments complement 1.0) through the
// gateway or the provider, their cancellation, and the module's invoicing lookups.
#include <nlohmann/json.hpp>

#include "core/cantidades.h"
#include "core/error.h"
#include "organisation/cuentaspac.h"
#include "receivables/smovimientoscredito.h"
#include "services/digifact.h"

namespace zf::receivables {

using Json = nlohmann::ordered_json;
using invoicing::TFactura33;
using invoicing::TFactura33Cancelar;
namespace timbres = invoicing::timbres;

namespace {

// Raised by GeneraComprobantePago and cancelaSegunPac when the company's PACFC parameter is
// neither COREJX nor DIGIFACT.
const std::string kSinPac = "No se ha configurado el PAC de facturación.\n\rReporte a sistemas.";

using Fila = RowReader;

// The mark is compared exactly, so a lower-case "s" or a blank counts as not selected.
// obtenerDocumentosxAplicar delivers its rows with 'N', and the caller has to turn the chosen ones
// to 'S'.
bool seleccionada(const Fila& f) { return f.txt("seleccion") == "S"; }
// A selected charge with another CFDI version is left out of the receipt without an error;
// pagoDeDocumentos complains only when no charge at all remains.
bool relacionable(const Fila& f) { return seleccionada(f) && f.txt("version_xml") == "3.3"; }

// The 10th of the month after `d`'s.
Date diezSiguiente(const Date& d) { return d.month == 12 ? Date{d.year + 1, 1, 10} : Date{d.year, d.month + 1, 10}; }

std::string replaceAll(std::string s, char de, char a) {
    for (char& c : s)
        if (c == de) c = a;
    return s;
}

// Trims both ends and leaves inner blanks alone. The npos test comes first because substr would
// throw on a text that is empty or only blanks.
std::string sinBlancos(const std::string& s) {
    size_t i = s.find_first_not_of(" \t\r\n");
    return i == std::string::npos ? "" : s.substr(i, s.find_last_not_of(" \t\r\n") - i + 1);
}

// The provider's request types keep their lists as optional vectors. The vector is created with
// its first element, so a list that receives nothing stays absent instead of being present and
// empty.
template <class T, class V> void agrega(std::optional<std::vector<T>>& a, V&& v) {
    if (!a) a.emplace();
    a->push_back(T(std::forward<V>(v)));
}

// Cuts the text after 19 characters, the length of a date and time down to the second, so that no
// fraction of a second follows.
std::string fechaHora(const DateTime& d) { return d.toString().substr(0, 19); }

}  // namespace

// ---- invoicing lookups ----

int TdmSMovimientosCredito::ObtenerPacFavorito(int empresa_id) {
    return guarded("TdmSMovimientosCredito.ObtenerPacFavorito",
                   [&] { return organisation::pacFavorito(db(), empresa_id); });
}

// This module answers only the receipt's and the credit note's series; another key gives an empty one.
std::string TdmSMovimientosCredito::seriefavxproc(int empresa_id, int pac_id, const std::string& claveproc) {
    return guarded("Error en TdmSMovimientosCredito.seriefavxproc.\r\n", [&]() -> std::string {
        if (claveproc != "GEN_COMPPAG" && claveproc != "GEN_NCRED") return "";
        return organisation::serieFavorita(db(), empresa_id, pac_id, claveproc);
    });
}

// The document must belong to the company: both conditions apply, so another company's document
// gives an empty dataset. The placeholders stand in reverse order in the text, $2 for the document
// and $1 for the company.
Dataset TdmSMovimientosCredito::obtenerDoc(int EmpresaId, int documentoId) {
    return prefixed("TdmSMovimientosCredito.obtenerDoc", [&] {
        return dataset("select estatus, saldo from documentos_cxc where documento_cxc_id = $2 and empresa_id = $1",
                       EmpresaId, documentoId);
    });
}

namespace {

// One statement that begins with SELECT: a ";" outside quotes and comments is refused, a last one
// followed only by blanks excepted. The database's read-only role holds the rest.
bool unaConsulta(const std::string& q) {
    std::string s = sinBlancos(q);
    // Just one closing semicolon is removed, and the blanks before it: "select 1 ; " becomes
    // "select 1", while "select 1;;" keeps one semicolon and is refused by the scan below.
    if (!s.empty() && s.back() == ';') s = sinBlancos(s.substr(0, s.size() - 1));
    // Opening parentheses are skipped so that "(select 1) union (select 2)" is admitted. A blank
    // after the parenthesis is not skipped: in "( select 1)" the six characters read are " selec"
    // and the query is refused.
    size_t i = 0;
    while (i < s.size() && (s[i] == '(')) ++i;
    // Guarantees that six characters remain for the keyword, so the reads that follow stay inside
    // the text.
    if (s.size() < i + 6) return false;
    std::string primera = s.substr(i, 6);
    for (char& c : primera) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The keyword must be a whole word: "select*" passes, while "selection" and "select_x" are
    // refused because a letter, digit or underscore follows the sixth character.
    if (primera != "select" || (s.size() > i + 6 && (std::isalnum(static_cast<unsigned char>(s[i + 6])) || s[i + 6] == '_')))
        return false;
    // Holds the quote character that is open, or 0 outside quotes. A single quote inside a
    // double-quoted name does not close it, and a doubled quote, as in 'it''s', closes and opens
    // again at once.
    char comilla = 0;
    for (size_t k = 0; k < s.size(); ++k) {
        char c = s[k];
        if (comilla) {
            if (c == comilla) comilla = 0;
            continue;
        }
        // From here on the character is outside quotes. A dollar sign is refused whole, because
        // dollar-quoted text would open a string that this scan does not follow; that also
        // excludes parameters such as $1.
        if (c == '\'' || c == '"') comilla = c;
        else if (c == ';' || c == '$' || c == '\\') return false;
        else if ((c == '-' && k + 1 < s.size() && s[k + 1] == '-') || (c == '/' && k + 1 < s.size() && s[k + 1] == '*'))
            return false;
    }
    // A quote still open at the end means that the scan skipped the rest of the text as a literal,
    // so the query is refused.
    return comilla == 0;
}

}  // namespace

std::string TdmSMovimientosCredito::GetEquivalenciaXML(const std::string& xSQL) {
    return guarded("Error en TdmSMovimientosCredito.GetEquivalenciaXML ", [&] {
        if (!unaConsulta(xSQL)) throw Error("Solo se admite una consulta SELECT.");
        // The method opens its own transaction and ends it with a rollback, which would undo the
        // caller's pending work if one were already open.
        if (db().inTransaction()) throw Error("La consulta no puede correr dentro de una transacción abierta.");
        db().begin();
        // The restrictions come before the query and in the same transaction. This one makes the
        // database reject writes to its tables, whatever the SELECT calls.
        db().exec("set transaction read only");
        // The limit is in milliseconds, so a query that runs longer than five seconds is cut off
        // by the database.
        db().exec("set local statement_timeout = 5000");
        // With "set local" the role and the time limit end with the transaction, so the connection
        // goes back to its normal role afterwards.
        db().exec("set local role zf_equivalencias");
        db::Result r = db().query(xSQL);
        // Only the first column of the first row counts. No rows, or a null in that cell, gives an
        // empty text, so the caller cannot tell these cases from a value that is itself empty.
        std::string v = r.rowCount() && r.columnCount() && !r.isNull(0, 0) ? r.cell(0, 0).asString() : "";
        // Nothing is to be kept, so the transaction is rolled back; this also lifts the read-only
        // mode, the timeout and the role.
        db().rollback();
        return v;
    });
}

// The "where false" makes this return no rows, only the column names and types of the preview. The
// casts on the constant and null columns matter for that reason: without rows, they are what fixes
// the type and length of those columns.
Dataset TdmSMovimientosCredito::base_previofmasiva() {
    return guarded("TdmSMovimientosCredito.base_previofmasiva", [&] {
        return dataset(R"(
            select 'N'::char(1) as seleccionado, c.clave as clave_socio,
                   left(coalesce(c.razon_social, '') || ' ' || coalesce(c.apellido_paterno, '') || ' ' ||
                        coalesce(c.apellido_materno, ''), 260)::varchar(260) as socio,
                   cs.email as correo_facturacion, fp.descripcion as forma_pago, mp.nombre as metodo_pago,
                   uc.nombre as uso_cfdi, cs.nombre as sucursal_socio, null::char(1) as previo_correcto,
                   null::char(1) as envio_correcto, null::varchar(5000) as observaciones_previo, f.*
              from facturas_clientes f
              left join clientes c on c.empresa_id = f.empresa_id and c.cliente_id = f.cliente_id
              left join clientes_sucursales cs on cs.empresa_id = f.empresa_id and cs.cliente_id = f.cliente_id
                    and cs.sucursal_id = f.cliente_sucursal_id
              left join formas_pago fp on fp.empresa_id = f.empresa_id and fp.forma_pago_id = f.forma_pago_id
              left join catalogossat.sat_metodopago mp on mp.empresa_id = f.empresa_id
                    and mp.clavemetodopago = f.clavemetodopago
              left join catalogossat.sat_usocfdi uc on uc.empresa_id = f.empresa_id and uc.claveuso = f.claveuso
             where false)");
    });
}

// Gives the empty shape of the preview's lines in the same way: four typed null columns followed
// by those of facturas_clientes_detalle.
Dataset TdmSMovimientosCredito::base_previodetfmasiva() {
    return guarded("TdmSMovimientosCredito.base_previodetfmasiva", [&] {
        return dataset("select null::integer as producto_id, null::numeric(12,2) as porcentaje, "
                       "null::numeric(19,7) as preciocap, null::integer as documento_cxc_id, d.* "
                       "from facturas_clientes_detalle d where false");
    });
}

// ---- payment receipts ----

Dataset TdmSMovimientosCredito::ExisteComprobantePago(int aplicacion_id) {
    // Answers with the rows themselves, so "does not exist" is an empty dataset. Receipts that
    // were substituted ('CA') or cancelled ('CAN') by the methods below no longer have the status
    // 'AC' and are left out.
    return guarded("Error en TdmSMovimientosCredito.ExisteComprobantePago ", [&] {
        return dataset("select * from comprobante_pago where aplicacion_id = $1 and estatus = 'AC' "
                       "order by comprobante_pago_id", aplicacion_id);
    });
}

// A zero company, client or client branch means no filter on it, and so does a branch of zero or
// less. The date limit includes its own day. Rows arrive with seleccion 'N' and saldo_final equal
// to saldo, so a charge whose final balance nobody lowers counts as paid 0 in pagoDeDocumentos.
Dataset TdmSMovimientosCredito::obtenerDocumentosxAplicar(int empresa_id, int sucursal_id, int cliente_id,
                                                          int sucsocio_id, const DateTime& fecha,
                                                          const std::string& tipo) {
    return guarded("TdmSMovimientosCredito.obtenerDocumentosxAplicar ", [&] {
        return dataset(R"(
            select d.documento_cxc_id, d.fecha, d.referencia, d.descripcion, d.importe, d.saldo, d.genera_comp_pago,
                   d.fecha_operacion, d.requiere_comp_fiscal, d.claveformapago, d.parcialidad, d.clavemetodopago,
                   d.cuenta_ordenante, d.iva, d.cliente_sucursal_id, d.concepto_credito_id, d.cliente_id, d.empresa_id,
                   d.sucursal_id, d.aplicable, d.tipo, d.estatus, d.ieps, d.estatus_origen, d.version_xml, d.uuid,
                   cc.descripcion as descripcion_concepto_credito, 'N'::char(1) as seleccion, d.sucursal_id,
                   s.nombre as sucursal, d.saldo as saldo_final,
                   left(coalesce(c.razon_social, '') || ' ' || coalesce(c.apellido_paterno, '') || ' ' ||
                        coalesce(c.apellido_materno, ''), 250)::varchar(250) as cliente_nombre,
                   cs.nombre as sucursal_de_cliente, f.cfd_version, f.pac_id, f.uuid as uuid_fc,
                   case when exists (select 1 from tpv_reembolsos_rel r where r.empresa_id = d.empresa_id
                                        and r.documento_cxc_id = d.documento_cxc_id and r.estatus = 'AC')
                        then 'S' else 'N' end::char(1) as tpv_conciliado
              from documentos_cxc d
              left join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id
              left join sucursales s on s.sucursal_id = d.sucursal_id
              left join clientes c on c.cliente_id = d.cliente_id
              left join clientes_sucursales cs on cs.empresa_id = d.empresa_id and cs.cliente_id = d.cliente_id
                    and cs.sucursal_id = d.cliente_sucursal_id
              left join facturas_clientes f on f.documento_cxc_id = d.documento_cxc_id
             where ($3 = 0 or d.cliente_id = $3) and ($1 = 0 or d.empresa_id = $1) and d.fecha <= $5::date
               and d.estatus <> 'CAN' and (d.aplicable = true or (d.aplicable = false and d.estatus_cancelacion = 'AC'))
               and d.saldo > 0 and d.tipo = $6 and ($4 = 0 or d.cliente_sucursal_id = $4)
               and ($2 <= 0 or d.sucursal_id = $2)
             order by d.sucursal_id, d.cliente_id, d.documento_cxc_id)",
                       empresa_id, sucursal_id, cliente_id, sucsocio_id, fecha.date(), tipo);
    });
}

// Writes the receipt as JSON text by hand, in a fixed order of members. The two flags choose the
// form: related documents for a payment of documents, a related CFDI for a substitution. In the
// CreaPar calls here the third argument is true for numbers, and the fourth is true when another
// member follows.
std::string TdmSMovimientosCredito::getJSONComprobante33_(const TFactura33& f, bool con_doctoRelacionado,
                                                          bool con_cfdiRelacionado) {
    using invoicing::AbreArreglo, invoicing::AbreNodo, invoicing::CierraArreglo, invoicing::CierraNodo,
        invoicing::CreaPar, invoicing::numeroJSON;
    const auto& c = f.Comprobante;
    std::string j = "{";
    j += CreaPar("email", f.email, false, true) + CreaPar("sucursal", std::to_string(f.sucursal), true, true) +
         CreaPar("rfc", f.rfc, false, true) + CreaPar("userid", f.userid, false, true) +
         CreaPar("password", f.password, false, true) + CreaPar("idPac", std::to_string(f.idPac), true, true) +
         CreaPar("observaciones", f.observaciones, false, true) +
         CreaPar("idAplicativo", std::to_string(f.idAplicativo), true, true);
    j += AbreNodo("comprobante");
    j += invoicing::emisorDocumento(c.Emisor) + "," + invoicing::receptorDocumento(c.Receptor) + ",";
    j += AbreNodo("conceptos") + AbreArreglo("concepto");
    for (size_t i = 0; i < c.Conceptos.concepto.size(); ++i) {
        const auto& l = c.Conceptos.concepto[i];
        // The comma goes before each element except the first, so the array never ends in one.
        if (i) j += ",";
        j += "{" + CreaPar("claveProdServ", l.claveProdServ, false, true) +
             CreaPar("cantidad", numeroJSON(l.cantidad), true, true) + CreaPar("claveUnidad", l.claveUnidad, false, true) +
             CreaPar("descripcion", l.descripcion, false, true) +
             CreaPar("valorUnitario", numeroJSON(l.valorUnitario), true, true) +
             CreaPar("importe", numeroJSON(l.importe), true, false) + "}";
    }
    j += CierraArreglo() + CierraNodo() + ",";
    j += AbreNodo("complemento") + AbreNodo("pagos") + AbreArreglo("pago");
    const auto& pagos = c.Complementos.pagos.pago;
    for (size_t i = 0; i < pagos.size(); ++i) {
        const auto& p = pagos[i];
        if (i) j += ",";
        j += "{";
        // A blank account is left out altogether instead of being sent as an empty value. It is a
        // lambda because the two forms below place the account at different points.
        auto cuenta = [&] {
            if (!sinBlancos(p.ctaOrdenante).empty()) j += CreaPar("ctaOrdenante", p.ctaOrdenante, false, true);
        };
        // The order of members depends on the mode: a payment of documents writes the documents,
        // the account and then the date, while a substitution writes the date and then the
        // account, with no documents.
        if (con_doctoRelacionado) {
            j += AbreArreglo("doctoRelacionado");
            for (size_t k = 0; k < p.docto_relacionado.size(); ++k) {
                const auto& d = p.docto_relacionado[k];
                if (k) j += ",";
                j += "{" + CreaPar("idDocumento", d.idDocumento, false, true) + CreaPar("monedaDR", d.monedaDR, false, true) +
                     CreaPar("metodoDePagoDR", d.metodoDePagoDR, false, true) +
                     CreaPar("numParcialidad", std::to_string(d.numParcialidad), true, true) +
                     CreaPar("impSaldoAnt", numeroJSON(d.impSaldoAnt), true, true) +
                     CreaPar("impPagado", numeroJSON(d.impPagado), true, true) +
                     CreaPar("impSaldoInsoluto", numeroJSON(d.impSaldoInsoluto), true, false) + "}";
            }
            j += CierraArreglo() + ",";
            cuenta();
            j += CreaPar("fechaPago", p.fechaPago, false, true);
        } else {
            j += CreaPar("fechaPago", p.fechaPago, false, true);
            cuenta();
        }
        j += CreaPar("formaDePagoP", p.formaDePagoP, false, true) + CreaPar("monedaP", p.monedaP, false, true) +
             CreaPar("monto", numeroJSON(p.monto), true, false) + "}";
    }
    j += CierraArreglo() + "," + CreaPar("version", c.Complementos.pagos.version, false, false) + CierraNodo() +
         CierraNodo() + ",";
    // The relation type is written here as "04", substitution, whatever tipoRelacion holds, and
    // only the first related UUID is sent. sustitucion puts in exactly one; an empty list would
    // give an empty uuid.
    if (con_cfdiRelacionado) {
        j += AbreNodo("cfdiRelacionados") + CreaPar("tipoRelacion", "04", false, true) + AbreArreglo("cfdiRelacionado") +
             "{" + CreaPar("uuid", c.cfdiRelacionados.cfdiRelacionado.empty() ? "" : c.cfdiRelacionados.cfdiRelacionado[0].uuid,
                           false, false) +
             "}" + CierraArreglo() + CierraNodo() + ",";
    }
    // The last pair, fecha, is the one without a following comma. A member added after it must
    // take over that role, or the text stops being valid JSON.
    j += CreaPar("version", c.version, false, true) + CreaPar("serie", c.serie, false, true) +
         CreaPar("folio", c.folio, false, true) + CreaPar("sello", c.sello, false, true) +
         CreaPar("noCertificado", c.noCertificado, false, true) + CreaPar("certificado", c.certificado, false, true) +
         CreaPar("subTotal", numeroJSON(c.subTotal), true, true) + CreaPar("moneda", c.moneda, false, true) +
         CreaPar("total", numeroJSON(c.total), true, true) +
         CreaPar("tipoDeComprobante", c.tipoDeComprobante, false, true) +
         CreaPar("lugarExpedicion", c.lugarExpedicion, false, true) + CreaPar("fecha", c.fecha, false, false);
    j += CierraNodo() + "}";
    return j;
}

namespace {

// The issuer, the receiver, the account and the series of a receipt, and its one concept; returns the receiver.
TInfoCliente receptorComprobante(TdmSMovimientosCredito& m, TFactura33& f, int empresa_id, int cliente_id,
                                 int cliente_sucursal_id, int _idaplicativo, int sucursal_equivalencia, bool gateway) {
    // Fills everything except the payment and the relation, which sustitucion or pagoDeDocumentos
    // have already put in the same structure. Whoever calls this must therefore pass that
    // structure on and not a fresh one.
    auto& c = f.Comprobante;
    TInfoEmpresaFacturacion emisor = m.obtenerInfoEmpresaFacturacion(empresa_id);
    TInfoPAC pac = m.obtenerInfoPAC(empresa_id, 0, true);
    // A client branch of 0 means the client itself; otherwise the receiver's data are those of the
    // branch.
    TInfoCliente receptor = cliente_sucursal_id != 0
                                ? m.obtenerInfoClienteSucursal(empresa_id, cliente_id, cliente_sucursal_id)
                                : m.obtenerInfoCliente(empresa_id, cliente_id);
    const int pacFavorito = m.ObtenerPacFavorito(empresa_id);
    // The series is that of the company's favourite PAC for payment receipts. It may come back
    // empty, and it is then sent like that.
    const std::string serie = m.seriefavxproc(empresa_id, pacFavorito, "GEN_COMPPAG");
    // The address follows the same choice as the receiver: the branch's invoicing mail when there
    // is a branch, else the client's, with no fallback from one to the other.
    const std::string correo = cliente_sucursal_id != 0 ? receptor.correo_facturacion_sucursal : receptor.correo_facturacion;

    f.sucursal = sucursal_equivalencia;
    f.rfc = emisor.rfc;
    f.userid = pac.usuario;
    f.password = pac.password;
    f.idPac = pac.pac_id;
    // Several addresses are stored with semicolons, and each route has its own separator: "a;b"
    // goes as "a,b" to the gateway and as "a:b" to the provider.
    f.email = replaceAll(correo, ';', gateway ? ',' : ':');
    f.idAplicativo = _idaplicativo;
    c.Emisor = {emisor.rfc, emisor.nombre, emisor.regimen_fiscal};
    c.Receptor.nombre = receptor.RazonSocial;
    c.Receptor.Extranjero = receptor.Extranjero;
    // A foreign receiver is declared with the generic RFC for foreigners. The country and the
    // foreign tax number set just below identify the receiver, and they are filled only in this
    // case.
    c.Receptor.rfc = receptor.Extranjero ? "XEXX010101000" : receptor.RFC;
    if (receptor.Extranjero) {
        c.Receptor.residenciaFiscal = receptor.ClavePais;
        c.Receptor.numRegIdTrib = receptor.NumRegIdTrib;
    }
    // A receipt of type "P" moves no amounts of its own, so its use, its single concept and its
    // currency are constants and the money appears only in the payments complement.
    // solicitudProveedorComprobante repeats these values, so a change here has to be made there
    // too.
    c.Receptor.usoCFDI = "P01";
    invoicing::TFactura33Concepto l;
    l.claveProdServ = "84111506";
    l.cantidad = 1;
    l.claveUnidad = "ACT";
    l.descripcion = "Pago";
    c.Conceptos.concepto = {l};
    c.Complementos.pagos.version = "1.0";
    c.version = "3.3";
    c.serie = serie;
    // The gateway's form carries folio "0", whereas the provider's request leaves the folio
    // absent.
    c.folio = "0";
    c.moneda = "XXX";
    c.tipoDeComprobante = "P";
    c.lugarExpedicion = emisor.lugar_expedicion;
    // This is the moment of issue. The day of the payment travels apart, in the complement's
    // fechaPago, and may be an earlier one.
    c.fecha = fechaHora(m.reloj());
    return receptor;
}

// The provider's request of a receipt's document.
std::shared_ptr<services::CFDIRequestComplementoDePago> solicitudProveedorComprobante(
    const TFactura33& f, const TInfoCliente& receptor, const DateTime& fechaPago, const std::string& cuenta,
    const std::string& forma, bool con_cfdiRelacionado, const DateTime& ahora) {
    // Needs a structure that is already complete: pago[0] must exist, and cfdiRelacionado[0] too
    // in a substitution, since both are read without a check. preparaComprobantePago ensures it by
    // filling the payment before it calls this.
    const auto& c = f.Comprobante;
    services::CFDIRequestComplementoDePago req;
    req.Usuario = f.userid;
    req.Contrasena = f.password;
    services::DatosCFDI dc;
    dc.Serie = c.serie;
    dc.Folio.reset();
    dc.Fecha = ahora;
    dc.Subtotal = 0;
    dc.Moneda = "XXX";
    dc.Total = 0;
    dc.TipodeComprobante = "P";
    dc.LugarDeExpedicion = c.lugarExpedicion;
    req.DatosCFDI = dc;
    if (con_cfdiRelacionado) {
        services::CFDISRelacionados rel;
        rel.TipoRelacion = "04";
        agrega(rel.Relacionados, services::CFDISRelacionado{c.cfdiRelacionados.cfdiRelacionado[0].uuid});
        req.CFDIRelacion = rel;
    }
    services::ReceptorCFDI rc;
    rc.RazonSocial = c.Receptor.nombre;
    rc.UsoCfdi = "P01";
    // Already uses the provider's separator, because receptorComprobante replaced the semicolons
    // according to the route.
    rc.Email = f.email;
    rc.RFC = c.Receptor.rfc;
    // Left absent for a domestic receiver, as in the gateway's form.
    if (receptor.Extranjero) {
        rc.ResidenciaFiscal = receptor.ClavePais;
        rc.NumRegIdTrib = receptor.NumRegIdTrib;
    }
    req.ReceptorCFDI = rc;
    services::ConceptosCFDI conceptos;
    services::ConceptoCFDI k;
    k.ClaveProdServ = "84111506";
    k.Cantidad = 1;
    k.claveUnidad = "ACT";
    k.Descripcion = "Pago";
    k.ValorUnitario = 0;
    k.Importe = 0;
    agrega(conceptos.Conceptos, k);
    req.ConceptosCFD = conceptos;
    req.IdBPPago = 0;
    // Only the first payment is copied. That is the whole receipt, because agregaPago is called
    // once for each one.
    const auto& pg = c.Complementos.pagos.pago[0];
    services::PagoCP p;
    // The date goes with the time it has in Pago, while the gateway's form writes the same day at
    // noon.
    p.FechaPago = fechaPago;
    p.CtaOrdenante = cuenta;
    p.FormaDePagoP = forma;
    p.MonedaP = "MXN";
    p.Monto = pg.monto;
    // A substitution has no related documents, so the loop does not run and DoctoRelacionado stays
    // absent.
    for (const auto& d : pg.docto_relacionado) {
        services::DoctoRelacionadoCP x;
        x.IdDocumento = d.idDocumento;
        x.MonedaDR = "MXN";
        x.MetodoDePagoDR = "PPD";
        x.NumParcialidad = d.numParcialidad;
        x.ImpSaldoAnt = d.impSaldoAnt;
        x.ImpPagado = d.impPagado;
        x.ImpSaldoInsoluto = d.impSaldoInsoluto;
        agrega(p.DoctoRelacionado, x);
    }
    services::ComplementoPagos cps;
    agrega(cps.CFDIPagos, p);
    req.Pago = cps;
    return std::make_shared<services::CFDIRequestComplementoDePago>(std::move(req));
}

}  // namespace

// Phase 1: the checks, the record, and the record committed pending. A record an earlier call left
// stamped and not stored is returned as it is, so that the caller stores it without a second stamp.
namespace {

// What a receipt's payment says: the day it was paid, the payer's account and form of payment.
struct Pago {
    // Already the day to be declared: sustitucion and pagoDeDocumentos replace the original date
    // with today's when its term has passed.
    DateTime fecha;
    std::string cuenta, forma;
};

// Adds the one payment of the receipt. A substitution calls it without documents, a payment of
// documents hands over its list, and the amount is always in pesos.
void agregaPago(invoicing::TFactura33Comprobante& c, const Pago& pago, double monto,
                std::vector<invoicing::TFactura33DoctoRelacionado> doctos = {}) {
    invoicing::TFactura33Pago p;
    // The hour is fixed at noon, so two payments of the same day read the same whatever time was
    // captured.
    p.fechaPago = pago.fecha.date().toString() + "T12:00:00";
    p.ctaOrdenante = pago.cuenta;
    p.formaDePagoP = pago.forma;
    p.monedaP = "MXN";
    p.monto = monto;
    p.docto_relacionado = std::move(doctos);
    c.Complementos.pagos.pago.push_back(p);
}

// A substitution: the receipt it replaces (`activo`), paid on that receipt's day unless the tenth of the next
// month has passed, with the payer's data of its credit.
Pago sustitucion(db::Connection& c, const db::Result& activo, const Date& hoy, invoicing::TFactura33Comprobante& cfdi) {
    // The columns of `activo` are read by position: 0 the receipt, 1 its date, 2 its UUID and 3
    // its credit. Their order has to match the select in preparaComprobantePago.
    if (activo.rowCount() == 0) throw Error("La aplicación no tiene un comprobante de pago activo que sustituir.");
    Pago pago;
    Date d = activo.isNull(0, 1) ? Date{} : activo.get<Date>(0, 1);
    // The limit depends on the day. A receipt of 15 March has until 10 April, and one of 5 March
    // until 10 March of the same month. On the limit itself the original date still holds; from
    // the day after, the payment is dated today.
    Date limite = d.day > 10 ? diezSiguiente(d) : Date{d.year, d.month, 10};
    pago.fecha = hoy > limite ? DateTime::fromDate(hoy) : DateTime::fromDate(d);
    db::Result credito = c.query("select coalesce(cuenta_ordenante, ''), coalesce(claveformapago, '') "
                                 "from documentos_cxc where documento_cxc_id = $1", activo.get<int32_t>(0, 3));
    // When the credit is not found, as when the receipt has none and the select gave 0, the
    // account and the form of payment stay empty.
    if (credito.rowCount()) pago.cuenta = credito.get<std::string>(0, 0), pago.forma = credito.get<std::string>(0, 1);
    cfdi.cfdiRelacionados.tipoRelacion = "04";
    cfdi.cfdiRelacionados.cfdiRelacionado = {{activo.isNull(0, 2) ? "" : activo.get<std::string>(0, 2)}};
    // The replacement declares an amount of 1 and no related documents.
    agregaPago(cfdi, pago, 1);
    return pago;
}

// A payment of documents: the selected credit and the selected charges with a CFDI 3.3, what each is paid;
// the credit and the relations go to the stamping record's data.
Pago pagoDeDocumentos(const Dataset& ds_Cargo, const Dataset& ds_Abono, const Date& hoy,
                      invoicing::TFactura33Comprobante& cfdi, Json& datos) {
    if (!ds_Abono || !ds_Cargo) throw Error("Faltan los cargos o los abonos de la aplicación.");
    // Looks for the first selected credit; further selected ones are not read. The receipt
    // therefore has one payer's account and one form of payment.
    size_t a = 0;
    while (a < ds_Abono->rowCount() && !seleccionada({*ds_Abono, a, "ds_Abono"})) ++a;
    if (a == ds_Abono->rowCount()) throw Error("No hay un abono seleccionado para el comprobante de pago.");
    Fila abono{*ds_Abono, a, "ds_Abono"};
    // An empty operation date (null, or the zero date a capture stored) is no date: the receipt is today's.
    cantidades::fecha(abono.v("fecha_operacion"), {"fecha_operacion", int(a + 1)}, true);
    // Two lists grow together, one entry per charge: `doctos` goes into the CFDI and `relaciones`
    // into the stamping record, from which guardaComprobantePago later writes the rows.
    std::vector<invoicing::TFactura33DoctoRelacionado> doctos;
    Json relaciones = Json::array();
    // The sum is kept in whole currency units, because adding doubles would let the total drift
    // from the amounts of the documents.
    int64_t monto = 0;
    for (size_t i = 0; i < ds_Cargo->rowCount(); ++i) {
        Fila cargo{*ds_Cargo, i, "ds_Cargo"};
        if (!relacionable(cargo)) continue;
        // A related document's balances are never negative and what it is paid never below zero.
        const int linea = int(i + 1);
        cantidades::importe(cargo.v("saldo"), {"saldo", linea}, {15, 2});
        cantidades::importe(cargo.v("saldo_final"), {"saldo_final", linea}, {15, 2});
        // What is paid is the fall of the balance: with saldo 1000.00 and saldo_final 400.00 the
        // charge is paid 600.00. Equal balances are admitted and give a document paid 0.00; a
        // final balance above the initial one would give a negative payment and is refused.
        const Currency saldo = cargo.dec("saldo"), fin = cargo.dec("saldo_final");
        if (fin > saldo)
            throw Error("El campo saldo_final de la línea " + std::to_string(linea) +
                        " no puede exceder el campo saldo: " + fin.toString() + ".");
        const Currency pagado = Currency::fromUnits(saldo.units() - fin.units());
        monto += pagado.units();
        invoicing::TFactura33DoctoRelacionado d;
        d.idDocumento = cargo.txt("uuid");
        d.monedaDR = "MXN";
        d.metodoDePagoDR = "PPD";
        // The stored number counts the instalments already made, so a charge with parcialidad 2 is
        // declared here as paying its third.
        d.numParcialidad = cargo.ent("parcialidad") + 1;
        // The conversion to double comes only after the subtraction was done exactly.
        d.impSaldoAnt = saldo.toDouble();
        d.impPagado = pagado.toDouble();
        d.impSaldoInsoluto = fin.toDouble();
        doctos.push_back(d);
        // These keys are the ones the insert in guardaComprobantePago reads with j->>, so a name
        // changed here must change there as well.
        relaciones.push_back({{"documento", cargo.ent("documento_cxc_id")}, {"saldo_ini", d.impSaldoAnt},
                              {"importe", d.impPagado}, {"saldo_fin", d.impSaldoInsoluto},
                              {"parcialidad", d.numParcialidad}});
    }
    if (relaciones.empty()) throw Error("No hay cargos seleccionados con CFDI 3.3 para el comprobante de pago.");
    const DateTime operacion = abono.fecha("fecha_operacion");
    // The term is the tenth of the month after the operation, whatever its day: an operation of 5
    // or 15 March keeps its date up to 10 April and becomes today's from 11 April. One of December
    // has until 10 January of the next year.
    Pago pago{hoy > diezSiguiente(operacion.date()) ? DateTime::fromDate(hoy) : operacion,
              // A captured credit may lack the payer's account, as the capture allows.
              abono.opt().txt("cuenta_ordenante"), abono.txt("claveformapago")};
    agregaPago(cfdi, pago, Currency::fromUnits(monto).toDouble(), std::move(doctos));
    // guardaComprobantePago stores this id as the receipt's ab_documento_cxc_id, and a later
    // substitution reads the payer's data from that credit.
    datos["abono"] = abono.ent("documento_cxc_id");
    datos["relaciones"] = relaciones;
    return pago;
}

// A stamp an earlier call could not store is stored now, never stamped again; one still being stamped
// refuses; a failed one is set aside. True when the receipt is the stored stamp (`cp.t`).
bool timbrePrevio(db::Connection& c, int empresa, const std::string& tipo, int documento,
                  TdmSMovimientosCredito::ComprobantePago& cp) {
    // There are four outcomes: no record gives false and a new stamp may start; "PEN" raises an
    // error; "TIM" gives true; any other state is discarded and gives false.
    db::Result previo = c.query("select timbrado_id, estado from timbrados where empresa_id = $1 "
                                "and tipo_documento = $2 and documento_id = $3",
                                empresa, tipo, documento);
    if (!previo.rowCount()) return false;
    const std::string estado = previo.get<std::string>(0, 1);
    if (estado == "PEN") throw Error("El comprobante de pago de la aplicación ya se está timbrando.");
    if (estado == "TIM") {
        // The record is taken from the company's stamps waiting to be stored, matched by id. With
        // its XML in cp.t, timbraComprobantePago returns at once and the flow goes on to the
        // storing.
        for (const timbres::PorGuardar& t : timbres::porGuardar(c, empresa))
            if (t.id == previo.get<int32_t>(0, 0)) cp.t = t;
        return true;
    }
    timbres::descarta(c, previo.get<int32_t>(0, 0));
    return false;
}

}  // namespace

TdmSMovimientosCredito::ComprobantePago TdmSMovimientosCredito::preparaComprobantePago(
    const std::string& ruta, const Dataset& ds_Cargo, const Dataset& ds_Abono, int empresa_id, int cliente_id,
    int _idaplicativo, int aplicacion_id, int cliente_sucursal_id, bool con_doctoRelacionado,
    bool con_cfdiRelacionado, int sucursal_equivalencia, const std::string& pedido) {
    // Equal flags mean both modes or neither. Everything below assumes exactly one, since it
    // decides the payment, the type of record and the way it is stored.
    if (con_doctoRelacionado == con_cfdiRelacionado)
        throw Error("Indique un solo modo del comprobante de pago: pago de documentos o sustitución.");
    // The stamping record has to be committed before the service is called. Inside an outer
    // transaction it would stay uncommitted, and a rollback would erase the trace of a receipt
    // that had already been stamped.
    if (db().inTransaction()) throw Error("El comprobante de pago no puede timbrarse dentro de una transacción abierta.");
    const bool gateway = ruta == "COREJX";
    ComprobantePago cp;
    cp.ruta = ruta;
    TFactura33 f;
    // Gathers what the storing phase needs besides the stamp, because a later call may have to
    // store the receipt from the record alone. "P" is a payment of documents and "S" a
    // substitution.
    Json datos = {{"modo", con_doctoRelacionado ? "P" : "S"}, {"aplicacion", aplicacion_id},
                  {"sucursal_equivalencia", sucursal_equivalencia}};
    // Read once, so that the payment's term is judged against a single day even if midnight passes
    // in between.
    const Date hoy = reloj().date();

    // The payment: a substitution replaces the application's active receipt, a payment of documents needs none.
    db::Result activo = db().query("select comprobante_pago_id, fecha, uuid, coalesce(ab_documento_cxc_id, 0) "
                                   "from comprobante_pago where aplicacion_id = $1 and estatus = 'AC' "
                                   "order by comprobante_pago_id limit 1", aplicacion_id);
    // Checked before the stamping record is looked for, so an application whose receipt is already
    // stored stops here.
    if (!con_cfdiRelacionado && activo.rowCount()) throw Error("La aplicación ya tiene un comprobante de pago activo.");
    // A payment is recorded under the application and a substitution under the receipt it
    // replaces. The 0 for a missing receipt is never used, because sustitucion raises an error
    // first.
    const int documento = con_cfdiRelacionado ? (activo.rowCount() ? activo.get<int32_t>(0, 0) : 0) : aplicacion_id;
    // This has to come before the request is built: both functions fill the payment in
    // f.Comprobante, and the substitution also the related UUID.
    const Pago pago = con_cfdiRelacionado ? sustitucion(db(), activo, hoy, f.Comprobante)
                                          : pagoDeDocumentos(ds_Cargo, ds_Abono, hoy, f.Comprobante, datos);
    datos["fecha"] = pago.fecha.date().toString();
    datos["fecha_pago"] = fechaHora(pago.fecha);

    // Separate types keep an application and a receipt that happen to have the same number from
    // being taken for the same record.
    const std::string tipo = con_doctoRelacionado ? "PAG" : "PGS";
    // On this early return the request, the digest and the host are still empty. The caller has to
    // go on with cp.t only, as generaPago does.
    if (timbrePrevio(db(), empresa_id, tipo, documento, cp)) return cp;

    // The request in the route's form and the digest the stamp is found by again.
    const TInfoCliente receptor = receptorComprobante(*this, f, empresa_id, cliente_id, cliente_sucursal_id,
                                                      _idaplicativo, sucursal_equivalencia, gateway);
    // The digest never covers the password.
    TFactura33 sinClave = f;
    sinClave.password.clear();
    const std::string sinClaveJson = getJSONComprobante33_(sinClave, con_doctoRelacionado, con_cfdiRelacionado);
    if (gateway) {
        // The service needs the password, so the text that is sent differs from the digest in that
        // one member.
        cp.solicitud = getJSONComprobante33_(f, con_doctoRelacionado, con_cfdiRelacionado);
        cp.digest = sinClaveJson;
    } else {
        // On this route the object in cp.proveedor is what gets sent; the text in cp.solicitud
        // only represents the content.
        cp.proveedor = solicitudProveedorComprobante(f, receptor, pago.fecha, pago.cuenta, pago.forma,
                                                     con_cfdiRelacionado, reloj());
        // The digest is taken over the same content in the gateway's form.
        cp.solicitud = sinClaveJson;
        cp.digest = cp.solicitud;
    }
    // Read before the record is opened, so a failure in this lookup leaves no pending record
    // behind.
    cp.host = obtenerParametro(empresa_id, "HTFAC");
    // A receipt of a new application is found again by the application's request.
    if (!pedido.empty()) cp.digest = pedido;

    // The stamping record, committed before the service is called.
    cp.t.empresa = empresa_id;
    cp.t.tipo = tipo;
    cp.t.documento = documento;
    cp.t.datos = datos.dump();
    // A transaction of its own makes the pending record last even if the process stops during the
    // call. The next attempt then finds it in timbrePrevio and is refused instead of stamping a
    // second time.
    db::Transaction tx(db());
    cp.t.id = timbres::abre(db(), empresa_id, cp.t.tipo, documento, cp.digest, cp.t.datos);
    tx.commit();
    return cp;
}

invoicing::RespuestaTimbrado leeTimbradoGateway(const std::string& body, const std::string& pre) {
    if (body.empty()) throw Error(pre + "El servicio de timbrado respondió sin contenido.");
    // With exceptions turned off, a malformed text comes back as "discarded" and gets the same
    // message as a valid reply that is not an object.
    Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw Error(pre + "La respuesta del servicio de timbrado no es un objeto JSON.");
    auto codigo = j.find("codigo");
    if (codigo == j.end() || !codigo->is_string() || codigo->get<std::string>() != "OK") {
        if (j.size() < 2) throw Error(pre + "El servicio de timbrado rechazó el documento sin dar el motivo.");
        // The reason is the second member by position, whatever its name:
        // {"codigo":"E1","mensaje":"RFC no válido"} gives "RFC no válido". This relies on
        // ordered_json, which keeps the order of arrival; the plain json type would sort the
        // names.
        const Json& v = std::next(j.begin()).value();
        throw Error(pre + (v.is_string() ? v.get<std::string>() : v.dump()));
    }
    invoicing::RespuestaTimbrado r;
    auto idPac = j.find("idPac");
    // The account's number is optional in the reply; when it is missing or not an integer, the
    // initial value stays.
    if (idPac != j.end() && idPac->is_number_integer()) r.idPac = idPac->get<int>();
    auto xml = j.find("xml");
    if (xml == j.end() || !xml->is_string() || xml->get<std::string>().empty())
        throw Error(pre + "La respuesta del servicio de timbrado no trae el CFDI timbrado.");
    try {
        r.xml = base64Decode(xml->get<std::string>());
        // The UUID is read from the decoded CFDI and not from another member of the reply, so it
        // always belongs to the XML that will be stored.
        r.uuid = invoicing::leeInfoCFDI(r.xml).uuid;
    } catch (const std::exception& e) {
        throw Error(pre + "El CFDI que devolvió el servicio de timbrado no es válido: " + e.what());
    }
    if (r.uuid.empty()) throw Error(pre + "El CFDI que devolvió el servicio de timbrado no trae UUID.");
    return r;
}

// Reads the same envelope as leeTimbradoGateway, but only "OK" matters here. It returns nothing
// because cancelaCFDI keeps the whole body as the acknowledgement.
void leeCancelacionGateway(const std::string& body, const std::string& pre) {
    if (body.empty()) throw Error(pre + "El servicio de timbrado respondió sin contenido.");
    Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw Error(pre + "La respuesta del servicio de timbrado no es un objeto JSON.");
    auto codigo = j.find("codigo");
    if (codigo == j.end() || !codigo->is_string() || codigo->get<std::string>() != "OK") {
        if (j.size() < 2) throw Error(pre + "El servicio de timbrado rechazó la cancelación sin dar el motivo.");
        const Json& v = std::next(j.begin()).value();
        throw Error(pre + (v.is_string() ? v.get<std::string>() : v.dump()));
    }
}

// Phase 2, with no transaction open; a failure before the stamp drops the record and raises the cause.
void TdmSMovimientosCredito::timbraComprobantePago(ComprobantePago& cp) {
    // A stamp recovered by timbrePrevio already has its XML, so no service is called for it.
    if (!cp.t.xml.empty()) return;
    invoicing::RespuestaTimbrado r;
    try {
        if (cp.ruta == "COREJX") {
            std::string body;
            try {
                body = invoicing::posteaGateway(settings(), cp.host, "timbrarCFDI", cp.solicitud);
            } catch (const std::exception& e) {
                // The line break puts the cause on its own line, after whatever heading the
                // calling method adds.
                throw Error(std::string("\r\n") + e.what());
            }
            try {
                r = leeTimbradoGateway(body, "Error al timbrar el comprobante de pago: (core) \r\n");
            } catch (const std::exception& e) {
                throw Error(std::string("\r\n") + e.what());
            }
        } else {
            services::CFDIResponseComplementoDePagos x =
                services::GetDigiFactSoap(true, cp.host, settings()).GeneraCFDIV33CPagos(*cp.proveedor);
            // A refusal comes in the provider's reply and not as an exception, so it is turned
            // into one here; the handler below then treats both routes alike.
            if (!x.CFDICorrecto) throw Error(x.CodigoError.value_or("") + " - " + x.ErrorCFDI.value_or(""));
            r.xml = x.XMLCFDI.value_or("");
            if (r.xml.empty()) throw Error("El proveedor no devolvió el CFDI timbrado.");
            // The provider's XML is used as received, without the base64 step of the gateway's
            // reply. The UUID is again taken from the CFDI itself.
            r.uuid = invoicing::leeInfoCFDI(r.xml).uuid;
            if (r.uuid.empty()) throw Error("El CFDI que devolvió el proveedor no trae UUID.");
        }
    } catch (const std::exception& e) {
        // If discarding fails as well, both messages are joined so that the first cause is not
        // lost; the record may then remain pending and block the next attempt.
        try {
            timbres::descarta(db(), cp.t.id);
        } catch (const std::exception& x) {
            throw Error(std::string(e.what()) + " No se pudo descartar el timbrado pendiente: " + x.what());
        }
        // Raises the first exception again with its own type; the inner handler has already ended
        // at this point.
        throw;
    }
    // From here on a stamped CFDI exists. These lines stand outside the try above on purpose of
    // order: a failure while recording the stamp must not discard its record.
    cp.t.xml = r.xml;
    cp.t.uuid = r.uuid;
    cp.t.pacId = r.idPac;
    timbres::timbrado(db(), cp.t.id, r.xml, r.uuid, r.idPac);
}

// Phase 3, in the caller's transaction when one is open, else in one of its own.
void TdmSMovimientosCredito::guardaComprobantePago(const timbres::PorGuardar& t) {
    // Works from the record alone, with none of the datasets, so it serves equally for a stamp
    // just made and for one that an earlier call left unstored.
    Json d = Json::parse(t.datos);
    db::Transaction tx(db());
    const int aplicacion = d["aplicacion"].get<int>(), equivalencia = d["sucursal_equivalencia"].get<int>();
    if (d["modo"] == "P") {
        const int id = db().value<int32_t>(
            "insert into comprobante_pago (empresa_id, aplicacion_id, ab_documento_cxc_id, uuid, xml, fecha, estatus, "
            "sucursal_equivalencia) values ($1, $2, $3, $4, $5, $6::date, 'AC', $7) returning comprobante_pago_id",
            t.empresa, aplicacion, d["abono"].get<int>(), t.uuid, t.xml, d["fecha"].get<std::string>(), equivalencia);
        // The charges travel as one JSON array and become rows in a single statement; the
        // ordinality keeps them in the order in which they were selected.
        db().exec(R"(
            insert into relacion_comprobante_cargos (comprobante_pago_id, documento_cxc_id, saldo_ini, importe_aplicado,
                                                     saldo_fin, parcialidad)
            select $1, (j->>'documento')::integer, (j->>'saldo_ini')::float8, (j->>'importe')::float8,
                   (j->>'saldo_fin')::float8, (j->>'parcialidad')::integer
              from jsonb_array_elements($2::jsonb) with ordinality as r(j, n) order by n)",
                  id, d["relaciones"].dump());
    } else {
        // A substitution adds no new receipt row. The replaced one, identified by t.documento,
        // turns 'CA' and keeps the new CFDI in xml_cancelacion, while a plain cancellation uses
        // 'CAN'.
        db().exec("update comprobante_pago set xml_cancelacion = $2, fecha_cancelacion = $3, estatus = 'CA', "
                  "sucursal_equivalencia_cancelacion = $4 where comprobante_pago_id = $1 and estatus = 'AC'",
                  t.documento, t.xml, reloj().date(), equivalencia);
    }
    // The record is closed in the same transaction as the receipt, so it cannot end up closed with
    // no receipt stored, nor still open after the receipt was stored.
    timbres::almacenado(db(), t.id);
    tx.commit();
}

namespace {

std::string generaPago(TdmSMovimientosCredito& m, const std::string& ruta, const Dataset& ds_Cargo,
                       const Dataset& ds_Abono, int empresa_id, int cliente_id, int _idaplicativo, int aplicacion_id,
                       int cliente_sucursal_id, bool con_doctoRelacionado, bool con_cfdiRelacionado,
                       int sucursal_equivalencia) {
    // The three phases in their required order: prepare and commit the record, stamp with no
    // transaction open, then store. Both routes share this path and differ only in `ruta`.
    TdmSMovimientosCredito::ComprobantePago cp =
        m.preparaComprobantePago(ruta, ds_Cargo, ds_Abono, empresa_id, cliente_id, _idaplicativo, aplicacion_id,
                                 cliente_sucursal_id, con_doctoRelacionado, con_cfdiRelacionado, sucursal_equivalencia);
    m.timbraComprobantePago(cp);
    // At this point the receipt is already stamped, so the error names its UUID. The stamping
    // record is left in place, and a repeated call finds it through timbrePrevio and goes straight
    // to the storing.
    try {
        m.guardaComprobantePago(cp.t);
    } catch (const std::exception& e) {
        m.db().rollback();
        throw Error("El comprobante de pago " + cp.t.uuid + " quedó timbrado y no se guardó; repetir la operación lo "
                    "guardará. " + e.what());
    }
    // After a recovered stamp this is the XML of the earlier call, not of a new one.
    return cp.t.xml;
}

}  // namespace

// The branch is accepted but not used; the one that reaches the request is sucursal_equivalencia.
std::string TdmSMovimientosCredito::GeneraComprobantePagoCOREJX33(
    const Dataset& ds_Cargo, const Dataset& ds_Abono, int empresa_id, int cliente_id, int /*sucursal_id*/,
    int _idaplicativo, int aplicacion_id, int cliente_sucursal_id, bool con_doctoRelacionado, bool con_cfdiRelacionado,
    int sucursal_equivalencia) {
    return guarded("Error en TdmSMovimientosCredito.GeneraComprobantePagoCOREJX33.\r\n", [&] {
        return generaPago(*this, "COREJX", ds_Cargo, ds_Abono, empresa_id, cliente_id, _idaplicativo, aplicacion_id,
                          cliente_sucursal_id, con_doctoRelacionado, con_cfdiRelacionado, sucursal_equivalencia);
    });
}

// Neither the branch nor the application number is used on this route; 0 is passed on as the
// latter.
std::string TdmSMovimientosCredito::GeneraComprobantePagoDIGIFACT33(
    const Dataset& ds_Cargo, const Dataset& ds_Abono, int empresa_id, int cliente_id, int /*sucursal_id*/,
    int /*_idaplicativo*/, int aplicacion_id, int cliente_sucursal_id, bool con_doctoRelacionado,
    bool con_cfdiRelacionado, int sucursal_equivalencia) {
    return guarded("Error en GeneraComprobantePagoDIGIFACT33.\r\n", [&] {
        return generaPago(*this, "DIGIFACT", ds_Cargo, ds_Abono, empresa_id, cliente_id, 0, aplicacion_id,
                          cliente_sucursal_id, con_doctoRelacionado, con_cfdiRelacionado, sucursal_equivalencia);
    });
}

std::string TdmSMovimientosCredito::GeneraComprobantePago(const Dataset& ds_Cargo, const Dataset& ds_Abono,
                                                          int empresa_id, int cliente_id, int sucursal_id,
                                                          int _idaplicativo, int aplicacion_id, int cliente_sucursal_id,
                                                          bool con_doctoRelacionado, bool con_cfdiRelacionado,
                                                          int sucursal_equivalencia) {
    return guarded("TdmSMovimientosCredito.GeneraComprobantePago. Error: ", [&] {
        // The route is a parameter of each company and is compared exactly. There is no default,
        // so an empty or unknown value ends in the error.
        const std::string pac = obtenerParametro(empresa_id, "PACFC");
        if (pac == "COREJX")
            return GeneraComprobantePagoCOREJX33(ds_Cargo, ds_Abono, empresa_id, cliente_id, sucursal_id, _idaplicativo,
                                                 aplicacion_id, cliente_sucursal_id, con_doctoRelacionado,
                                                 con_cfdiRelacionado, sucursal_equivalencia);
        if (pac == "DIGIFACT")
            return GeneraComprobantePagoDIGIFACT33(ds_Cargo, ds_Abono, empresa_id, cliente_id, sucursal_id,
                                                   _idaplicativo, aplicacion_id, cliente_sucursal_id,
                                                   con_doctoRelacionado, con_cfdiRelacionado, sucursal_equivalencia);
        throw Error(kSinPac);
    });
}

// ---- cancellation ----

std::string TdmSMovimientosCredito::getJSONComprobanteCancelacion33_(const TFactura33Cancelar& f) {
    using invoicing::CreaPar;
    // The account's data and the UUID are all that is sent. The branch is passed here as a text
    // pair, unlike in the receipt's JSON, where it goes as a number.
    return "{" + CreaPar("email", f.email, false, true) + CreaPar("sucursal", std::to_string(f.sucursal), false, true) +
           CreaPar("rfc", f.rfc, false, true) + CreaPar("userid", f.userid, false, true) +
           CreaPar("password", f.password, false, true) + CreaPar("uuid", f._uuid, false, false) + "}";
}

namespace {

// The record of a receipt's cancellation: an acknowledgement an earlier call kept (to be stored with no
// second call), or a new pending record committed before the call. Refused when the application has
// no active receipt.
timbres::PorGuardar abreCancelacion(db::Connection& c, int empresa, int aplicacion, const std::string& uuid) {
    // The pending record must be committed before the service is called, which an outer
    // transaction would prevent.
    if (c.inTransaction()) throw Error("La cancelación del comprobante de pago no puede llamarse con una transacción abierta.");
    // Takes the active receipt with the lowest id, the same choice preparaComprobantePago makes
    // for a substitution.
    db::Result r = c.query("select comprobante_pago_id from comprobante_pago where aplicacion_id = $1 and estatus = 'AC' "
                           "order by comprobante_pago_id limit 1", aplicacion);
    if (r.rowCount() == 0) throw Error("La aplicación no tiene un comprobante de pago activo que cancelar.");
    const int id = r.get<int32_t>(0, 0);
    // The search includes the UUID, so an acknowledgement kept for this receipt is reused only for
    // the same CFDI.
    if (std::optional<timbres::PorGuardar> t = timbres::delDocumento(c, empresa, "CPC", id, uuid)) return *t;
    // Clears what unfinished attempts left for this receipt, pending records included; only those
    // in state 'TIM' are kept. This differs from timbrePrevio, where a pending record stops the
    // operation.
    c.exec("delete from timbrados where empresa_id = $1 and tipo_documento = 'CPC' and documento_id = $2 and estado <> 'TIM'",
           empresa, id);
    timbres::PorGuardar t;
    t.empresa = empresa;
    t.tipo = "CPC";
    t.documento = id;
    t.uuid = uuid;
    // The UUID serves as the digest as well, which is what lets a later call find this record
    // again.
    t.id = timbres::abre(c, empresa, "CPC", id, uuid, Json{{"uuid", uuid}}.dump());
    return t;
}

}  // namespace

// The receipt turns cancelled only with its acknowledgement, in one transaction with the close of its record.
void TdmSMovimientosCredito::guardaCancelacionComprobante(const timbres::PorGuardar& t) {
    // The update touches the receipt only while it is still active, and the record is closed in
    // either case. The acknowledgement in t.xml is stored as xml_cancelacion.
    db::Transaction tx(db());
    db().exec("update comprobante_pago set estatus = 'CAN', xml_cancelacion = $2, fecha_cancelacion = $3 "
              "where comprobante_pago_id = $1 and estatus = 'AC'",
              t.documento, t.xml, reloj().date());
    timbres::almacenado(db(), t.id);
    tx.commit();
}

std::string TdmSMovimientosCredito::cancelaCFDI(const std::string& ruta, const std::string& host,
                                                const TFactura33Cancelar& f, const std::string& pre) {
    // Any route other than COREJX goes to the provider. The acknowledgement returned differs: the
    // gateway's whole JSON body, or the provider's own document, which is empty when the reply
    // brings none.
    if (ruta == "COREJX") {
        try {
            std::string body = invoicing::posteaGateway(settings(), host, "cancelarCFDI",
                                                        getJSONComprobanteCancelacion33_(f));
            leeCancelacionGateway(body, pre);
            return body;
        } catch (const std::exception& e) {
            throw Error(std::string("\r\n") + e.what());
        }
    }
    services::CFDIv33CancelacionRequest req;
    req.Usuario = f.userid;
    req.Contrasena = f.password;
    req.UUID = f._uuid;
    services::CFDIv33CancelacionResponse r = services::GetDigiFactSoap(true, host, settings()).CancelaCFDIV33(req);
    // As in the stamping, the provider reports a refusal inside its reply, and it becomes an
    // exception so that cancelaConAcuse discards the record.
    if (!r.CancelacionCorrecta) throw Error(r.CodigoError.value_or("") + " - " + r.ErrorCancelacion.value_or(""));
    return r.AcuseCancelacion.value_or("");
}

// Holds the order common to a cancellation, while `abre` and `guarda` supply the parts that depend
// on the document: how its record is opened and how its result is stored.
void TdmSMovimientosCredito::cancelaConAcuse(const std::string& ruta, const TFactura33Cancelar& f, int empresa,
                                             const std::function<timbres::PorGuardar()>& abre, const std::string& pre,
                                             void (TdmSMovimientosCredito::*guarda)(const timbres::PorGuardar&)) {
    // Looked up before the record is opened, so a failure here leaves nothing pending.
    const std::string host = obtenerParametro(empresa, "HTFAC");
    timbres::PorGuardar t = abre();
    // A record that already has its acknowledgement skips the service and goes directly to
    // `guarda`, so the same CFDI is not cancelled twice.
    if (!t.timbrado) {
        try {
            t.xml = cancelaCFDI(ruta, host, f, pre);
        } catch (const std::exception&) {
            timbres::descarta(db(), t.id);
            throw;
        }
        // The acknowledgement is recorded before the document is touched. If `guarda` then fails,
        // the next call finds it through abreCancelacion and only has to store it.
        timbres::timbrado(db(), t.id, t.xml, f._uuid, 0);
    }
    (this->*guarda)(t);
}

namespace {

void cancelaComprobante(TdmSMovimientosCredito& m, const std::string& ruta, const TFactura33Cancelar& f,
                        int empresa_id, int aplicacion_id) {
    // The record is opened inside a lambda so that cancelaConAcuse decides when, after it has read
    // the host.
    m.cancelaConAcuse(
        ruta, f, empresa_id, [&] { return abreCancelacion(m.db(), empresa_id, aplicacion_id, f._uuid); },
        "Error al cancelar el comprobante: \r\n", &TdmSMovimientosCredito::guardaCancelacionComprobante);
}

}  // namespace

// sucursal_equivalencia is accepted but not used: the cancellation stores no equivalent branch,
// unlike the substitution in guardaComprobantePago.
void TdmSMovimientosCredito::cancelarComprobantePagoCoreJX(const TFactura33Cancelar& f, int empresa_id,
                                                           int aplicacion_id, int /*sucursal_equivalencia*/) {
    prefixed("Error en TdmSMovimientosCredito.cancelarComprobantePagoCoreJX ",
             [&] { cancelaComprobante(*this, "COREJX", f, empresa_id, aplicacion_id); });
}

void TdmSMovimientosCredito::cancelarComprobantePagoDigifact(const TFactura33Cancelar& f, int empresa_id,
                                                             int aplicacion_id, int /*sucursal_equivalencia*/) {
    prefixed("Error en TdmSMovimientosCredito.cancelarComprobantePagoDigifact ",
             [&] { cancelaComprobante(*this, "DIGIFACT", f, empresa_id, aplicacion_id); });
}

void TdmSMovimientosCredito::cancelarComprobantePago(const TFactura33Cancelar& f, int empresa_id, int aplicacion_id,
                                                     int sucursal_equivalencia) {
    prefixed("TdmSMovimientosCredito.cancelarComprobantePago. Error: ", [&] {
        // The two routes are passed as functions and only the chosen one runs.
        cancelaSegunPac(
            empresa_id, [&] { cancelarComprobantePagoCoreJX(f, empresa_id, aplicacion_id, sucursal_equivalencia); },
            [&] { cancelarComprobantePagoDigifact(f, empresa_id, aplicacion_id, sucursal_equivalencia); });
    });
}

void TdmSMovimientosCredito::cancelaSegunPac(int empresa, const std::function<void()>& coreJX,
                                             const std::function<void()>& digifact) {
    // Applies the same rule as GeneraComprobantePago: the PACFC parameter is compared exactly, and
    // any other value is an error before a record is opened or a service called.
    const std::string pac = obtenerParametro(empresa, "PACFC");
    if (pac == "COREJX") return coreJX();
    if (pac == "DIGIFACT") return digifact();
    throw Error(kSinPac);
}

}  // namespace zf::receivables
