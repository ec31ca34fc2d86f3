// The writing of one warehouse exit line, shared by the exit documents and the requisition module's own
// fulfilment, on the caller's connection and inside its transaction.
#pragma once
#include <string>

#include "core/value.h"
#include "db/connection.h"
#include "organisation/bitacora.h"

namespace zf::inventory::salidas {

// An exit being written and what all its lines share.
struct Salida {
    int id = 0, empresa = 0, sucursal = 0, almacen = 0, tipo = 0, usuario = 0;
    DateTime fecha;
    std::string metodo;        // the company's costing method
    bool notaCredito = false;  // the line's own price values it
    std::string referencia = {};
};

struct LineaSalida {
    int articulo = 0;
    std::string codigo, cantidad = "0", precio = "0";
    int renglon = 0;  // written only when above 0
};

// Re-sets the article's stock row from the ledger, checks the stock when asked (the refusal is the stock
// text), writes the line and its ledger rows of class "S" and moves the stock row (created when `crea`
// and the warehouse has none). Under "PEPS" what the layers lack leaves at the average cost without
// layer, so that the ledger moves by the whole quantity. The ledger keys must be locked already; a
// failure of the stock row's update carries `prefijo`. Answers the average cost the line was valued at.
std::string escribeLinea(db::Connection& c, const Salida& s, const LineaSalida& l, const std::string& prefijo,
                         bool revisaExistencia, bool crea);

// A layer list's origin key and age date; a layer without them (the initial load's) has -1 and no date.
inline int origen(const Value& v) { return v.isNull() ? -1 : v.asInt(); }
inline DateTime fechaCapa(const Value& v) { return v.isNull() ? DateTime{} : v.asDateTime(); }

// A requisition line still has the status and pending quantity (null as 0) the client read, under a row
// lock; else the line-changed text.
void revisaLineaRequisicion(db::Connection& c, int requisicionDet, const std::string& estatus,
                            const std::string& porSurtir);

// A quantity above the stock refused in the stock text, both figures at their shortest.
void revisaExistencia(const std::string& descripcion, const std::string& cantidad, const std::string& existencia);

// A requisition line supplied by `surtido`: what it still waits for, never below zero.
void descuentaPorSurtir(db::Connection& c, int requisicionDet, const std::string& surtido);
// The requisition an exit supplied, "PAR" when `parcial` else "SUR", and its action-log row, by `usuario`
// from the requisition's status `anterior`, under the module that supplied it.
struct Surtido {
    int empresa = 0, usuario = 0;
    std::string modulo, anterior, observaciones;
    DateTime fecha;
};
void cierraSurtido(db::Connection& c, int requisicion, bool parcial, const Surtido& s);

}  // namespace zf::inventory::salidas
