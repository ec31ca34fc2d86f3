// TdmImportacionQ7: the exchange with the ERP's database. Supplier credit notes go to the ERP's payables
// as credits, and are registered here with their stock and kardex effects; warehouse entries and
// service orders go there as invoices.
#include <algorithm>
#include <optional>

#include "core/generalutils.h"
#include "core/text.h"
#include "db/result.h"
#include "erp/abonos.h"
#include "erp/conexionq7.h"
#include "erp/facturas.h"
#include "erp/sociosq7.h"
#include "inventory/bitacoraalmacen.h"
#include "inventory/enviocxp.h"
#include "inventory/notascredito.h"
#include "organisation/parametrosinterfaz.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::erp {

namespace {

// Both send routes throw with this prefix when ConectarQ7 fails, the payables invoices included,
// so changing it changes the text callers get from Enviar_a_CxP and EnviarPedido_a_CxP too.
constexpr const char* kEnviar = "Error en TdmNotasCredito.Enviar_a_Abonos. ";
constexpr const char* kInsertar = "TdmNotasCredito.InsertarNotaCredito. ";

// Columns are read by position in Enviar_a_Abonos (3 the date, 8 the xml, 9 enviado_cxp, 11 the
// version), so a new column belongs at the end. The total travels as text so that Currency parses
// the exact decimal digits. The left join keeps a note whose cliente_id matches no client; its rfc
// is then null.
const char* kNotas = R"(
    select n.nota_credito_id, n.empresa_id, n.sucursal_id, n.fecha_movimiento, c.rfc, n.total::text,
           n.referencia, n.observaciones, n.xml, n.enviado_cxp, n.estatus, n.cfd_version
      from inventarios.inv_notas_credito n
      left join clientes c on c.cliente_id = n.cliente_id
     where n.nota_credito_id = any($1) and n.empresa_id = $2
     order by n.nota_credito_id)";

}  // namespace

// Each send follows the same path: pick the documents by their flag, build the ERP records, send
// them, then store each answer as a flag and a log row. The flags and the log live in the local
// database reached by db(), while the ERP is reached through q7_, so a local transaction covers
// only the local half.
class TdmImportacionQ7 final : public rpc::ServerModule, public inventory::InsertaNotaCredito<TdmImportacionQ7> {
public:
    explicit TdmImportacionQ7(rpc::CallContext& ctx) : ServerModule(ctx), q7_(ctx.settings()) {}

    // sucursal_id and fechainicio are not used by this route: the run notes its own start.
    std::string SincronizarSocios(int empresa_id, int sucursal_id, const std::string& sistema_id,
                                  const std::string& usuariosis, DateTime fechainicio, int& foliobitacora,
                                  bool parcial) {
        (void)sucursal_id, (void)fechainicio;
        // The folio and the text leave by different ways: the folio through the reference
        // parameter, the text as the return value. If the synchronisation throws, foliobitacora
        // keeps whatever the caller put in it.
        ResultadoSincronizacion r = sincronizarSociosQ7(db(), q7_, empresa_id, sistema_id, usuariosis, parcial);
        foliobitacora = r.folio;
        return r.resultado;
    }

