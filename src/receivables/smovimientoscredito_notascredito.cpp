// TdmSMovimientosCredito: credit notes (CFDI "E") that lower what a customer owes on a stamped invoice,
// through the gateway or the provider; the note that consumes an advance (relation "07"); their
// cancellation when the application is undone; and their lookups.
//
// Order of a note: every check and the request with no lock (phase 1, its stamping record committed
// pending); the stamp with no transaction open; then one transaction that writes the note, its lines,
// the "NCR" concept, the note's document, the application (the engine's locked write) and the XML.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "core/generalutils.h"
#include "core/secret.h"
#include "core/wire.h"
#include "db/insert.h"
#include "invoicing/conceptoscredito.h"
#include "invoicing/cifrasfactura.h"
#include "invoicing/facturaciongeneral.h"
#include "receivables/smovimientoscredito.h"
#include "services/digifact.h"

namespace zf::receivables {

using Json = nlohmann::ordered_json;
using invoicing::TFactura33;
using invoicing::TFactura33Cancelar;
namespace timbres = invoicing::timbres;

namespace {

// The texts below reach the caller as they stand, so each names the setting or record that must
// exist before a note can be stamped.
const std::string kSinPacFacturacion = "No se ha configurado el PAC de facturación.\n\rReporte a sistemas.";
const std::string kSinPacFavorito = "No se ha establecido el pac favorito";
const std::string kSinSerie = "No se ha establecido la serie favorita de la generación de notas de credito";
const std::string kSinConceptoFac = "No se ha definido el concepto de crédito para las facturas";
const std::string kSinFactura = "La factura indicada o su documento por cobrar no existen en la empresa.";
const std::string kErrorTimbrado = "Error al timbrar la Nota de Crédito: \r\n";
constexpr int kCuentaProveedor = 2;  // the provider routes stamp with this account and its series

// The call's arguments, as both routes and the advance's note take them.
struct DatosNota {
    // sucursal goes to the application, while equivalencia is the branch sent in the stamping and
    // cancelling requests and stored in the note's sucursal_equivalencia. Both are plain integers,
    // so swapping them would still compile.
    int empresa = 0, sucursal = 0, factura = 0, aplicativo = 0, equivalencia = 0, usuario = 0;
    // The two amounts that move balances are kept as Currency and written to numeric columns; the
    // taxes stay double, as the routes receive them.
    Currency subtotal, importe;
    double iva = 0, ret_iva = 0, ret_isr = 0, ret_ieps = 0;
    std::string observaciones;
    TablePtr lineas;
    DateTime fecha;
    std::string uuidFactura, uuidAnticipo;  // the advance's note only
    // Switches the whole path: relation "07" instead of "01", the advance's existing credit
    // instead of a new one, and the related UUID taken from the call instead of the invoice.
    bool anticipo = false;
};

// What phase 1 leaves for the stamp and the write.
struct NotaPreparada {
    // ruta decides which request is filled: solicitud for "COREJX", proveedor for the other route.
    // host serves the stamp and also the cancellation that may follow a failed write.
    std::string ruta, host, solicitud;
    std::shared_ptr<services::CFDIRequest> proveedor;
    int nota = 0, documento = 0;  // the note's key; its credit (new), or the advance's credit
    TdmSMovimientosCredito::Aplicacion aplicacion;
    // Filled by timbraNota after a new stamp, or by preparaNota from the kept record when the note
    // was stamped by an earlier call.
    std::string uuid, xml, version;
    // Key of the stamping record. It ties the three phases together: opened in phase 1, given the
    // stamp in phase 2 and closed in phase 3.
    int registro = 0;
};

// Reads a whole text as an integer. std::stoi stops at the first character it cannot use, so the
// end position is compared with the length: "6" gives 6, while "6.5" stops at 1 of 3 characters
// and is refused. Empty and out-of-range texts make stoi throw, and they end in the same error
// that names the parameter.
int entero(const std::string& t, const char* clave) {
    try {
        size_t fin = 0;
        int n = std::stoi(t, &fin);
        if (fin == t.size()) return n;
    } catch (const std::exception&) {
    }
    throw Error(std::string("El parámetro ") + clave + " '" + t + "' no es un número entero.");
}

// Same rule as entero for decimals: "16.0" gives 16, and "16%" is refused because one character is
// left over.
double numero(const std::string& t, const char* clave) {
    try {
        size_t fin = 0;
        double v = std::stod(t, &fin);
        if (fin == t.size()) return v;
    } catch (const std::exception&) {
    }
    throw Error(std::string("El parámetro ") + clave + " '" + t + "' no es un número.");
}

// A line's numbers as the client sent them; an empty cell is 0.
double dbl(const RowReader& f, const char* c) { return f.v(c).isNull() ? 0.0 : f.dbl(c); }

// Works on its own copy, so the caller's text is unchanged; used to turn the separators of an
// address list into the ones each route takes.
std::string cambia(std::string s, char de, char a) {
    std::replace(s.begin(), s.end(), de, a);
    return s;
}

// Nineteen characters are a date and time to the second, as in 2024-01-31T08:05:09, the length a
// CFDI date has; whatever follows, such as fractions, is cut off. A shorter text is returned
// whole.
std::string fechaHora(const DateTime& d) { return d.toString().substr(0, 19); }

// The provider's lists are optional vectors. The vector is created with its first element, so a
// list that receives nothing stays unset instead of being sent as present and empty.
template <class T, class V> void agrega(std::optional<std::vector<T>>& a, V&& v) {
    if (!a) a.emplace();
    a->push_back(T(std::forward<V>(v)));
}

// The columns of the line table, in the stored order; calcpu is not stored.
const char* const kColumnasDetalle[] = {
    "renglon", "tipo_producto", "unidad", "cantidad", "descripcion", "iva", "precio_unitario", "importe",
    "precio_unitario_iva", "subtotal", "importe_iva", "ret_iva", "ret_isr", "ret_ieps", "cfs", "empresa_id",
    "estatus", "borrar", "claveprodserv", "claveunidadmedida", "porc_iva"};

// The lines of the note: each column as the client sent it, a column it left out as null.
Json lineasJson(const DataSource& t) {
    // Used twice with the same result: for the copy kept in the stamping record and for the insert
    // of the lines. The array follows the row order of the table, which the insert keeps through
    // its ordinality.
    Json v = Json::array();
    for (size_t i = 0; i < t.rowCount(); ++i) {
        Json l = Json::object();
        for (const char* c : kColumnasDetalle) {
            // A negative index means the client's table lacks the column. It ends as JSON null
            // just like an empty cell, and ->> turns both into SQL null.
            int k = t.findColumn(c);
            const Value x = k < 0 ? Value() : t.cell(i, size_t(k));
            // Values travel as text, numbers included, and the insert casts them to the column's
            // type; this keeps a decimal from passing through a double on its way to numeric.
            l[c] = x.isNull() ? Json() : Json(x.asString());
        }
        v.push_back(l);
    }
    return v;
}

}  // namespace

// ---- lookups ----

int TdmSMovimientosCredito::conceptoAlVuelo(int empresa, const std::string& concepto, const std::string& descripcion,
                                            const std::string& tipo) {
    // guardaNota gets here through ObtenerConceptoNCR while its own transaction is open, so this
    // block runs both on its own and nested.
    db::Transaction tx(db());
    // The key helper's lock serialises the code; a company without concepts starts at 1.
    const int64_t clave = db::nextCode(db(), "conceptos_credito", "clave", "empresa_id = $1", empresa);
    // Inserts the concept or, when the company already has it, brings it back to the state the
    // process needs: active, not billable and with the given type. The conflict branch does not
    // touch clave, so an existing concept keeps its code and the one just computed is dropped.
    invoicing::conceptoCreditoNuevo(
        {.empresa = empresa, .clave = clave, .concepto = concepto, .descripcion = descripcion, .tipo = tipo})
        .then(R"(on conflict (empresa_id, concepto) do update
           set descripcion = excluded.descripcion, es_capturable = true, tipo = excluded.tipo, estatus = 'AC',
               facturable = false, requiere_cuenta_bancaria = false, concepto_poliza_cxc = 'NAP',
               es_modificable = false, genera_comp_pago = false, requiere_comp_fiscal = false)")
        .exec(db());
    // Read back by name because the row may have been inserted or only updated; the query finds
    // its key in both cases.
    const int id = db().value<int32_t>("select concepto_credito_id from conceptos_credito where empresa_id = $1 "
                                       "and concepto = $2 order by concepto_credito_id limit 1",
                                       empresa, concepto);
    tx.commit();
    return id;
}

// Type "A" is the one guardaNota also writes on the note's document. Each call resets the
// concept's flags, so manual changes to those columns of "NCR" last until the next note.
int TdmSMovimientosCredito::ObtenerConceptoNCR(int empresa) {
    return prefixed("TdmSMovimientosCredito.ObtenerConceptoNCR. ",
                    [&] { return conceptoAlVuelo(empresa, "NCR", "NOTA DE CRÉDITO", "A"); });
}

// A note whose cfd is null gives an empty text, not an error, so callers must tell "no XML" by its
// emptiness.
std::string TdmSMovimientosCredito::obtenerXMLNotaCredito(int empresa_id, int nota_credito_id) {
    return prefixed("Error en TdmSMovimientosCredito.obtenerXMLNotaCredito.", [&] {
        try {
            return db()
                .value<std::optional<std::string>>("select cfd from notas_credito where empresa_id = $1 "
                                                   "and nota_credito_id = $2",
                                                   empresa_id, nota_credito_id)
                .value_or("");
        } catch (const std::exception& e) {
            // The line break is added to the cause before the outer wrapper handles it, which
            // keeps the message text clients receive.
            throw Error(std::string(e.what()) + "\r\n");
        }
    });
}

// The query takes every column, the account's password among them, so the result goes through
// maskColumn before it leaves the method.
Dataset TdmSMovimientosCredito::GetDatosEmpresaPac(int empresa_id) {
    return guarded("TdmSMovimientosCredito.GetDatosEmpresaPac. ", [&]() -> Dataset {
        return maskColumn(*dataset("select * from empresas_pacs where empresa_id = $1 and es_favorito = true",
                                   empresa_id),
                          "password");
    });
}

// Builds the request body for the gateway route; preparaNota calls it only for a new stamp. The
// local flag's value after the call is not used.
std::string TdmSMovimientosCredito::getJSONFactura33_(const TFactura33& factura) {
    bool sinAddenda = false;
    return invoicing::getJSONFactura33_(factura, sinAddenda, true);
}

// ---- the note's phases ----

namespace {

// The invoice a note credits and its receivable.
struct FacturaNota {
    std::string uuid, lugar;
    // cargo is the key of the invoice's receivable, the document the note lowers. sucsocio is the
    // customer's branch, and a value below 1 means the customer itself is the receiver.
    int formaPago = 0, cargo = 0, cliente = 0, sucsocio = 0;
};

// Nullable columns come back as empty text or 0, so the reader needs no null checks. The inner
// join makes an invoice without a receivable look the same as a missing invoice, which is why one
// message covers both.
const char* const kFacturaNota = R"(
    select coalesce(f.uuid, '') as uuid_factura, coalesce(f.forma_pago_id, 0) as forma_pago_id,
           coalesce(f.lugar_expedicion, '') as lugar, d.documento_cxc_id, coalesce(d.cliente_id, 0) as cliente_id,
           coalesce(d.cliente_sucursal_id, 0) as cliente_sucursal_id
      from facturas_clientes f
      join documentos_cxc d on d.empresa_id = f.empresa_id and d.documento_cxc_id = f.documento_cxc_id
     where f.empresa_id = $1 and f.factura_cliente_id = $2)";

FacturaNota facturaNota(db::Connection& c, const DatosNota& d) {
    db::Result f = c.query(kFacturaNota, d.empresa, d.factura);
    if (f.rowCount() == 0) throw Error(kSinFactura);
    const db::Row r = f.row(0);
    // The values follow the declaration order of FacturaNota. Four of them are integers, so a
    // change of order here or in the struct would compile and mix up the keys.
    return {r.get<std::string>("uuid_factura"), r.get<std::string>("lugar"), r.get<int32_t>("forma_pago_id"),
            r.get<int32_t>("documento_cxc_id"), r.get<int32_t>("cliente_id"), r.get<int32_t>("cliente_sucursal_id")};
}

// A receivable as the application reads it again: with its final balance, or (conSaldo false) none.
const char* const kFilaAplicacion = R"(
    select d.documento_cxc_id, d.empresa_id, coalesce(d.referencia, '') as referencia, d.estatus, d.saldo,
           d.saldo - $3::numeric as saldo_final, 'S'::char(1) as seleccion, '3.3'::varchar(5) as version_xml,
           0 as cliente_sucursal_id, false as genera_comp_pago
      from documentos_cxc d where d.documento_cxc_id = $1 and d.empresa_id = $2 and $4)";

