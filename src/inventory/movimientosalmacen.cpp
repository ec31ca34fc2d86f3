// TdmMovimientosAlmacen: the ledger and its lookups, the movement types, the FIFO layer lists, the
// helpers the module's files share and the publish list.
#include "inventory/movimientosalmacen.h"

#include "core/generalutils.h"
#include "db/result.h"
#include "inventory/salidas.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::rpc {
// The registry describes a Numero as the decimals it carries.
template <> constexpr const char* detail::kindName<inventory::Numero>() { return "currency"; }
// An explicit specialisation matches one exact type, so the by-value form above does not serve a
// const Numero& parameter such as those of obtienecostopromedio.
template <> constexpr const char* detail::kindName<const inventory::Numero&>() { return "currency"; }
// The modifiable reference is the form of importe_salida in distribucion_salidapeps, an amount the
// method hands back to its caller.
template <> constexpr const char* detail::kindName<inventory::Numero&>() { return "currency"; }
}  // namespace zf::rpc

namespace zf::inventory {

namespace {
// Ends in the dot that joins class and operation, so prefijo adds only the operation and the
// closing ". ".
const char* kPrefijo = "Error en TdmMovimientosAlmacen.";
}  // namespace

// For AfectaKardex this gives "Error en TdmMovimientosAlmacen.AfectaKardex. ", with a trailing
// space so that more text can follow. The first operand is made a std::string because two char
// pointers cannot be added.
std::string TdmMovimientosAlmacen::prefijo(const char* operacion) { return std::string(kPrefijo) + operacion + ". "; }

// A number of a client's row as exact decimal text; null, or a field the row leaves out, is 0.
std::string TdmMovimientosAlmacen::numero(const DataSource& ds, size_t fila, std::string_view col) {
    // The column is looked up first, so that cell is asked only for a column the row set has.
    if (ds.findColumn(col) < 0) return "0";
    Value v = ds.cell(fila, col);
    // Empty text counts as 0 too, since the database refuses '' as a numeric. Other text goes back
    // unchecked and unrounded: the text "12.3400" stays "12.3400".
    return v.isNull() || v.asString().empty() ? "0" : v.asString();
}
// The integer counterpart of numero, where an absent column, a null and an empty text all give 0.
// A caller therefore cannot tell a missing id from one sent as 0.
int TdmMovimientosAlmacen::entero(const DataSource& ds, size_t fila, std::string_view col) {
    if (ds.findColumn(col) < 0) return 0;
    Value v = ds.cell(fila, col);
    // The type is tested before get<std::string>, and short-circuiting keeps get from running on a
    // cell that holds something other than text.
    return v.isNull() || (v.is<std::string>() && v.get<std::string>().empty()) ? 0 : v.asInt();
}
// A field the client may leave out of its row: null then.
Value TdmMovimientosAlmacen::campo(const DataSource& ds, size_t fila, std::string_view col) {
    // Unlike numero and entero this keeps null as null, for columns where null and 0 mean
    // different things. An absent column and a null cell look the same to the caller.
    return ds.findColumn(col) >= 0 ? ds.cell(fila, col) : Value();
}
// Changes the sign in the text itself, so no digit passes through a double: "12.50" gives
// "-12.50", "-3" gives "3" and an empty text gives "0". "0" becomes "-0", which numeric reads as
// 0. Only a leading minus is recognised, so the text must come without a leading plus sign or
// space.
std::string TdmMovimientosAlmacen::negativo(const std::string& n) {
    return n.empty() ? "0" : n[0] == '-' ? n.substr(1) : "-" + n;
}

// Posts on the module's own connection, so the row belongs to whatever transaction is open there.
// A document that has already called bloqueaLineas sets m.bloquear to false; otherwise the posting
// takes the key's lock itself.
kardex::MovimientoKardex TdmMovimientosAlmacen::AfectaKardex(const kardex::Movimiento& m) {
    return guarded(prefijo("AfectaKardex"), [&] { return kardex::afecta(db(), m); });
}

// Reads without locking. When the answer feeds a posting, the key must be locked beforehand with
// bloqueaLineas, or another document could post between the read and the write.
kardex::MovimientoKardex TdmMovimientosAlmacen::obtenerultimokardex(int empresaId, int sucursalId, int almacenId,
                                                                    int articuloId) {
    // The braces fill Llave by position: company, branch, warehouse, article. All four are plain
    // ints, so a swapped pair would compile and read another key.
    return guarded(prefijo("obtenerultimokardex"),
                   [&] { return kardex::ultimo(db(), {empresaId, sucursalId, almacenId, articuloId}); });
}

// The purchase price of the latest row posted under a purchase-entry or initial-inventory type.
Numero TdmMovimientosAlmacen::obtenerultimacomprakardex(int empresaId, int sucursalId, int almacenId, int articuloId) {
    // "Latest" follows idkdx, not the movement's date. With a purchase at 5.00 in row 10, a
    // purchase at 4.80 in row 14 and an exit in row 15, the exit is passed over and the answer is
    // 4.80.
    return guarded(prefijo("obtenerultimacomprakardex"), [&] {
        // The price is cast to text in the query so that its decimals arrive exactly as stored. An
        // empty optional becomes "0", so a 0 does not prove that a purchase was found.
        return Numero{db().value<std::optional<std::string>>(R"(
            select k.precio_unitario::text from inventarios.inv_kardex k
             where k.empresa_id = $1 and k.sucursal_id = $2 and k.almacen_id = $3 and k.articulo_id = $4
               and k.tipo_movto_id in (select t.tipo_movto_id from inventarios.inv_tipos_movtos_almacen t
                                        where t.empresa_id = $1 and (t.entradacompra = true or t.clave = 'II'))
             order by k.idkdx desc limit 1)",
                                                              empresaId, sucursalId, almacenId, articuloId)
                          .value_or("0")};
    });
}