    // Works in two passes over kNotas: the first picks the notes whose flag fits the mode, the
    // second rereads just those and sends them. With notes 7 (NO), 8 (SI) and 9 (RE), a first send
    // takes 7 and 9, and a resend takes 8. The result has one row per ERP answer, with an empty
    // error for an accepted note.
    Dataset Enviar_a_Abonos(int empresaId, int sucursalId, int usuarioId, const std::string& aplicacion,
                            const std::string& listanotas, DateTime fecha_movimiento, bool reenvio) {
        // Only the company's notes go out: its settings and equivalences are those of every credit.
        std::vector<int32_t> ids = prefixed(kEnviar, [&] { return listaIds(listanotas); });
        if (!q7_.ConectarQ7(db(), empresaId)) throw Error(std::string(kEnviar) + "Error al intentar conectar con Q7 ");
        std::vector<int32_t> lote;
        {
            db::Result r = db().query(kNotas, ids, empresaId);
            for (size_t i = 0; i < r.rowCount(); ++i) {
                // A null flag becomes nullopt, which equals none of the compared texts, so such a
                // note is left out of both modes.
                std::optional<std::string> enviado =
                    r.isNull(i, 9) ? std::nullopt : std::optional(r.get<std::string>(i, 9));
                // RE marks a note the ERP refused, which makes it eligible again for an ordinary
                // send. A resend asks for SI because it repeats only what has already been sent.
                bool toma = reenvio ? enviado == "SI" : (enviado == "NO" || enviado == "RE");
                if (toma) lote.push_back(r.get<int>(i, 0));
            }
        }
        // The connection is already open at this point, so this early way out closes it. The
        // caller gets a null dataset, not an empty table, when no listed note qualifies, which
        // includes ids that belong to another company.
        if (lote.empty()) {
            q7_.cierra();
            return nullptr;
        }
        return guarded(kEnviar, [&]() -> Dataset {
            db::Transaction tx(db());
            organisation::TParametrosInterfazQ7 p = parametros(empresaId, sucursalId);
            // Reading by lote and not by ids leaves out the notes rejected in the first pass; ids
            // would send them as well.
            db::Result r = db().query(kNotas, lote, empresaId);
            TAbonos abonos;
            for (size_t i = 0; i < r.rowCount(); ++i) {
                TAbono a;
                a.abono_id = r.get<int>(i, 0);
                // The ERP document gets a prefixed key while abono_id keeps the bare number: note
                // 812 goes out as documento_id "NC812".
                a.documento_id = "NC" + std::to_string(a.abono_id);
                // The record carries the ERP's equivalents of company and branch. The local
                // empresaId is still the one to use for the flag, status and log calls further
                // down, which work on local tables.
                a.empresa_id = p.empresa_equivalente;
                a.empresa_rfc = p.empresaRFC;
                a.sucursal_id = p.sucursal_equivalente;
                if (!r.isNull(i, 3)) a.fecha_abono = DateTime::fromDate(r.get<Date>(i, 3));
                a.socio_negocio_rfc = r.get<std::string>(i, 4);
                a.importe = r.isNull(i, 5) ? Currency() : Currency::parse(r.get<std::string>(i, 5));
                a.referencia = r.get<std::string>(i, 6);
                a.observaciones = r.get<std::string>(i, 7);
                a.xml = preparaXml(r.get<Bytes>(i, 8).data);
                a.reenvio = reenvio;
                a.xmlversion = r.get<std::string>(i, 11);
                abonos.push_back(std::move(a));
            }
            // The attachments of the whole batch are fetched in one query and handed over beside
            // the credits; each one names its note through its documento_id.
            TRespuesta respuestas = generarAbonos(aplicacion, abonos, leeAdjuntos(lote, empresaId, "INVNC"));

            auto mem = std::make_shared<Table>(
                std::vector<Column>{{"documento_id", FieldKind::Integer}, {"error", FieldKind::Memo}});
            for (const TResp& resp : respuestas) {
                std::string estatus = estatusNota(empresaId, resp.documento_id);
                const bool aceptado = vacio(resp.errorDesc);
                const bool yaExiste = resp.errorDesc.find("V01020") != std::string::npos;
                // V01020 in the error text counts as sent, so the note isn't picked again by an
                // ordinary send. Unlike an accepted note, it still has its error text logged and
                // returned. Any other error gives RE.
                const std::string marca = aceptado || yaExiste ? "SI" : "RE";
                // A resend writes its outcome to reenviado_cxp and leaves enviado_cxp at SI. A
                // refused resend can therefore be requested again, because the selection looks at
                // enviado_cxp alone.
                if (reenvio) actualiza_reenviadoacxpAbonos(empresaId, resp.documento_id, marca);
                else actualiza_enviadoacxpAbonos(empresaId, resp.documento_id, marca);
                // Sending doesn't alter the note's estatus, so the same value is logged as the
                // previous and the current one.
                RegistraBitacora(empresaId, usuarioId, resp.documento_id, "INN", estatus, estatus,
                                 aceptado ? (reenvio ? "REENVIADO A ABONOS" : "ENVIADO A ABONOS") : resp.errorDesc,
                                 fecha_movimiento);
                mem->appendRow({resp.documento_id, resp.errorDesc});
            }
            // Flags and log rows of the whole batch are committed together, after the last answer
            // is stored. An exception at any earlier note skips this commit.
            tx.commit();
            return mem;
        });
    }