// The application's checks: the favourite account and series, fresh reads and the final balances; a
// note's own credit is added as the application's credit.
TdmSMovimientosCredito::Aplicacion aplicacionNota(TdmSMovimientosCredito& m, const DatosNota& d,
                                                  const FacturaNota& f, const NotaPreparada& p) {
    // With conSaldo false the query's last condition is false: the dataset has all its columns and
    // no rows. An ordinary note needs that, since its credit does not exist in the table until
    // phase 3.
    auto fila = [&](int documento, bool conSaldo) {
        // The amount is the query's third parameter, so saldo_final is the balance after the note:
        // a receivable of 1000 with a note of 250 reads 750.
        return m.dataset(kFilaAplicacion, documento, d.empresa, d.importe, conSaldo);
    };
    // The invoice's receivable goes first and the credit second. For an advance both are real rows
    // and both drop by the same amount; the origin codes passed also change, from "CXC" and "NCR"
    // to "ANT" and "CXC".
    TdmSMovimientosCredito::Aplicacion a =
        m.preparaAplicacion(fila(f.cargo, true), fila(p.documento, d.anticipo), d.empresa, d.sucursal, f.cliente,
                            d.usuario, d.fecha, d.anticipo ? "ANT" : "CXC", d.anticipo ? "CXC" : "NCR", 0);
    // An ordinary note's credit is described by hand, with the values guardaNota will insert.
    // Reference, status and amount here must stay equal to those of that insert, or the
    // application would describe a different document.
    if (!d.anticipo) {
        TdmSMovimientosCredito::AplicacionDoc n;
        n.cargo = false;
        n.documento = p.documento;
        n.empresa = d.empresa;
        n.referencia = "NCR" + std::to_string(p.nota);
        n.estatus = "CAP";
        // The credit is born with the note's amount and applied in full: a note of 250 has a
        // balance of 250 and applies 250, so nothing is left over for another invoice.
        n.saldo = n.aplicado = d.importe;
        // The application takes this tax as text, so the double is first rounded to a Currency.
        n.iva = Currency::fromDoubleEven(d.iva).toString();
        n.ieps = "0";
        a.abonos.push_back(n);
    }
    return a;
}

