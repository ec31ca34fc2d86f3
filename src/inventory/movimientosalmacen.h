// TdmMovimientosAlmacen: the stock ledger's server methods, the system movement types and the FIFO
// layer lists. The posting itself is the ledger unit (kardex.h), which the documents call in process.
// The module's further groups of methods live in movimientosalmacen_<concern>.cpp.
#pragma once
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset.h"
#include "core/error.h"
#include "core/json_writer.h"
#include "core/value.h"
#include "core/wire.h"
#include "inventory/kardex.h"
#include "inventory/tiposmovtosalmacen.h"
#include "organisation/parametrosinterfaz.h"
#include "rpc/kinds.h"
#include "rpc/module.h"

namespace zf::inventory {

// A quantity, cost or amount as the client sends and reads it: its exact decimal text.
struct Numero {
    // Starting at "0" means a Numero nobody has filled in still holds a decimal that read would
    // accept.
    std::string texto = "0";
};

}  // namespace zf::inventory

namespace zf::rpc {
// Lets a Numero travel as text in both directions. It is never turned into a double here, so a
// quantity such as 0.1 picks up no binary rounding on its way in or out.
template <> struct Kind<inventory::Numero> {
    static constexpr bool remotable = true;
    static inventory::Numero read(const Json& j) {
        // The whole text has to match, not just a part of it: "12", "12.", ".5" and "-3.2E-4"
        // pass, while "", " 5" and "1,000" are refused. Being a function static, the pattern is
        // compiled on the first call and reused afterwards.
        static const std::regex decimal(R"([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
        // A string is taken character by character, so "1.10" keeps its last zero; a JSON number
        // is taken as the parser prints it back. Null, booleans, arrays and objects become the
        // empty text, which the pattern below refuses, so they end in the error and are not read
        // as zero.
        std::string t = j.is_string() ? j.get<std::string>() : j.is_number() ? j.dump() : "";
        if (!std::regex_match(t, decimal)) throw Error("Número no válido: " + j.dump());
        return {t};
    }
    // Passes the held text on as a number with no conversion of its own, so the digits stored are
    // the digits handed to the writer.
    static void write(JsonWriter& w, const inventory::Numero& n) { w.rawNumber(n.texto); }
};
}  // namespace zf::rpc

namespace zf::inventory {

// One module object carries the documents' work and the lookups around it. The public methods take
// whole documents as Dataset or single values, and the private ones hold the steps inside them;
// the cancellation, for instance, relies on reversaLineas and negativo. Methods that return a
// Dataset and also need to give back an amount, a detail or a list do so through a non-const
// reference parameter.
class TdmMovimientosAlmacen final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The ledger and its lookups.
    kardex::MovimientoKardex AfectaKardex(const kardex::Movimiento& m);
    kardex::MovimientoKardex obtenerultimokardex(int empresaId, int sucursalId, int almacenId, int articuloId);
    Numero obtenerultimacomprakardex(int empresaId, int sucursalId, int almacenId, int articuloId);
    Numero obtienecostopromedio(const Numero& ExistenciaActual, const Numero& CostoPromedioActual,
                                const Numero& CantidadEntrante, const Numero& CostoUnitariodeEntrada);
    std::string obtener_metodo_costeo(int empresa_id);
    // A picture of one article in one warehouse at the time of the call. Code that posts several
    // lines must not keep it from line to line, since each posting moves the stock; reversaLineas
    // reads the figures again for each line.
    kardex::InfoExistencias getInfoExistencias(int empresaId, int sucursalId, int almacenId, int articuloId);
    std::string getInfoArticulo_CXP(int empresaId, int articuloId);
    Dataset obtieneultimoprecio(int empresaId, int proveedorid, int articuloid, int unidadmedidaid);
    Dataset ObtenerInfoArticulo(int empresa_id, const std::string& codigo);
    int ObtenerSiguientePrioridad(int empresa, int articulo);
    int getNextId();
    int siguientesal();
    DateTime fechaservidor();