    // In process: the reads and writes go through the module's ERP connection.
    TRespuesta generarAbonos(const std::string& sistema_id, const TAbonos& abonos, const TAdjuntos& adjuntos) {
        // The erp:: qualifier is required: inside the class the plain name finds this member first
        // and hides the free function that does the work.
        return erp::generarAbonos(q7_, sistema_id, abonos, adjuntos);
    }

    std::string obtenerEstatusActualNotaCredito(int empresa, int id) {
        // The remote call and the internal estatusNota share leeEstatus but wrap it differently
        // and under different prefixes. An id the company doesn't hold yields an empty string.
        return guarded("Error en TdmMovimientosAlmacen.obtenerEstatusActualNotaCredito. ",
                       [&] { return leeEstatus(empresa, id); });
    }

    int insertaNota(const inventory::NotaCredito& n, const Dataset& dsDet) {
        guarded(kInsertar, [&] {
            // The two texts are error prefixes for steps inside the registration. The callback
            // receives the new note's id and sends it as a list of one, as a first send.
            inventory::registraNotaCredito(
                db(), settings(), n, *dsDet,
                {"Error en TdmImportacionQ7.obtener_metodo_costeo. ",
                 "Error en TdmMovimientosAlmacen.getInfoExistencias. "},
                [&](int id) {
                    // The returned dataset is dropped, so a refusal by the ERP doesn't raise an
                    // error here: it stays visible as flag RE and in the log, and a later ordinary
                    // send picks the note up. The note goes out only if its registration left
                    // enviado_cxp at NO or RE.
                    Enviar_a_Abonos(n.empresa, n.sucursal, n.usuario, "OV", std::to_string(id), n.fecha, false);
                });
        });
        return 0;
    }

    Dataset Enviar_a_CxP(int empresaId, int sucursalId, int usuarioId, const std::string& aplicacion,
                         const std::string& listaentradas, DateTime fecha_movimiento, bool reenvio) {
        return enviaCxP(kEntradas, empresaId, sucursalId, usuarioId, aplicacion, listaentradas, fecha_movimiento,
                        reenvio);
    }

    Dataset EnviarPedido_a_CxP(int empresaId, int sucursalId, int usuarioId, const std::string& aplicacion,
                               const std::string& listapedidos, DateTime fecha_movimiento, bool reenvio) {
        return enviaCxP(kPedidos, empresaId, sucursalId, usuarioId, aplicacion, listapedidos, fecha_movimiento,
                        reenvio);
    }

private:
    // What differs between the two kinds of payables document; the documents and their lines are read
    // with the statements of the inventory's sending (`miembro`).
    struct DocumentoCxP {
        // Handed to inventory::cxp::factura for each document: "E" for warehouse entries, "P" for
        // orders.
        const char* letra;
        const char* prefijo;
        // Supplies the document query, the line query and the rules for building the detail. It is
        // a plain pointer to a namespace-level object, so nothing here owns or frees it.
        const inventory::cxp::Miembro* miembro;
        // Selects the rows of adjuntos.adjuntos by their modulo column. It is a different code
        // from moduloBitacora, which goes to the log: INVEN against INE for entries.
        const char* moduloAdjuntos;
        const char* moduloBitacora;
        // Name of the id column in the returned table, which callers see: documento_id for
        // entries, factura_id for orders.
        const char* columnaRespuesta;
        const char* estatus;  // $1 company, $2 id[, $3 branch]
        // Must be true exactly when estatus contains a $3, because estatusDocumento decides by it
        // whether to bind the branch.
        bool estatusPorSucursal;
        const char* prefijoEstatus;
        // The id comes first here, whereas in estatus the company is $1. marcaDocumento binds in
        // this order for both update statements.
        const char* enviado;  // $1 id, $2 flag
        const char* prefijoEnviado;
        const char* reenviado;
        const char* prefijoReenviado;
    };
    // Inside the class these names hide inventory::cxp::kEntradas and kPedidos, which is why the
    // definitions below spell out the namespace for the miembro pointer.
    static const DocumentoCxP kEntradas, kPedidos;