// The concepts of the note's lines, at the company's decimals; `tasaCero` tells whether a line is at 0 %.
std::vector<invoicing::TFactura33Concepto> conceptosNota(const DataSource& lineas, int ndpuf, bool& tasaCero) {
    std::vector<invoicing::TFactura33Concepto> conceptos;
    for (size_t i = 0; i < lineas.rowCount(); ++i) {
        RowReader l{lineas, i};
        const double precio = dbl(l, "precio_unitario"), subtotal = dbl(l, "subtotal");
        // The quantity below is a division by the price, and a zero price would give infinity or
        // NaN in the CFDI. The check runs in phase 1, so the call stops before any record or stamp
        // exists.
        if (precio == 0)
            throw Error("El renglón " + l.txt("renglon") + " de la nota tiene precio unitario 0; no se puede calcular "
                        "su cantidad.");
        invoicing::TFactura33Concepto k;
        k.claveProdServ = k.noIdentificacion = l.txt("claveprodserv");
        // The quantity is derived, not read from the client's cantidad: a subtotal of 500 at a
        // price of 150 gives 3.33 with two decimals and 3.333333 with six. The line's amount stays
        // the subtotal as sent, not the product of the rounded figures.
        k.cantidad = invoicing::redondeaPar(subtotal / precio, ndpuf);
        k.claveUnidad = k.unidad = l.txt("claveunidadmedida");
        k.descripcion = l.txt("descripcion");
        k.valorUnitario = invoicing::redondeaPar(precio, ndpuf);
        k.importe = subtotal;
        const double porc = dbl(l, "porc_iva"), iva = dbl(l, "iva");
        // The base is worked back from the tax so that both agree: a tax of 16 at 16 percent gives
        // 16 / 0.16 = 100. Rates are held as percentages here. A negative percentage matches
        // neither branch and adds no transferred tax.
        if (porc > 0) k.traslados.traslados.push_back({iva / (porc / 100), "002", "Tasa", porc, iva});
        else if (porc == 0) {
            // An empty percentage reads as 0 and lands here too. The base is the line's importe,
            // since a tax of 0 cannot give it back.
            k.traslados.traslados.push_back({dbl(l, "importe"), "002", "Tasa", 0, 0});
            tasaCero = true;
        }
        // Withholdings of the line's own amounts over its subtotal, at their rate to six decimals.
        for (const auto& [col, impuesto] : {std::pair{"ret_iva", "002"}, std::pair{"ret_isr", "001"}}) {
            // Example: 106.67 withheld on a subtotal of 1000 is 0.10667, kept as 10.667 percent.
            // The test on the subtotal also avoids dividing by zero, so a line without a subtotal
            // carries no withholding.
            const double ret = dbl(l, col);
            if (ret > 0 && subtotal > 0)
                k.retenciones.retenciones.push_back(
                    {subtotal, impuesto, "Tasa", invoicing::redondeaPar(ret / subtotal, 6) * 100, ret});
        }
        conceptos.push_back(std::move(k));
    }
    return conceptos;
}

// The egreso document of the note, as the gateway's record holds it, and what the provider's request
// takes besides.
struct DocumentoNota {
    // The document itself. Series, place, related UUID and relation are inside it as well and are
    // repeated below for solicitudProveedorNota, which also needs the receiver's data and the date
    // in its own type.
    TFactura33 x;
    TInfoCliente receptor;
    TInfoPAC pac;
    std::string serie, lugar, uuidFactura, relacion;
    DateTime ahora;
};

DocumentoNota documentoNota(TdmSMovimientosCredito& m, const DatosNota& d, const FacturaNota& f,
                            const std::string& serie, bool gateway) {
    DocumentoNota n;
    // A branch below 1 means the invoice was made to the customer itself. The address must be read
    // from the matching field, because each lookup is paired with its own one.
    n.receptor = f.sucsocio < 1 ? m.obtenerInfoCliente(d.empresa, f.cliente)
                                : m.obtenerInfoClienteSucursal(d.empresa, f.cliente, f.sucsocio);
    const std::string correo = f.sucsocio < 1 ? n.receptor.correo_facturacion : n.receptor.correo_facturacion_sucursal;
    // The gateway route passes 0 and true, the provider route its fixed account and false.
    // cancelaRecien repeats this choice so that a note is cancelled with the account that stamped
    // it.
    n.pac = gateway ? m.obtenerInfoPAC(d.empresa, 0, true) : m.obtenerInfoPAC(d.empresa, kCuentaProveedor, false);
    TInfoEmpresaFacturacion emisor = m.obtenerInfoEmpresaFacturacion(d.empresa);
    // The number of decimals for prices and quantities. A missing or badly written parameter
    // raises here, while there is still nothing to undo.
    const int ndpuf = entero(m.obtenerParametro(d.empresa, "NDPUF"), "NDPUF");
    const std::string formaPago = m.obtenerFormaPagoSAT(d.empresa, f.formaPago);
    n.serie = serie;
    n.lugar = f.lugar;
    // An advance's note relates to the UUID the caller gives; an ordinary one to the UUID stored
    // on the invoice being credited.
    n.uuidFactura = d.anticipo ? d.uuidFactura : f.uuid;
    // In the SAT catalogue "01" is a credit note for the related documents and "07" is the
    // application of an advance.
    n.relacion = d.anticipo ? "07" : "01";
    // The rate is needed only in the document's tax summary, which the provider's request does not
    // carry. The parameter is therefore not read on that route, nor for a note without tax, and a
    // company missing it is not stopped there.
    const double ivaEmpresa = gateway && d.iva > 0 ? numero(m.obtenerParametro(d.empresa, "IVA"), "IVA") : 0;
    // The clock is read once, so the text in the document and the date in the provider's request
    // are the same moment.
    n.ahora = m.reloj();

    TFactura33& x = n.x;
    auto& cp = x.Comprobante;
    x.sucursal = d.equivalencia;
    x.rfc = emisor.rfc;
    x.userid = n.pac.usuario;
    x.password = n.pac.password;
    // Addresses are kept separated by semicolons: "a;b" becomes "a,b" for the gateway and "a:b"
    // for the provider.
    x.email = cambia(correo, ';', gateway ? ',' : ':');
    x.idPac = n.pac.pac_id;
    x.idAplicativo = d.aplicativo;
    x.observaciones = d.observaciones;
    cp.version = "3.3";
    cp.serie = serie;
    // No folio is chosen here: the document carries "0", and the provider's request leaves its
    // Folio unset.
    cp.folio = "0";
    cp.formaPago = formaPago;
    cp.subTotal = d.subtotal.toDouble();
    cp.moneda = "MXN";
    cp.tipoCambio = 1;
    cp.total = d.importe.toDouble();
    cp.tipoDeComprobante = "E";
    cp.metodoPago = "PUE";
    cp.lugarExpedicion = n.lugar;
    cp.fecha = fechaHora(n.ahora);
    cp.cfdiRelacionados.cfdiRelacionado = {{n.uuidFactura}};
    cp.cfdiRelacionados.tipoRelacion = n.relacion;
    cp.Emisor = {emisor.rfc, emisor.nombre, emisor.regimen_fiscal};
    // XEXX010101000 is the SAT's generic RFC for foreign receivers. Their real identification goes
    // in numRegIdTrib with the country of residence, and both are filled for them alone.
    cp.Receptor.rfc = n.receptor.Extranjero ? "XEXX010101000" : n.receptor.RFC;
    cp.Receptor.nombre = n.receptor.RazonSocial;
    cp.Receptor.usoCFDI = "G02";
    cp.Receptor.Extranjero = n.receptor.Extranjero;
    if (n.receptor.Extranjero) {
        cp.Receptor.residenciaFiscal = n.receptor.ClavePais;
        cp.Receptor.numRegIdTrib = n.receptor.NumRegIdTrib;
    }
    bool tasaCero = false;
    // Must run before the tax summary, which depends on tasaCero being set by the lines.
    cp.Conceptos.concepto = conceptosNota(*d.lineas, ndpuf, tasaCero);
    if (d.iva > 0) cp.Impuestos.traslados.push_back({"002", "Tasa", ivaEmpresa, d.iva});
    // One summary entry at 0 percent is enough however many lines have that rate. A note mixing
    // rates gets this one beside the entry for the company's rate.
    if (tasaCero) cp.Impuestos.traslados.push_back({"002", "Tasa", 0, 0});
    // In the summary of a CFDI a withholding has only its tax and amount, so the type and rate are
    // left empty; the rates are on the lines.
    if (d.ret_iva > 0) cp.Impuestos.retenciones.push_back({"002", "", 0, d.ret_iva});
    if (d.ret_isr > 0) cp.Impuestos.retenciones.push_back({"001", "", 0, d.ret_isr});
    // The total is the sum of the same two amounts entered just above, so the summary and its
    // entries agree.
    cp.Impuestos.totalImpuestosRetenidos = d.ret_iva + d.ret_isr;
    cp.Impuestos.totalImpuestosTrasladados = d.iva;
    return n;
}

