// Writes to the geographic catalogs, each row with its row of the change log bitacora_geografico,
// on the caller's connection. Each call is one statement: it writes all its rows or none.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace zf::catalogs {

struct EntidadNueva {
    Value entidad;  // entidad_federativa_id
    Value nombre;
};
struct MunicipioNuevo {
    Value municipio;  // municipio_id
    Value nombre;
    Value entidad;
};
struct CodigoNuevo {
    Value codigo;  // five characters; logged as the number it reads as, and refused when it is none
    Value municipio;
    Value entidad;
    Value pais;
};

// States and municipalities are added in country 1; a key that exists fails the whole call.
int64_t agregarEntidades(db::Connection& c, const std::vector<EntidadNueva>& filas, int usuario);
int64_t agregarMunicipios(db::Connection& c, const std::vector<MunicipioNuevo>& filas, int usuario);
// Postal codes; with `omitirExistentes` a place the code already has is skipped, not counted and
// not logged, so that a sheet imported again adds nothing.
int64_t agregarCodigos(db::Connection& c, const std::vector<CodigoNuevo>& filas, int usuario, bool omitirExistentes);

// The log row of a rename: "Antes " + old + " / Despues " + new. origen is "EF" or "MP".
void registrarRenombre(db::Connection& c, int clave, const char* origen, int usuario, const std::string& anterior,
                       const std::string& nuevo);

// The postal-code rows c with `columnas` and the repaired names of their municipality (`ciudad`), state
// (`estado`) and country (`pais`), each cut to 60 letters; `resto` adds the condition and the order.
std::string codigosConLugares(const std::string& columnas, const std::string& resto);

}  // namespace zf::catalogs
