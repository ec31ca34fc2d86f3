// TdmNotasCredito: supplier credit notes. A quantity note takes goods back out of stock at their cost, a
// discount note lowers the stock value only; both post through the ledger unit, can be tied to the
// entries they correct, and go to the ERP's payables as credits.
#include <optional>

#include "catalogs/nombresocio.h"
#include "core/decimal.h"
#include "db/insert.h"
#include "db/result.h"
#include "inventory/bitacoraalmacen.h"
#include "inventory/enviocxp.h"
#include "inventory/notascredito.h"
#include "inventory/kardex.h"
#include "inventory/tiposmovtosalmacen.h"
#include "organisation/flujo.h"
#include "organisation/parametrosinterfaz.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

namespace {

namespace kx = kardex;

// Turns a note and its detail lines into a header row, detail rows, ledger movements and stock
// changes inside one transaction, and reverses them on cancellation. For each line both directions
// take the same path: read the stock, work out the average, post to the ledger, then move the
// stock row if goods move. The articles must be locked through kx::bloquea before that path
// starts, because the movements are posted with their own locking off. The free functions take a
// connection and error prefixes, and the server module wraps them for remote calls, adding lists,
// XML storage and payables marks. The payables are called after the commit when registering, but
// before any reversal when cancelling.
constexpr const char* kInsertar = "TdmNotasCredito.InsertarNotaCredito. ";
constexpr const char* kCancelar = "Error en TdmNotasCredito.CancelarNotaCredito. ";
// Thrown when the locked note is not found, has no status or no longer has the status the client
// saw, so the user reloads before trying again.
constexpr const char* kCambioNota =
    "El estatus de la nota de crédito ha cambiado, porque fue procesado por otro usuario, no se puede ejecutar el "
    "proceso. Vuelva a ejecutar la consulta para ver los registros actualizados.";

// A number of a client's line as exact decimal text; a null or blank is 0.
std::string numero(const RowReader& r, std::string_view col) {
    // The number stays text from the client to the database, so a value such as 0.1 never passes
    // through binary floating point. The fallback also means callers get at least one character,
    // which negativo relies on when it looks at the first one.
    const std::string t = r.txt(col);
    return t.empty() ? "0" : t;
}

// Flips the sign on the text itself, without parsing: "5" becomes "-5", "-5" becomes "5" and "+5"
// becomes "-5". The input must not be empty, as there would be no digits to put the sign on.
std::string negativo(const std::string& n) { return n[0] == '-' ? n.substr(1) : n[0] == '+' ? "-" + n.substr(1) : "-" + n; }

// The notes of the lists: company $1, branch $2 under the user $3's visibility for the application
// $9, period $4..$5, warehouse $6, supplier $7 and type $8 unless 0 or empty.
const std::string kNotasPeriodo =
    " where n.empresa_id = $1 and n.fecha_movimiento >= $4::date and n.fecha_movimiento <= $5::date and " +
    security::userBranchFilter("n.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 9}) +
    " and ($6 = 0 or n.almacen_id = $6) and ($7 = 0 or n.cliente_id = $7) and ($8 = '' or n.tipo = $8)";

// A line of a note as the cancellation reverses it.
struct Renglon {
    // The article number alone finds the stock key at cancellation, as the company, branch and
    // warehouse come from the note's header.
    int articulo = 0;
    // Kept as the decimal text the query returns, so the reversal posts exactly the stored
    // figures. descuento is the line's whole discount, not a discount per unit.
    std::string codigo, cantidad, costo, descuento;
};

}  // namespace

// Builds the ledger movement for one line. The two kinds of note differ in class, quantity and
// price: a return of 5 at 12.50 gives class E, quantity -5 and price 12.50, while a discount of 80
// gives class S, quantity 0 and price 80. The caller passes salida already negative. The PEPS
// origin is not set here; capaPeps fills it in afterwards.
kardex::Movimiento movimientoNota(const kardex::Llave& llave, int tipoMovto, int id, const DateTime& fecha,
                                  const std::string& costoProm, int usuario, bool prorrateo,
                                  const std::string& salida, const std::string& costo, const std::string& descuento) {
    kardex::Movimiento m;
    m.llave = llave;
    m.tipoMovto = tipoMovto;
    m.folio = id;
    // The same prefix as the movement type's key that the registration looks up, followed by the
    // note's id.
    m.referencia = "SNC-" + std::to_string(id);
    m.fechaMovimiento = fecha;
    // The age date starts as the note's own date. Under PEPS capaPeps replaces it with the date of
    // the layer the goods leave.
    m.fechaAntiguedad = fecha;
    m.costoProm = costoProm;
    m.usuario = usuario;
    m.forma = kardex::Forma::SoloValor;
    // The registration has locked the articles of the whole note before it gets here, so the
    // movement does not ask for a lock of its own. A new caller has to call kx::bloquea first.
    m.bloquear = false;
    // A return is an entry with a negative quantity, not an exit. origenPeps depends on this: it
    // looks for a ledger row whose entrada is the negated quantity of the line.
    m.clase = prorrateo ? "S" : "E";
    m.cantidad = prorrateo ? "0" : salida;
    // With a quantity of 0 there is nothing to multiply a unit price by, so a discount note
    // carries the whole amount of the line in this field.
    m.precioUnitario = prorrateo ? descuento : costo;
    return m;
}

namespace {

// Runs f and rethrows a standard exception as an Error whose text starts with the prefix. Nested
// uses stack up with the outermost prefix first, so the message reads as a path to the failing
// step. The return type follows f, so it also works for steps that return nothing. The original
// exception type is lost; callers can tell failures apart by text alone.
template <class F>
auto conPrefijo(std::string_view prefijo, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        throw Error(std::string(prefijo) + e.what());
    }
}

// Writes the header under an id drawn beforehand, since the detail rows, the ledger folio and the
// entry links all need that id. It must run inside the caller's transaction, or a failing line
// would leave a header without its details.
void insertaEncabezadoNota(db::Connection& c, int id, const NotaCredito& n) {
    // A discount note keeps its XML; an empty stream stores none.
    std::optional<Bytes> xml;
    // Stays null for a note that is not a discount. A discount note stores its version even when
    // its XML stream is empty, so a version does not prove that an XML is there.
    std::optional<std::string> version;
    if (n.prorrateo) {
        if (!n.xml.data.empty()) xml = n.xml;
        version = n.cfd_version;
    }
    // The prorrateo flag itself is not among the columns. The cancellation has to tell the two
    // kinds of note apart by the stored type.
    db::Insert("inventarios.inv_notas_credito")
        .value("nota_credito_id", id)
        .value("empresa_id", n.empresa)
        .value("sucursal_id", n.sucursal)
        .value("almacen_id", n.almacen)
        .value("cliente_id", n.socio)
        .value("fecha_movimiento", n.fecha.date())
        .value("total", n.total)
        .value("observaciones", n.observaciones)
        .value("referencia", n.referencia)
        .value("enviado_cxp", n.enviado_cxp)
        .value("estatus", n.estatus)
        .value("usuariosis", n.usuario)
        .expr("momento", "current_timestamp")
        .value("tipo", n.tipo)
        .value("subtotal", n.subtotal)
        .value("iva", n.iva)
        .value("desde_entrada", n.desde_entrada)
        .value("lista_entradas", n.lista_entradas)
        .value("xml", xml)
        .value("cfd_version", version)
        .exec(c);
}

// The open layer a return leaves: the entry line's at the line's cost, at the given age date or else its
// oldest still open; whether it holds the quantity.
const char* const kCapaAbierta = R"(
    select fecha_antiguedad, sum(coalesce(entrada, 0) - coalesce(salida, 0)) >= $9::numeric as alcanza
      from inventarios.inv_kardex
     where empresa_id = $1 and sucursal_id = $2 and almacen_id = $3 and articulo_id = $4
       and entrada_origen = $6 and det_entrada_origen = $7 and precio_unitario = round($8::numeric, 8)
       and ($5::timestamp is null or fecha_antiguedad = $5::timestamp)
     group by fecha_antiguedad
    having sum(coalesce(entrada, 0) - coalesce(salida, 0)) > 0
     order by fecha_antiguedad limit 1)";