// The provider's request of the same document.
std::shared_ptr<services::CFDIRequest> solicitudProveedorNota(const DocumentoNota& n) {
    // Everything with a figure is copied from the document already built, not computed again, so
    // both routes stamp the same quantities, bases and taxes.
    const auto& cp = n.x.Comprobante;
    services::CFDIRequest req;
    req.Usuario = n.pac.usuario;
    req.Contrasena = n.pac.password;
    services::DatosCFDI dc;
    dc.Serie = n.serie;
    dc.Folio.reset();
    // Passed as a date, not as the 19-character text the document holds.
    dc.Fecha = n.ahora;
    dc.FormadePago = cp.formaPago;
    dc.Subtotal = cp.subTotal;
    dc.Descuento = 0;
    dc.Moneda = "MXN";
    dc.TipoCambio = 1;
    dc.Total = cp.total;
    dc.TipodeComprobante = "E";
    dc.MetodoPago = "PUE";
    dc.LugarDeExpedicion = n.lugar;
    req.DatosCFDI = dc;
    services::CFDISRelacionados rel;
    rel.TipoRelacion = n.relacion;
    agrega(rel.Relacionados, services::CFDISRelacionado{n.uuidFactura});
    req.CFDIRelacion = rel;
    services::ReceptorCFDI rc;
    rc.RFC = cp.Receptor.rfc;
    // Set only for foreign receivers; otherwise both fields keep their default state.
    if (n.receptor.Extranjero) {
        rc.NumRegIdTrib = n.receptor.NumRegIdTrib;
        rc.ResidenciaFiscal = n.receptor.ClavePais;
    }
    rc.RazonSocial = n.receptor.RazonSocial;
    rc.UsoCfdi = "G02";
    // Already separated by colons, because the document was built for the provider route.
    rc.Email = n.x.email;
    req.ReceptorCFDI = rc;
    services::ConceptosCFDI conceptos;
    for (const auto& k : cp.Conceptos.concepto) {
        services::ConceptoCFDI s;
        s.ClaveProdServ = k.claveProdServ;
        s.NoIdentificacion = k.noIdentificacion;
        s.Cantidad = k.cantidad;
        s.claveUnidad = k.claveUnidad;
        s.Unidad = k.unidad;
        s.Descripcion = k.descripcion;
        s.ValorUnitario = k.valorUnitario;
        s.Importe = k.importe;
        s.Descuento = 0;
        // The document holds percentages and the provider takes fractions, so the rate is divided
        // by 100: 16 becomes 0.16. The withholdings below follow the same rule, 10.667 becoming
        // 0.10667.
        for (const auto& t : k.traslados.traslados)
            agrega(s.Traslados, services::ImpuestoTrasladado{t.base, t.impuesto, t.tipoFactor, t.tasaOCuota / 100,
                                                             t.importe});
        for (const auto& t : k.retenciones.retenciones) {
            services::ImpuestoRetenido r;
            r.Base = t.base;
            r.Impuesto = t.impuesto;
            r.TipoFactor = t.tipoFactor;
            r.TasaOCuota = t.tasaOCuota / 100;
            r.Importe = t.importe;
            agrega(s.Retenciones, r);
        }
        agrega(conceptos.Conceptos, s);
    }
    req.ConceptosCFD = conceptos;
    // Shared ownership lets NotaPreparada carry the request from phase 1 to the stamp in phase 2.
    return std::make_shared<services::CFDIRequest>(std::move(req));
}

// Phase 1: every check of the record steps and the application's, the request, and the stamping record
// committed pending. Nothing else is written. With `guardada` (a note stamped by an earlier call and
// not stored) the checks are made again for its own keys and stamp, and no record is opened.
NotaPreparada preparaNota(TdmSMovimientosCredito& m, const std::string& ruta, const DatosNota& d,
                          const std::string& pedido, const timbres::PorGuardar* guardada = nullptr) {
    auto& c = m.db();
    // A stamp cannot be rolled back. Inside a caller's transaction the pending record would not be
    // durable before the request goes out, and a later rollback would erase the trace of a CFDI
    // that exists.
    if (c.inTransaction()) throw Error("La nota de crédito no puede timbrarse dentro de una transacción abierta.");
    const bool gateway = ruta == "COREJX";
    NotaPreparada p;
    p.ruta = ruta;
    // The provider route keeps its fixed account; the gateway looks up the company's favourite,
    // where 0 means there is none.
    int cuenta = kCuentaProveedor;
    if (gateway) {
        cuenta = m.ObtenerPacFavorito(d.empresa);
        if (cuenta == 0) throw Error(kSinPacFavorito);
    }
    // Trimmed so that a series made of blanks counts as missing.
    const std::string serie = trim(m.seriefavxproc(d.empresa, cuenta, "GEN_NCRED"));
    if (serie.empty()) throw Error(kSinSerie);
    const FacturaNota f = facturaNota(c, d);
    // Only the existence of an active "FAC" concept is checked; its key is not used. A company
    // without one is refused before the stamp.
    if (!c.value<std::optional<int32_t>>("select concepto_credito_id from conceptos_credito where empresa_id = $1 "
                                         "and concepto = 'FAC' and estatus = 'AC' limit 1",
                                         d.empresa))
        throw Error(kSinConceptoFac);

    // The keys: the advance's credit or a new one, and the note's.
    const Json previos = guardada ? Json::parse(guardada->datos) : Json::object();
    if (d.anticipo) {
        // The advance is found by the UUID of its CFDI, and its receivable document becomes the
        // credit to apply. A key of 0 means the advance has no document, so it is refused like a
        // missing one.
        auto ant = c.value<std::optional<int32_t>>("select documento_cxc_id from anticipos where empresa_id = $1 "
                                                   "and uuid = $2 order by documento_cxc_id limit 1",
                                                   d.empresa, d.uuidAnticipo);
        if (!ant || *ant == 0) throw Error("No se encontró el anticipo " + d.uuidAnticipo + " en la empresa.");
        p.documento = *ant;
    } else {
        // Keys are taken before the stamp because the record and the "NCR" reference already need
        // them. A refused stamp leaves a gap in the sequences, which does no harm. A note stamped
        // earlier takes back the key saved in its record.
        p.documento = guardada ? previos["credito"].get<int>()
                               : static_cast<int>(db::nextSequence(c, "documentos_cxc_documento_cxc_id_seq"));
    }
    p.nota = guardada ? guardada->documento
                      : static_cast<int>(db::nextSequence(c, "notas_credito_nota_credito_id_seq"));
    // Needs both keys set above: the document goes into the application and the note's number into
    // its reference. Final balances are computed here, and the locked write reads the documents
    // again later.
    p.aplicacion = aplicacionNota(m, d, f, p);
    // Built for a kept stamp as well, although its result is then unused, because building it
    // makes the checks on parameters and prices.
    const DocumentoNota n = documentoNota(m, d, f, serie, gateway);

    // The request, the host and a new record are skipped: guardaNota reads none of the first two,
    // and the record is the one that already holds the stamp. A record without a saved version
    // gives an empty one.
    if (guardada) {
        p.registro = guardada->id;
        p.xml = guardada->xml;
        p.uuid = guardada->uuid;
        p.version = previos.contains("respuesta") ? previos["respuesta"].value("version", std::string()) : "";
        return p;
    }
    if (gateway) p.solicitud = m.getJSONFactura33_(n.x);
    else p.proveedor = solicitudProveedorNota(n);
    // Read before the record is opened, so that a missing setting cannot leave a pending record
    // behind.
    p.host = m.obtenerParametro(d.empresa, "HTFAC");

    // Kept for the operator when a stamp cannot be stored; its names differ from the invoices' records.
    // With the call itself, so that the sweep at start can store a stamp left behind.
    const Json datos = {{"nota_credito", p.nota}, {"credito", p.documento}, {"factura_nota", d.factura},
                        {"anticipo", d.anticipo}, {"lineas", lineasJson(*d.lineas)}, {"solicitud", Json::parse(pedido)}};
    // This short transaction holds the record alone. It must be committed before the request
    // leaves, so that a stop of the server during the stamp leaves a trace to look at.
    db::Transaction tx(c);
    p.registro = timbres::abre(c, d.empresa, "NCR", p.nota, pedido, datos.dump());
    tx.commit();
    return p;
}

