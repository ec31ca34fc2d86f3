// The stock ledger unit: the one writer of inventarios.inv_kardex and of the stock rows' movements.
// The movement documents call it in process, on their own connection and inside their own transaction.
// Quantities, costs and amounts travel as exact decimal text and are computed by the database as
// numeric, so nothing on the posting path passes through a double.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/dataset.h"
#include "core/value.h"
#include "db/connection.h"

namespace zf::inventory::kardex {

// Company, branch, warehouse and article: one ledger and one stock row.
struct Llave {
    int empresa = 0, sucursal = 0, almacen = 0, articulo = 0;
};

// How a row is written: as the documents post, a value-only movement of the credit notes (a quantity of
// exactly 0 moves the value alone, and no salida_origen), or the initial load (its date in `fecha` as
// well as in `fecha_movimiento`, with the layer it is given).
enum class Forma { Normal, SoloValor, CargaInicial };

// What the posting does to the stock row in the same statement: nothing (the caller moves it), set it to
// the new existence and cost, or that and create it when the warehouse has none.
enum class Existencias { Ninguna, Actualiza, Crea };

struct Movimiento {
    Llave llave;
    int tipoMovto = 0, folio = 0;
    std::string clase, referencia, observaciones;
    DateTime fechaMovimiento;
    std::string cantidad = "0", precioUnitario = "0", costoProm = "0";
    int usuario = 0;
    DateTime fechaAntiguedad;
    int entradaOrigen = -1, detEntradaOrigen = -1, salidaOrigen = -1;
    Forma forma = Forma::Normal;
    // The cost is the average of the latest row's existence and cost with this quantity and price,
    // computed in the statement, in place of costoProm.
    bool promediar = false;
    Existencias existencias = Existencias::Ninguna;
    // False when the document took its lines' locks with bloquea.
    bool bloquear = true;
};

// TMovimientoKardex: the latest row as read back; every number "0" when there is none.
struct MovimientoKardex {
    int articulo_id = 0;
    std::string entrada = "0", salida = "0", precio_unitario = "0", importe = "0", existencia = "0", costo = "0",
                debe = "0", haber = "0", saldo = "0";
};

// TInfoExistencias: the stock row and its article; zeros and empty texts when there is no stock row.
struct InfoExistencias {
    bool ExisteArticulo = false;
    std::string ExistenciaActual = "0", CostoPromedio = "0";
    std::string Codigo;
    int um_consumo = 0;
    std::string iva = "0";
};

// Serialises the postings of a document's lines: an advisory lock per key and the stock rows FOR UPDATE,
// both in ascending (warehouse, article) order, held to the end of the transaction. Take them before the
// first line's latest row is read, so that two documents queue instead of deadlocking.
void bloquea(db::Connection& c, int empresa, int sucursal, std::vector<std::pair<int, int>> almacenArticulo);

// The latest row of the key (obtenerultimokardex).
MovimientoKardex ultimo(db::Connection& c, const Llave& k);

// Posts one row (AfectaKardex); takes the key's lock itself when the caller has not. Answers the row as
// written.
MovimientoKardex afecta(db::Connection& c, const Movimiento& m);

// The stock row rewritten from the latest ledger row, then read back (the resynchronisation a line
// does before it is costed).
InfoExistencias resincroniza(db::Connection& c, const Llave& k);
InfoExistencias infoExistencias(db::Connection& c, const Llave& k);

// The stock row moved by `cantidad` (negative for an exit) with the new average cost; `crea` inserts
// it (maximo and minimo 0, no location) when the warehouse has none yet.
void mueveExistencia(db::Connection& c, const Llave& k, const std::string& cantidad, const std::string& costo,
                     bool crea);

// obtienecostopromedio, rounded to 8 decimals half away from zero.
std::string costoPromedio(db::Connection& c, const std::string& existencia, const std::string& costo,
                          const std::string& cantidad, const std::string& costoUnitario);

// obtener_metodo_costeo: METCS as stored, "COSTO PROMEDIO" when missing or null. Only "PEPS", exactly,
// selects the layers.
std::string metodoCosteo(db::Connection& c, int empresa);
inline bool esPeps(const std::string& metodo) { return metodo == "PEPS"; }

// The FIFO layer lists, as datasets with cantidad, precio, total, fecha, entrada_origen,
// det_entrada_origen, articulo_id (and salida_origen for the return lists).
Dataset existenciaCapas(db::Connection& c, const Llave& k);                    // base_existencia
Dataset existenciaLista(db::Connection& c, int empresa, int sucursal, int almacen,
                        const std::vector<int32_t>& articulos);                // base_existencia_lista
Dataset salidaCapas(db::Connection& c, const Llave& k, const std::string& cantidad,
                    std::string& importe);                                     // distribucion_salidapeps
Dataset pendientesDevolucion(db::Connection& c, const Llave& k, int salida);   // base_existenciadev
Dataset devolucionCapas(db::Connection& c, const Llave& k, int salida, const std::string& cantidad,
                        std::string& importe);                                 // distribucion_devolucionpeps

// The exit's ledger rows (kardexdesalida, and per article) and the quantities already returned of it.
Dataset kardexSalida(db::Connection& c, int empresa, int sucursal, int almacen, int salida, int articulo = 0);
Dataset devolucionesSalida(db::Connection& c, int empresa, int sucursal, int almacen, int salida);

// The exact sum of decimal texts (the lists' totals), at its shortest.
std::string suma(const std::vector<std::string>& sumandos);

// The weighted-average cost as one SQL expression over four numeric expressions (obtienecostopromedio).
std::string promedioSql(const std::string& e, const std::string& c, const std::string& q, const std::string& u);

}  // namespace zf::inventory::kardex
