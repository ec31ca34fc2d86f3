// The flow step: a document moves along its company's configured transition, one action-log row per move.
#include "organisation/flujo.h"

#include <algorithm>
#include <vector>

#include "organisation/bitacora.h"
#include "rpc/module.h"

namespace zf::organisation {

namespace {

// Moves documents from one status to the next as configuracion_procesos dictates, singly or in
// batches. A move needs three values to agree: the status the client saw, the status read under a
// row lock, and the transition's starting status. Only then does mueve update the document and
// write its log row, inside the transaction that the calling function opened and commits at the
// end. The batch functions differ in what a mismatch does: stop everything, skip the row or raise
// an error. The last two functions only look up the configuration.
struct Transicion {
    std::string actual, siguiente;
};

// Reads the active transition for the step's company, module, process and subprocess. With limit 1
// and no order by, the result is predictable only while a single active row matches.
Transicion transicion(db::Connection& c, const PasoFlujo& p) {
    auto r = c.query(R"(
        select estatus_actual, estatus_siguiente from configuracion_procesos
         where empresa_id = $1 and modulo_id = $2 and proceso_id = $3 and subproceso_id = $4 and activo
         limit 1)", p.empresa, p.modulo, p.proceso, p.subproceso);
    Transicion t;
    if (r.rowCount()) t = {r.get<std::string>(0, "estatus_actual"), r.get<std::string>(0, "estatus_siguiente")};
    // Catches two cases at once: no matching row, which leaves t blank, and a row whose next
    // status is blank. Callers can therefore count on a non-empty siguiente.
    if (t.siguiente.empty()) throw Error(kSinEstatusSiguiente);
    return t;
}

// The names are the document module's literals; a malformed one is a fault of that module.
std::string_view nombre(std::string_view n) {
    // Table and column names cannot be bound as query parameters, so they are spliced into the SQL
    // and must pass this check first. For example, "ventas.doc_1" passes, while "Ventas", "a b"
    // and an empty name are refused.
    bool ok = !n.empty() && std::all_of(n.begin(), n.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '.';
    });
    if (!ok) throw Error("Nombre de tabla o columna no válido: " + std::string(n));
    return n;
}

// The document chosen by its key ($1) and the step's company ($2): an id of another company finds nothing.
std::string documentoDe(const DocumentoFlujo& d) {
    // Takes up $1 and $2, so callers that extend the statement number their own parameters from
    // $3.
    return std::string(nombre(d.llave)) + " = $1 and " + rpc::ServerModule::sameCompany(nombre(d.empresa), 2);
}

// The document's status now, its row locked until the transaction ends; nullopt when it is gone.
std::optional<std::string> estatusBloqueado(db::Connection& c, const DocumentoFlujo& d, const PasoFlujo& p,
                                            int documento) {
    auto r = c.query("select " + std::string(nombre(d.estatus)) + " from " + std::string(nombre(d.tabla)) +
                         " where " + documentoDe(d) + " for update",
                     documento, p.empresa);
    if (r.rowCount() == 0) return std::nullopt;
    return r.get<std::string>(0, 0);
}

// The same for a batch row, matched by its own company and, where the table has one, its branch.
std::optional<std::string> estatusFila(db::Connection& c, const DocumentoFlujo& d, const FilaLote& f) {
    std::string sql = "select " + std::string(nombre(d.estatus)) + " from " + std::string(nombre(d.tabla)) +
                      " where " + documentoDe(d);
    // The placeholder and the third argument below depend on the same test; they must change
    // together or the parameter count will not match the SQL.
    if (!d.sucursal.empty()) sql += " and " + std::string(nombre(d.sucursal)) + " = $3";
    sql += " for update";
    auto r = d.sucursal.empty() ? c.query(sql, f.documento, f.empresa) : c.query(sql, f.documento, f.empresa, f.sucursal);
    if (r.rowCount() == 0) return std::nullopt;
    return r.get<std::string>(0, 0);
}

// The update does not test the old status, so the caller must already hold the row lock and have
// found the status equal to t.actual. That check is also what makes the logged estatusAnterior
// true.
void mueve(db::Connection& c, const DocumentoFlujo& d, const PasoFlujo& p, const Transicion& t, int documento) {
    c.exec("update " + std::string(nombre(d.tabla)) + " set " + std::string(nombre(d.estatus)) + " = $3 where " +
               documentoDe(d),
           documento, p.empresa, t.siguiente);
    // Written through the same connection, so the log row and the status change are committed
    // together.
    registraBitacora(c, {.empresa = p.empresa,
                         .usuario = p.usuario,
                         .documento = documento,
                         .modulo = p.modulo,
                         .estatusAnterior = t.actual,
                         .estatusActual = t.siguiente,
                         .fechaMovimiento = p.fechaMovimiento});
}

}  // namespace