    // Enviar_a_CxP and EnviarPedido_a_CxP over their document kind.
    Dataset enviaCxP(const DocumentoCxP& k, int empresaId, int sucursalId, int usuarioId, const std::string& aplicacion,
                     const std::string& lista, const DateTime& fecha_movimiento, bool reenvio) {
        // Only the company's documents go out: its settings and equivalences are those of every invoice.
        std::vector<int32_t> ids = prefixed(k.prefijo, [&] { return listaIds(lista); });
        if (!q7_.ConectarQ7(db(), empresaId)) throw Error(std::string(kEnviar) + "Error al intentar conectar con Q7 ");
        db::Result docs = db().query(k.miembro->documentos, ids, empresaId);
        std::vector<inventory::cxp::Documento> pendientes;
        std::vector<int32_t> lote;
        for (size_t i = 0; i < docs.rowCount(); ++i) {
            inventory::cxp::Documento d = inventory::cxp::documento(docs, i);
            // The same rule as for credit notes: NO and RE go out in a first send, SI in a resend.
            // Both vectors are filled in this one branch, so they hold the same documents in the
            // same order.
            if (reenvio ? d.enviado == "SI" : (d.enviado == "NO" || d.enviado == "RE")) {
                lote.push_back(d.id);
                pendientes.push_back(std::move(d));
            }
        }
        if (lote.empty()) {
            q7_.cierra();
            return nullptr;
        }
        return guarded(k.prefijo, [&]() -> Dataset {
            db::Transaction tx(db());
            // The settings are read once and serve both the invoice headers and their lines, so
            // the two carry the same ERP equivalents.
            organisation::TParametrosInterfazQ7 p = parametros(empresaId, sucursalId);
            // A null amount of the documents reads as 0 in the ERP's record.
            auto cifra = [](const std::string& t) { return t.empty() ? Decimal() : Decimal::parse(t); };
            TFacturas facturas;
            // The headers come from the documents kept by the selection, without a second read. A
            // document without a date gets a default Date, and an amount that arrives as empty
            // text becomes a default Decimal through cifra.
            for (const inventory::cxp::Documento& d : pendientes)
                facturas.push_back(inventory::cxp::factura<TFactura>(
                    d, k.letra, p, reenvio, cifra,
                    [](const std::optional<Date>& f) { return f.value_or(Date{}); }));
            // One query brings the lines of every document in lote. They go to the ERP as a single
            // flat list beside the headers, not nested in them.
            const TFacturasDet det =
                inventory::cxp::detalle<TFacturaDet>(inventory::cxp::renglones(db().query(k.miembro->renglones, lote)),
                                                     *k.miembro, p, cifra);

            TRespuesta respuestas =
                GenerarCXP(q7_, aplicacion, facturas, det, leeAdjuntos(lote, empresaId, k.moduloAdjuntos));

            auto mem = std::make_shared<Table>(
                std::vector<Column>{{k.columnaRespuesta, FieldKind::Integer}, {"error", FieldKind::Memo}});
            for (size_t i = 0; i < respuestas.size(); ++i) {
                const TResp& resp = respuestas[i];
                // Answer and invoice are paired by position, so GenerarCXP has to answer in the
                // order sent and with no more answers than invoices. The invoice is needed only
                // for textoFechas; everything else uses resp.documento_id.
                const TFactura& f = facturas[i];
                const std::string estatus = estatusDocumento(k, empresaId, sucursalId, resp.documento_id);
                std::string error = resp.errorDesc, observaciones, bandera = "SI";
                // V00070 means the ERP already holds the invoice: the flag becomes SI, the log
                // says so and the error is cleared. The caller then sees the same empty error as
                // for a fresh acceptance, unlike V01020 in credit notes, whose text is kept.
                if (!vacio(error) && error.find("V00070") != std::string::npos) {
                    observaciones = "Ya se encontraba la factura en Q7, se marca como enviada";
                    error.clear();
                } else if (!vacio(error)) {
                    bandera = "RE";
                    observaciones = error;
                } else {
                    observaciones = (reenvio ? "REENVIADO A CXP. " : "ENVIADO A CXP. ") + textoFechas(f);
                }
                // As with credit notes, a resend leaves enviado_cxp alone and records its outcome
                // in the separate column.
                if (reenvio) marcaDocumento(k.reenviado, k.prefijoReenviado, resp.documento_id, bandera);
                else marcaDocumento(k.enviado, k.prefijoEnviado, resp.documento_id, bandera);
                RegistraBitacora(empresaId, usuarioId, resp.documento_id, k.moduloBitacora, estatus, estatus,
                                 observaciones, fecha_movimiento);
                mem->appendRow({resp.documento_id, error});
            }
            tx.commit();
            return mem;
        });
    }

