#include "catalogs/geografico.h"

#include <nlohmann/json.hpp>

#include "catalogs/nombrelugar.h"

namespace zf::catalogs {

namespace {

using nlohmann::json;

json entero(const Value& v) { return v.isNull() ? json(nullptr) : json(v.asInt()); }
json texto(const Value& v) { return v.isNull() ? json(nullptr) : json(v.asString()); }

// The rows go to the server as one JSON array, read back with json_to_recordset: one round trip
// however long the sheet is.
int64_t escribir(db::Connection& c, const std::string& sql, const json& filas, int usuario) {
    if (filas.empty()) return 0;
    return c.exec(sql, filas.dump(), usuario);
}

}  // namespace

int64_t agregarEntidades(db::Connection& c, const std::vector<EntidadNueva>& filas, int usuario) {
    json j = json::array();
    for (const auto& f : filas) j.push_back({{"id", entero(f.entidad)}, {"nombre", texto(f.nombre)}});
    return escribir(c, R"(
        with nuevas as (
            insert into entidades_federativas (entidad_federativa_id, pais_id, nombre, fecha_modificacion, usuario)
            select r.id, 1, r.nombre, localtimestamp, $2
              from json_to_recordset($1::json) as r (id integer, nombre text)
            returning entidad_federativa_id)
        insert into bitacora_geografico (clave, origen, tipo, usuario, fecha)
        select entidad_federativa_id, 'EF', 'M', $2, localtimestamp from nuevas)",
                    j, usuario);
}

int64_t agregarMunicipios(db::Connection& c, const std::vector<MunicipioNuevo>& filas, int usuario) {
    json j = json::array();
    for (const auto& f : filas)
        j.push_back({{"id", entero(f.municipio)}, {"nombre", texto(f.nombre)}, {"entidad", entero(f.entidad)}});
    return escribir(c, R"(
        with nuevos as (
            insert into municipios (municipio_id, nombre, entidad_federativa_id, pais_id, fecha, usuario)
            select r.id, r.nombre, r.entidad, 1, localtimestamp, $2
              from json_to_recordset($1::json) as r (id integer, nombre text, entidad integer)
            returning municipio_id)
        insert into bitacora_geografico (clave, origen, tipo, usuario, fecha)
        select municipio_id, 'MP', 'M', $2, localtimestamp from nuevos)",
                    j, usuario);
}

int64_t agregarCodigos(db::Connection& c, const std::vector<CodigoNuevo>& filas, int usuario, bool omitirExistentes) {
    json j = json::array();
    for (const auto& f : filas)
        j.push_back({{"codigo", texto(f.codigo)},
                     {"municipio", entero(f.municipio)},
                     {"entidad", entero(f.entidad)},
                     {"pais", entero(f.pais)}});
    return escribir(c, std::string(R"(
        with nuevos as (
            insert into codigos_postales (codigo_postal, municipio_id, entidad_federativa_id, pais_id, fecha, usuario)
            select r.codigo, r.municipio, r.entidad, r.pais, localtimestamp, $2
              from json_to_recordset($1::json) as r (codigo text, municipio integer, entidad integer, pais integer)
            )") + (omitirExistentes ? "on conflict do nothing" : "") + R"(
            returning codigo_postal)
        insert into bitacora_geografico (clave, origen, tipo, usuario, fecha)
        select codigo_postal::integer, 'CP', 'M', $2, localtimestamp from nuevos)",
                    j, usuario);
}

void registrarRenombre(db::Connection& c, int clave, const char* origen, int usuario, const std::string& anterior,
                       const std::string& nuevo) {
    c.exec(R"(
        insert into bitacora_geografico (clave, origen, tipo, usuario, fecha, observaciones)
        values ($1, $2, 'M', $3, localtimestamp, $4))",
           clave, origen, usuario, "Antes " + anterior + " / Despues " + nuevo);
}

std::string codigosConLugares(const std::string& columnas, const std::string& resto) {
    auto nombre = [](const char* columna, const char* como) {
        return nombreLugarReparado(columna, "chr(131) || 'Â'", 60) + "::varchar(60) as " + como;
    };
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