// Takes the entries the note lists and keeps the lines that hold the article. The company
// condition drops an id that belongs to another company instead of linking it. Oldest entries come
// first.
const char* const kEntradasDelArticulo = R"(
    select d.entrada_almacen_id, d.entrada_almacen_det_id
      from inventarios.inv_entradas_almacen_detalle d
      join inventarios.inv_entradas_almacen e on e.entrada_almacen_id = d.entrada_almacen_id
     where d.entrada_almacen_id = any($1) and d.articulo_id = $2 and e.empresa_id = $3
     order by e.fecha_movimiento, d.entrada_almacen_id, d.entrada_almacen_det_id)";

// Inserting through a select makes the link repeatable: if a note has two lines of the same
// article and unit, the second finds the links of the first and adds none. The unit is compared
// with "is not distinct from" because a plain equals on two nulls is not true and would let a
// duplicate in.
const char* const kInsertaEnlace = R"(
    insert into inventarios.inv_notas_credito_entradas_almacen
        (nota_credito_id, articulo_id, entrada_almacen_id, entrada_almacen_det_id, codigo_articulo, unidad_medida_id)
    select $1, $2, $3, $4, $5, $6
     where not exists (select 1 from inventarios.inv_notas_credito_entradas_almacen
                        where nota_credito_id = $1 and articulo_id = $2 and entrada_almacen_id = $3
                          and entrada_almacen_det_id = $4 and unidad_medida_id is not distinct from $6))";

// Under PEPS the returned quantity leaves the layer its line names.
void capaPeps(db::Connection& c, const kx::Llave& k, const RowReader& r, const std::string& codigo,
              const std::string& cantidad, const std::string& costo, kx::Movimiento& m) {
    // The origin pair is part of the layer's identity, together with the cost and the age date. It
    // goes into the movement as well as into the query, so that the ledger row points at the same
    // entry line that was checked.
    m.entradaOrigen = r.ent("entrada_origen");
    m.detEntradaOrigen = r.ent("det_entrada_origen");
    const DateTime dada = r.fecha("fecha_antiguedad");
    // An empty date becomes a null parameter, which switches off the date condition in the query
    // and leaves the choice to its ordering.
    const std::optional<DateTime> fecha = dada == DateTime{} ? std::nullopt : std::optional(dada);
    // The open amount is entries less exits per age date. A layer with 10 in and 4 out has 6 open:
    // returning 6 passes, returning 8 does not. A return is not split: if the first layer found is
    // too small, the line is refused even when a later one could cover it.
    db::Result capa = c.query(kCapaAbierta, k.empresa, k.sucursal, k.almacen, k.articulo, fecha, m.entradaOrigen,
                              m.detEntradaOrigen, costo, cantidad);
    // The row count is tested first because the other reads need a row. The last test is needed
    // since a quantity of 0 or less would pass the comparison in the query against any open layer.
    if (capa.rowCount() == 0 || !capa.get<bool>(0, "alcanza") || Decimal::parse(cantidad) <= Decimal())
        throw Error("La capa de costo indicada para el artículo " + codigo +
                    " no existe o no tiene la cantidad a devolver.");
    // Takes the date found by the query, not the one the client sent, so the movement has a real
    // layer date even when none was given.
    m.fechaAntiguedad = capa.get<DateTime>(0, "fecha_antiguedad");
}