    // obtenerEstatusActualEntrada and obtenerEstatusActualPedido: "" when the company (and, for an
    // order, the branch) holds no such document.
    std::string estatusDocumento(const DocumentoCxP& k, int empresa, int sucursal, int id) {
        // PostgreSQL refuses a statement bound with the wrong number of parameters, so the branch
        // is passed only for the kind whose query has a $3.
        return prefixed(k.prefijoEstatus, [&] {
            return (k.estatusPorSucursal ? db().value<std::optional<std::string>>(k.estatus, empresa, id, sucursal)
                                         : db().value<std::optional<std::string>>(k.estatus, empresa, id))
                .value_or("");
        });
    }

    // The four flag setters: one row by its id.
    void marcaDocumento(const char* sql, const char* prefijo, int id, const std::string& valor) {
        try {
            db().exec(sql, id, valor);
        } catch (const std::exception& e) {
            // The original message is kept between the setter's own prefix and a line break, so
            // the failing update can be told from the other three.
            throw Error(std::string(prefijo) + e.what() + "\r\n");
        }
    }

    TAdjuntos leeAdjuntos(const std::vector<int32_t>& lote, int empresa, const char* modulo) {
        TAdjuntos adjuntos;
        // The placeholders are numbered by argument, not by their place in the text: $1 the ids,
        // $2 the company, $3 the module. Without the module filter, an entry and an order with the
        // same id would receive each other's attachments.
        db::Result ad = db().query(R"(
            select documento_id, adjunto_id, ruta_almacen, nombre_archivo, tipo, md5
              from adjuntos.adjuntos
             where documento_id = any($1) and modulo = $3 and empresa_id = $2
             order by documento_id, adjunto_id)",
                                   lote, empresa, std::string(modulo));
        // The record is filled by position and its order differs from the select: path, md5, file
        // name, attachment id, type, document id. Reordering either side means adjusting these
        // indexes.
        for (size_t i = 0; i < ad.rowCount(); ++i)
            adjuntos.push_back({ad.get<std::string>(i, 2), ad.get<std::string>(i, 5), ad.get<std::string>(i, 3),
                                ad.get<int>(i, 1), ad.get<std::string>(i, 4), ad.get<int>(i, 0)});
        return adjuntos;
    }

    organisation::TParametrosInterfazQ7 parametros(int empresa, int sucursal) {
        return prefixed("Error en TdmNotasCredito.obtenerparametrosinterfaz_q7. ",
                        [&] {
                            return organisation::obtenerparametrosinterfaz_q7(db(), settings(), empresa, sucursal);
                        });
    }

    std::string leeEstatus(int empresa, int id) {
        return db()
            .value<std::optional<std::string>>(
                "select estatus from inventarios.inv_notas_credito where empresa_id = $1 and nota_credito_id = $2",
                empresa, id)
            .value_or("");
    }
    // The variant used while sending: only the prefix is added, and the guarded block of
    // Enviar_a_Abonos puts its own around it.
    std::string estatusNota(int empresa, int id) {
        return prefixed("Error en TdmMovimientosAlmacen.obtenerEstatusActualNotaCredito. ",
                        [&] { return leeEstatus(empresa, id); });
    }

    // columna is joined into the SQL text because a column name can't be a bound parameter, so it
    // must stay a literal as in the two callers below. The company, id and value are bound.
    void marca(const char* columna, const char* prefijo, int empresa, int id, const std::string& valor) {
        try {
            db().exec(std::string("update inventarios.inv_notas_credito set ") + columna +
                          " = $3 where empresa_id = $1 and nota_credito_id = $2",
                      empresa, id, valor);
        } catch (const std::exception& e) {
            throw Error(std::string(prefijo) + e.what() + "\r\n");
        }
    }
    void actualiza_enviadoacxpAbonos(int empresa, int id, const std::string& valor) {
        marca("enviado_cxp", "TdmNotasCredito.actualiza_enviadoacxp.", empresa, id, valor);
    }
    void actualiza_reenviadoacxpAbonos(int empresa, int id, const std::string& valor) {
        marca("reenviado_cxp", "TdmNotasCredito.actualiza_reenviadoacxp.", empresa, id, valor);
    }

    void RegistraBitacora(int empresa, int usuario, int documento, const std::string& modulo,
                          const std::string& anterior, const std::string& actual, const std::string& observaciones,
                          const DateTime& fecha) {
        // Writes through the same db() as the flags, so during a send the log row belongs to the
        // open transaction and is committed with them.
        prefixed("Error en TdmNotasCredito.RegistraBitacora ", [&] {
            inventory::registraBitacoraAlmacen(db(), empresa, usuario, documento, modulo, anterior, actual,
                                               observaciones, fecha);
        });
    }

    // One connection object per module instance, built from the settings alone; a send must call
    // ConectarQ7 with its company before using it.
    ConexionQ7 q7_;
};