// Phase 2, with no transaction open; a failure drops the record and raises the cause.
void timbraNota(TdmSMovimientosCredito& m, NotaPreparada& p) {
    // Only the gateway's answer names an account; on the provider route this stays 0.
    int pacId = 0;
    try {
        if (p.ruta == "COREJX") {
            std::string body;
            // Both steps of the gateway, sending and reading the answer, put a line break before
            // their cause, so callers see the same text whichever of them failed.
            try {
                body = invoicing::posteaGateway(m.settings(), p.host, "timbrarCFDI", p.solicitud);
            } catch (const std::exception& e) {
                throw Error(std::string("\r\n") + e.what());
            }
            try {
                invoicing::RespuestaTimbrado r = leeTimbradoGateway(body, kErrorTimbrado);
                p.xml = r.xml;
                p.uuid = r.uuid;
                pacId = r.idPac;
                // Taken from the stamped XML itself, whereas the provider gives its version as a
                // field of the answer.
                p.version = invoicing::leeInfoCFDI(r.xml).cfd_version;
            } catch (const std::exception& e) {
                throw Error(std::string("\r\n") + e.what());
            }
        } else {
            services::CFDIResponse x = services::GetDigiFactSoap(true, p.host, m.settings()).GeneraCFDIV33(*p.proveedor);
            // The provider reports a refusal inside its answer. Turning it into an exception sends
            // it through the same catch that drops the pending record.
            if (!x.CFDICorrecto) throw Error(x.CodigoError.value_or("") + " - " + x.ErrorCFDI.value_or(""));
            p.xml = x.XMLCFDI.value_or("");
            p.uuid = x.UUID.value_or("");
            p.version = x.Version.value_or("");
            // An answer marked correct but without its XML or UUID counts as a failure, since the
            // note could be neither stored nor cancelled later.
            if (p.xml.empty() || p.uuid.empty()) throw Error("El proveedor no devolvió el CFDI timbrado con su UUID.");
        }
    } catch (const std::exception& e) {
        // A failure to drop the record must not hide why the stamp failed, so both causes are
        // joined. In that case the pending record may remain.
        try {
            timbres::descarta(m.db(), p.registro);
        } catch (const std::exception& x) {
            throw Error(std::string(e.what()) + " No se pudo descartar el timbrado pendiente: " + x.what());
        }
        throw;
    }
    // Outside the try on purpose: from here the CFDI exists, and an error while keeping it must
    // not drop the record as a refused stamp would.
    timbres::timbrado(m.db(), p.registro, p.xml, p.uuid, pacId, Json{{"version", p.version}}.dump());
}

// Phase 3, in one transaction: the note from the invoice, its lines, the concept, the note's document,
// the application and the stamped XML.
void guardaNota(TdmSMovimientosCredito& m, const NotaPreparada& p, const DatosNota& d) {
    auto& c = m.db();
    db::Transaction tx(c);
    // An insert from a select on the invoice: the f. columns are inherited from it, while the
    // amounts come from the call and the UUID, XML and version from the stamp. The status 'APL' is
    // the one abreCancelacionNota later looks for, and documento_relacionado links the note to its
    // invoice.
    db::Insert("notas_credito")
        .value("nota_credito_id", p.nota)
        .value("fecha_captura", d.fecha.date(), "date")
        .value("observaciones", d.observaciones)
        .value("subtotal", d.subtotal, "numeric")
        .value("iva", d.iva, "float8")
        .value("ret_iva", d.ret_iva, "float8")
        .value("ret_isr", d.ret_isr, "float8")
        .value("ret_ieps", d.ret_ieps, "float8")
        .value("importe", d.importe, "numeric")
        .expr("estatus", "'APL'")
        .expr("fecha_cancelacion", "null")
        .expr("origen", "'NCR'")
        .expr("documento_relacionado", "f.factura_cliente_id")
        .expr("es_factura_global", "false")
        .value("sucursal_equivalencia", d.equivalencia)
        .expr("concepto", "f.concepto")
        .expr("serie", "f.serie")
        .expr("folio", "f.folio")
        .expr("cliente_id", "f.cliente_id")
        .value("documento_cxc_id", p.documento)
        .expr("condicion_pago_id", "f.condicion_pago_id")
        .expr("forma_pago_id", "f.forma_pago_id")
        .expr("estatus_cfdi_id", "f.estatus_cfdi_id")
        .expr("tipo_electronico", "f.tipo_electronico")
        .expr("serie_cfd", "f.serie_cfd")
        .expr("folioe", "f.folioe")
        .expr("fecha", "f.fecha")
        .expr("hora", "f.hora")
        .value("uuid", p.uuid)
        .expr("empresa_id", "f.empresa_id")
        .expr("sucursal_id", "f.sucursal_id")
        .value("cfd", p.xml)
        .expr("dias_credito", "f.dias_credito")
        .expr("fecha_vencimiento", "f.fecha_vencimiento")
        .expr("numero_cuenta", "f.numero_cuenta")
        .expr("borrar", "f.borrar")
        .expr("cliente_sucursal_id", "f.cliente_sucursal_id")
        .expr("lista_metodos_pago_id", "f.lista_metodos_pago_id")
        .expr("claveregimen", "f.claveregimen")
        .expr("clavetipo_comprobante", "f.clavetipo_comprobante")
        .expr("claveuso", "f.claveuso")
        .expr("clavemetodopago", "f.clavemetodopago")
        .expr("lugar_expedicion", "f.lugar_expedicion")
        .value("cfd_version", p.version)
        .expr("pac_id", "f.pac_id")
        .from("facturas_clientes f where f.empresa_id = {} and f.factura_cliente_id = {}", d.empresa, d.factura)
        .exec(c);
    // The lines go in one statement from a JSON array, each text cast to its column's type, as
    // '10.50' to numeric. Nulls stay null. A text that cannot be cast fails the whole transaction,
    // and the stamp then waits in its record.
    db::Insert("notas_credito_detalle")
        .value("nota_credito_id", p.nota)
        .expr("renglon", "(l->>'renglon')::integer")
        .expr("tipo_producto", "l->>'tipo_producto'")
        .expr("unidad", "l->>'unidad'")
        .expr("cantidad", "(l->>'cantidad')::numeric")
        .expr("descripcion", "l->>'descripcion'")
        .expr("iva", "(l->>'iva')::numeric")
        .expr("precio_unitario", "(l->>'precio_unitario')::numeric")
        .expr("importe", "(l->>'importe')::numeric")
        .expr("precio_unitario_iva", "(l->>'precio_unitario_iva')::numeric")
        .expr("subtotal", "(l->>'subtotal')::numeric")
        .expr("importe_iva", "(l->>'importe_iva')::numeric")
        .expr("ret_iva", "(l->>'ret_iva')::numeric")
        .expr("ret_isr", "(l->>'ret_isr')::numeric")
        .expr("ret_ieps", "(l->>'ret_ieps')::numeric")
        .expr("cfs", "l->>'cfs'")
        .expr("empresa_id", "(l->>'empresa_id')::integer")
        .expr("estatus", "l->>'estatus'")
        .expr("borrar", "(l->>'borrar')::boolean")
        .expr("claveprodserv", "l->>'claveprodserv'")
        .expr("claveunidadmedida", "l->>'claveunidadmedida'")
        .expr("porc_iva", "(l->>'porc_iva')::numeric")
        .from("jsonb_array_elements({}::jsonb) with ordinality as x(l, n) order by n", lineasJson(*d.lineas).dump())
        .exec(c);
    // An advance already has its credit document, so nothing is inserted for it. For an ordinary
    // note the concept is created or refreshed inside this same transaction.
    if (!d.anticipo) {
        const int concepto = m.ObtenerConceptoNCR(d.empresa);
        // In this statement d is the invoice's receivable, from which customer, company and branch
        // are copied. The document is inserted with its whole amount as balance, 250 for a note of
        // 250, and the application written next is what consumes it. The reference is the same
        // "NCR" plus note number that aplicacionNota used.
        db::Insert("documentos_cxc")
            .value("documento_cxc_id", p.documento)
            .expr("cliente_id", "d.cliente_id")
            .expr("empresa_id", "d.empresa_id")
            .value("fecha", d.fecha.date(), "date")
            .value("fecha_generacion", d.fecha.date(), "date")
            .value("fecha_vencimiento", d.fecha.date(), "date")
            .value("fecha_movto", d.fecha.date(), "date")
            .expr("referencia", "'NCR' || {}::text", std::to_string(p.nota))
            .expr("descripcion", "'NOTA DE CRÉDITO'")
            .expr("descripcion_producto", "'NOTA DE CRÉDITO'")
            .value("concepto_credito_id", concepto)
            .expr("tipo", "'A'")
            .value("importe", d.importe, "numeric")
            .value("saldo", d.importe, "numeric")
            .value("precio_unitario", d.importe, "numeric")
            .expr("impresion", "false")
            .expr("estatus_origen", "'NCR'")
            .expr("interno", "true")
            .value("iva", d.iva, "float8")
            .value("ieps", d.ret_ieps, "float8")
            .value("subtotal", d.subtotal, "numeric")
            .value("precio_unitario_siva", d.subtotal, "numeric")
            .expr("cantidad", "1")
            .expr("estatus", "'CAP'")
            .expr("sucursal_sis", "d.sucursal_id")
            .expr("sucursal_id", "d.sucursal_id")
            .expr("docto_actual", "'S'")
            .expr("serie", "d.serie")
            .expr("folio", "d.folio")
            .expr("cliente_sucursal_id", "d.cliente_sucursal_id")
            .expr("porc_iva", "0")
            .expr("cuota_ieps", "0")
            .expr("tipo_movto", "'DOCCP'")
            .expr("facturable", "false")
            .expr("aplicable", "true")
            .expr("genera_comp_pago", "false")
            .from(R"(facturas_clientes f
              join documentos_cxc d on d.empresa_id = f.empresa_id and d.documento_cxc_id = f.documento_cxc_id
             where f.empresa_id = {} and f.factura_cliente_id = {})", d.empresa, d.factura)
            .exec(c);
    }
    // Comes after the insert because the application refers to the new document. This step reads
    // the balances again under lock, so it can still refuse a note whose invoice changed while it
    // was being stamped.
    m.escribeAplicacion(p.aplicacion);
    // In the same transaction as the note: the record is closed if and only if the note is
    // written, so a stamp is never marked as stored without it.
    timbres::almacenado(c, p.registro);
    tx.commit();
}