// Links the article to each of its lines in the listed entries, not just to the entry that a PEPS
// return names. An article that appears in none of them gets no link and raises no error.
void enlazaEntradas(db::Connection& c, int id, const kx::Llave& k, int unidad, const std::string& codigo,
                    const std::vector<int32_t>& entradas) {
    db::Result r = c.query(kEntradasDelArticulo, entradas, k.articulo, k.empresa);
    for (size_t j = 0; j < r.rowCount(); ++j)
        conPrefijo("Error en TdmNotasCredito.existerelacion_notascredito_entradas. ", [&] {
            c.exec(kInsertaEnlace, id, k.articulo, r.get<int>(j, "entrada_almacen_id"),
                   r.get<int>(j, "entrada_almacen_det_id"), codigo, unidad);
        });
}

// The average the stock would have after adding cantidad at costo to what ex describes. The sign
// of the quantity is the caller's task: a return passes it negated, and a discount note passes
// zero for both.
std::string costoPromedioNota(db::Connection& c, const kx::InfoExistencias& ex, const std::string& cantidad,
                              const std::string& costo) {
    return conPrefijo("Error en TdmNotasCredito.ObtieneCostoPromedio. ", [&] {
        return kx::costoPromedio(c, ex.ExistenciaActual, ex.CostoPromedio, cantidad, costo);
    });
}

// A line as the client sent it; its tax and total follow from its subtotal and rate. Only a discount note
// keeps the discount columns.
void insertaRenglonNota(db::Connection& c, int id, const RowReader& r, int articulo, const std::string& codigo,
                        const std::string& cantidad, const std::string& costo, int numeroRenglon, bool prorrateo) {
    // Null means the column does not apply to this kind of note, while "0" means a discount note
    // sent it blank. The cancellation later reads either one as 0.
    auto descuento = [&](std::string_view col) -> std::optional<std::string> {
        if (!prorrateo) return std::nullopt;
        return numero(r, col);
    };
    // Tax and total are worked out in the database as numeric. A subtotal of 200 at a rate of 16
    // gives 200 * 16 * 0.01 = 32 of tax and 200 + 32 = 232 in total. The total repeats the tax
    // formula because an insert cannot refer to another column it is just writing.
    const std::string porcIva = numero(r, "porc_iva"), subtotal = numero(r, "subtotal");
    // Two pairs of quantity and cost are stored. cantidad and costo_unitario are kept as sent;
    // cantidad_ent and costou_ent are the ones the ledger and the stock use, and the ones the
    // cancellation reads back.
    db::Insert("inventarios.inv_notas_credito_detalle")
        .value("nota_credito_id", id)
        .value("empresa_id", r.ent("empresa_id"))
        .value("sucursal_id", r.ent("sucursal_id"))
        .value("almacen_id", r.ent("almacen_id"))
        .value("articulo_id", articulo)
        .value("codigo_articulo", codigo)
        .value("unidad_medida_id", r.ent("unidad_medida_id"))
        .value("cantidad", numero(r, "cantidad"), "numeric")
        .value("costo_unitario", numero(r, "costo_unitario"), "numeric")
        .value("cantidad_ent", cantidad, "numeric")
        .value("costou_ent", costo, "numeric")
        .value("equivalencia_um", numero(r, "equivalencia_um"), "numeric")
        .value("porc_iva", porcIva, "numeric")
        .value("subtotal", subtotal, "numeric")
        .expr("iva", "{}::numeric * {}::numeric * 0.01", subtotal, porcIva)
        .expr("total", "{}::numeric + {}::numeric * {}::numeric * 0.01", subtotal, subtotal, porcIva)
        .value("renglon", numeroRenglon)
        .value("descripcion", r.txt("descripcion"))
        .value("descto_unitario", descuento("descto_unitario"), "numeric")
        .value("nuevo_precio_compra", descuento("nuevo_precio_compra"), "numeric")
        .value("descto_total", descuento("descto_total"), "numeric")
        .value("total_nuevo", descuento("total_nuevo"), "numeric")
        .exec(c);
}

// One line: its row, its ledger movement, the stock it takes out and its entry links.
void renglonNota(db::Connection& c, int id, const NotaCredito& n, bool peps, int snc, const PrefijosNota& p,
                 const std::vector<int32_t>& entradas, const RowReader& r, int numeroRenglon) {
    // The key takes its company, branch and warehouse from the note's header and just the article
    // from the line. That is also how the cancellation builds it, so both reach the same ledger.
    const kx::Llave llave{n.empresa, n.sucursal, n.almacen, r.ent("articulo_id")};
    const std::string codigo = r.txt("codigo_articulo");
    const std::string cantidad = numero(r, "cantidad_ent"), costo = numero(r, "costou_ent");
    // Read afresh for each line, after the previous line has been posted. When an article appears
    // twice, the second line's average then starts from what the first one left.
    const kx::InfoExistencias ex = conPrefijo(p.existencias, [&] { return kx::infoExistencias(c, llave); });
    // A return takes its quantity out: the average counts it negative.
    const std::string nuevo = n.prorrateo ? costoPromedioNota(c, ex, "0", "0")
                                          : costoPromedioNota(c, ex, negativo(cantidad), costo);
    insertaRenglonNota(c, id, r, llave.articulo, codigo, cantidad, costo, numeroRenglon, n.prorrateo);

    // The discount text is passed for a discount note alone; for a return movimientoNota ignores
    // it and uses the cost.
    kx::Movimiento m = movimientoNota(llave, snc, id, n.fecha, nuevo, n.usuario, n.prorrateo, negativo(cantidad), costo,
                                      n.prorrateo ? numero(r, "descto_total") : "");
    // Must come before the posting, as it fills in the layer and may still refuse the line. A
    // discount note returns no goods and so names no layer.
    if (!n.prorrateo && peps) capaPeps(c, llave, r, codigo, cantidad, costo, m);
    afectaKardexNota(c, m, codigo);
    // The stock row gets the same negated quantity and the same average as the ledger movement,
    // which keeps the two in step. A discount note skips this because no units leave.
    if (!n.prorrateo) kx::mueveExistencia(c, llave, negativo(cantidad), nuevo, false);
    if (n.desde_entrada) enlazaEntradas(c, id, llave, r.ent("unidad_medida_id"), codigo, entradas);
}

}  // namespace

