// TdmSMovimientosCredito: export of captured credits and cancellations to the station system, one XML
// file per send uploaded by FTP, every movement recorded in envio_abonos.
#include <pugixml.hpp>

#include <cctype>
#include <chrono>
#include <sstream>
#include <thread>

#include "core/ini.h"
#include "receivables/smovimientoscredito.h"
#include "services/ftp.h"

namespace zf::receivables {

namespace {

// A column that is absent reads as null instead of raising an error. This lets insertaEnvios and
// documentoEnvio take tables with different sets of columns.
Value celda(const DataSource& ds, size_t row, std::string_view col) {
    int i = ds.findColumn(col);
    return i < 0 ? Value() : ds.cell(row, size_t(i));
}

// The export rows: those getEnvioACTnvl lists, which a client selects from to send again.
const std::vector<std::string_view> kColumnasEnvio = {
    "seleccion", "envio_abonos_id", "cliente_id", "movimiento", "documento_cxc_id", "cliente",
    "tipo_movimiento", "importe", "enviado", "referencia", "descripcion"};

// The export rows as the module works on them: columns and rows copied, an enviado column added when
// the caller's rows have none.
TablePtr copiaEnvio(const Dataset& envioAC) {
    // A null dataset becomes an empty table, so callers can dereference the result.
    TablePtr t = envioAC ? toTable(*envioAC) : std::make_shared<Table>();
    if (t->findColumn("enviado") < 0) {
        TablePtr c = std::make_shared<Table>(t->columns());
        // The new column is declared between close and createDataSet, before the first row is
        // appended.
        c->close();
        c->addColumn({"enviado", FieldKind::Boolean});
        c->createDataSet();
        for (size_t i = 0; i < t->rowCount(); ++i) {
            std::vector<Value> v;
            for (size_t k = 0; k < t->columnCount(); ++k) v.push_back(t->cell(i, k));
            // The flag goes last because its column was added last; the order of values has to
            // match the order of columns. It stays false until documentoEnvio marks the row.
            v.emplace_back(false);
            c->appendRow(std::move(v));
        }
        t = c;
    }
    return t;
}

// The file: one cliente element per run of rows of one customer, an abono or cancelacion per row; each
// row is marked as carried. Indented by two blanks, lines ended by a line feed.
std::string documentoEnvio(Table& filas) {
    // Besides building the text, this changes filas by setting enviado, so the table must have
    // that column: copiaEnvio adds it and the query in enviaPendientesTnvl selects it.
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    pugi::xml_node raiz = doc.append_child("envios"), cliente;
    std::string anterior;
    size_t enviado = filas.columnIndex("enviado");
    for (size_t i = 0; i < filas.rowCount(); ++i) {
        std::string id = celda(filas, i, "cliente_id").asString();
        // Only neighbouring rows are compared. Customers 7, 7, 9, 7 give three cliente elements,
        // the last one a second element for 7. The test for the first row opens an element even
        // when its id is blank and so equals the initial anterior.
        if (i == 0 || id != anterior) {
            cliente = raiz.append_child("cliente");
            cliente.append_attribute("id") = id.c_str();
            anterior = id;
        }
        // The mark is made in memory before the upload. Whether it is stored as sent is decided
        // later, when insertaEnvios or actualizaAbonosCancelacionesTnvl combines it with the
        // upload's outcome.
        filas.set(i, enviado, true);
        Value importe = celda(filas, i, "importe");
        // The sign of the amount picks the element, not the movimiento column: 150 becomes an
        // abono, while -150, zero and null become a cancelacion. A null amount is written as zero.
        bool abono = !importe.isNull() && importe.asCurrency() > Currency();
        cliente.append_child(abono ? "abono" : "cancelacion").text() = (importe.isNull() ? Currency() : importe.asCurrency()).toCents().c_str();
    }
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    return out.str();
}

// Pads to two places for the file name: 7 gives 07 and 12 stays 12. Meant for values from 0 to 99.
std::string dosDigitos(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Drops the fraction so that two moments can be compared at the precision of the file name, which
// stops at seconds.
DateTime alSegundo(DateTime t) {
    t.micro = 0;
    return t;
}

}  // namespace

// Translates an id between the two systems through so_equivalencias. With equivalenciaSO true, id
// is a zentrafil_id, must be readable as an integer, and the station system's id comes back; with
// false the lookup runs the other way. No match gives an empty string.
std::string TdmSMovimientosCredito::GetSOEquivalencia(int empresa_id, int sucursal_id, const std::string& tabla,
                                                      const std::string& id, bool equivalenciaSO) {
    return prefixed("Error en TdmSMovimientosCredito.GetSOEquivalencia ", [&] {
        // A sucursal_id of 0 or less switches the branch condition off and searches the whole
        // company. Both queries share parameters $1 to $3 and add the id as $4.
        std::string donde = "tabla = $1 and empresa_id = $2 and ($3 <= 0 or sucursal_id = $3) and ";
        auto r = equivalenciaSO
            ? db().value<std::optional<std::string>>("select sistema_operacion_id from so_equivalencias where " +
                                                         donde + "zentrafil_id = $4::text::integer limit 1",
                                                     tabla, empresa_id, sucursal_id, id)
            : db().value<std::optional<std::string>>("select zentrafil_id::text from so_equivalencias where " + donde +
                                                         "sistema_operacion_id = $4 limit 1",
                                                     tabla, empresa_id, sucursal_id, id);
        return r.value_or("");
    });
}

// A concept that does not exist, is not of type 'A' or has a null flag answers false, the same as
// one that is not exported.
bool TdmSMovimientosCredito::getConceptoCredImportaTnvl(int empresa_id, int concepto_credito_id) {
    return prefixed("Error en TdmSMovimientosCredito.getConceptoCredImportaTnvl ", [&] {
        return db()
            .value<std::optional<bool>>("select exporta_tnvl from conceptos_credito where concepto_credito_id = $1 "
                                        "and empresa_id = $2 and tipo = 'A' limit 1",
                                        concepto_credito_id, empresa_id)
            .value_or(false);
    });
}

// A row counts whether or not it was sent, so a movement that is still queued also answers true.
bool TdmSMovimientosCredito::getExisteDoctoEnEnvios(int empresa_id, int documento_cxc_id) {
    return prefixed("Error en TdmSMovimientosCredito.getExisteDoctoEnEnvios ", [&] {
        return db().value<bool>("select exists (select 1 from envio_abonos where documento_cxc_id = $1 "
                                "and empresa_id = $2)",
                                documento_cxc_id, empresa_id);
    });
}

// Lists by e.fecha, the moment insertaEnvios recorded the row, not by fecha_envio, and includes
// both ends of the range. The left joins keep a movement whose customer or document is not found,
// with those columns empty.
Dataset TdmSMovimientosCredito::getEnvioACTnvl(int empresa_id, int sucursal_id, const DateTime& fecha_ini,
                                               const DateTime& fecha_fin) {
    return prefixed("Error en TdmSMovimientosCredito.getEnvioACTnvl ", [&] {
        return dataset(R"(
            select 'N'::varchar(1) as seleccion, e.envio_abonos_id, e.cliente_id, e.movimiento, e.documento_cxc_id,
                   btrim(concat_ws(' ', nullif(c.razon_social, ''), nullif(c.apellido_paterno, ''),
                                   nullif(c.apellido_materno, ''))) as cliente,
                   case when e.movimiento = 'A' then 'Abono' else 'Cancelacion' end as tipo_movimiento,
                   e.importe::numeric(15,2) as importe, e.enviado, d.referencia::varchar(40) as referencia,
                   d.descripcion::varchar(500) as descripcion
              from envio_abonos e
              left join clientes c on c.cliente_id = e.cliente_id and c.empresa_id = e.empresa_id
              left join documentos_cxc d on d.documento_cxc_id = e.documento_cxc_id and d.empresa_id = e.empresa_id
             where e.empresa_id = $1 and e.sucursal_id = $2 and e.fecha between $3 and $4
             order by cliente, e.movimiento, e.importe)",
                       empresa_id, sucursal_id, fecha_ini, fecha_fin);
    });
}

namespace {

// The rows of one send as envio_abonos takes them: the customer, movement, amount and document of each.
std::vector<int32_t> insertaEnvios(db::Connection& c, int empresa, int sucursal, const DataSource& filas,
                                   bool enviados, const DateTime& fecha) {
    // The ids come back in row order, which encolaEnvioTnvl uses to find its rows later. No
    // transaction is opened here; the caller decides when the inserts are committed.
    std::vector<int32_t> ids;
    for (size_t i = 0; i < filas.rowCount(); ++i) {
        Value enviado = celda(filas, i, "enviado");
        // A row is stored as sent only if the upload succeeded and the row itself was marked. The
        // given time goes into fecha_envio even for unsent rows, which is why subeEnvioTnvl looks
        // at enviado when it searches for the last upload. A blank customer id becomes null.
        ids.push_back(c.value<int32_t>(
            "insert into envio_abonos (documento_cxc_id, empresa_id, cliente_id, sucursal_id, movimiento, importe, "
            "enviado, fecha_envio, fecha) values ($1::integer, $2, nullif($3::text, '')::integer, $4, $5::text, "
            "$6::numeric, $7, $8, $9) returning envio_abonos_id",
            celda(filas, i, "documento_cxc_id"), empresa, celda(filas, i, "cliente_id").asString(), sucursal,
            celda(filas, i, "movimiento"), celda(filas, i, "importe"),
            enviados && !enviado.isNull() && enviado.asBool(), fecha, DateTime::now()));
    }
    return ids;
}

}  // namespace

// Database errors are raised: swallowed inside a caller's transaction, the caller's commit would become a
// rollback that reports success.
void TdmSMovimientosCredito::guardaAbonosCancelacionesTnvl(int empresa_id, int sucursal_id, const Dataset& envioAC,
                                                           bool enviados, const DateTime& fecha) {
    // Records the movements without uploading anything. With enviados true, only rows already
    // marked in enviado are stored as sent.
    prefixed("Error en TdmSMovimientosCredito.guardaAbonosCancelacionesTnvl ", [&] {
        requireKnownColumns(envioAC, "envioAC", kColumnasEnvio);
        db::Transaction tx(db());
        insertaEnvios(db(), empresa_id, sucursal_id, *copiaEnvio(envioAC), enviados, fecha);
        tx.commit();
    });
}

// Updates rows that already exist, found by envio_abonos_id. A row without that id matches
// nothing, since a comparison with null is not true in SQL. With enviados false, each matched row
// is left as not sent, and fecha_envio still moves to the current time.
void TdmSMovimientosCredito::actualizaAbonosCancelacionesTnvl(const DataSource& envioAC, bool enviados) {
    prefixed("Error en TdmSMovimientosCredito.actualizaAbonosCancelacionesTnvl ", [&] {
        db::Transaction tx(db());
        for (size_t i = 0; i < envioAC.rowCount(); ++i) {
            Value enviado = celda(envioAC, i, "enviado");
            db().exec("update envio_abonos set enviado = $2, fecha_envio = $3 where envio_abonos_id = $1::integer",
                      celda(envioAC, i, "envio_abonos_id"), enviados && !enviado.isNull() && enviado.asBool(),
                      DateTime::now());
        }
        tx.commit();
    });
}

// One upload of `filas` for a company's station branch, serialised per company and branch: the file is
// named after the second it is made in, so an upload in the same second as the branch's last one waits
// for the next. `registra` records the outcome before the next upload may start. Answers false, having
// done nothing, when an FTP parameter is missing.
bool TdmSMovimientosCredito::subeEnvioTnvl(int empresa, int sucursal, Table& filas,
                                           const std::function<void(bool, const DateTime&)>& registra) {
    // The branch is the id being translated here, so 0 is passed to leave the branch filter off.
    std::string idSucursal = GetSOEquivalencia(empresa, 0, "SUCURSALES", std::to_string(sucursal), true);
    // The id becomes part of a file name, so only letters and digits pass. The loop variable is
    // unsigned because std::isalnum is undefined for negative char values.
    for (unsigned char ch : idSucursal)
        if (!std::isalnum(ch))
            throw Error("La sucursal del sistema de operación (" + idSucursal +
                        ") no es válida para el nombre del archivo.");
    // Shorter ids are filled with zeros on the left, so T12 becomes 00000T12; ids of eight or more
    // characters stay as they are.
    if (idSucursal.size() < 8) idSucursal.insert(0, 8 - idSucursal.size(), '0');
    // Must run before registra, because it sets the enviado marks that registra stores.
    std::string contenido = documentoEnvio(filas);
    std::string host = obtenerParametro(empresa, "INTHO"), usuario = obtenerParametro(empresa, "INTUE"),
                password = obtenerParametro(empresa, "INTPA"), carpeta = obtenerParametro(empresa, "INTRR");
    if (host.empty() || usuario.empty() || password.empty() || carpeta.empty()) return false;

    db::Transaction tx(db());
    // The lock belongs to the transaction and is held through the wait, the upload and registra
    // until the commit. Its key joins company and branch, as in envio_abonos/5/12, so the slashes
    // keep 5 and 12 apart from 51 and 2.
    db().exec("select pg_advisory_xact_lock(hashtextextended('envio_abonos/' || $1::text || '/' || $2::text, 0))",
              empresa, sucursal);
    // Read only once the lock is held; read earlier, it could miss an upload that another session
    // was just finishing.
    auto ultimo = db().value<std::optional<DateTime>>(
        "select max(fecha_envio) from envio_abonos where empresa_id = $1 and sucursal_id = $2 and enviado",
        empresa, sucursal);
    DateTime momento = DateTime::now();
    // A clock set back never stalls the export for more than two seconds.
    for (int espera = 0; ultimo && alSegundo(momento) <= alSegundo(*ultimo) && espera < 100; ++espera) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        momento = DateTime::now();
    }
    // Month, day and time are padded so that names keep a fixed width and sort by time: month 3
    // and day 5 give 0305, and 9:04:07 gives 090407.
    std::string nombre = "AbonosCancelaciones_" + idSucursal + "_" + std::to_string(momento.year) +
                         dosDigitos(momento.month) + dosDigitos(momento.day) + "_" + dosDigitos(momento.hour) +
                         dosDigitos(momento.minute) + dosDigitos(momento.second) + ".xml";
    bool hecho = false;
    // A failed connection is raised again with the host in the message, and registra does not run.
    // An upload that returns something other than Done is no exception: hecho stays false and the
    // attempt is still recorded.
    try {
        hecho = services::ftpUpload(services::FtpOptions::fromSettings(settings()), host, usuario, password, carpeta,
                                    nombre, contenido) == services::FtpStored::Done;
    } catch (const services::FtpConnectError&) {
        throw Error("No se ha podido conectar con el servidor " + host);
    }
    // Runs inside the transaction and under the lock, so the next upload for this branch finds
    // this fecha_envio when it looks for the last one.
    registra(hecho, momento);
    tx.commit();
    // True means the attempt was made and recorded, not that the file arrived; that outcome goes
    // only to registra.
    return true;
}

