// Rows of the station catalogs and purchase concepts, as the catalog tests arrange them.
#pragma once
#include <string>

#include "../organisation/datasets.h"
#include "fixtures.h"

namespace zf::test {

// Returns the generated id, which is what producto takes as its unit, not the clave. The column
// claveunidadmedida is 'LTR' whatever abbreviation is passed, so a unit abbreviated "PZA" still
// carries 'LTR'.
inline int unidad(int empresa, int clave, const std::string& descripcion, const std::string& abreviatura = "LTS") {
    return sql().value<int>(R"(insert into unidades_medida (empresa_id, clave, descripcion, abreviatura, claveunidadmedida, estatus)
                               values ($1, $2, $3, $4, 'LTR', 'AC') returning unidad_medida_id)",
                            empresa, clave, descripcion, abreviatura);
}

// A unit of 0, the default, is stored as null, so the product has no unit at all rather than a
// reference to a unit 0. The ieps value is the same for each product made here; a test that needs
// a different one must update the row.
inline int producto(int empresa, int clave, const std::string& descripcion, int unidad = 0,
                    const std::string& estatus = "AC") {
    return sql().value<int>(R"(insert into productos (empresa_id, clave, descripcion, unidad_medida_id, ieps, claveprodserv, estatus)
                               values ($1, $2, $3, nullif($4, 0), 0.4392, '15101514', $5) returning producto_id)",
                            empresa, clave, descripcion, unidad, estatus);
}

// The caller chooses the id here, unlike in unidad and producto, so it must not repeat one in use.
// A clave of 0 falls back to the id: id 12 with no clave is stored with clave 12. A producto of 0
// becomes null.
inline void concepto(int empresa, int id, const std::string& descripcion, const std::string& tipo, int producto,
                     int clave = 0, const std::string& estatus = "AC") {
    sql().exec(R"(insert into facturas_conceptos (empresa_id, factura_concepto_id, clave, descripcion, tipo, producto_id, estatus)
                  values ($1, $2, $3, $4, $5, nullif($6, 0), $7))",
               empresa, id, clave ? clave : id, descripcion, tipo, producto, estatus);
}

inline void equivalencia(int empresa, int proveedor, int concepto, const std::string& texto) {
    sql().exec(R"(insert into facturas_conceptos_equivalencias (empresa_id, proveedor_id, factura_concepto_id, descripcion)
                  values ($1, $2, $3, $4))",
               empresa, proveedor, concepto, texto);
}

// An IEPS quota period of module "ZFVEN" or "ZFEMB".
inline void ieps(int empresa, int producto, const std::string& modulo, const std::string& desde,
                 const std::string& hasta, const std::string& cuota, const std::string& estatus = "AC") {
    // Dates and the quota travel as text and are cast by the database, so an amount such as
    // "0.4392" is stored exactly, without passing through a floating-point value.
    sql().exec(R"(insert into jx_ieps_vigencias (empresa_id, producto_id, modulo, fecha_inicial, fecha_final, cuota_ieps, estatus)
                  values ($1, $2, $3, $4::date, $5::date, $6::numeric, $7))",
               empresa, producto, modulo, desde, hasta, cuota, estatus);
}

inline void precio(int empresa, int sucursal, int producto, const std::string& desde, const std::string& hasta,
                   const std::string& importe, const std::string& estatus = "AC") {
    sql().exec(R"(insert into productos_vigencia_precios (empresa_id, sucursal_id, producto_id, fecha_inicial, fecha_final, precio, estatus)
                  values ($1, $2, $3, $4::date, $5::date, $6::numeric, $7))",
               empresa, sucursal, producto, desde, hasta, importe, estatus);
}

// Just costo_siva and flete come from the caller. The other amounts are constants and are not
// worked out from them: with costoSiva "10" and flete "1", costo is still 0 and monto_iva still 0.
inline void costo(int empresa, int sucursal, int producto, int proveedor, const std::string& desde,
                  const std::string& hasta, const std::string& costoSiva, const std::string& flete) {
    sql().exec(R"(insert into emb_vigencias (empresa_id, sucursal_id, producto_id, proveedor_id, fecha_inicial, fecha_final,
                                             costo_siva, ieps, flete, costo, iva, monto_iva, estatus)
                  values ($1, $2, $3, $4, $5::date, $6::date, $7::numeric, 0.5, $8::numeric, 0, 16, 0, 'AC'))",
               empresa, sucursal, producto, proveedor, desde, hasta, costoSiva, flete);
}

// Pairs an id of ours with the other system's id, suyo, which is passed as text; tabla says which
// kind of row the id belongs to.
inline void equivalenciaSO(int empresa, int sucursal, int id, const std::string& tabla, const std::string& suyo) {
    sql().exec(R"(insert into so_equivalencias (empresa_id, sucursal_id, zentrafil_id, tabla, sistema_operacion_id)
                  values ($1, $2, $3, $4, $5))",
               empresa, sucursal, id, tabla, suyo);
}

}  // namespace zf::test