// Weighs both costs by their quantities: 10 in stock at 5 and 5 entering at 8 give (50 + 40) / 15
// = 6. With 1 at 1 and 2 at 2 the result is 5 / 3, rounded to 1.66666667.
Numero TdmMovimientosAlmacen::obtienecostopromedio(const Numero& ExistenciaActual, const Numero& CostoPromedioActual,
                                                   const Numero& CantidadEntrante,
                                                   const Numero& CostoUnitariodeEntrada) {
    // The arithmetic runs in the database, so even this pure calculation needs a working
    // connection.
    return guarded(prefijo("obtienecostopromedio"), [&] {
        // All four arguments are texts, so their order is what tells them apart: existence, its
        // cost, entering quantity, its unit cost.
        return Numero{kardex::costoPromedio(db(), ExistenciaActual.texto, CostoPromedioActual.texto,
                                            CantidadEntrante.texto, CostoUnitariodeEntrada.texto)};
    });
}

// Test the answer with kardex::esPeps rather than by comparing it with the average's name: the
// comparison is exact, so "peps" or "PEPS " does not select the layers.
std::string TdmMovimientosAlmacen::obtener_metodo_costeo(int empresa_id) {
    return guarded(prefijo("obtener_metodo_costeo"), [&] { return kardex::metodoCosteo(db(), empresa_id); });
}

// Reads the stock row as it stands; kardex::resincroniza is the variant that first rewrites it
// from the ledger. Zero stock and a missing stock row both show "0", and ExisteArticulo is what
// separates them.
kardex::InfoExistencias TdmMovimientosAlmacen::getInfoExistencias(int empresaId, int sucursalId, int almacenId,
                                                                  int articuloId) {
    return guarded(prefijo("getInfoExistencias"), [&] {
        return kardex::infoExistencias(db(), {empresaId, sucursalId, almacenId, articuloId});
    });
}

// TInfoArticulo_CXP: only the sub-line's entry account is filled.
std::string TdmMovimientosAlmacen::getInfoArticulo_CXP(int empresaId, int articuloId) {
    // The left join keeps an article that has no sub-line, with a null account. That null becomes
    // "", the same answer as a sub-line whose account is empty, so the caller has to treat "" as
    // "no account".
    return guarded(prefijo("getInfoArticulo_CXP"), [&] {
        return db().value<std::optional<std::string>>(R"(
            select s.cuenta_contable_ent from inventarios.inv_articulos a
              left join inventarios.inv_sublineas s on s.sublinea_id = a.sublinea_id
             where a.empresa_id = $1 and a.articulo_id = $2 limit 1)",
                                                      empresaId, articuloId)
            .value_or("");
    });
}

// The supplier's price row of the article and purchase unit; no row when there is none.
Dataset TdmMovimientosAlmacen::obtieneultimoprecio(int empresaId, int proveedorid, int articuloid, int unidadmedidaid) {
    // The price belongs to the given purchase unit and is not converted: asking with another unit
    // looks for another row, even for the same supplier and article.
    return guarded(prefijo("obtieneultimoprecio"), [&] {
        // The limit has no order by, so the result is determined only while company, supplier,
        // article and unit together pick out one row.
        return dataset(R"(
            select articulo_id, proveedor_id, empresa_id, unidad_medida_id, precio, descuento, ult_precio_cotizado,
                   fecha_cotizacion, vigencia_cotizacion
              from inventarios.inv_articulos_proveedores
             where empresa_id = $1 and proveedor_id = $2 and articulo_id = $3 and unidad_medida_id = $4 limit 1)",
                       empresaId, proveedorid, articuloid, unidadmedidaid);
    });
}

// The code is compared exactly as received, without trimming or changing case in the query. The
// select takes every column, so the dataset's shape follows the table, and a column renamed there
// reaches the callers.
Dataset TdmMovimientosAlmacen::ObtenerInfoArticulo(int empresa_id, const std::string& codigo) {
    return guarded(prefijo("ObtenerInfoArticulo"), [&] {
        return dataset("select * from inventarios.inv_articulos where empresa_id = $1 and codigo_articulo = $2",
                       empresa_id, codigo);
    });
}