// Uploads the caller's rows at once and returns an error text only when FTP parameters are
// missing. An upload that ends without Done also returns an empty string and shows only in the
// enviado column.
std::string TdmSMovimientosCredito::envioAbonosCancelacionesTnvl(int empresa_id, int sucursal_id,
                                                                 const Dataset& envioAC, bool moduloDemanda) {
    return prefixed("Error en TdmSMovimientosCredito.envioAbonosCancelacionesTnvl ", [&] {
        requireKnownColumns(envioAC, "envioAC", kColumnasEnvio);
        TablePtr filas = copiaEnvio(envioAC);
        bool subido = subeEnvioTnvl(empresa_id, sucursal_id, *filas, [&](bool hecho, const DateTime& momento) {
            // Rows sent again from the list of getEnvioACTnvl already exist and are updated by id;
            // otherwise they are inserted here for the first time, with the moment used in the
            // file name as fecha_envio.
            if (moduloDemanda) actualizaAbonosCancelacionesTnvl(*filas, hecho);
            else insertaEnvios(db(), empresa_id, sucursal_id, *filas, hecho, momento);
        });
        return subido ? std::string() : std::string("No se encontraron los parametros para la ruta de envío.");
    });
}

// Stores one movement as not sent and, with enviarAlConfirmar, remembers its id for
// enviaPendientesTnvl. The upload is kept apart because the row may still be inside the caller's
// open transaction.
void TdmSMovimientosCredito::encolaEnvioTnvl(int empresa, int sucursal_sis, const std::string& cliente_id,
                                             const std::string& movimiento, const Currency& importe, int documento,
                                             bool enviarAlConfirmar) {
    // The names must match those insertaEnvios looks up through celda, since a misspelt one would
    // silently be stored as null.
    auto fila = std::make_shared<Table>(std::vector<Column>{{"cliente_id", FieldKind::String, 20},
                                                            {"movimiento", FieldKind::String, 3},
                                                            {"importe", FieldKind::Currency},
                                                            {"documento_cxc_id", FieldKind::Integer},
                                                            {"enviado", FieldKind::Boolean}});
    fila->appendRow({cliente_id, movimiento, importe, documento, false});
    std::vector<int32_t> ids;
    prefixed("Error en TdmSMovimientosCredito.guardaAbonosCancelacionesTnvl ", [&] {
        ids = insertaEnvios(db(), empresa, sucursal_sis, *fila, false, DateTime::now());
    });
    if (!enviarAlConfirmar) return;
    // Ids of the same company and branch are gathered in one entry, so that a single file carries
    // them instead of one upload each.
    for (auto& p : enviosPendientes_)
        if (p.empresa == empresa && p.sucursal == sucursal_sis) {
            p.ids.insert(p.ids.end(), ids.begin(), ids.end());
            return;
        }
    enviosPendientes_.push_back({empresa, sucursal_sis, ids});
}