// Cancels a note's CFDI just stamped whose invoice was cancelled meanwhile, a re-check no later call can
// pass; what it could not do joins the refusal, and the record keeps the stamp for the operator.
std::string cancelaRecien(TdmSMovimientosCredito& m, const NotaPreparada& p, const DatosNota& d) {
    // Failures come back as text and are not thrown, because the caller is already raising the
    // error of the write and only appends this outcome to it.
    try {
        TFactura33Cancelar k;
        // The same account choice as documentoNota.
        TInfoPAC pac = p.ruta == "COREJX" ? m.obtenerInfoPAC(d.empresa, 0, true)
                                          : m.obtenerInfoPAC(d.empresa, kCuentaProveedor, false);
        k.sucursal = d.equivalencia;
        k.rfc = m.obtenerInfoEmpresaFacturacion(d.empresa).rfc;
        k.userid = pac.usuario;
        k.password = pac.password;
        k.idPac = pac.pac_id;
        k._uuid = p.uuid;
        m.cancelaCFDI(p.ruta, p.host, k, "");
        // Dropped only after the cancellation went through. If that call throws, the record keeps
        // the UUID and XML of a live CFDI.
        timbres::descarta(m.db(), p.registro);
        return "\r\nLa factura fue cancelada; la nota de crédito " + p.uuid + " se canceló.";
    } catch (const std::exception& x) {
        // Also written to the server's error output, so the UUID is on record even if the client
        // never shows the message.
        std::fprintf(stderr, "zentrafil-server: la nota de crédito %s quedó timbrada y no pudo cancelarse: %s\n",
                     p.uuid.c_str(), x.what());
        return "\r\nLa nota de crédito " + p.uuid + " quedó timbrada y no pudo cancelarse: " + x.what();
    }
}

// The call as the client made it: the request's digest, and what the sweep rebuilds the note from.
Json pedidoNota(const std::string& ruta, const DatosNota& d) {
    // Json keeps insertion order, so equal calls give equal text, and timbres::repetida looks for
    // an earlier stamp by that text. Adding, renaming or moving a key changes it, and records
    // already waiting would no longer match. The working date is part of it: the same note with
    // another date is another request. The lines are encoded in base64 because a JSON text must be
    // UTF-8.
    return {{"ruta", ruta},
            {"empresa", d.empresa},
            {"sucursal", d.sucursal},
            {"factura", d.factura},
            {"aplicativo", d.aplicativo},
            {"equivalencia", d.equivalencia},
            {"usuario", d.usuario},
            {"subtotal", d.subtotal.toString()},
            {"importe", d.importe.toString()},
            {"iva", d.iva},
            {"ret_iva", d.ret_iva},
            {"ret_isr", d.ret_isr},
            {"ret_ieps", d.ret_ieps},
            {"observaciones", d.observaciones},
            {"lineas", base64Encode(tableToStream(*d.lineas))},
            {"fecha", d.fecha.toString()},
            {"uuid_factura", d.uuidFactura},
            {"uuid_anticipo", d.uuidAnticipo},
            {"anticipo", d.anticipo}};
}

// The inverse of pedidoNota; both must change together. The object is const, and for a const
// object the library requires the key to exist, so a record lacking one of these keys cannot be
// read here.
DatosNota datosDe(const Json& j) {
    DatosNota d;
    d.empresa = j["empresa"].get<int>(), d.sucursal = j["sucursal"].get<int>(), d.factura = j["factura"].get<int>();
    d.aplicativo = j["aplicativo"].get<int>(), d.equivalencia = j["equivalencia"].get<int>();
    d.usuario = j["usuario"].get<int>();
    d.subtotal = Currency::parse(j["subtotal"].get<std::string>());
    d.importe = Currency::parse(j["importe"].get<std::string>());
    d.iva = j["iva"].get<double>(), d.ret_iva = j["ret_iva"].get<double>();
    d.ret_isr = j["ret_isr"].get<double>(), d.ret_ieps = j["ret_ieps"].get<double>();
    d.observaciones = j["observaciones"].get<std::string>();
    const std::string lineas = base64Decode(j["lineas"].get<std::string>());
    // No lines give an empty table, not a null pointer, because conceptosNota and lineasJson
    // dereference it without a check.
    d.lineas = lineas.empty() ? std::make_shared<Table>() : tableFromStream(lineas);
    d.fecha = DateTime::parse(j["fecha"].get<std::string>());
    d.uuidFactura = j["uuid_factura"].get<std::string>();
    d.uuidAnticipo = j["uuid_anticipo"].get<std::string>();
    d.anticipo = j["anticipo"].get<bool>();
    return d;
}

// Phase 3 of a note stamped by an earlier call: the checks again, then the write with its kept stamp.
void completaNota(TdmSMovimientosCredito& m, const timbres::PorGuardar& t) {
    // The call is kept whole under "solicitud", so the note can be rebuilt without the client, as
    // the sweep does.
    const Json pedido = Json::parse(t.datos)["solicitud"];
    const DatosNota d = datosDe(pedido);
    // Passing the record makes preparaNota reuse its keys and stamp. Nothing is sent to the
    // gateway or the provider on this path.
    NotaPreparada p = preparaNota(m, pedido["ruta"].get<std::string>(), d, pedido.dump(), &t);
    guardaNota(m, p, d);
}