// Used by both the registration and the cancellation. A movement without quantity is pure value
// and needs units to rest on: an amount of 80 over a last stock of 0 has nothing to be spread
// over, so it is refused with the article's code. A movement with a quantity passes this test
// whatever the stock is.
void afectaKardexNota(db::Connection& c, const kx::Movimiento& m, const std::string& codigo) {
    conPrefijo("Error en TdmNotasCredito.AfectaKardex. ", [&] {
        const kx::MovimientoKardex ultimo = kx::ultimo(c, m.llave);
        if (Decimal::parse(m.cantidad).isZero() && Decimal::parse(ultimo.existencia).isZero())
            throw Error("El artículo " + codigo +
                        " no tiene existencia en el almacén, no se puede aplicar el importe de la nota.");
        kx::afecta(c, m);
    });
}

// Registers a whole note and returns its id. Up to the commit any failure undoes the note with its
// lines, movements and links; after it, the id is returned whether or not the sending works. envia
// is called with that id at most once, and p lets the calling service put its own names on the
// first errors.
int registraNotaCredito(db::Connection& c, const Settings& s, const NotaCredito& n, const DataSource& det,
                        const PrefijosNota& p, const std::function<void(int id)>& envia) {
    struct {
        int id = 0;
        organisation::TParametrosInterfazQ7 parametros;
    } hecho;
    const std::string metodo = conPrefijo(p.metodoCosteo, [&] { return kx::metodoCosteo(c, n.empresa); });
    // Drawn before the transaction opens. A sequence does not take a number back, so a note that
    // fails later leaves a gap in the ids.
    hecho.id = conPrefijo("Error en TdmNotasCredito.getNextId. ",
                          [&] { return int(db::nextSequence(c, "inventarios.inv_notas_credito_id_seq")); });
    const std::vector<int32_t> entradas = n.desde_entrada ? cxp::ids(n.lista_entradas) : std::vector<int32_t>{};
    db::Transaction tx(c);
    // Read before the first write, so that a failure here costs nothing. The values are kept until
    // after the commit, where they decide on the sending.
    hecho.parametros = conPrefijo("Error en TdmNotasCredito.obtenerparametrosinterfaz_q7. ", [&] {
        return organisation::obtenerparametrosinterfaz_q7(c, s, n.empresa, n.sucursal);
    });
    insertaEncabezadoNota(c, hecho.id, n);
    std::vector<std::pair<int, int>> llaves;
    // Goes over the lines once without writing, to check their company and collect the keys to
    // lock. A null company is accepted as the note's own. The line number in the message counts
    // from 1.
    for (size_t i = 0; i < det.rowCount(); ++i) {
        // A line is written under the note's company: one of another company would move that company's stock.
        const RowReader r{det, i, "dsDet"};
        if (!r.v("empresa_id").isNull() && r.ent("empresa_id") != n.empresa)
            throw Error("El renglón " + std::to_string(i + 1) + " de la nota es de otra empresa.");
        llaves.emplace_back(n.almacen, r.ent("articulo_id"));
    }
    // Every article's ledger and stock row locked, in one order, before the first is read.
    kx::bloquea(c, n.empresa, n.sucursal, llaves);
    // With several types under the same key the lowest id wins, so repeated calls pick the same
    // one. When the lookup gives no value, the movements are posted under type 0.
    const int snc = conPrefijo("Error en TdmNotasCredito.ObtenerTipoMovimiento. ", [&] {
        return c.value<std::optional<int>>(R"(select tipo_movto_id from inventarios.inv_tipos_movtos_almacen
                                               where empresa_id = $1 and clave = 'SNC' order by tipo_movto_id limit 1)",
                                           n.empresa)
            .value_or(0);
    });
    // Lines are numbered from 1 in the order received. The cancellation reads them back by that
    // number and so replays them in the same order.
    for (size_t i = 0; i < det.rowCount(); ++i)
        renglonNota(c, hecho.id, n, kx::esPeps(metodo), snc, p, entradas, RowReader{det, i, "dsDet"}, int(i + 1));
    // Logged inside the transaction, so the entry exists exactly when the note does. The previous
    // status is blank because the note is new.
    conPrefijo("Error en TdmNotasCredito.RegistraBitacora ", [&] {
        registraBitacoraAlmacen(c, n.empresa, n.usuario, hecho.id, "INN", "", n.estatus, "", n.fecha);
    });
    tx.commit();
    const organisation::TParametrosInterfazQ7& q = hecho.parametros;
    // Both settings must be on; otherwise the note stays registered and is not sent from here.
    if (q.aplica_interfazconcxp && q.genera_cxpenlinea) {
        // The note is committed: a failed sending leaves it with its mark and the cause in its log, so that
        // a retry sends it instead of registering it twice.
        try {
            envia(hecho.id);
        } catch (const std::exception& e) {
            // The log entry repeats the status on both sides because a failed sending does not
            // change it. Its own failure is swallowed: an error thrown here would tell the client
            // that the note was not saved, although it was.
            try {
                registraBitacoraAlmacen(c, n.empresa, n.usuario, hecho.id, "INN", n.estatus, n.estatus, e.what(),
                                        n.fecha);
            } catch (const std::exception&) {
            }
        }
    }
    return hecho.id;
}

// The remote face of the notes. It passes itself to InsertaNotaCredito as a template argument, and
// the metodo() published for the insertion is inherited, not declared here. Most methods add a
// prefix that names the published method, so a client's error text shows where it came from.
class TdmNotasCredito final : public rpc::ServerModule, public InsertaNotaCredito<TdmNotasCredito> {
public:
    using ServerModule::ServerModule;