// Initialised by position, so the values must follow the field order of DocumentoCxP; most fields
// are const char*, and the compiler won't notice two swapped texts.
const TdmImportacionQ7::DocumentoCxP TdmImportacionQ7::kEntradas = {
    "E",
    "Error en TdmMovimientosAlmacen.Enviar_a_CxP. ",
    &inventory::cxp::kEntradas,
    "INVEN",
    "INE",
    "documento_id",
    "select estatus from inventarios.inv_entradas_almacen where empresa_id = $1 and entrada_almacen_id = $2",
    false,
    "Error en TdmMovimientosAlmacen.obtenerEstatusActualEntrada. ",
    "update inventarios.inv_entradas_almacen set enviado_cxp = $2 where entrada_almacen_id = $1",
    "TdmMovimientosAlmacen.actualiza_enviadoacxp.",
    "update inventarios.inv_entradas_almacen set reenviado_cxp = $2 where entrada_almacen_id = $1",
    "TdmMovimientosAlmacen.actualiza_reenviadoacxpEntradas.",
};

// Orders differ from entries in their status query, which also requires the branch: an order of
// another branch reads as an empty estatus.
const TdmImportacionQ7::DocumentoCxP TdmImportacionQ7::kPedidos = {
    "P",
    "Error en TdmPedidos.Enviar_a_CxP. ",
    &inventory::cxp::kPedidos,
    "INVPE",
    "INP",
    "factura_id",
    "select estatus from inventarios.inv_pedidos where empresa_id = $1 and pedido_id = $2 and sucursal_id = $3",
    true,
    "Error en TdmPedidos.obtenerEstatusActualPedido. ",
    "update inventarios.inv_pedidos set enviado_cxp = $2 where pedido_id = $1",
    "TdmPedidos.actualiza_enviadoacxp.",
    "update inventarios.inv_pedidos set reenviado_cxp = $2 where pedido_id = $1",
    "TdmPedidos.actualiza_reenviadoacxp.",
};

// Each list names the parameters in the order of the method's signature, and a new parameter has
// to be added at the same position in both. InsertarNotaCredito is the exception: it takes its
// method from metodo() and its list from the inventory code.
void publishImportacionQ7(rpc::Registry& r) {
    r.module<TdmImportacionQ7>("TdmImportacionQ7")
        .closeSessionOnCreate()
        .method("SincronizarSocios", &TdmImportacionQ7::SincronizarSocios,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("sistema_id"), to::nothing("usuariosis"),
                 "fechainicio", "foliobitacora", "parcial"})
        .method("Enviar_a_Abonos", &TdmImportacionQ7::Enviar_a_Abonos,
                {to::company("empresaId"), to::branch("sucursalId"), to::nothing("usuarioId"), to::nothing("aplicacion"),
                 to::nothing("listanotas"), "fecha_movimiento", "reenvio"})
        .method("generarAbonos", &TdmImportacionQ7::generarAbonos, {"sistema_id", "abonos", "adjuntos"})
        .method("obtenerEstatusActualNotaCredito", &TdmImportacionQ7::obtenerEstatusActualNotaCredito,
                {to::company("empresa"), to::nothing("id")})
        .method("InsertarNotaCredito", TdmImportacionQ7::metodo(), inventory::kParametrosNotaCredito)
        .method("Enviar_a_CxP", &TdmImportacionQ7::Enviar_a_CxP,
                {to::company("empresaId"), to::branch("sucursalId"), to::nothing("usuarioId"), to::nothing("aplicacion"),
                 to::nothing("listaentradas"), "fecha_movimiento", "reenvio"})
        .method("EnviarPedido_a_CxP", &TdmImportacionQ7::EnviarPedido_a_CxP,
                {to::company("empresaId"), to::branch("sucursalId"), to::nothing("usuarioId"), to::nothing("aplicacion"),
                 to::nothing("listapedidos"), "fecha_movimiento", "reenvio"})
;
}

}  // namespace zf::erp