bool generaNota(TdmSMovimientosCredito& m, const std::string& ruta, const DatosNota& d) {
    // The figures are compared with the lines and the date first, before the database is read or a
    // record opened.
    invoicing::revisaCifrasNotaCredito({d.subtotal, d.iva, d.ret_iva, d.ret_isr, d.ret_ieps, d.importe}, *d.lineas,
                                       d.fecha);
    const std::string pedido = pedidoNota(ruta, d).dump();
    // The same call again: its kept stamp is stored, never stamped twice.
    if (std::optional<timbres::PorGuardar> t = timbres::repetida(m.db(), d.empresa, "NCR", pedido)) {
        try {
            completaNota(m, *t);
        } catch (const std::exception& e) {
            // Leaves the connection usable after a failed statement. The record is untouched, so
            // the message can promise that repeating the request will store the note.
            m.db().rollback();
            throw Error("La nota de crédito " + t->uuid + " quedó timbrada y no se guardó; la misma solicitud "
                        "la guardará. " + e.what());
        }
        return true;
    }
    // Runs after the search for a repeat and before the new checks: documents stamped earlier and
    // still unstored are written first, so the balances read by preparaNota already include them.
    m.completaPorGuardar(d.empresa);
    NotaPreparada p = preparaNota(m, ruta, d, pedido);
    timbraNota(m, p);
    try {
        guardaNota(m, p, d);
    } catch (const std::exception& e) {
        // Needed before the query below, because PostgreSQL refuses further statements in a
        // transaction that has failed.
        m.db().rollback();
        // Separates a failure that a retry can overcome from one it cannot. A receivable that is
        // no longer found counts as cancelled, through the default "CAN".
        const bool cancelada =
            m.db().value<std::optional<std::string>>(
                     "select d.estatus from facturas_clientes f join documentos_cxc d on d.empresa_id = f.empresa_id "
                     "and d.documento_cxc_id = f.documento_cxc_id "
                     "where f.empresa_id = $1 and f.factura_cliente_id = $2",
                     d.empresa, d.factura)
                .value_or("CAN") == "CAN";
        if (cancelada) throw Error(e.what() + cancelaRecien(m, p, d));
        // The invoice is still alive, so the CFDI is left in force and its record waits: the same
        // request enters by the repeat branch above and only writes.
        throw Error("La nota de crédito " + p.uuid + " quedó timbrada y no se guardó; la misma solicitud la "
                    "guardará. " + e.what());
    }
    return true;
}

}  // namespace

// A receipt stamped for an application is stored only beside it: one whose application was never written
// waits for the same request (aplicarMovtos), which writes both; a conciliation's is written again from the
// call its record keeps (completaConciliacionTPV).
bool TdmSMovimientosCredito::aplicacionEscrita(const timbres::PorGuardar& t) {
    // The application's key was saved in the record when the receipt was stamped, so the test
    // needs nothing from the client.
    return db().value<bool>("select exists (select 1 from aplicaciones where aplicacion_id = $1)",
                            Json::parse(t.datos)["aplicacion"].get<int>());
}

// Each waiting record is finished by the writer for its type. The order of the tests matters for
// "PAG": with its application written only the receipt is missing, and the final branch is reached
// only when the application is missing too.
void TdmSMovimientosCredito::completaPorGuardar(int empresa) {
    for (const timbres::PorGuardar& t : timbres::porGuardar(db(), empresa)) {
        try {
            if (t.tipo == "NCR") completaNota(*this, t);
            else if (t.tipo == "NCC") guardaCancelacionNota(t);
            else if (t.tipo == "CPC") guardaCancelacionComprobante(t);
            else if (t.tipo == "PGS" || (t.tipo == "PAG" && aplicacionEscrita(t))) guardaComprobantePago(t);
            else if (t.tipo == "PAG") completaConciliacionTPV(t);
        } catch (const std::exception&) {
            // One record that cannot be stored must not hold back the rest or the call that
            // started the sweep. Its partial work is undone, the error is not reported, and the
            // record stays for another attempt.
            db().rollback();
        }
    }
}

namespace {

// Gathers the arguments shared by the routes. The advance's fields keep their defaults, an
// ordinary note with empty UUIDs, and the advance route sets them afterwards.
DatosNota datos(int empresa_id, int sucursal_id, int factura_id, int aplicativo, const Currency& _subtotal, double _iva,
                double _ret_iva, double _ret_isr, double _ret_ieps, const Currency& _importe,
                const std::string& _observaciones, int sucursal_equivalencia, const Bytes& detalle,
                const DateTime& fecha_trabajo, int usuario_id) {
    DatosNota d;
    d.empresa = empresa_id, d.sucursal = sucursal_id, d.factura = factura_id, d.aplicativo = aplicativo;
    d.subtotal = _subtotal, d.importe = _importe;
    d.iva = _iva, d.ret_iva = _ret_iva, d.ret_isr = _ret_isr, d.ret_ieps = _ret_ieps;
    d.observaciones = _observaciones;
    d.equivalencia = sucursal_equivalencia;
    // An empty stream becomes an empty table, so lineas always points to something.
    d.lineas = detalle.data.empty() ? std::make_shared<Table>() : tableFromStream(detalle.data);
    d.fecha = fecha_trabajo;
    d.usuario = usuario_id;
    return d;
}

}  // namespace

// ---- credit notes ----

bool TdmSMovimientosCredito::generarNotaCreditoCoreJX33(int empresa_id, int sucursal_id, int factura_id,
                                                        int aplicativo, const Currency& _subtotal, double _iva,
                                                        double _ret_iva, double _ret_isr, double _ret_ieps,
                                                        const Currency& _importe, const std::string& _observaciones,
                                                        int sucursal_equivalencia, const Bytes& detalle,
                                                        const DateTime& fecha_trabajo, int usuario_id) {
    // Forces the gateway route whatever the company's setting says; generarNotaCredito is the one
    // that consults it.
    return logged("TdmSMovimientosCredito.generarNotaCreditoCoreJX33", usuario_id,
                  "Error en TdmSMovimientosCredito.generarNotaCreditoCoreJX33. ", [&] {
        return generaNota(*this, "COREJX",
                          datos(empresa_id, sucursal_id, factura_id, aplicativo, _subtotal, _iva, _ret_iva, _ret_isr,
                                _ret_ieps, _importe, _observaciones, sucursal_equivalencia, detalle, fecha_trabajo,
                                usuario_id));
    });
}

bool TdmSMovimientosCredito::generarNotaCreditoDigifact33(int empresa_id, int sucursal_id, int factura_id,
                                                          int aplicativo, const Currency& _subtotal, double _iva,
                                                          double _ret_iva, double _ret_isr, double _ret_ieps,
                                                          const Currency& _importe, const std::string& _observaciones,
                                                          int sucursal_equivalencia, const Bytes& detalle,
                                                          const DateTime& fecha_trabajo, int usuario_id) {
    // Same arguments and path as the gateway method; the route name alone changes the account, the
    // request and the reading of the answer.
    return logged("TdmSMovimientosCredito.generarNotaCreditoDigifact33", usuario_id,
                  "Error en TdmSMovimientosCredito.generarNotaCreditoDigifact33. ", [&] {
        return generaNota(*this, "DIGIFACT",
                          datos(empresa_id, sucursal_id, factura_id, aplicativo, _subtotal, _iva, _ret_iva, _ret_isr,
                                _ret_ieps, _importe, _observaciones, sucursal_equivalencia, detalle, fecha_trabajo,
                                usuario_id));
    });
}

bool TdmSMovimientosCredito::generarNotaCredito(int empresa_id, int sucursal_id, int factura_id, int aplicativo,
                                                const Currency& _subtotal, double _iva, double _ret_iva,
                                                double _ret_isr, double _ret_ieps, const Currency& _importe,
                                                const std::string& _observaciones, int sucursal_equivalencia,
                                                const Bytes& detalle, const DateTime& fecha_trabajo, int usuario_id) {
    return guarded("TdmSMovimientosCredito.generarNotaCredito. Error: ", [&] {
        // PACFC holds the company's route. Any value other than the two below, empty included, is
        // refused before anything is checked or written.
        const std::string pac = obtenerParametro(empresa_id, "PACFC");
        if (pac == "COREJX")
            return generarNotaCreditoCoreJX33(empresa_id, sucursal_id, factura_id, aplicativo, _subtotal, _iva,
                                              _ret_iva, _ret_isr, _ret_ieps, _importe, _observaciones,
                                              sucursal_equivalencia, detalle, fecha_trabajo, usuario_id);
        if (pac == "DIGIFACT")
            return generarNotaCreditoDigifact33(empresa_id, sucursal_id, factura_id, aplicativo, _subtotal, _iva,
                                                _ret_iva, _ret_isr, _ret_ieps, _importe, _observaciones,
                                                sucursal_equivalencia, detalle, fecha_trabajo, usuario_id);
        throw Error(kSinPacFacturacion);
    });
}