// The numbering is per article, across all its suppliers. Nothing is reserved: the number counts
// as taken only once a row carrying it is stored, so a second call before that gives the same one.
int TdmMovimientosAlmacen::ObtenerSiguientePrioridad(int empresa, int articulo) {
    return guarded(prefijo("ObtenerSiguientePrioridad"), [&] {
        // Priorities 1, 2 and 5 give 6, as gaps are not refilled. Without rows max is null,
        // coalesce makes it 0 and the first priority is 1.
        return db().value<int>(R"(select coalesce(max(prioridad), 0) + 1 from inventarios.inv_articulos_proveedores
                                   where empresa_id = $1 and articulo_id = $2)",
                               empresa, articulo);
    });
}

// Despite its general name this numbers entry documents only; exits and movement types have
// sequences of their own, in siguientesal and NextIdTipoMovto.
int TdmMovimientosAlmacen::getNextId() {
    return guarded(prefijo("getNextId"), [&] {
        // A sequence value is not given back by a rollback, so gaps between document ids are
        // normal. The cast narrows the value to the int used for ids in this module.
        return static_cast<int>(db::nextSequence(db(), "inventarios.inv_entradas_almacen_entrada_almacen_id_seq"));
    });
}

// Each call consumes a number, so it cannot be used to preview the next exit. It is also
// published, which means that a client's call uses up a number whether or not an exit follows.
int TdmMovimientosAlmacen::siguientesal() {
    return guarded(prefijo("siguientesal"), [&] {
        return static_cast<int>(db::nextSequence(db(), "inventarios.inv_salidas_almacen_salida_almacen_id_seq"));
    });
}

// localtimestamp carries no time zone and is expressed in the database session's zone. PostgreSQL
// fixes it at the start of the transaction, so repeated calls inside one transaction give the same
// moment, and it does not serve to measure elapsed time.
DateTime TdmMovimientosAlmacen::fechaservidor() {
    // The prefix is written out here instead of coming from prefijo, so it starts with the class
    // name, and a change to kPrefijo does not reach it.
    return guarded("TdmMovimientosAlmacen.fechaservidor. ",
                   [&] { return db().value<DateTime>("select localtimestamp"); });
}

// The shared body of the type lookups below. operacion is the name of the calling method, so that
// the error prefix names the operation the client asked for and not this helper.
int TdmMovimientosAlmacen::tipo(const char* operacion, int empresaid, tipos::Sistema s) {
    return guarded(prefijo(operacion), [&] { return tipos::sistema(db(), empresaid, s); });
}

// Eight lookups follow this pattern and differ only in the operation name and the Sistema value; e
// is the company. The name passed as text has to be kept equal to the method's own name by hand,
// since nothing derives it.
int TdmMovimientosAlmacen::tipoentradaxcompra(int e) {
    return tipo("tipoentradaxcompra", e, tipos::Sistema::EntradaXCompra);
}

// The cancelling type is distinct from the purchase-entry type, so a cancellation's ledger rows
// can be told from the entry's by tipo_movto_id.
int TdmMovimientosAlmacen::tipocancelaentradaxcompra(int e) {
    return tipo("tipocancelaentradaxcompra", e, tipos::Sistema::CancelaEntradaXCompra);
}

int TdmMovimientosAlmacen::tiposurtidorequisicion(int e) {
    return tipo("tiposurtidorequisicion", e, tipos::Sistema::SurtidoRequisicion);
}

// obtenerultimacomprakardex does not call this: it recognises the initial inventory by the clave
// 'II' inside its own query. A change to how that type is identified has to be made in both
// places.
int TdmMovimientosAlmacen::tipoinventarioinicial(int e) {
    return tipo("tipoinventarioinicial", e, tipos::Sistema::InventarioInicial);
}

int TdmMovimientosAlmacen::tiponotacredito(int e) { return tipo("tiponotacredito", e, tipos::Sistema::NotaCredito); }

int TdmMovimientosAlmacen::tiposurtidoentradacompra(int e) {
    return tipo("tiposurtidoentradacompra", e, tipos::Sistema::SurtidoEntradaCompra);
}

// The counterpart of tiposurtidoentradacompra; a document that posts with one and cancels with the
// other must ask for both under the same company.
int TdmMovimientosAlmacen::tipocancelasurtidoentradacompra(int e) {
    return tipo("tipocancelasurtidoentradacompra", e, tipos::Sistema::CancelaSurtidoEntradaCompra);
}

int TdmMovimientosAlmacen::tipoentradaxdevcconsumo(int e) {
    return tipo("tipoentradaxdevcconsumo", e, tipos::Sistema::EntradaXDevCConsumo);
}