std::string pasoFlujo(db::Connection& c, const DocumentoFlujo& d, const PasoFlujo& p, int documento,
                      const std::string& estatusCliente) {
    db::Transaction tx(c);
    Transicion t = transicion(c, p);
    auto estatus = estatusBloqueado(c, d, p, documento);
    // A missing document gives nullopt, which differs from any string, so it raises the same error
    // as a changed status. This test must stay ahead of the dereference below.
    if (estatus != estatusCliente) throw Error(std::string(d.mensajeCambio));
    // The client's view is current here, but the document is not at the transition's start.
    // Nothing has been written yet, so returning without a commit loses nothing.
    if (*estatus != t.actual) return kFlujoNoValido;
    mueve(c, d, p, t, documento);
    tx.commit();
    return "";
}

ResultadoLote pasoFlujoLote(db::Connection& c, const DocumentoFlujo& d, const PasoFlujo& p, const DataSource& rows) {
    db::Transaction tx(c);
    Transicion t = transicion(c, p);
    ResultadoLote res;
    struct Fila {
        int documento;
        std::string estatus;
    };
    std::vector<Fila> filas;
    for (size_t i = 0; i < rows.rowCount(); ++i) {
        if (rows.cell(i, "seleccionado").asString() != "S") continue;
        filas.push_back({rows.cell(i, d.llave).asInt(), rows.cell(i, "estatus").asString()});
        // A single selected row outside the transition ends the batch before any document is
        // locked or moved, with both counters still at zero.
        if (filas.back().estatus != t.actual) {
            res.flujoNoValido = true;
            return res;
        }
    }
    // Locked in key order, so two batches over the same documents cannot deadlock.
    std::sort(filas.begin(), filas.end(), [](const Fila& a, const Fila& b) { return a.documento < b.documento; });
    for (const Fila& f : filas) {
        // The rows kept all claim t.actual, so this one comparison covers both staleness and flow.
        // If one of three was changed meanwhile, the result is procesados 2 and omitidos 1. A
        // document listed twice is skipped the second time, once its status has moved on.
        if (estatusBloqueado(c, d, p, f.documento) != f.estatus) {
            ++res.omitidos;
            continue;
        }
        mueve(c, d, p, t, f.documento);
        ++res.procesados;
    }
    tx.commit();
    return res;
}

// Unselected rows are kept with their flag, because the functions taking FilaLote may check them
// too. The selection mark may arrive as a boolean or as the text "S".
std::vector<FilaLote> filasLote(const DataSource& rows, const DocumentoFlujo& d, const std::string& modulo) {
    std::vector<FilaLote> filas;
    for (size_t i = 0; i < rows.rowCount(); ++i) {
        Value sel = rows.cell(i, "seleccionado");
        filas.push_back({.documento = rows.cell(i, d.llave).asInt(),
                         .empresa = rows.cell(i, "empresa_id").asInt(),
                         .sucursal = rows.cell(i, "sucursal_id").asInt(),
                         .modulo = modulo,
                         .estatus = rows.cell(i, "estatus").asString(),
                         .seleccionado = sel.is<bool>() ? sel.get<bool>() : sel.asString() == "S"});
    }
    return filas;
}

