/*
 * Turns rows of states, municipalities or postal codes into one array parameter per column and
 * inserts them with a single statement, whose outer insert logs the rows that its inner insert
 * returned. The rows pass through columnas, which calls arreglo for each field, and then through
 * escribir, which appends the user and runs the SQL. Placeholders, field lists and the unnest
 * aliases must therefore agree in order. The remaining functions log a rename and build the select
 * that joins postal codes to their place names. No transaction is opened here: a caller that needs
 * several of these writes to stand together opens its own.
 */
#include "catalogs/geografico.h"

#include <initializer_list>
#include <utility>

#include "core/nombrelugar.h"

namespace zf::catalogs {

namespace {

// A column of rows as one array parameter (integer[] or text[]), nulls kept: one round trip and one
// set-based statement however long the sheet is.
db::Param arreglo(const std::vector<Value>& valores, bool texto) {
    // Builds a PostgreSQL array literal: 4, null, 9 becomes {4,NULL,9}, and no values give {}.
    // Text elements are put in quotes so that commas, braces, empty strings and the word NULL
    // inside a name stay text.
    std::string out = "{";
    for (size_t i = 0; i < valores.size(); ++i) {
        if (i) out += ',';
        const Value& v = valores[i];
        // The null marker must stay outside quotes; "NULL" in quotes would be stored as a
        // four-letter name.
        if (v.isNull()) {
            out += "NULL";
        } else if (!texto) {
            out += std::to_string(v.asInt());
        } else {
            out += '"';
            for (char ch : v.asString()) {
                // Inside a quoted element a quote would end it and a backslash would swallow the
                // next character, so each gets a backslash in front.
                if (ch == '"' || ch == '\\') out += '\\';
                out += ch;
            }
            out += '"';
        }
    }
    return {texto ? 1009u : 1007u, out + "}"};
}

// One array per field of the rows, in the order given; true marks a text field.
template <class Fila>
std::vector<db::Param> columnas(const std::vector<Fila>& filas,
                                std::initializer_list<std::pair<Value Fila::*, bool>> campos) {
    std::vector<db::Param> ps;
    // Each array takes one value from every row, nulls included, so all have the same length and
    // position i belongs to row i in each of them. unnest relies on this to put the rows together
    // again.
    for (const auto& [campo, texto] : campos) {
        std::vector<Value> v;
        v.reserve(filas.size());
        for (const Fila& f : filas) v.push_back(f.*campo);
        ps.push_back(arreglo(v, texto));
    }
    return ps;
}

int64_t escribir(db::Connection& c, const std::string& sql, std::vector<db::Param> ps, int usuario) {
    // The user goes last, so its placeholder is one more than the number of columns: $3 for
    // states, $4 for municipalities, $5 for postal codes. A new column moves it in the SQL too.
    ps.push_back(db::toParam(usuario));
    // The count is that of the outer insert, the log rows, which equals the catalog rows added
    // because one is logged for each row returned.
    return c.run(sql, ps).affected();
}

}  // namespace

int64_t agregarEntidades(db::Connection& c, const std::vector<EntidadNueva>& filas, int usuario) {
    if (filas.empty()) return 0;
    return escribir(c, R"(
        with nuevas as (
            insert into entidades_federativas (entidad_federativa_id, pais_id, nombre, fecha_modificacion, usuario)
            select r.id, 1, r.nombre, localtimestamp, $3
              from unnest($1::integer[], $2::text[]) as r (id, nombre)
            returning entidad_federativa_id)
        insert into bitacora_geografico (clave, origen, tipo, usuario, fecha)
        select entidad_federativa_id, 'EF', 'M', $3, localtimestamp from nuevas)",
                    columnas(filas, {{&EntidadNueva::entidad, false}, {&EntidadNueva::nombre, true}}),
                    usuario);
}

