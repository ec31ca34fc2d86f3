/*
 * Turns captured times into bindable texts, numbers new documents, moves a document one status
 * along its configured flow, and builds the SQL texts for signers, log rows and supplier prices. A
 * direct step travels as a PasoDirecto: compruebaPaso finds the next status and locks the
 * document, mueveDocumento writes it, and pasoDirecto runs both with the log row in one
 * transaction. A caller with more to write in that transaction runs the two parts itself, the
 * check first. Table, key and column names are spliced into the SQL as text, while values travel
 * as parameters.
 */
#include "inventory/requisicion.h"

#include <cctype>

#include "core/text.h"
#include "organisation/bitacora.h"
#include "organisation/flujo.h"

namespace zf::inventory {

std::optional<std::string> horaRequisicion(const std::string& texto) {
    if (texto.empty()) return std::nullopt;
    // Reads two digits at `i`; -1 stands for a short text, a non-digit or a value above `max`, so
    // "24" against 23 fails the >= 0 tests below.
    auto dos = [&](size_t i, int max) {
        if (i + 2 > texto.size() || !std::isdigit(static_cast<unsigned char>(texto[i])) ||
            !std::isdigit(static_cast<unsigned char>(texto[i + 1])))
            return -1;
        int v = (texto[i] - '0') * 10 + (texto[i + 1] - '0');
        return v <= max ? v : -1;
    };
    // The size is tested first, so the fixed positions 2 and 5 exist when they are read.
    bool ok = (texto.size() == 5 || (texto.size() == 8 && texto[5] == ':' && dos(6, 59) >= 0)) && texto[2] == ':' &&
              dos(0, 23) >= 0 && dos(3, 59) >= 0;
    if (!ok) throw Error("La hora no es válida: " + excerpt(texto));
    // "07:45" becomes "07:45:00".
    return texto.size() == 5 ? texto + ":00" : texto;
}

std::string siguienteConsecutivo(db::Connection& c, std::string_view tabla, std::string_view ambito,
                                 const db::Params& params) {
    // The greatest number as text, then read as a number; the key helper locks the series.
    std::string serie = "(select max(consecutivo)::integer as numero from " + std::string(tabla) + " where " +
                        std::string(ambito) + ") serie";
    int64_t n = db::nextCodeWith(c, serie, "numero", "", params);
    std::string s = std::to_string(n);
    // 42 gives "00042"; from 100000 on the number keeps its own length.
    return s.size() < 5 ? std::string(5 - s.size(), '0') + s : s;
}

// The table, key, lines and error texts are kept as views, so what is passed must outlive the
// step; string literals do.
PasoDirecto pasoDirectoDe(std::string_view tabla, std::string_view llave, std::string_view lineas, int empresa,
                          int documento, int usuario, const std::string& modulo, const std::string& proceso,
                          const std::string& subproceso, const std::string& estatus, const DateTime& fecha,
                          const char* observaciones, const char* sinSiguiente) {
    return {.tabla = tabla,
            .llave = llave,
            .lineas = lineas,
            .empresa = empresa,
            .documento = documento,
            .usuario = usuario,
            .modulo = modulo,
            .proceso = proceso,
            .subproceso = subproceso,
            .estatus = estatus,
            .observaciones = observaciones,
            .fechaMovimiento = fecha,
            .sinSiguiente = sinSiguiente};
}

std::string compruebaPaso(db::Connection& c, const PasoDirecto& p) {
    std::string siguiente = organisation::estatusSiguiente(c, p.empresa, p.modulo, p.proceso, p.subproceso, p.estatus);
    if (siguiente.empty()) throw Error(std::string(p.sinSiguiente));
    // The lock makes a parallel step on the same document wait here and then compare against the
    // status the first one left.
    auto actual = c.value<std::optional<std::string>>("select estatus from " + std::string(p.tabla) + " where " +
                                                          std::string(p.llave) + " = $1 and empresa_id = $2 for update",
                                                      p.documento, p.empresa);
    // An empty optional differs from any status, so a document not found in the company raises the
    // same message.
    if (actual != p.estatus) throw Error(kRequisicionCambiada);
    return siguiente;
}

void mueveDocumento(db::Connection& c, const PasoDirecto& p, const std::string& siguiente) {
    c.exec("update " + std::string(p.tabla) + " set estatus = $3 where " + std::string(p.llave) +
               " = $1 and empresa_id = $2",
           p.documento, p.empresa, siguiente);
    // All lines take the new status, whatever status each had.
    if (!p.lineas.empty())
        c.exec("update " + std::string(p.lineas) + " set estatus = $2 where " + std::string(p.llave) + " = $1",
               p.documento, siguiente);
}

std::string pasoDirecto(db::Connection& c, const PasoDirecto& p) {
    db::Transaction tx(c);
    std::string siguiente = compruebaPaso(c, p);
    mueveDocumento(c, p, siguiente);
    organisation::registraBitacora(c, {.empresa = p.empresa,
                                       .usuario = p.usuario,
                                       .documento = p.documento,
                                       .modulo = p.modulo,
                                       .estatusAnterior = p.estatus,
                                       .estatusActual = siguiente,
                                       .observaciones = p.observaciones,
                                       .fechaMovimiento = p.fechaMovimiento});
    tx.commit();
    return siguiente;
}

std::string estatusActual(db::Connection& c, int empresa, const std::string& modulo, const std::string& proceso,
                          const std::string& subproceso) {
    return c.value<std::optional<std::string>>(R"(
        select estatus_actual from configuracion_procesos
         where empresa_id = $1 and modulo_id = $2 and proceso_id = $3 and subproceso_id = $4
         limit 1)", empresa, modulo, proceso, subproceso).value_or("");
}

// The document is matched inside the left join, so a configured step without a log row still
// returns, with a null signer.
const char* const kFirmas = R"(
    select distinct cp.proceso_id, e.descripcion, b.usuario_id, u.nombre, f.firma
      from configuracion_procesos cp
      left join estatus e on e.estatus_id = cp.proceso_id
      left join bitacora b on b.empresa_id = cp.empresa_id and b.documento_id = $2 and b.modulo_id = cp.modulo_id
                          and b.estatus_actual = $4
      left join usuarios u on u.usuario_id = b.usuario_id
      left join usuarios_firmas f on f.id_usuario = b.usuario_id
     where cp.empresa_id = $1 and cp.modulo_id = $3 and cp.activo and cp.estatus_siguiente = $4
       and cp.proceso_id = $4)";