    // Movement types.
    int tipo(const char* operacion, int empresaid, tipos::Sistema s);
    // CancelarEntradaAlmacen compares this id with the entry's own type. Only a match makes it
    // look at the ERP's answer and at the exits tied to the entry.
    int tipoentradaxcompra(int e);
    int tipocancelaentradaxcompra(int e);
    int tiposurtidorequisicion(int e);
    int tipoinventarioinicial(int e);
    int tiponotacredito(int e);
    int tiposurtidoentradacompra(int e);
    // The type under which CancelarEntradaAlmacen cancels the exits that hang from a purchase
    // entry. It differs from the type used to reverse the entry's own lines, which the caller
    // supplies.
    int tipocancelasurtidoentradacompra(int e);
    int tipoentradaxdevcconsumo(int e);
    bool BuscaInsertaTipoMovto(int empresa_id, const std::string& clave, const std::string& descripcion,
                               const std::string& tipo, bool entradacompra, bool surtidorequisicion, bool modificable);
    int NextIdTipoMovto();
    // The clave of the type returned here becomes the first half of the ledger reference when an
    // entry is reversed, so changing a type's clave changes the references written from then on.
    tipos::TipoMovimiento obtienetipomovimiento(int empresaId, int tipo_movto);

    // FIFO layers.
    Dataset base_existencia_lista(int empresaId, int sucursalId, int almacenId, const std::string& lista_articulos);
    // The rows are the return value, while importe_salida is a non-const reference: pass a
    // variable whose content may be overwritten.
    Dataset distribucion_salidapeps(int empresaId, int sucursalId, int almacenId, int articuloId, const Numero& salida,
                                    Numero& importe_salida);
    // Takes the exit as well as the article, because a return is worked out against one particular
    // exit, id_salida. The amount comes back through importe_devolucion.
    Dataset distribucion_devolucionpeps(int empresaId, int sucursalId, int almacenId, int articuloId, int id_salida,
                                        const Numero& a_devolver, Numero& importe_devolucion);
    Dataset kardexdesalida(int empresaId, int sucursalId, int almacenId, int id_salida);
    Dataset devolucionesdesalida(int empresaId, int sucursalId, int almacenId, int id_salida);

    // Warehouse entries (movimientosalmacen_entradas.cpp).
    int InsertarEntradaAlmacen(const Dataset& ds, const Dataset& dsDet);

    // Sending to the ERP's payables (movimientosalmacen_envio.cpp).
    Dataset Enviar_a_CxP(int empresa, int sucursal, int usuario, const std::string& aplicacion,
                         const std::string& listaentradas, DateTime fecha_movimiento, bool reenvio);
    // Pending purchase entries of the company ($1), of the partner $2 unless 0, by document date ($3, $4)
    // unless either is the zero date; $5 the purchase-entry type.
    static constexpr const char* kPendientes = R"(
          from inventarios.inv_entradas_almacen ea
         where ea.empresa_id = $1 and ea.tipo_movto_id = $5 and ea.enviado_cxp in ('NO', 'RE', 'YE')
           and ($2 = 0 or ea.cliente_id = $2)
           and ($3::date = '1899-12-30' or $4::date = '1899-12-30' or ea.fecha_docto between $3::date and $4::date))";
    // kPendientes begins at "from", so a query built on it has to put its own select list in front
    // and bind five values in that order. Both ends of the date range are included. If just one of
    // the two dates is the zero date, the whole range is dropped, not only that end. An entry
    // marked 'SI' does not pass, but one marked 'YE' does, although the cancellation treats both
    // marks as already sent.
    Dataset entradas_enviopendienteacxp(int empresaId, int SocioId, DateTime fechaIni, DateTime fechaFin);
    Dataset entradasdet_enviopendienteacxp(int empresaId, int SocioId, DateTime fechaIni, DateTime fechaFin);
    void actualiza_enviadoacxp(int id, const std::string& valor);
    void actualiza_reenviadoacxp(int id, const std::string& valor);
    void actualiza_enviadoacxpsalidas(int id, const std::string& valor);
    void actualiza_listaenviadoacxp(int empresa, int sucursal, int usuario, const std::string& lista,
                                    const std::string& valor, DateTime fecha_movimiento);