    // Supplies what registraNotaCredito leaves open: the session's connection and settings, this
    // service's prefixes and the sending. The sending treats the new note as a list of one id and
    // as a first sending, not a repeat.
    int insertaNota(const NotaCredito& n, const Dataset& dsDet) {
        return guarded(kInsertar, [&] {
            return registraNotaCredito(
                db(), settings(), n, *dsDet,
                {"Error en TdmNotasCredito.obtener_metodo_costeo. ", "Error en TdmNotasCredito.getInfoExistencias. "},
                [&](int id) {
                    Enviar_a_Abonos(n.empresa, n.sucursal, n.usuario, "OV", std::to_string(id), n.fecha, false);
                });
        });
    }

    // Undoes a note by posting the opposite of each line. The next status and the movement type
    // are checked before the transaction, then the note is locked, the payables are asked, and
    // only then are the ledger, stock and header changed. The status passed in is the one the
    // client last saw.
    void CancelarNotaCredito(int empresa, int sucursal, int id, int usuario, int tipo_movto_id,
                             const std::string& modulo, const std::string& proceso, const std::string& subproceso,
                             const std::string& estatus, DateTime fecha_movimiento) {
        // Filled just when the payables refuse. It lets the handler below tell that refusal from
        // other failures and log it.
        std::string rechazo;
        try {
            const std::string nuevo = getEstatusSiguiente(empresa, modulo, proceso, subproceso, estatus);
            if (nuevo.empty())
                throw Error("No se encontró la configuración para el estatus siguiente del proceso de cancelación");
            const tipos::TipoMovimiento tipo = obtienetipomovimiento(empresa, tipo_movto_id);
            // Only an entry type moves the ledger the way the stock row moves.
            if (tipo.tipo != "E") throw Error("El tipo de movimiento de la cancelación debe ser de entrada.");
            db::Transaction tx(db());
            // Locked and read again before the ERP is asked: of two cancellations, one asks.
            db::Result n = db().query(R"(
                select estatus, tipo, almacen_id, sucursal_id from inventarios.inv_notas_credito
                 where empresa_id = $1 and nota_credito_id = $2 for update)",
                                      empresa, id);
            // A second cancellation waits on the row lock, then reads the status that the first
            // one committed and stops here. Without reading it again it would put the goods back
            // twice.
            if (n.rowCount() == 0 || n.isNull(0, 0) || n.get<std::string>(0, 0) != estatus) throw Error(kCambioNota);
            // Only the type PRO is reversed as value. Any other type, or a null one, is reversed
            // as a return with its quantities.
            const bool descuento = !n.isNull(0, 1) && n.get<std::string>(0, 1) == "PRO";
            const int almacen = n.isNull(0, 2) ? 0 : n.get<int>(0, 2);
            // The goods go back to the branch the note was registered in, which is taken from the
            // row and not from the caller's argument.
            const int sucursalNota = n.isNull(0, 3) ? 0 : n.get<int>(0, 3);
            // Asked while the row is still locked and before anything is written. An empty answer,
            // or one that contains either of the two codes, lets the cancellation go on. Any other
            // answer stops it and is kept for the log.
            const std::string respuesta = cxp::rechazaAbono(db(), settings(), empresa, sucursal, id);
            if (!cxp::vacio(respuesta) && respuesta.find("V03100") == std::string::npos &&
                respuesta.find("V03500") == std::string::npos) {
                rechazo = respuesta;
                throw Error("TdmNotasCredito.CancelarNotaCredito. No se pudo hacer la cancelación. " + respuesta);
            }
            db::Result l = db().query(R"(
                select articulo_id, coalesce(codigo_articulo, ''), coalesce(cantidad_ent, 0)::text,
                       coalesce(costou_ent, 0)::text, coalesce(descto_total, 0)::text
                  from inventarios.inv_notas_credito_detalle where nota_credito_id = $1 order by renglon)",
                                      id);
            std::vector<Renglon> renglones;
            std::vector<std::pair<int, int>> llaves;
            for (size_t i = 0; i < l.rowCount(); ++i) {
                renglones.push_back({l.get<int>(i, 0), l.get<std::string>(i, 1), l.get<std::string>(i, 2),
                                     l.get<std::string>(i, 3), l.get<std::string>(i, 4)});
                llaves.emplace_back(almacen, renglones.back().articulo);
            }
            // The same rule as in the registration: the whole set is locked before the first stock
            // is read, so the averages below are not computed from figures that another note is
            // changing.
            kx::bloquea(db(), empresa, sucursalNota, llaves);
            const bool peps = kx::esPeps(kx::metodoCosteo(db(), empresa));
            for (const Renglon& r : renglones) {
                const kx::Llave llave{empresa, sucursalNota, almacen, r.articulo};
                const kx::InfoExistencias ex = getInfoExistencias(llave);
                kx::Movimiento m;
                m.llave = llave;
                m.tipoMovto = tipo_movto_id;
                m.folio = id;
                // Known to be E at this point. For a discount note this is the opposite of the S
                // it was registered with; for a return it is the same class, and the sign of the
                // quantity does the reversing.
                m.clase = tipo.tipo;
                m.referencia = tipo.clave + "-" + std::to_string(id);
                m.fechaMovimiento = fecha_movimiento;
                m.fechaAntiguedad = fecha_movimiento;
                m.usuario = usuario;
                m.forma = kx::Forma::SoloValor;
                m.bloquear = false;
                // The mirror of movimientoNota. A discount of 80 posted as S comes back as an
                // entry of quantity 0 and price 80. A return posted as -5 at 12.50 comes back as 5
                // at 12.50, and the average is worked out with the positive quantity.
                if (descuento) {
                    m.cantidad = "0";
                    m.precioUnitario = r.descuento;
                    m.costoProm = costoPromedio(ex, "0", "0");
                } else {
                    m.cantidad = r.cantidad;
                    m.precioUnitario = r.costo;
                    m.costoProm = costoPromedio(ex, r.cantidad, r.costo);
                    // Runs before the posting so that the goods return to the layer they left.
                    // Otherwise they would form a new layer dated at the cancellation, and later
                    // exits would take costs in another order.
                    if (peps) origenPeps(llave, id, r, m);
                }
                afectaKardex(m, r.codigo);
                if (!descuento) kx::mueveExistencia(db(), llave, r.cantidad, m.costoProm, false);
            }
            // The header changes last, once each line has been reversed. The new status is the
            // configured one, not a fixed value.
            db().exec(R"(update inventarios.inv_notas_credito set estatus = $3, fecha_canc = $4
                          where empresa_id = $1 and nota_credito_id = $2)",
                      empresa, id, nuevo, fecha_movimiento.date());
            RegistraBitacora(empresa, usuario, id, "INN", "CAP", "CAN", "Cancelación de la Nota de Crédito",
                             fecha_movimiento);
            tx.commit();
        } catch (const std::exception& e) {
            db().rollback();
            // The refusal is logged after the rollback, because a log row written inside the
            // transaction would have been undone with it. If the logging fails, the original error
            // is still the one reported.
            if (!rechazo.empty()) {
                try {
                    RegistraBitacora(empresa, usuario, id, "INN", "CAP", "CAP", rechazo, fecha_movimiento);
                } catch (const std::exception&) {
                }
            }
            throw Error(kCancelar + std::string(e.what()));
        }
    }

    // Replaces the XML and its version together. An empty stream changes nothing, so this method
    // cannot be used to remove a stored XML.
    void actualizaxml(int id, const Bytes& pxml, const std::string& cfd_version) {
        try {
            if (pxml.data.empty()) return;
            db().exec("update inventarios.inv_notas_credito set xml = $2, cfd_version = $3 where nota_credito_id = $1",
                      id, pxml, cfd_version);
        } catch (const std::exception& e) {
            db().rollback();
            throw Error(std::string("Error en TdmNotasCredito.actualizaxml.") + e.what() + "\r\n");
        }
    }

    std::string recuperaxml(int id) {
        try {
            auto v = db().value<std::optional<Bytes>>(
                "select xml from inventarios.inv_notas_credito where nota_credito_id = $1", id);
            // A note without XML gives an empty text, not an error.
            return v ? v->data : std::string();
        } catch (const std::exception& e) {
            throw Error(std::string("Error en TdmNotasCredito.recuperaxml.") + e.what() + "\r\n");
        }
    }

    Dataset ObtenerNotasCredito(int empresa, int sucursal, int almacen, int socio, int usuario, DateTime fechaini,
                                DateTime fechafin, const std::string& tipo, const std::string& aplicacion) {
        return guarded("Error en TdmNotasCredito.ObtenerNotasCredito. ", [&] {
            // Comes before the query, so that a user it rejects gets no list. The same user then
            // goes into the branch filter as $3.
            visibleUser(usuario);
            // The first literal ends in "left(", since the last parenthesis belongs to the raw
            // string's delimiter, and the partner's name expression is then cut to 240 characters.
            // The left joins keep a note in the list when its branch, warehouse or partner is
            // missing. The arguments follow the numbering of kNotasPeriodo, which also needs the
            // alias n.
            return dataset(R"(
                select n.*, s.nombre as sucursal, a.descripcion as almacen,
                       left()" + catalogs::nombrePartesRecortadas("c") + R"(, 240) as cliente,
                       case when n.xml is null then 0 else 1 end as tienecfdi,
                       case when exists (select 1 from adjuntos.adjuntos j where j.empresa_id = n.empresa_id
                                            and j.modulo = 'INVNC' and j.documento_id = n.nota_credito_id)
                            then 1 else 0 end as tieneadjunto
                  from inventarios.inv_notas_credito n
                  left join sucursales s on s.sucursal_id = n.sucursal_id
                  left join inventarios.inv_almacenes a on a.almacen_id = n.almacen_id
                  left join clientes c on c.cliente_id = n.cliente_id and c.empresa_id = n.empresa_id)" +
                               kNotasPeriodo + " order by n.nota_credito_id desc",
                           empresa, sucursal, usuario, fechaini, fechafin, almacen, socio, tipo, aplicacion);
        });
    }

    Dataset ObtenerNotasCreditoDet(int empresa, int sucursal, int almacen, int socio, int usuario, DateTime fechaini,
                                   DateTime fechafin, const std::string& tipo, const std::string& aplicacion) {
        return guarded("Error en TdmNotasCredito.ObtenerNotasCreditoDet. ", [&] {
            visibleUser(usuario);
            // The lines are filtered through their note, with the same condition as the list of
            // notes, so both show the same set for the same arguments. The article code comes from
            // the catalog and not from the copy stored in the line.
            return dataset(R"(
                select d.nota_credito_id, d.articulo_id, d.unidad_medida_id, ar.codigo_articulo,
                       ar.descripcion as articulo, um.descripcion as unidad, d.cantidad, d.costo_unitario, d.subtotal,
                       d.iva, d.total, d.descto_unitario, d.nuevo_precio_compra, d.descto_total, d.total_nuevo
                  from inventarios.inv_notas_credito_detalle d
                  join inventarios.inv_notas_credito n on n.nota_credito_id = d.nota_credito_id
                  left join inventarios.inv_articulos ar on ar.articulo_id = d.articulo_id
                  left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id)" +
                               kNotasPeriodo + " order by n.nota_credito_id desc, d.renglon",
                           empresa, sucursal, usuario, fechaini, fechafin, almacen, socio, tipo, aplicacion);
        });
    }

    Dataset ObtenerTiposNotas() {
        // The description column is 10 wide, exactly the length of DEVOLUCION, so a longer text
        // needs a larger width here. The discount type is left out of this list.
        return tipos({{"DEV", "DEVOLUCION"}, {"IMP", "IMPORTE"}, {"CAN", "CANTIDAD"}}, 10);
    }

    Dataset ObtenerTiposNotasTODAS() {
        // The list for filtering also has the discount type. Its text takes 19 of the 20
        // characters allowed.
        return tipos({{"", "TODOS"},
                      {"CAN", "CANTIDAD"},
                      {"DEV", "DEVOLUCION"},
                      {"IMP", "IMPORTE"},
                      {"PRO", "IMPORTE (DESCUENTO)"}},
                     20);
    }

    // Published for the client and also used by the cancellation, which takes an empty answer to
    // mean that no next status is configured.
    std::string getEstatusSiguiente(int empresa, const std::string& modulo, const std::string& proceso,
                                    const std::string& subproceso, const std::string& estatusActual) {
        return prefixed("Error en TdmNotasCredito.getEstatusSiguiente ", [&] {
            return organisation::estatusSiguiente(db(), empresa, modulo, proceso, subproceso, estatusActual);
        });
    }

    // True means the note no longer has that status. It is also true when the note does not exist,
    // since the test is that no row matches. The answer holds just for the moment it is read; the
    // cancellation checks again under a lock.
    bool CheckCambioEstatusNota(int nota_credito_id, const std::string& estatus) {
        return guarded("TdmNotasCredito.CheckCambioEstatusNota. ", [&] {
            return db().query("select 1 from inventarios.inv_notas_credito where nota_credito_id = $1 and estatus = $2",
                              nota_credito_id, estatus)
                       .rowCount() == 0;
        });
    }

    std::string obtieneMotorBD(int empresa_id) {
        return guarded("Error en TdmNotasCredito.obtieneMotorBD. ", [&] {
            return db()
                .value<std::optional<std::string>>(R"(
                    select valor from parametros where empresa_id = $1 and modulo_id = 'INTER' and clave = 'INTMB'
                     limit 1)",
                                                   empresa_id)
                .value_or("");
        });
    }

    // -- sending to the ERP's payables --

    Dataset Enviar_a_Abonos(int empresa, int sucursal, int usuario, const std::string& aplicacion,
                            const std::string& listanotas, DateTime fecha_movimiento, bool reenvio) {
        return cxp::enviarAbonos(db(), settings(), empresa, sucursal, usuario, aplicacion, listanotas,
                                 fecha_movimiento, reenvio);
    }
    // Sets the mark of the first sending. The repeated sending has its own column, so setting one
    // mark does not overwrite the other.
    void actualiza_enviadoacxp(int id, const std::string& valor) {
        cxp::marca(db(), cxp::kNotas, "enviado_cxp", id, valor);
    }
    void actualiza_reenviadoacxp(int id, const std::string& valor) {
        cxp::marca(db(), cxp::kNotas, "reenviado_cxp", id, valor);
    }
    void actualiza_listaenviadoacxp(int empresa, int sucursal, int usuario, const std::string& listanotas,
                                    const std::string& valor, DateTime fecha_movimiento) {
        try {
            cxp::marcaLista(db(), cxp::kNotas, empresa, sucursal, usuario, listanotas, valor, fecha_movimiento);
        } catch (const std::exception& e) {
            throw Error(std::string("Error en TdmNotasCredito.actualiza_listaenviadoacxp.") + e.what() + "\r\n");
        }
    }