int64_t agregarMunicipios(db::Connection& c, const std::vector<MunicipioNuevo>& filas, int usuario) {
    if (filas.empty()) return 0;
    // The log row carries only municipio_id, not the state: municipality 3 of state 5 and
    // municipality 3 of state 9 both log clave 3.
    return escribir(c, R"(
        with nuevos as (
            insert into municipios (municipio_id, nombre, entidad_federativa_id, pais_id, fecha, usuario)
            select r.id, r.nombre, r.entidad, 1, localtimestamp, $4
              from unnest($1::integer[], $2::text[], $3::integer[]) as r (id, nombre, entidad)
            returning municipio_id)
        insert into bitacora_geografico (clave, origen, tipo, usuario, fecha)
        select municipio_id, 'MP', 'M', $4, localtimestamp from nuevos)",
                    columnas(filas, {{&MunicipioNuevo::municipio, false}, {&MunicipioNuevo::nombre, true},
                                     {&MunicipioNuevo::entidad, false}}),
                    usuario);
}

int64_t agregarCodigos(db::Connection& c, const std::vector<CodigoNuevo>& filas, int usuario, bool omitirExistentes) {
    if (filas.empty()) return 0;
    // RETURNING gives back only rows really inserted, which is why those skipped by "on conflict
    // do nothing" reach neither the log nor the count. Without that clause one existing key fails
    // the statement. The cast for the log drops leading zeros: "01000" is stored as it is and
    // logged as 1000.
    return escribir(c, std::string(R"(
        with nuevos as (
            insert into codigos_postales (codigo_postal, municipio_id, entidad_federativa_id, pais_id, fecha, usuario)
            select r.codigo, r.municipio, r.entidad, r.pais, localtimestamp, $5
              from unnest($1::text[], $2::integer[], $3::integer[], $4::integer[]) as r (codigo, municipio, entidad, pais)
            )") + (omitirExistentes ? "on conflict do nothing" : "") + R"(
            returning codigo_postal)
        insert into bitacora_geografico (clave, origen, tipo, usuario, fecha)
        select codigo_postal::integer, 'CP', 'M', $5, localtimestamp from nuevos)",
                    columnas(filas, {{&CodigoNuevo::codigo, true}, {&CodigoNuevo::municipio, false},
                                     {&CodigoNuevo::entidad, false}, {&CodigoNuevo::pais, false}}),
                    usuario);
}

void registrarRenombre(db::Connection& c, int clave, const char* origen, int usuario, const std::string& anterior,
                       const std::string& nuevo) {
    // Writes the log row only; the name itself is changed by the caller, which should do both in
    // one transaction, as TdmMunicipios::Actualizar does.
    c.exec(R"(
        insert into bitacora_geografico (clave, origen, tipo, usuario, fecha, observaciones)
        values ($1, $2, 'M', $3, localtimestamp, $4))",
           clave, origen, usuario, "Antes " + anterior + " / Despues " + nuevo);
}

std::string codigosConLugares(const std::string& columnas, const std::string& resto) {
    auto nombre = [](const char* columna, const char* como) {
        return nombreLugarReparado(columna, "chr(131) || 'Â'", 60) + "::varchar(60) as " + como;
    };
    // columnas and resto become part of the SQL as they stand, so values belong in placeholders
    // within resto. The joins use each place's full key, since a municipality id alone may match
    // several states and would repeat the postal code. Being left joins, they keep a code whose
    // place is absent from the catalogs.
    return "select " + columnas + ", " + nombre("m.nombre", "ciudad") + ", " + nombre("e.nombre", "estado") + ", " +
           nombre("p.nombre", "pais") + R"(
      from codigos_postales c
      left join municipios m on m.municipio_id = c.municipio_id and m.entidad_federativa_id = c.entidad_federativa_id
                            and m.pais_id = c.pais_id
      left join entidades_federativas e on e.entidad_federativa_id = c.entidad_federativa_id and e.pais_id = c.pais_id
      left join paises p on p.pais_id = c.pais_id
     )" + resto;
}

}  // namespace zf::catalogs