    // Entry cancellation (movimientosalmacen_cancelacion.cpp).
    void CancelarEntradaAlmacen(int empresa, int sucursal, int id, int usuario, int tipo_movto_id,
                                const std::string& modulo, const std::string& proceso, const std::string& subproceso,
                                const std::string& estatus, const std::string& aplicacion, DateTime fecha_movimiento);
    // An empty document changes nothing, neither the stored XML nor its version, so this call
    // cannot be used to clear them.
    void actualizaxmlentrada(int id, const Bytes& pxml, const std::string& cfd_version);
    // Gives the empty string both for an entry without XML and for an id that does not exist; a
    // caller cannot tell the two apart.
    std::string recuperaxmlentrada(int id);
    // True means the caller's view is out of date: the entry is no longer in estatus, or there is
    // no such entry. False means it is still there. It takes no lock, so the answer may be stale
    // by the time it is used; CancelarEntradaAlmacen therefore checks again on the locked row.
    bool CheckCambioEstatusEntrada(int entrada_almacen_id, const std::string& estatus);
    // Takes no order id. The answer comes from the company's flow configuration for the module,
    // process and subprocess, not from a particular order's history.
    std::string obtenerEstatusAnteriorOrdenCompra(int empresaId, const std::string& moduloId,
                                                  const std::string& procesoId, const std::string& subprocesoId);
    // The empty string stands for a null status as well as for an entry not found in that company.
    std::string obtenerEstatusActualEntrada(int empresa, int id);
    std::string obtenerSubEstatusActualEntrada(int empresa, int id);
    void RegistraBitacora(int empresa, int usuario, int documento, const std::string& modulo,
                          const std::string& estatusAnterior, const std::string& estatusActual,
                          const std::string& observaciones, const DateTime& fecha_movimiento);
    // An empty answer means that no next status was found; CancelarEntradaAlmacen refuses to go on
    // in that case.
    std::string getEstatusSiguiente(int empresa, const std::string& modulo, const std::string& proceso,
                                    const std::string& subproceso, const std::string& estatusActual);

    // Warehouse exits (movimientosalmacen_salidas.cpp).
    int InsertarSalidaAlmacen(int empresaId, int sucursalId, int almacenId, int centroconsumoid, int tipo_movtoid,
                              int usuarioId, int requisicionid, int entrada_almacenid, int centro_costos,
                              int departamento, int area, int cliente_id, const Numero& total,
                              const DateTime& fecha_movimiento, const std::string& estatus,
                              const std::string& observaciones, const std::string& referencia,
                              const std::string& enviado_cxp, const Dataset& dsDet);
    std::string InsertarSalidas(const Dataset& ds, const Dataset& dsDet);
    int SurtirRequisicion(const Dataset& ds, int empresa, int sucursal, int centro_consumo, int usuario,
                          const std::string& claveCC, const std::string& nombreCC, const std::string& modulo,
                          const std::string& estatusAct, const DateTime& fecha_trabajo);
    // CancelarEntradaAlmacen calls this while its own transaction is open, once for each exit it
    // finds, and passes the status it has just read as estatus. An error thrown from here
    // therefore undoes the entry's whole cancellation, including exits cancelled before it.
    void CancelarSalidaAlmacen(int empresa, int id, int usuario, int tipo_movto_id, const std::string& modulo,
                               const std::string& proceso, const std::string& subproceso, const std::string& estatus,
                               const std::string& aplicacion, const DateTime& fecha_movimiento);
    void actualizatotalsalida(int salida);
    bool CheckCambioEstatusSalida(int salida_almacen_id, const std::string& estatus);
    // Static, so it has no module object or connection to work with: it decides from the two rows
    // it is given by index, fila in h and linea in det.
    static bool memdetallesalidaFilterRecord(const DataSource& h, size_t fila, const DataSource& det, size_t linea);
    std::string obtenerEstatusActualRequisicion(int empresaId, int sucursalId, int requisicionId);
    Dataset obtenerSalidasAlmacen(int empresaId, int sucursalId, int usuarioId, int TipoMovtoId, int centroconsumoid,
                                  int SocioId, const DateTime& fechaIni, const DateTime& fechaFin,
                                  const std::string& aplicacion, const std::string& condicion_datos);
    Dataset obtenerSalidasAlmacenDet(int empresaId, int sucursalId, int usuarioId, const DateTime& fechaIni,
                                     const DateTime& fechaFin, const std::string& aplicacion);
    Dataset SalidaAlmacen(int salida_almacen_id);
    Dataset SalidaAlmacenDet(int salida_almacen_id);
    Dataset CConsumodesdeReq(int entrada_almacen_id, int articulo_id, int unidad_medida_id);
    Dataset ObtenerExistenciasXAlmacen(int almacen);
    Dataset ObtenerExistenciaListaArticulos(int almacen, const std::string& lista_articulos);
    DateTime ultimafechade_salidasdeentrada(int empresa, int entrada_almacen_id);