private:
    // Inside the class, tipos is also the name of a method. Before a double colon C++ looks up
    // just namespaces, types and templates, so tipos::obtiene still reaches the namespace.
    tipos::TipoMovimiento obtienetipomovimiento(int empresa, int tipo_movto) {
        return prefixed("Error en TdmNotasCredito.obtienetipomovimiento. ",
                        [&] { return tipos::obtiene(db(), empresa, tipo_movto); });
    }

    kx::InfoExistencias getInfoExistencias(const kx::Llave& k) {
        return prefixed("Error en TdmNotasCredito.getInfoExistencias. ", [&] { return kx::infoExistencias(db(), k); });
    }

    std::string costoPromedio(const kx::InfoExistencias& ex, const std::string& cantidad, const std::string& costo) {
        return prefixed("Error en TdmNotasCredito.ObtieneCostoPromedio. ", [&] {
            return kx::costoPromedio(db(), ex.ExistenciaActual, ex.CostoPromedio, cantidad, costo);
        });
    }

    void afectaKardex(const kx::Movimiento& m, const std::string& codigo) { afectaKardexNota(db(), m, codigo); }

    // The cancellation's layer: the note's own row, found by its numbers at six decimals.
    void origenPeps(const kx::Llave& k, int id, const Renglon& r, kx::Movimiento& m) {
        // Matches entrada against the negated quantity because a return was posted as a negative
        // entry. Rounding both costs lets 12.34567812 in the ledger match 12.345678 in the line.
        // If several rows match, the one with the lowest idkdx is taken. A missing origin comes
        // back as -1, so the reads below find a number.
        db::Result o = db().query(R"(
            select fecha_antiguedad, coalesce(entrada_origen, -1), coalesce(det_entrada_origen, -1)
              from inventarios.inv_kardex
             where empresa_id = $1 and sucursal_id = $2 and almacen_id = $3 and articulo_id = $4 and folio = $5
               and entrada = -($6::numeric) and round(precio_unitario, 6) = round($7::numeric, 6)
             order by idkdx limit 1)",
                                  k.empresa, k.sucursal, k.almacen, k.articulo, id, r.cantidad, r.costo);
        // Stops the cancellation, since without the original row there is no telling which layer
        // the goods came from.
        if (o.rowCount() == 0) throw Error("No se encontró la entrada origen de la nota de crédito a cancelar.");
        m.fechaAntiguedad = o.isNull(0, 0) ? DateTime{} : o.get<DateTime>(0, 0);
        m.entradaOrigen = o.get<int>(0, 1);
        m.detEntradaOrigen = o.get<int>(0, 2);
    }

    // Builds a table in memory with a key and a description, so fixed lists reach the client in
    // the same form as query results. Keys are limited to 3 characters and descriptions to ancho.
    Dataset tipos(const std::vector<std::pair<const char*, const char*>>& filas, int ancho) {
        auto mem = std::make_shared<Table>(
            std::vector<Column>{{"clave", FieldKind::String, 3}, {"descripcion", FieldKind::String, ancho}});
        for (const auto& [clave, descripcion] : filas) mem->appendRow({std::string(clave), std::string(descripcion)});
        return mem;
    }

    void RegistraBitacora(int empresa, int usuario, int documento, const std::string& modulo,
                          const std::string& anterior, const std::string& actual, const std::string& observaciones,
                          const DateTime& fecha) {
        prefixed("Error en TdmNotasCredito.RegistraBitacora ", [&] {
            registraBitacoraAlmacen(db(), empresa, usuario, documento, modulo, anterior, actual, observaciones, fecha);
        });
    }
};