// Meant to be called after the caller's commit. Uploads one file per pending company and branch,
// and errors are logged instead of raised.
void TdmSMovimientosCredito::enviaPendientesTnvl() {
    std::vector<EnvioPendiente> pendientes;
    // The list is emptied before any upload, so a second call does not repeat the same ids. Those
    // that fail are not put back; they remain in envio_abonos with enviado false.
    pendientes.swap(enviosPendientes_);
    for (const auto& p : pendientes) {
        // The try is inside the loop so that a failure in one branch does not stop the uploads of
        // the others.
        try {
            // Only rows that are committed and still queued: a rolled-back capture's rows are gone.
            TablePtr filas = toTable(db().query(
                "select cliente_id::text as cliente_id, movimiento, importe, documento_cxc_id, enviado, "
                "envio_abonos_id from envio_abonos where envio_abonos_id = any($1) and not enviado "
                "order by envio_abonos_id",
                p.ids));
            // Without rows there is nothing to report, and going on would upload a file with no
            // movements.
            if (filas->empty()) continue;
            // The rows exist already, so the outcome is an update by id. The false returned for
            // missing parameters is ignored, which leaves the rows unsent and writes no log entry.
            subeEnvioTnvl(p.empresa, p.sucursal, *filas,
                          [&](bool hecho, const DateTime&) { actualizaAbonosCancelacionesTnvl(*filas, hecho); });
        } catch (const std::exception& e) {
            // The movements stay queued for a re-send; the capture or cancellation stands.
            log("Excepción", "TdmSMovimientosCredito.enviaPendientesTnvl", e.what(), 0);
        }
    }
}

}  // namespace zf::receivables