    // The entry lists, aggregates and checks (movimientosalmacen_consultas.cpp).
    Dataset obtenerEntradasAlmacen(int empresaId, int sucursalId, int usuarioId, int TipoMovtoId, int SocioId,
                                   int centroconsumoid, const DateTime& fechaIni, const DateTime& fechaFin,
                                   const std::string& aplicacion, const std::string& condicion_datos);
    Dataset obtenerEntradasAlmacenDet(int empresaId, int sucursalId, int usuarioId, const DateTime& fechaIni,
                                      const DateTime& fechaFin, const std::string& aplicacion);
    // Detalle is a second result, passed by non-const reference beside the returned Dataset.
    Dataset obtenerEntrada(int empresaId, int sucursalId, int usuarioId, int TipoMovtoId, int SocioId, int EntradaId,
                           const std::string& aplicacion, const std::string& condicion_datos, Dataset& Detalle);
    Dataset obtenerEntradasParaNCred(int empresaId, int sucursalId, int SocioId, const std::string& condicion_datos,
                                     const DateTime& inicio, const DateTime& fin, Dataset& Detalle);
    Dataset ObtenerArticulosCompras(int empresa, int almacen, int ejercicio, int periodo, int socioNegocio,
                                    double importeDescuento, std::string& listaEntradas);
    Dataset agrupaEntradas(const std::string& listaentradas);
    Dataset obtenerSalidasAsociadasaEntradas(const std::string& lista_entradas);
    // lista is a non-const reference beside the bool result, so its former content should not be
    // relied on after the call.
    bool existedocto(int pempresa_id, const std::string& pdocto, int psocio, std::string& lista);
    bool tieneNotasCredito(int empresa, int almacen, int entrada);
    bool tieneRequisicion(int salida_almacen_id);
    bool ExistenSalidasSurtidas(int empresa_id, int sucursal_id, int almacen_id, int identificador_entrada,
                                std::string& DescError);

private:
    // Expects the caller to have opened the transaction and locked the entry, as
    // CancelarEntradaAlmacen does. It writes ledger and stock rows line by line and does not
    // commit, so a failure on a later line depends on the caller's rollback to undo the earlier
    // ones.
    void reversaLineas(int empresa, int sucursal, int almacen, int id, int tipoMovto, int usuario,
                       const DateTime& fecha, const DateTime& fechaEntrada);
    organisation::TParametrosInterfazQ7 obtenerparametrosinterfaz_q7(int empresa, int sucursal);
    void enviaEnLinea(int empresa, int sucursal, int usuario, int id, const DateTime& fecha);
    // The column name is joined into the SQL text, so it has to be a name fixed in the code and
    // not a value received from a client. The company and the entry id are bound as parameters.
    std::string columnaEntrada(const char* columna, int empresa, int id);
    void bloqueaLineas(int empresa, int sucursal, int almacen, const DataSource& det);
    static Dataset subconjunto(const DataSource& det, const std::vector<size_t>& filas);
    void revisaEntradaSurtible(int empresa, int entrada);
    void surteEntrada(int entrada, int articulo, int centro, int salida, int unidad, const std::string& cantidad);
    void insertaEncabezadoEntrada(int id, const DataSource& h);
    int insertaLineaEntrada(int entrada, const DataSource& det, size_t i, const std::string& cuenta,
                            const std::string& porSurtir);
    void precioProveedor(int empresa, int proveedor, int usuario, const DataSource& det, size_t i);
    void aplicaOrdenes(int entrada, const std::vector<int32_t>& ordenes, const DataSource& det, size_t i);
    void mueveOrdenes(int entrada, int empresa, const std::vector<int32_t>& ordenes);

    // The quantities, amounts and dates of an entry and of an exit's lines, before anything is written.
    static void revisaEntrada(const DataSource& h, const DataSource& det);
    static void revisaLineasSalida(const DataSource& det);

    // Helpers the module's files share.
    static std::string prefijo(const char* operacion);
    static std::string numero(const DataSource& ds, size_t fila, std::string_view col);
    static int entero(const DataSource& ds, size_t fila, std::string_view col);
    static Value campo(const DataSource& ds, size_t fila, std::string_view col);
    // Takes and returns decimal text, so a reversed quantity does not pass through a double in the
    // calling code. The reversal hands the same negated quantity to the ledger and to the stock
    // row, which keeps the two in step.
    static std::string negativo(const std::string& n);
};

}  // namespace zf::inventory