void publishNotasCredito(rpc::Registry& r) {
    // The header as the client edits it, one note per request. The id parameter is tied to the
    // notes table, as in the methods registered below.
    auto nota = rpc::Provider::make("dspNotasCreditoEdit",
                                    "select * from inventarios.inv_notas_credito where nota_credito_id = :nota_credito_id",
                                    "inventarios.inv_notas_credito");
    nota->key({"nota_credito_id"}).keyOnly();
    nota->params({to::row("nota_credito_id", "inventarios.inv_notas_credito", "nota_credito_id")});
    // existencia and procesar are the client's working columns, never written.
    auto lineas = rpc::Provider::make("dspNotasCreditoDetEdit", R"(
        select d.*, 0.00::numeric(15, 2) as existencia, 0 as procesar from inventarios.inv_notas_credito_detalle d
         where d.nota_credito_id = :nota_credito_id order by d.renglon)",
                                      "inventarios.inv_notas_credito_detalle");
    // The two computed columns do not exist in the detail table, so an update that included them
    // would fail. Marking them read-only leaves them out.
    lineas->key({"nota_credito_det_id"}).keyOnly().readOnly({"existencia", "procesar"});
    lineas->params({to::row("nota_credito_id", "inventarios.inv_notas_credito", "nota_credito_id")});

    using M = TdmNotasCredito;
    // The names in quotes are what clients call, so renaming a C++ method must not change them.
    // Each parameter list follows the order of its method's arguments, and a new argument has to
    // be added in the same position in both places. The wrappers state what a value refers to,
    // such as a company, a branch or a table row; to::nothing is for values that refer to none of
    // these.
    r.module<M>("TdmNotasCredito")
        .closeSessionOnCreate()
        .provider(nota)
        .provider(lineas)
        .method("InsertarNotaCredito", M::metodo(), kParametrosNotaCredito)
        .method("CancelarNotaCredito", &M::CancelarNotaCredito,
                {to::company("empresa"), to::branch("sucursal"), to::row("id", "inventarios.inv_notas_credito", "nota_credito_id"), to::user("usuario"), to::row("tipo_movto_id", "inventarios.inv_tipos_movtos_almacen", "tipo_movto_id"), to::nothing("modulo"), to::nothing("proceso"), to::nothing("subproceso"), to::nothing("estatus"),
                 "fecha_movimiento"})
        .method("actualizaxml", &M::actualizaxml, {to::row("id", "inventarios.inv_notas_credito", "nota_credito_id"), to::nothing("pxml"), to::nothing("cfd_version")})
        .method("recuperaxml", &M::recuperaxml, {to::row("id", "inventarios.inv_notas_credito", "nota_credito_id")})
        .method("ObtenerNotasCredito", &M::ObtenerNotasCredito,
                {to::company("empresa"), to::branch("sucursal"), to::row("almacen", "inventarios.inv_almacenes", "almacen_id"), to::row("socio", "clientes", "cliente_id"), to::user("usuario"), "fechaini", "fechafin",
                 to::nothing("tipo"), to::nothing("aplicacion")})
        .method("ObtenerNotasCreditoDet", &M::ObtenerNotasCreditoDet,
                {to::company("empresa"), to::branch("sucursal"), to::row("almacen", "inventarios.inv_almacenes", "almacen_id"), to::row("socio", "clientes", "cliente_id"), to::user("usuario"), "fechaini", "fechafin",
                 to::nothing("tipo"), to::nothing("aplicacion")})
        .method("ObtenerTiposNotas", &M::ObtenerTiposNotas)
        .method("ObtenerTiposNotasTODAS", &M::ObtenerTiposNotasTODAS)
        .method("getEstatusSiguiente", &M::getEstatusSiguiente,
                {to::company("empresa"), to::nothing("modulo"), to::nothing("proceso"), to::nothing("subproceso"), to::nothing("estatusActual")})
        .method("CheckCambioEstatusNota", &M::CheckCambioEstatusNota, {to::row("nota_credito_id", "inventarios.inv_notas_credito", "nota_credito_id"), to::nothing("estatus")})
        .method("obtieneMotorBD", &M::obtieneMotorBD, {to::company("empresa_id")})
        .method("Enviar_a_Abonos", &M::Enviar_a_Abonos,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("aplicacion"), to::nothing("listanotas"), "fecha_movimiento", "reenvio"})
        .method("actualiza_enviadoacxp", &M::actualiza_enviadoacxp, {to::row("id", "inventarios.inv_notas_credito", "nota_credito_id"), to::nothing("valor")})
        .method("actualiza_listaenviadoacxp", &M::actualiza_listaenviadoacxp,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("listanotas"), to::nothing("valor"), "fecha_movimiento"});
}

}  // namespace zf::inventory
