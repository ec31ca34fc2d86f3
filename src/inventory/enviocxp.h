// The sending of purchase entries and service orders to the ERP's payables as invoices, with the
// marks, the list marks and the reject and cancel calls of their cancellation. One family, described
// per document kind.
#pragma once
#include <string>
#include <vector>

#include "core/dataset.h"
#include "core/settings.h"
#include "core/value.h"
#include "db/connection.h"

namespace zf::inventory::cxp {

// What differs between the members. Statements: documentos ($1 ids, $2 company, FOR UPDATE) read id,
// enviado_cxp, reenviado_cxp, number, movement date, document date, description, partner RFC, credit
// days, due date, payment date, remarks, subtotal, iva, retencion_isr, retencion_iva, retencion_ice,
// retencion_flete, ieps, total, XML text, alertadup, cfd_version and the three dates as dd/mm/yyyy;
// renglones ($1 ids) read document, quantity, description, unit cost, amount, purchase kind, cost
// centre, and the line's ERP branch and plant when renglonDeCentro.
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