// The entradacompra flag has an effect beyond the type itself: ledger rows posted under a type
// that has it count as purchases in obtenerultimacomprakardex. Setting it on another kind of entry
// would let that entry's price be answered as the last purchase price.
bool TdmMovimientosAlmacen::BuscaInsertaTipoMovto(int empresa_id, const std::string& clave,
                                                  const std::string& descripcion, const std::string& tipo,
                                                  bool entradacompra, bool surtidorequisicion, bool modificable) {
    // Inside this method tipo is the text parameter, which hides the member function of the same
    // name.
    return guarded(prefijo("BuscaInsertaTipoMovto"), [&] {
        // The last three arguments are all bools, so a swapped pair compiles; keep them in the
        // order entradacompra, surtidorequisicion, modificable.
        return tipos::buscaInserta(db(), empresa_id, clave, descripcion, tipo, entradacompra, surtidorequisicion,
                                   modificable);
    });
}

// Draws from the sequence of the movement types' table, and as with the documents' ids a number
// drawn and not used stays a gap.
int TdmMovimientosAlmacen::NextIdTipoMovto() {
    return guarded(prefijo("NextIdTipoMovto"), [&] {
        return static_cast<int>(db::nextSequence(db(), "inventarios.inv_tipos_movtos_almacen_tipo_movto_id_seq"));
    });
}

// Goes from an id to its type, the opposite direction to the lookups above, which go from a system
// role to an id.
tipos::TipoMovimiento TdmMovimientosAlmacen::obtienetipomovimiento(int empresaId, int tipo_movto) {
    return guarded(prefijo("obtienetipomovimiento"), [&] { return tipos::obtiene(db(), empresaId, tipo_movto); });
}

// The client sends the articles as one text, which parseIdList turns into integers before the
// query is reached, so the ledger unit receives numbers and never the raw list.
Dataset TdmMovimientosAlmacen::base_existencia_lista(int empresaId, int sucursalId, int almacenId,
                                                     const std::string& lista_articulos) {
    // This runs without guarded, so an error from the parsing or from the query keeps the text it
    // was raised with.
    return kardex::existenciaLista(db(), empresaId, sucursalId, almacenId, parseIdList(lista_articulos));
}

// Splits an exit over the cost layers, first in, first out. With layers of 10 at 5 and 20 at 6, an
// exit of 15 takes 10 from the first and 5 from the second, and importe_salida is 50 + 30 = 80.
Dataset TdmMovimientosAlmacen::distribucion_salidapeps(int empresaId, int sucursalId, int almacenId, int articuloId,
                                                       const Numero& salida, Numero& importe_salida) {
    // Cleared before the work starts, so that an amount the caller left in the parameter cannot be
    // taken for a result when the distribution throws.
    importe_salida = Numero{};
    return guarded(prefijo("distribucion_salidapeps"), [&] {
        // The text inside the Numero is passed by reference, so the ledger unit writes the amount
        // straight into the caller's parameter.
        return kardex::salidaCapas(db(), {empresaId, sucursalId, almacenId, articuloId}, salida.texto,
                                   importe_salida.texto);
    });
}

// A return is costed from the layers of the exit it comes from, hence id_salida;
// distribucion_salidapeps works from the layers in stock instead. It is not in the publish list,
// so it serves callers inside the process.
Dataset TdmMovimientosAlmacen::distribucion_devolucionpeps(int empresaId, int sucursalId, int almacenId,
                                                           int articuloId, int id_salida, const Numero& a_devolver,
                                                           Numero& importe_devolucion) {
    // The same reset as in distribucion_salidapeps: the output holds no earlier amount if the call
    // fails.
    importe_devolucion = Numero{};
    return guarded(prefijo("distribucion_devolucionpeps"), [&] {
        // The exit's id comes before the quantity here, while distribucion_salidapeps has no id at
        // all; the quantity stays text up to the database.
        return kardex::devolucionCapas(db(), {empresaId, sucursalId, almacenId, articuloId}, id_salida,
                                       a_devolver.texto, importe_devolucion.texto);
    });
}

Dataset TdmMovimientosAlmacen::kardexdesalida(int empresaId, int sucursalId, int almacenId, int id_salida) {
    // kardexSalida's last parameter, the article, is left at its default of 0, which asks for the
    // rows of the whole exit and not of one article.
    return guarded(prefijo("kardexdesalida"),
                   [&] { return kardex::kardexSalida(db(), empresaId, sucursalId, almacenId, id_salida); });
}

// Read beside kardexdesalida it shows what can still be returned: an article with 15 issued and 4
// already returned has 11 left.
Dataset TdmMovimientosAlmacen::devolucionesdesalida(int empresaId, int sucursalId, int almacenId, int id_salida) {
    return guarded(prefijo("devolucionesdesalida"),
                   [&] { return kardex::devolucionesSalida(db(), empresaId, sucursalId, almacenId, id_salida); });
}

