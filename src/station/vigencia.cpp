/*
 * Closes a validity period after locking it and checking its scope and start, and builds the text
 * that describes a period.
 */
#include "station/vigencia.h"

#include "core/error.h"

namespace zf::station {

bool cierraPeriodo(db::Connection& c, const TablaVigencia& t, int id, const std::vector<int32_t>& alcance,
                   const Date& fin, const Date* nuevoInicio) {
    std::string cols;
    for (const char* a : t.alcance) cols += std::string(a) + ", ";
    // The row lock lasts until the caller's transaction ends, so what is checked here still holds
    // at the update.
    db::Result r = c.query("select " + cols + "fecha_inicial from " + t.tabla + " where " + t.llave +
                               " = $1 for update", id);
    if (r.rowCount() == 0) return false;
    // Scope columns are selected first, so index i matches alcance[i] and fecha_inicial sits at
    // t.alcance.size().
    for (size_t i = 0; i < t.alcance.size(); ++i)
        if (r.isNull(0, i) || r.get<int32_t>(0, i) != alcance.at(i)) throw Error(kErrorVigencia);
    // An equal start is refused too: for a new start of 10 March, 9 March passes and 10 March does
    // not.
    if (nuevoInicio && !r.isNull(0, t.alcance.size()) && !(r.get<Date>(0, t.alcance.size()) < *nuevoInicio))
        throw Error(kNoIniciaDespues);
    c.exec("update " + std::string(t.tabla) + " set fecha_final = $2 where " + t.llave + " = $1", id, fin);
    return true;
}

std::string textoVigencia(db::Connection& c, const std::string& inicio, const Value& fini, const Value& ffin,
                          const std::string& etiqueta, const Value& importe) {
    return c.value<std::string>(R"(
        select $1::text || to_char($2::date, 'DD/MM/YYYY') || ' al ' || to_char($3::date, 'DD/MM/YYYY')
               || $4::text || coalesce(trim_scale($5::numeric)::text, ''))",
                                inicio, db::toParam(fini), db::toParam(ffin), etiqueta, db::toParam(importe));
}

}  // namespace zf::station
