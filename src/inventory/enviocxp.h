// The sending of purchase entries and service orders to the ERP's payables as invoices, with the
// marks, the list marks and the reject and cancel calls of their cancellation. One family, described
// per document kind.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/dataset.h"
#include "core/settings.h"
#include "core/value.h"
#include "db/connection.h"
#include "db/result.h"
#include "organisation/parametrosinterfaz.h"

namespace zf::inventory::cxp {

// What differs between the members. Statements: documentos ($1 ids, $2 company, FOR UPDATE) read the
// columns of a Documento by name (the notes' their own: id, enviado_cxp, reenviado_cxp, movement date,
// partner RFC, total, reference, remarks, XML bytes, cfd_version); renglones ($1 ids) those of a
// Renglon, with the line's ERP branch and plant when renglonDeCentro.
struct Miembro {
    const char* clase;         // "TdmMovimientosAlmacen"
    const char* letra;         // "E"
    const char* tabla;         // inventarios.inv_entradas_almacen
    const char* llave;         // entrada_almacen_id
    const char* documentos;
    const char* renglones;
    bool renglonDeCentro;
    const char* moduloAdjuntos;
    const char* moduloBitacora;
    const char* columnaRespuesta;
    const char* estatus;       // $1 company, $2 id, $3 branch (unused by entries)
};
extern const Miembro kEntradas, kPedidos;
// Supplier credit notes: their marks, list marks and status; they travel as credits (enviarAbonos).
extern const Miembro kNotas;

// An entry or an order as its member's `documentos` reads it, by column name: amounts as exact text ("" for
// null), a null date as none, the XML as UTF-8 (stored as Windows-1252 it is converted).
struct Documento {
    int id = 0;
    std::string enviado, numero, descripcion, rfc, observaciones, alertadup, version, xml;
    int diasCredito = 0;
    std::optional<Date> movimiento, fechaDocumento, vencimiento, programacion;
    std::string subtotal, iva, retencionIsr, retencionIva, retencionIce, retencionFlete, ieps, total;
};
Documento documento(const db::Result& r, size_t i);

// The invoice record of either sender (the web service's, the ERP database's) for a document: `monto`
// turns an exact text into its kind of amount, `dia` a date (or none) into its kind of date.
template <class F, class Monto, class Dia>
F factura(const Documento& d, const char* letra, const organisation::TParametrosInterfazQ7& p, bool reenvio,
          Monto monto, Dia dia) {
    F f;
    f.factura_id = d.id;
    f.documento_id = letra + std::to_string(d.id);
    f.empresa_id = p.empresa_equivalente;
    f.empresa_rfc = p.empresaRFC;
    f.num_factura = d.numero;
    f.sucursal_id = p.sucursal_equivalente;
    f.planta_id = p.planta_aplicafactura;
    f.fecha_factura = dia(d.movimiento);
    f.factura_fecha = dia(d.fechaDocumento);
    f.descripcion = d.descripcion;
    f.socio_negocio_rfc = d.rfc;
    f.dias_credito = d.diasCredito;
    f.fecha_vencimiento = dia(d.vencimiento);
    f.fecha_programada = dia(d.programacion);
    f.observaciones = d.observaciones;
    f.subtotal = monto(d.subtotal);
    f.iva = monto(d.iva);
    f.retencion_isr = monto(d.retencionIsr);
    f.retencion_iva = monto(d.retencionIva);
    f.retencion_ice = monto(d.retencionIce);
    f.retencion_flete = monto(d.retencionFlete);
    f.ieps = monto(d.ieps);
    f.importe_total = monto(d.total);
    f.cfd = d.xml;
    f.alertadup = d.alertadup;
    f.reenvio = reenvio;
    f.versionxml = d.version;
    return f;
}

// A line of a member's `renglones`, by column name: amounts as exact text.
struct Renglon {
    int documento = 0, centroCostos = 0, sucursalCentro = 0, plantaCentro = 0;
    std::string cantidad, descripcion, costo, importe, tipoCompra;
};
std::vector<Renglon> renglones(const db::Result& r);

// The invoice lines of either sender; their numbers run on across the documents of the call.
template <class D, class Monto>
std::vector<D> detalle(const std::vector<Renglon>& renglones, const Miembro& m,
                       const organisation::TParametrosInterfazQ7& p, Monto monto) {
    std::vector<D> det;
    for (const Renglon& r : renglones) {
        D d;
        d.factura_id = r.documento;
        d.renglon = int(det.size() + 1);
        d.cantidad = monto(r.cantidad);
        d.descripcion = r.descripcion;
        d.costo_unidad = monto(r.costo);
        d.importe = monto(r.importe);
        d.tipo_compra = r.tipoCompra;
        d.centro_costos_id = r.centroCostos;
        d.sucursal_id = m.renglonDeCentro ? r.sucursalCentro : p.sucursal_equivalente;
        d.planta_id = m.renglonDeCentro ? r.plantaCentro : p.planta_aplicafactura;
        det.push_back(std::move(d));
    }
    return det;
}

// Enviar_a_CxP of a member, in one transaction of its own unless one is open; nullptr when nothing
// of the list is pending (or "SI" when re-sending).
Dataset enviar(db::Connection& c, const Settings& s, const Miembro& m, int empresa, int sucursal, int usuario,
               const std::string& aplicacion, const std::string& lista, const DateTime& fecha, bool reenvio);

// Enviar_a_Abonos of the credit notes: one GeneraAbonos request, the same selection, marks and log as
// enviar; "V01020" counts as sent and its text stays in the result.
Dataset enviarAbonos(db::Connection& c, const Settings& s, int empresa, int sucursal, int usuario,
                     const std::string& aplicacion, const std::string& lista, const DateTime& fecha, bool reenvio);

// actualiza_listaenviadoacxp: the combinations of the list mark; no transaction of its own.
void marcaLista(db::Connection& c, const Miembro& m, int empresa, int sucursal, int usuario, const std::string& lista,
                const std::string& valor, const DateTime& fecha);

// One mark of one document: `columna` is enviado_cxp or reenviado_cxp.
void marca(db::Connection& c, const Miembro& m, const char* columna, int id, const std::string& valor);

// The status a member logs for its document; "" when there is none.
std::string estatus(db::Connection& c, const Miembro& m, int empresa, int sucursal, int id);

// The ERP's rejection and cancellation of a sent invoice ("E"/"P" + id); each returns the answer.
std::string rechaza(db::Connection& c, const Settings& s, const Miembro& m, int empresa, int sucursal,
                    const std::string& aplicacion, int id);
std::string cancela(db::Connection& c, const Settings& s, const Miembro& m, int empresa, int sucursal,
                    const std::string& aplicacion, int id, const DateTime& fecha);

// The ERP's rejection of a credit ("NC" + id), asked for every cancellation of a note.
std::string rechazaAbono(db::Connection& c, const Settings& s, int empresa, int sucursal, int id);

// An answer of blanks only counts as none.
bool vacio(const std::string& s);

// The ids of a list argument; an item that is not an integer is refused.
std::vector<int32_t> ids(const std::string& lista);

}  // namespace zf::inventory::cxp