// ---- the note of an advance ----

bool TdmSMovimientosCredito::generarNotaCreditoXAnticipoDigifact33(
    int empresa_id, int sucursal_id, int factura_id, int aplicativo, double _subtotal, double _iva, double _ret_iva,
    double _ret_isr, double _ret_ieps, double _importe, const std::string& _observaciones, int sucursal_equivalencia,
    const Bytes& detalle, const DateTime& fecha_trabajo, int usuario_id, const std::string& UUID_Factura,
    const std::string& UUID_Anticipo) {
    return logged("TdmSMovimientosCredito.generarNotaCreditoXAnticipoDigifact33", usuario_id,
                  "Error en TdmSMovimientosCredito.generarNotaCreditoXAnticipoDigifact33. ", [&] {
        // This route receives its amounts as doubles, so they are rounded to Currency here and the
        // checks, the request's digest and the write all use the same rounded figures.
        DatosNota d = datos(empresa_id, sucursal_id, factura_id, aplicativo, Currency::fromDoubleEven(_subtotal), _iva,
                            _ret_iva, _ret_isr, _ret_ieps, Currency::fromDoubleEven(_importe), _observaciones,
                            sucursal_equivalencia, detalle, fecha_trabajo, usuario_id);
        // Must be set before generaNota, because the flag and the UUIDs are part of the request
        // text that recognises a repeated call.
        d.anticipo = true;
        d.sucursal = 0;  // the advance's application is recorded on branch 0
        d.uuidFactura = UUID_Factura;
        d.uuidAnticipo = UUID_Anticipo;
        return generaNota(*this, "DIGIFACT", d);
    });
}

bool TdmSMovimientosCredito::generarNotaCreditoXAnticipo(int empresa_id, int sucursal_id, int factura_id,
                                                         int aplicativo, double _subtotal, double _iva,
                                                         double _ret_iva, double _ret_isr, double _ret_ieps,
                                                         double _importe, const std::string& _observaciones,
                                                         int sucursal_equivalencia, const Bytes& detalle,
                                                         const DateTime& fecha_trabajo, int usuario_id,
                                                         const std::string& UUID_Factura,
                                                         const std::string& UUID_Anticipo) {
    return guarded("TdmSMovimientosCredito.generarNotaCreditoXAnticipo. Error: ", [&] {
        // An advance's note has only the provider route, so a company set to the gateway gets the
        // same refusal as one with no setting.
        if (obtenerParametro(empresa_id, "PACFC") != "DIGIFACT") throw Error(kSinPacFacturacion);
        return generarNotaCreditoXAnticipoDigifact33(empresa_id, sucursal_id, factura_id, aplicativo, _subtotal, _iva,
                                                     _ret_iva, _ret_isr, _ret_ieps, _importe, _observaciones,
                                                     sucursal_equivalencia, detalle, fecha_trabajo, usuario_id,
                                                     UUID_Factura, UUID_Anticipo);
    });
}

// ---- cancellation ----

namespace {

// The record of a note's cancellation: an acknowledgement an earlier call kept (to be stored with no
// second call), or a new pending record committed before the call.
timbres::PorGuardar abreCancelacionNota(db::Connection& c, int empresa, const std::string& uuid) {
    // Same reason as for the stamp: the pending record must be durable before the request, and the
    // request itself cannot be rolled back.
    if (c.inTransaction()) throw Error("La cancelación de la nota de crédito no puede llamarse con una transacción abierta.");
    // Only an applied note qualifies. One already cancelled is not found, so asking again after
    // success raises this error instead of sending a second request.
    auto nota = c.value<std::optional<int32_t>>("select nota_credito_id from notas_credito where empresa_id = $1 "
                                                "and uuid = $2 and estatus = 'APL' order by nota_credito_id limit 1",
                                                empresa, uuid);
    if (!nota) throw Error("No hay una nota de crédito aplicada con el UUID " + uuid + ".");
    if (std::optional<timbres::PorGuardar> t = timbres::delDocumento(c, empresa, "NCC", *nota, uuid)) return *t;
    // Clears what earlier attempts left without an acknowledgement, so the note has one pending
    // record. Those in state 'TIM' are spared because they hold an answer not stored yet.
    c.exec("delete from timbrados where empresa_id = $1 and tipo_documento = 'NCC' and documento_id = $2 "
           "and estado <> 'TIM'", empresa, *nota);
    timbres::PorGuardar t;
    // Filled by hand to look like a record read from the table. Its xml is still empty, as no
    // acknowledgement has been received.
    t.empresa = empresa;
    t.tipo = "NCC";
    t.documento = *nota;
    t.uuid = uuid;
    t.id = timbres::abre(c, empresa, "NCC", *nota, uuid, Json{{"uuid", uuid}}.dump());
    return t;
}

}  // namespace

// The note turns cancelled only with its acknowledgement, in one transaction with the close of its record.
void TdmSMovimientosCredito::guardaCancelacionNota(const timbres::PorGuardar& t) {
    auto& c = db();
    db::Transaction tx(c);
    // The condition on 'APL' lets this run again without changing a note already cancelled, and
    // the record is closed just the same. The XML is the acknowledgement, and the date is that of
    // this write.
    c.exec("update notas_credito set estatus = 'CAN', xml_cancelacion = $3, fecha_cancelacion = $4 "
           "where empresa_id = $1 and nota_credito_id = $2 and estatus = 'APL'",
           t.empresa, t.documento, t.xml, reloj().date());
    timbres::almacenado(c, t.id);
    tx.commit();
}

namespace {

// The record is opened through a callback, so cancelaConAcuse decides when. The writer it receives
// is the one completaPorGuardar uses, so an acknowledgement is stored the same way now or in a
// later sweep.
void cancelaNota(TdmSMovimientosCredito& m, const std::string& ruta, const TFactura33Cancelar& f, int empresa_id) {
    m.cancelaConAcuse(
        ruta, f, empresa_id, [&] { return abreCancelacionNota(m.db(), empresa_id, f._uuid); },
        "Error al cancelar la Nota de Crédito: \r\n", &TdmSMovimientosCredito::guardaCancelacionNota);
}

}  // namespace

// The application and the branch are accepted but not used: the note is found by company and UUID,
// and the branch sent is the one already in the request.
void TdmSMovimientosCredito::cancelarNotaCreditoCoreJX(const TFactura33Cancelar& f, int empresa_id,
                                                       int /*aplicacion_id*/, int /*sucursal_equivalencia*/) {
    prefixed("Error en TdmSMovimientosCredito.cancelarNotaCreditoCoreJX ",
             [&] { cancelaNota(*this, "COREJX", f, empresa_id); });
}

void TdmSMovimientosCredito::cancelarNotaCreditoDigifact(const TFactura33Cancelar& f, int empresa_id,
                                                         int /*aplicacion_id*/, int /*sucursal_equivalencia*/) {
    prefixed("Error en TdmSMovimientosCredito.cancelarNotaCreditoDigifact ",
             [&] { cancelaNota(*this, "DIGIFACT", f, empresa_id); });
}

void TdmSMovimientosCredito::cancelarNotaCredito(const TFactura33Cancelar& f, int empresa_id, int aplicacion_id,
                                                 int sucursal_equivalencia) {
    prefixed("TdmSMovimientosCredito.cancelarNotaCredito. Error: ", [&] {
        // Both routes are passed as callbacks and only the chosen one runs, so the choice by
        // company setting stays in cancelaSegunPac.
        cancelaSegunPac(
            empresa_id, [&] { cancelarNotaCreditoCoreJX(f, empresa_id, aplicacion_id, sucursal_equivalencia); },
            [&] { cancelarNotaCreditoDigifact(f, empresa_id, aplicacion_id, sucursal_equivalencia); });
    });
}

}  // namespace zf::receivables