ResultadoLote pasoFlujoLoteRevisado(db::Connection& c, const DocumentoFlujo& d, const PasoFlujo& p,
                                    const std::vector<FilaLote>& filas) {
    db::Transaction tx(c);
    // Locked in key order, so two batches over the same documents cannot deadlock.
    std::vector<const FilaLote*> orden;
    for (const FilaLote& f : filas) orden.push_back(&f);
    std::sort(orden.begin(), orden.end(), [](const FilaLote* a, const FilaLote* b) { return a->documento < b->documento; });
    // Called for its lock alone; the result is dropped and the status is read again below.
    // Unselected rows are locked as well, since they are also checked.
    for (const FilaLote* f : orden) estatusFila(c, d, *f);

    ResultadoLote res;
    for (const FilaLote& f : filas) {
        PasoFlujo paso = p;
        paso.modulo = f.modulo;
        // Looked up per row because the module comes from the row. It throws when no next status
        // is configured, even for an unselected row.
        Transicion t = transicion(c, paso);
        // One changed or missing document, selected or not, abandons the whole batch before the
        // commit. A selected document listed twice ends here too if its first pass changed the
        // status.
        if (estatusFila(c, d, f) != f.estatus) throw Error(std::string(d.mensajeCambio));
        // Only this row is passed over, so flujoNoValido can come back true together with a
        // procesados above zero.
        if (f.estatus != t.actual) {
            res.flujoNoValido = true;
            continue;
        }
        if (!f.seleccionado) continue;
        if (estatusFila(c, d, f) != f.estatus) {
            ++res.omitidos;
            continue;
        }
        // The update and the log row must carry the document's own company, which may differ from
        // the step's.
        paso.empresa = f.empresa;
        mueve(c, d, paso, t, f.documento);
        ++res.procesados;
    }
    tx.commit();
    return res;
}

// One transition, read for the step itself, serves the whole batch, and the first row decides
// whether the batch runs at all, even if that row is not selected.
ResultadoLote pasoFlujoLotePrimeraFila(db::Connection& c, const DocumentoFlujo& d, const PasoFlujo& p,
                                       const std::vector<FilaLote>& filas) {
    db::Transaction tx(c);
    Transicion t = transicion(c, p);
    ResultadoLote res;
    std::string primera = filas.empty() ? "" : estatusFila(c, d, filas.front()).value_or("");
    // The empty() tests here and above keep front() from being called on an empty vector, which is
    // undefined.
    if (!filas.empty() && primera != filas.front().estatus) throw Error(std::string(d.mensajeCambio));
    if (primera != t.actual) {
        res.flujoNoValido = true;
        return res;
    }
    std::vector<const FilaLote*> orden;
    for (const FilaLote& f : filas)
        if (f.seleccionado) orden.push_back(&f);
    std::sort(orden.begin(), orden.end(), [](const FilaLote* a, const FilaLote* b) { return a->documento < b->documento; });
    for (const FilaLote* f : orden) estatusFila(c, d, *f);
    for (const FilaLote& f : filas) {
        if (!f.seleccionado) continue;
        auto estatus = estatusFila(c, d, f);
        // Skips a row that changed since the client read it, and one that is unchanged but stands
        // at another status than the transition's start. With t.actual "A", a row sent as "B" and
        // still stored as "B" is omitted. For a missing document the first test is already true,
        // so the dereference is not reached.
        if (estatus != f.estatus || *estatus != t.actual) {
            ++res.omitidos;
            continue;
        }
        PasoFlujo paso = p;
        paso.empresa = f.empresa;
        mueve(c, d, paso, t, f.documento);
        ++res.procesados;
    }
    tx.commit();
    return res;
}

// Matches on the given current status and not on activo, so an inactive configuration row can also
// supply the answer.
std::string estatusSiguiente(db::Connection& c, int empresa, const std::string& modulo, const std::string& proceso,
                             const std::string& subproceso, const std::string& estatusActual) {
    return c.value<std::optional<std::string>>(R"(
        select estatus_siguiente from configuracion_procesos
         where empresa_id = $1 and modulo_id = $2 and proceso_id = $3 and subproceso_id = $4 and estatus_actual = $5
         limit 1)", empresa, modulo, proceso, subproceso, estatusActual).value_or("");
}

// Takes no lock, so the answer may be outdated by the time a step runs; the step functions read
// the transition again themselves.
std::string estatusActualFlujo(db::Connection& c, int empresa, const std::string& modulo, const std::string& proceso,
                               const std::string& subproceso) {
    return c.value<std::optional<std::string>>(R"(
        select estatus_actual from configuracion_procesos
         where empresa_id = $1 and modulo_id = $2 and proceso_id = $3 and subproceso_id = $4 and activo
         limit 1)", empresa, modulo, proceso, subproceso).value_or("");
}

}  // namespace zf::organisation