// The ledger and stock rows of every line's article in the document's warehouse, locked before the
// first line is read.
void TdmMovimientosAlmacen::bloqueaLineas(int empresa, int sucursal, int almacen, const DataSource& det) {
    // One pair per line, all with the document's warehouse. An article on two lines appears twice,
    // and a line without articulo_id gives article 0.
    std::vector<std::pair<int, int>> llaves;
    for (size_t i = 0; i < det.rowCount(); ++i) llaves.emplace_back(almacen, entero(det, i, "articulo_id"));
    // The pairs go in line order because bloquea sorts them itself. A document with articles 7 and
    // 3 and another with 3 and 7 both lock 3 first, so the second waits instead of each holding
    // what the other needs. The locks last until the transaction ends, so this must run inside the
    // transaction that posts, before any latest row is read; the lines can then be posted with
    // bloquear set to false.
    kardex::bloquea(db(), empresa, sucursal, llaves);
}
// Sets up the four edit providers, a header and a detail for entries and for exits, and then binds
// the published names to the member functions. A name is what a client calls, so renaming one here
// breaks its callers even though the code still compiles.
void publishMovimientosAlmacen(rpc::Registry& r) {
    auto entrada = rpc::Provider::make("dspEntradasAlmacenEdit",
                                       "select * from inventarios.inv_entradas_almacen where entrada_almacen_id = :entrada_almacen_id",
                                       "inventarios.inv_entradas_almacen");
    entrada->key({"entrada_almacen_id"}).keyOnly();
    // The parameter is declared with the table and column it identifies, in the same terms the
    // methods below use for this id.
    entrada->params({to::row("entrada_almacen_id", "inventarios.inv_entradas_almacen", "entrada_almacen_id")});
    auto entradaDet = rpc::Provider::make("dspEntradasAlmacenDetEdit", R"(
        select * from inventarios.inv_entradas_almacen_detalle where entrada_almacen_id = :entrada_almacen_id
         order by renglon, entrada_almacen_det_id)", "inventarios.inv_entradas_almacen_detalle");
    // The lines are fetched by the entry's id but identified by their own entrada_almacen_det_id.
    // That id also breaks ties in the order by, so lines sharing a renglon come in the same order
    // on each read.
    entradaDet->key({"entrada_almacen_det_id"}).keyOnly();
    // The parameter refers to the header table, not to the detail table the provider reads,
    // because the value is the entry's key.
    entradaDet->params({to::row("entrada_almacen_id", "inventarios.inv_entradas_almacen", "entrada_almacen_id")});
    auto salida = rpc::Provider::make("dspSalidasAlmacenEdit",
                                      "select * from inventarios.inv_salidas_almacen where salida_almacen_id = :salida_almacen_id",
                                      "inventarios.inv_salidas_almacen");
    // An exit's header has a single-column key, unlike its lines below.
    salida->key({"salida_almacen_id"}).keyOnly();
    salida->params({to::row("salida_almacen_id", "inventarios.inv_salidas_almacen", "salida_almacen_id")});
    // The lines have no key of their own: they are read, and edited by the whole exit's key only.
    auto salidaDet = rpc::Provider::make("dspSalidasAlmacenDetEdit", R"(
        select d.*, 0.00::numeric(15,2) as existencia from inventarios.inv_salidas_almacen_detalle d
         where d.salida_almacen_id = :salida_almacen_id order by d.articulo_id)",
                                         "inventarios.inv_salidas_almacen_detalle");
    // The pair identifies a line only while an article appears once in an exit; two lines of the
    // same article would share one key. The select's existencia is a constant 0.00 with two
    // decimals, not a stock figure, so nothing should be computed from it as it arrives.
    salidaDet->key({"salida_almacen_id", "articulo_id"}).keyOnly();
    // Only the exit's id is a parameter, so a fetch brings all its lines; the article takes part
    // in the key alone.
    salidaDet->params({to::row("salida_almacen_id", "inventarios.inv_salidas_almacen", "salida_almacen_id")});

    // The builder returned here collects the providers and methods of this one module, which is
    // why the whole list is a single chain.
    auto b = r.module<TdmMovimientosAlmacen>("TdmMovimientosAlmacen");
    using M = TdmMovimientosAlmacen;
    // Descriptors pair with the C++ parameters by position, so adding or moving a parameter means
    // changing its entry too. to::row names the table and column an id belongs to, and to::rows
    // does so for the id columns inside a dataset, so a new id column needs its own entry. Dates,
    // amounts and flags often appear as a bare name. Methods without parameters, such as
    // siguientesal, have no list. AfectaKardex, getNextId and bloqueaLineas, among others, are not
    // listed and are called only in process.
    b.provider(entrada)
        .provider(entradaDet)
        .provider(salida)
        .provider(salidaDet)
        .method("InsertarEntradaAlmacen", &M::InsertarEntradaAlmacen,
                {to::rows("ds", {{"almacen_id", "inventarios.inv_almacenes", "almacen_id"}, {"cliente_id", "clientes", "cliente_id"}, {"tipo_movto_id", "inventarios.inv_tipos_movtos_almacen", "tipo_movto_id"}, {"centro_consumo_id", "inventarios.inv_centros_consumo", "centro_consumo_id"}}),
                 to::rows("dsDet", {{"articulo_id", "inventarios.inv_articulos", "articulo_id"}, {"orden_compra_id", "inventarios.inv_ordenes_compra", "orden_compra_id"}, {"orden_compra_det_id", "inventarios.inv_ordenes_compra_det", "orden_compra_det_id"}, {"entrada_almacen_det_id", "inventarios.inv_entradas_almacen_detalle", "entrada_almacen_det_id"}})})
        .method("actualizaxmlentrada", &M::actualizaxmlentrada, {to::row("id", "inventarios.inv_entradas_almacen", "entrada_almacen_id"), to::nothing("pxml"), to::nothing("cfd_version")})
        .method("CancelarEntradaAlmacen", &M::CancelarEntradaAlmacen,
                {to::company("empresa"), to::branch("sucursal"), to::row("id", "inventarios.inv_entradas_almacen", "entrada_almacen_id"), to::user("usuario"), to::row("tipo_movto_id", "inventarios.inv_tipos_movtos_almacen", "tipo_movto_id"), to::nothing("modulo"), to::nothing("proceso"), to::nothing("subproceso"), to::nothing("estatus"),
                 to::nothing("aplicacion"), "fecha_movimiento"})
        .method("Enviar_a_CxP", &M::Enviar_a_CxP,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("aplicacion"), to::nothing("listaentradas"), "fecha_movimiento", "reenvio"})
        .method("entradas_enviopendienteacxp", &M::entradas_enviopendienteacxp,
                {to::company("empresaId"), to::row("SocioId", "clientes", "cliente_id"), "fechaIni", "fechaFin"})
        .method("entradasdet_enviopendienteacxp", &M::entradasdet_enviopendienteacxp,
                {to::company("empresaId"), to::row("SocioId", "clientes", "cliente_id"), "fechaIni", "fechaFin"})
        .method("actualiza_enviadoacxp", &M::actualiza_enviadoacxp, {to::row("id", "inventarios.inv_entradas_almacen", "entrada_almacen_id"), to::nothing("valor")})
        .method("actualiza_reenviadoacxp", &M::actualiza_reenviadoacxp, {to::row("id", "inventarios.inv_entradas_almacen", "entrada_almacen_id"), to::nothing("valor")})
        .method("actualiza_enviadoacxpsalidas", &M::actualiza_enviadoacxpsalidas, {to::row("id", "inventarios.inv_salidas_almacen", "salida_almacen_id"), to::nothing("valor")})
        .method("actualiza_listaenviadoacxp", &M::actualiza_listaenviadoacxp,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("lista"), to::nothing("valor"), "fecha_movimiento"})
        .method("recuperaxmlentrada", &M::recuperaxmlentrada, {to::row("id", "inventarios.inv_entradas_almacen", "entrada_almacen_id")})
        .method("CheckCambioEstatusEntrada", &M::CheckCambioEstatusEntrada, {to::row("entrada_almacen_id", "inventarios.inv_entradas_almacen", "entrada_almacen_id"), to::nothing("estatus")})
        .method("obtenerEstatusAnteriorOrdenCompra", &M::obtenerEstatusAnteriorOrdenCompra,
                {to::company("empresaId"), to::nothing("moduloId"), to::nothing("procesoId"), to::nothing("subprocesoId")})
        .method("obtenerEstatusActualEntrada", &M::obtenerEstatusActualEntrada, {to::company("empresa"), to::row("id", "inventarios.inv_entradas_almacen", "entrada_almacen_id")})
        .method("obtenerSubEstatusActualEntrada", &M::obtenerSubEstatusActualEntrada, {to::company("empresa"), to::row("id", "inventarios.inv_entradas_almacen", "entrada_almacen_id")})
        .method("RegistraBitacora", &M::RegistraBitacora,
                {to::company("empresa"), to::user("usuario"), to::nothing("documento"), to::nothing("modulo"), to::nothing("estatusAnterior"), to::nothing("estatusActual"), to::nothing("observaciones"),
                 "fecha_movimiento"})
        .method("getEstatusSiguiente", &M::getEstatusSiguiente,
                {to::company("empresa"), to::nothing("modulo"), to::nothing("proceso"), to::nothing("subproceso"), to::nothing("estatusActual")})
        .method("InsertarSalidaAlmacen", &M::InsertarSalidaAlmacen,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("almacenId", "inventarios.inv_almacenes", "almacen_id"), to::row("centroconsumoid", "inventarios.inv_centros_consumo", "centro_consumo_id"), to::row("tipo_movtoid", "inventarios.inv_tipos_movtos_almacen", "tipo_movto_id"), to::user("usuarioId"),
                 to::row("requisicionid", "inventarios.inv_requisiciones", "requisicion_id"), to::row("entrada_almacenid", "inventarios.inv_entradas_almacen", "entrada_almacen_id"), to::nothing("centro_costos"), to::nothing("departamento"), to::nothing("area"), to::row("cliente_id", "clientes", "cliente_id"), "total",
                 "fecha_movimiento", to::nothing("estatus"), to::nothing("observaciones"), to::nothing("referencia"), to::nothing("enviado_cxp"),
                 to::rows("dsDet", {{"articulo_id", "inventarios.inv_articulos", "articulo_id"}, {"orden_compra_id", "inventarios.inv_ordenes_compra", "orden_compra_id"}, {"orden_compra_det_id", "inventarios.inv_ordenes_compra_det", "orden_compra_det_id"}, {"entrada_almacen_det_id", "inventarios.inv_entradas_almacen_detalle", "entrada_almacen_det_id"}})})
        .method("InsertarSalidas", &M::InsertarSalidas,
                {to::rows("ds", {{"almacen_id", "inventarios.inv_almacenes", "almacen_id"}, {"cliente_id", "clientes", "cliente_id"}, {"tipo_movto_id", "inventarios.inv_tipos_movtos_almacen", "tipo_movto_id"}, {"centro_consumo_id", "inventarios.inv_centros_consumo", "centro_consumo_id"}, {"requisicion_id", "inventarios.inv_requisiciones", "requisicion_id"}, {"entrada_almacen_id", "inventarios.inv_entradas_almacen", "entrada_almacen_id"}}),
                 to::rows("dsDet", {{"articulo_id", "inventarios.inv_articulos", "articulo_id"}, {"orden_compra_id", "inventarios.inv_ordenes_compra", "orden_compra_id"}, {"orden_compra_det_id", "inventarios.inv_ordenes_compra_det", "orden_compra_det_id"}, {"entrada_almacen_det_id", "inventarios.inv_entradas_almacen_detalle", "entrada_almacen_det_id"}})})
        .method("SurtirRequisicion", &M::SurtirRequisicion,
                {to::rows("ds", {{"requisicion_det_id", "inventarios.inv_requisiciones_det", "requisicion_det_id"}, {"requisicion_id", "inventarios.inv_requisiciones", "requisicion_id"}, {"articulo_id", "inventarios.inv_articulos", "articulo_id"}}),
                 to::company("empresa"), to::branch("sucursal"), to::row("centro_consumo", "inventarios.inv_centros_consumo", "centro_consumo_id"), to::user("usuario"), to::nothing("claveCC"), to::nothing("nombreCC"), to::nothing("modulo"),
                 to::nothing("estatusAct"), "fecha_trabajo"})
        .method("obtenerSalidasAlmacen", &M::obtenerSalidasAlmacen,
                {to::company("empresaId"), to::branch("sucursalId"), to::user("usuarioId"), to::row("TipoMovtoId", "inventarios.inv_tipos_movtos_almacen", "tipo_movto_id"), to::row("centroconsumoid", "inventarios.inv_centros_consumo", "centro_consumo_id"), to::row("SocioId", "clientes", "cliente_id"), "fechaIni",
                 "fechaFin", to::nothing("aplicacion"), to::nothing("condicion_datos")})
        .method("obtenerSalidasAlmacenDet", &M::obtenerSalidasAlmacenDet,
                {to::company("empresaId"), to::branch("sucursalId"), to::user("usuarioId"), "fechaIni", "fechaFin", to::nothing("aplicacion")})
        .method("SalidaAlmacen", &M::SalidaAlmacen, {to::row("salida_almacen_id", "inventarios.inv_salidas_almacen", "salida_almacen_id")})
        .method("SalidaAlmacenDet", &M::SalidaAlmacenDet, {to::row("salida_almacen_id", "inventarios.inv_salidas_almacen", "salida_almacen_id")})
        .method("CConsumodesdeReq", &M::CConsumodesdeReq, {to::row("entrada_almacen_id", "inventarios.inv_entradas_almacen", "entrada_almacen_id"), to::row("articulo_id", "inventarios.inv_articulos", "articulo_id"),
                 to::nothing("unidad_medida_id")})
        .method("ObtenerExistenciasXAlmacen", &M::ObtenerExistenciasXAlmacen, {to::row("almacen", "inventarios.inv_almacenes", "almacen_id")})
        .method("ObtenerExistenciaListaArticulos", &M::ObtenerExistenciaListaArticulos, {to::row("almacen", "inventarios.inv_almacenes", "almacen_id"), to::nothing("lista_articulos")})
        .method("ultimafechade_salidasdeentrada", &M::ultimafechade_salidasdeentrada, {to::company("empresa"), to::row("entrada_almacen_id", "inventarios.inv_entradas_almacen", "entrada_almacen_id")})
        .method("obtenerEntradasAlmacen", &M::obtenerEntradasAlmacen,
                {to::company("empresaId"), to::branch("sucursalId"), to::user("usuarioId"), to::row("TipoMovtoId", "inventarios.inv_tipos_movtos_almacen", "tipo_movto_id"), to::row("SocioId", "clientes", "cliente_id"), to::row("centroconsumoid", "inventarios.inv_centros_consumo", "centro_consumo_id"), "fechaIni",
                 "fechaFin", to::nothing("aplicacion"), to::nothing("condicion_datos")})
        .method("obtenerEntradasAlmacenDet", &M::obtenerEntradasAlmacenDet,
                {to::company("empresaId"), to::branch("sucursalId"), to::user("usuarioId"), "fechaIni", "fechaFin", to::nothing("aplicacion")})
        .method("obtenerEntrada", &M::obtenerEntrada,
                {to::company("empresaId"), to::branch("sucursalId"), to::user("usuarioId"), to::row("TipoMovtoId", "inventarios.inv_tipos_movtos_almacen", "tipo_movto_id"), to::row("SocioId", "clientes", "cliente_id"), to::row("EntradaId", "inventarios.inv_entradas_almacen", "entrada_almacen_id"), to::nothing("aplicacion"),
                 to::nothing("condicion_datos"), to::nothing("Detalle")})
        .method("obtenerEntradasParaNCred", &M::obtenerEntradasParaNCred,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("SocioId", "clientes", "cliente_id"), to::nothing("condicion_datos"), to::nothing("inicio"), to::nothing("fin"), to::nothing("Detalle")})
        .method("ObtenerArticulosCompras", &M::ObtenerArticulosCompras,
                {to::company("empresa"), to::row("almacen", "inventarios.inv_almacenes", "almacen_id"), to::nothing("ejercicio"), to::nothing("periodo"), to::row("socioNegocio", "clientes", "cliente_id"), "importeDescuento", to::nothing("listaEntradas")})
        .method("agrupaEntradas", &M::agrupaEntradas, {to::nothing("listaentradas")})
        .method("obtenerSalidasAsociadasaEntradas", &M::obtenerSalidasAsociadasaEntradas, {to::nothing("lista_entradas")})
        .method("existedocto", &M::existedocto, {to::company("pempresa_id"), to::nothing("pdocto"), to::row("psocio", "clientes", "cliente_id"), to::nothing("lista")})
        .method("tieneNotasCredito", &M::tieneNotasCredito, {to::company("empresa"), to::row("almacen", "inventarios.inv_almacenes", "almacen_id"), to::row("entrada", "inventarios.inv_entradas_almacen", "entrada_almacen_id")})
        .method("tieneRequisicion", &M::tieneRequisicion, {to::row("salida_almacen_id", "inventarios.inv_salidas_almacen", "salida_almacen_id")})
        .method("ExistenSalidasSurtidas", &M::ExistenSalidasSurtidas,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::row("almacen_id", "inventarios.inv_almacenes", "almacen_id"), to::row("identificador_entrada", "inventarios.inv_entradas_almacen", "entrada_almacen_id"), to::nothing("DescError")})
        .method("obtienecostopromedio", &M::obtienecostopromedio,
                {to::nothing("ExistenciaActual"), to::nothing("CostoPromedioActual"), to::nothing("CantidadEntrante"), to::nothing("CostoUnitariodeEntrada")})
        .method("obtenerultimacomprakardex", &M::obtenerultimacomprakardex,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("almacenId", "inventarios.inv_almacenes", "almacen_id"), to::row("articuloId", "inventarios.inv_articulos", "articulo_id")})
        .method("siguientesal", &M::siguientesal)
        .method("fechaservidor", &M::fechaservidor)
        .method("tipoentradaxcompra", &M::tipoentradaxcompra, {to::company("e")})
        .method("tipocancelaentradaxcompra", &M::tipocancelaentradaxcompra, {to::company("e")})
        .method("tiposurtidorequisicion", &M::tiposurtidorequisicion, {to::company("e")})
        .method("tipoinventarioinicial", &M::tipoinventarioinicial, {to::company("e")})
        .method("tiponotacredito", &M::tiponotacredito, {to::company("e")})
        .method("tiposurtidoentradacompra", &M::tiposurtidoentradacompra, {to::company("e")})
        .method("tipocancelasurtidoentradacompra", &M::tipocancelasurtidoentradacompra, {to::company("e")})
        .method("tipoentradaxdevcconsumo", &M::tipoentradaxdevcconsumo, {to::company("e")})
        .method("BuscaInsertaTipoMovto", &M::BuscaInsertaTipoMovto,
                {to::company("empresa_id"), to::nothing("clave"), to::nothing("descripcion"), to::nothing("tipo"), "entradacompra", "surtidorequisicion",
                 "modificable"})
        .method("base_existencia_lista", &M::base_existencia_lista,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("almacenId", "inventarios.inv_almacenes", "almacen_id"), to::nothing("lista_articulos")})
        .method("distribucion_salidapeps", &M::distribucion_salidapeps,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("almacenId", "inventarios.inv_almacenes", "almacen_id"), to::row("articuloId", "inventarios.inv_articulos", "articulo_id"), to::nothing("salida"), to::nothing("importe_salida")})
        .method("kardexdesalida", &M::kardexdesalida, {to::company("empresaId"), to::branch("sucursalId"), to::row("almacenId", "inventarios.inv_almacenes", "almacen_id"), to::row("id_salida", "inventarios.inv_salidas_almacen", "salida_almacen_id")})
        .method("devolucionesdesalida", &M::devolucionesdesalida,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("almacenId", "inventarios.inv_almacenes", "almacen_id"), to::row("id_salida", "inventarios.inv_salidas_almacen", "salida_almacen_id")});
}

}  // namespace zf::inventory