std::string bitacoraDocumento(std::string_view columnaFecha) {
    return R"(
        select e.descripcion as estatus, b.fechasis as )" + std::string(columnaFecha) + R"(, u.nombre as nombre
          from bitacora b
          left join estatus e on e.modulo_id = b.modulo_id and e.estatus_id = b.estatus_actual
          left join usuarios u on u.usuario_id = b.usuario_id
         where b.documento_id = $1 and b.empresa_id = $2 and b.modulo_id = $3)";
}

// Without a purchase date the quoted price counts. With one, `precio` counts when there is no
// quote or an older one: quoted on the 5th and bought on the 10th gives `precio`, both on the 10th
// gives the quoted price. The zero date counts as no date.
std::string precioEfectivo(std::string_view alias) {
    std::string a(alias);
    std::string cotizada = "nullif(" + a + ".fecha_cotizacion, '1899-12-30')";
    std::string compra = "nullif(" + a + ".fecha_preciocompra, '1899-12-30')";
    return "(case when " + compra + " is null then case when " + cotizada + " is null then coalesce(" + a +
           ".ult_precio_cotizado, 0) else " + a + ".ult_precio_cotizado end when " + cotizada + " is null or " +
           cotizada + " < " + compra + " then " + a + ".precio else " + a + ".ult_precio_cotizado end)";
}

}  // namespace zf::inventory
