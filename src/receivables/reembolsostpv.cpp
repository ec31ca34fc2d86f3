/*
 * Stores refunds with their numbered lines, links those lines to customer documents and lists the
 * result. GuardaReembolso creates a refund as "CAP"; obtenerReembolsosRelacion offers its open
 * lines, the free documents and the links in force, and GuardaRelacion takes the same rows back
 * and replaces the refund's links with the marked ones. CancelarReembolso sets the refund to "CAN"
 * and its links to "BA", which frees the documents. The shared state is tpv_reembolsos_rel, where
 * id and renglon point to a refund line, documento_cxc_id to a document, and "AC" means that the
 * link is in force.
 */
#include "receivables/reembolsostpv.h"

#include <set>

#include "catalogs/nombresocio.h"
#include "core/generalutils.h"
#include "core/ini.h"
#include "db/insert.h"
#include "invoicing/clientescompartidos.h"
#include "organisation/bitacora.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::receivables {

namespace {

// The three texts tell the user that what the screen showed no longer holds: the refund was closed
// or is gone, a note already has a link in force, or a note no longer passes its status check.
// Each is thrown before the commit of GuardaRelacion, so the remedy is to load the list again.
const std::string kReembolsoCambiado =
    "No se ha podido guardar la relación ya que el reembolso ha cambiado de estatus. Vuelva a ejecutar el proceso";
const std::string kYaConciliadas = "Una o más notas ya han sido conciliadas. Vuelva a ejecutar el proceso.";
const std::string kNotasCambiadas = "No se ha podido guardar la relación ya que una o más notas han cambiado de "
                                    "estatus. Vuelva a ejecutar el proceso.";

using Fila = RowReader;

// The related document's columns as the line detail lists them: every column of documentos_cxc, read from
// the catalog so that columns added later come along; a name already taken by the line, the relation or
// an earlier part gets the suffix _1 (the second repeat _2); `usados` holds the names in upper case.
std::string columnasDocumento(db::Connection& c, std::set<std::string>& usados, std::string_view alias) {
    // System columns have an attnum below 1 and dropped columns stay in the catalog with
    // attisdropped set, so both are filtered out; naming either kind in the select would fail or
    // add noise. The order is that of the table.
    db::Result r = c.query("select attname::text from pg_attribute where attrelid = 'documentos_cxc'::regclass "
                           "and attnum > 0 and not attisdropped order by attnum");
    std::string s;
    for (size_t i = 0; i < r.rowCount(); ++i) {
        const std::string n = r.get<std::string>(i, 0);
        std::string nombre = n;
        // The suffix is added to the original name each time and not to the previous attempt. If
        // FECHA and FECHA_1 are taken, fecha becomes fecha_2 and not fecha_1_2.
        for (int k = 1; usados.count(toUpper(nombre)); ++k) nombre = n + "_" + std::to_string(k);
        usados.insert(toUpper(nombre));
        // Each piece starts with a comma, so the result must follow at least one column in the
        // select. The name is quoted on both sides, which keeps its case as the catalog has it.
        s += ", " + std::string(alias) + ".\"" + n + "\" as \"" + nombre + "\"";
    }
    return s;
}

}  // namespace

// Takes the connection from the caller, so the insert joins whatever transaction is open there. It
// tests neither the refund's status nor other links of the document, so the caller has to have
// settled both. The date is the database server's current day.
void relacionaDoctoReembolso(db::Connection& c, int empresaID, int reembolsoId, int renglon, int DoctoID) {
    c.exec("insert into tpv_reembolsos_rel (id, empresa_id, renglon, documento_cxc_id, fecha, estatus) "
           "values ($1, $2, $3, $4, current_date, 'AC')",
           reembolsoId, empresaID, renglon, DoctoID);
}

// The number is narrowed to int to fit the id parameters used throughout the class. A number drawn
// by a save that then fails is lost, so gaps are normal.
int TdmReembolsosTPV::nextReembolsoId() {
    return prefixed("TdmReembolsosTPV.nextReembolsoId. ",
                    [&] { return static_cast<int>(db::nextSequence(db(), "tpv_reembolsos_id_seq")); });
}

// A document that is not found and one whose status is null both give an empty text.
// GuardaRelacion uses the answer for the log and makes no decision on it.
std::string TdmReembolsosTPV::getEstatusDocumento(int empresa, int id) {
    return db()
        .value<std::optional<std::string>>(
            "select estatus from documentos_cxc where documento_cxc_id = $1 and " + sameCompany("empresa_id", 2), id,
            empresa)
        .value_or("");
}

// A row that came as "REL" may keep its link to this refund, so links with the same id are left
// out of the count; for any other status each link in force counts. With refund 7, a "REL"
// document linked to 9 is refused and one linked to 7 passes. Since GuardaRelacion has already
// deleted the refund's own links, a "CAP" document marked on two rows is caught at the second,
// which finds the link just inserted by the first.
void TdmReembolsosTPV::ValidarRelacion(int documentoID, int reembolsoID, const std::string& estatus) {
    const int64_t n = db().value<int64_t>("select count(*) from tpv_reembolsos_rel where documento_cxc_id = $1 "
                                          "and estatus = 'AC' and ($3 <> 'REL' or id <> $2)",
                                          documentoID, reembolsoID, estatus);
    if (n != 0) throw Error(kYaConciliadas);
}

// Opens no transaction of its own, so the entry is committed or lost together with the change it
// records when the caller has one open.
void TdmReembolsosTPV::RegistraBitacora(int empresa, int usuario, int documento, const std::string& modulo,
                                        const std::string& estatusAnterior, const std::string& estatusActual,
                                        const std::string& observaciones) {
    prefixed("Error en TdmReembolsosTPV.RegistraBitacora. ", [&] {
        organisation::registraBitacora(db(), {.empresa = empresa, .usuario = usuario, .documento = documento,
                                              .modulo = modulo, .estatusAnterior = estatusAnterior,
                                              .estatusActual = estatusActual, .observaciones = observaciones});
    });
}

// The refund's number is drawn once and shared by the lines and the header. Each header row in ds
// is inserted with that same number, so ds is meant to carry one refund.
void TdmReembolsosTPV::GuardaReembolso(const Dataset& ds, const Dataset& dsdet, int usuario) {
    guarded("TdmReembolsosTPV.GuardaReembolso. ", [&] {
        // At least one header row is required because the log entry at the end takes its company
        // from row 0. The lines, in contrast, may be null or empty.
        if (!ds || ds->rowCount() == 0) throw Error("No se recibieron los datos del reembolso.");
        db::Transaction tx(db());
        const int id = nextReembolsoId();
        // Lines are numbered from 1 by their position in the dataset. This renglon is what the
        // links refer to later, so the order received here becomes part of the refund's data.
        for (size_t i = 0; dsdet && i < dsdet->rowCount(); ++i) {
            Fila f{*dsdet, i, "dsdet"};
            db().exec("insert into tpv_reembolsos_detalle (id, renglon, producto_id, producto_descripcion, fecha, "
                      "importe, empresa_id, litros) values ($1, $2, $3::integer, $4::text, $5::date, $6::numeric, "
                      "$7::integer, $8::numeric)",
                      id, static_cast<int32_t>(i + 1), f.v("producto_id"), f.v("producto_descripcion"),
                      f.v("fecha"), f.v("importe"), f.v("empresa_id"), f.v("litros"));
        }
        for (size_t i = 0; i < ds->rowCount(); ++i) {
            Fila f{*ds, i, "ds"};
            // The status is written as 'CAP' whatever the dataset brings, so a new refund starts
            // open for linking.
            db::Insert("tpv_reembolsos")
                .value("id", id)
                .value("empresa_id", f.v("empresa_id"), "integer")
                .value("cliente_id", f.v("cliente_id"), "integer")
                .value("serie", f.v("serie"), "text")
                .value("folio", f.v("folio"), "text")
                .value("reembolso", f.v("reembolso"), "text")
                .value("comision", f.v("comision"), "numeric")
                .value("abono_banco", f.v("abono_banco"), "numeric")
                .value("fecha", f.v("fecha"), "date")
                .value("transaccion", f.v("transaccion"), "text")
                .value("monto", f.v("monto"), "numeric")
                .expr("estatus", "'CAP'")
                .exec(db());
        }
        RegistraBitacora(Fila{*ds, 0, "ds"}.ent("empresa_id"), usuario, id, "TPV", "", "CAP", "");
        tx.commit();
    });
}

// A cancelled refund releases its transaction text, while one with a null status still counts,
// thanks to the coalesce. The search covers one customer and does not look at the company.
bool TdmReembolsosTPV::ExisteTransaccion(const std::string& value, int cliente) {
    return guarded("TdmReembolsosTPV.ExisteTransaccion. ", [&] {
        return db().value<bool>("select exists (select 1 from tpv_reembolsos where cliente_id = $2 "
                                "and transaccion = $1 and coalesce(estatus, '') <> 'CAN')",
                                value, cliente);
    });
}

// An empty text means either that no refund matches the id and company or that its status is null.
std::string TdmReembolsosTPV::getEstatusActual(int empresa, int id) {
    return guarded("TdmReembolsosTPV.getEstatusActual. ", [&] {
        return db()
            .value<std::optional<std::string>>("select estatus from tpv_reembolsos where id = $2 and " +
                                                   sameCompany("empresa_id", 1),
                                               empresa, id)
            .value_or("");
    });
}

// The current status is not read here: estatus_anterior is the caller's word and goes straight
// into the log as the status before the change.
void TdmReembolsosTPV::CancelarReembolso(int empresa, int id, int usuario, const std::string& estatus_anterior) {
    guarded("TdmReembolsosTPV.CancelarReembolso. ", [&] {
        db::Transaction tx(db());
        db().exec("update tpv_reembolsos set estatus = 'CAN' where empresa_id = $1 and id = $2", empresa, id);
        // The links are kept and marked 'BA' instead of being deleted. The checks that look for
        // 'AC' then treat the documents as free, and the query below can still find which
        // documents to log.
        db().exec("update tpv_reembolsos_rel set estatus = 'BA' where empresa_id = $1 and id = $2", empresa, id);
        RegistraBitacora(empresa, usuario, id, "TPV", estatus_anterior, "CAN", "");
        // No status is tested, so links that were already 'BA' are logged again with the rest. The
        // inner join leaves out a link whose document no longer exists, and the coalesce is needed
        // because the status is read below as a plain string.
        db::Result r = db().query("select r.documento_cxc_id, coalesce(d.estatus, '') from tpv_reembolsos_rel r "
                                  "join documentos_cxc d on d.documento_cxc_id = r.documento_cxc_id "
                                  "where r.empresa_id = $1 and r.id = $2 order by r.id_relacion",
                                  empresa, id);
        for (size_t i = 0; i < r.rowCount(); ++i) {
            const std::string estatus = r.get<std::string>(i, 1);
            // The document's own status does not change on cancellation, so the same value is
            // logged as before and after; the text carries the news.
            RegistraBitacora(empresa, usuario, r.get<int32_t>(i, 0), "CXC", estatus, estatus,
                             "SE CANCELA LA RELACIÓN CON EL REEMBOLSO " + std::to_string(id));
        }
        tx.commit();
    });
}

Dataset TdmReembolsosTPV::obtenerReembolsos(int empresa, int cliente, const DateTime& fechaini,
                                            const DateTime& fechafin) {
    return guarded("TdmReembolsosTPV.obtenerReembolsos. ", [&] {
        return dataset("select r.*, " + catalogs::nombreCoalescido("c") + R"( as cliente_descripcion, c.clave,
                   e.descripcion as estatus_descripcion,
                   r.estatus = 'CAP' and not exists (
                       select 1 from tpv_reembolsos_detalle d
                        where d.id = r.id and not exists (select 1 from tpv_reembolsos_rel x
                                                           where x.id = r.id and x.renglon = d.renglon))
                       as relacion_total
              from tpv_reembolsos r
              left join clientes c on c.cliente_id = r.cliente_id and c.empresa_id = r.empresa_id
              left join estatus e on e.modulo_id = 'TPV' and e.estatus_id = r.estatus
             where r.empresa_id = $1 and ($2 <= 0 or r.cliente_id = $2) and r.fecha between $3::date and $4::date
             order by r.fecha, r.id)",
                       empresa, cliente, fechaini.date(), fechafin.date());
    });
}

// The outer joins keep every line of the company: one without a link gives a single row under
// 'REGISTROS NO CONCILIADOS', one linked to three documents gives three rows. In that case
// mostrar_reembolso is true on the row with the lowest id_relacion and false on the other two, so
// that the line's amount can be shown or added up once. Links are not filtered by status. Rows
// without a link sort last because their x.id is null.
Dataset TdmReembolsosTPV::obtenerDetalleReembolsos(int empresa, const DateTime& fechaini, const DateTime& fechafin) {
    return guarded("TdmReembolsosTPV.obtenerDetalleReembolsos. ", [&] {
        // Names are told apart without regard to case.
        std::set<std::string> usados = {"ID", "RENGLON", "PRODUCTO_ID", "PRODUCTO_DESCRIPCION", "FECHA", "IMPORTE",
                                        "EMPRESA_ID", "LITROS", "ID_RELACION", "FECHA_RELACION", "RENGLONTPV",
                                        "ESTACION_NOMBRE"};
        // The document's names are settled before the header's, because both draw on the same set.
        // As EMPRESA_ID is already taken by the line, the document's column becomes empresa_id_1
        // and the header's empresa_id_2. A fixed column added to the line or relation part has to
        // be entered in the set as well, or a document column of that name would be repeated.
        const std::string documento = columnasDocumento(db(), usados, "doc");
        std::string cabecera;
        for (const char* c : {"id", "empresa_id", "cliente_id", "serie", "folio", "reembolso", "comision",
                              "abono_banco", "fecha", "transaccion", "monto", "estatus"}) {
            std::string nombre = c;
            // Follows the same suffix rule as columnasDocumento, with the names written out by
            // hand: the header's columns are a fixed list, so a column added to tpv_reembolsos
            // does not appear here by itself.
            for (int k = 1; usados.count(toUpper(nombre)); ++k) nombre = std::string(c) + "_" + std::to_string(k);
            usados.insert(toUpper(nombre));
            cabecera += ", h." + std::string(c) + " as \"" + nombre + "\"";
        }
        // The header only for refunds of the period; lines of other refunds come with it empty.
        return dataset(R"(
            select d.id, d.renglon, d.producto_id, d.producto_descripcion, d.fecha, d.importe, d.empresa_id, d.litros,
                   x.id_relacion, x.fecha as fecha_relacion, x.renglon as "renglonTPV")" +
                           documento + ", s.nombre as estacion_nombre" + cabecera +
                           ", e.descripcion as estatus_reembolso, case when h.id is null then null else " +
                           catalogs::nombreCoalescido("c") + R"( end as cliente_descripcion,
                   case when x.id_relacion is null then 'REGISTROS NO CONCILIADOS' else '' end as agrupador,
                   x.id_relacion is null or x.id_relacion = min(x.id_relacion) over (partition by d.id, d.renglon)
                       as mostrar_reembolso,
                   case when x.id_relacion is null then 1 else 0 end as ordenador
              from tpv_reembolsos_detalle d
              left join tpv_reembolsos_rel x on x.id = d.id and x.renglon = d.renglon
              left join documentos_cxc doc on doc.documento_cxc_id = x.documento_cxc_id
              left join sucursales s on s.sucursal_id = doc.sucursal_id and s.empresa_id = doc.empresa_id
              left join tpv_reembolsos h on h.id = d.id and h.fecha between $2::date and $3::date
              left join estatus e on e.modulo_id = 'TPV' and e.estatus_id = h.estatus
              left join clientes c on c.cliente_id = h.cliente_id and c.empresa_id = h.empresa_id
             where d.empresa_id = $1
             order by x.id, case when x.id_relacion is null then 1 else 0 end, d.renglon, d.id, x.id_relacion)",
                       empresa, fechaini.date(), fechafin.date());
    });
}

Dataset TdmReembolsosTPV::obtenerReembolsosRelacion(int empresaId, int clienteId, int Id) {
    return guarded("Error en TdmReembolsosTPV.obtenerReembolsosRelacion. ", [&] {
        // The columns a note ("D") and a relation ("X") share: the note, its station, settlement line and
        // customer branch.
        const std::string nota = R"(
                   n.descripcion_producto::varchar(50) as producto_documento)";
        // A union matches columns by position and takes their names from the first select, so a
        // column added here needs a placeholder at the same place in the "R" select. The value of
        // tipo_captura is '1' when the note's settlement line is found with a product and '2'
        // otherwise.
        const std::string resto = R"(
                   s.nombre::text as nombre_sucursal, n.sucursal_id, n.liquidacion_id,
                   n.renglon as renglon_liquidacion, n.cliente_id, n.estatus::text as estatus_documento,
                   n.cc_estatus::text as cc_estatus, v.precio_descto::numeric(19,7) as precio_descto,
                   case when v.producto_id is null then '2' else '1' end::text as tipo_captura,
                   n.serie::varchar(4) as serie_documento, n.folio::varchar(40) as folio_documento,
                   n.descripcion::varchar(500) as descripcion_documento, n.importe::numeric(19,4) as importe_documento_1,
                   n.cantidad::numeric(19,7) as cantidad_documento, v.estatusdocto::varchar(3) as concepto,
                   n.producto_id, n.otro_producto_id, n.precio_unitario::numeric(19,7) as precio, n.cliente_sucursal_id,
                   cs.clave::varchar(20) as sucursal)";
        // These are outer joins so that a note without a station, settlement line or customer
        // branch stays in the list with nulls in those columns. The company is part of each join,
        // not just the number.
        const std::string uniones = R"(
              left join sucursales s on s.sucursal_id = n.sucursal_id and s.empresa_id = n.empresa_id
              left join liquidaciones_ventas v on v.liquidacion_id = n.liquidacion_id and v.renglon = n.renglon
                    and v.empresa_id = n.empresa_id
              left join clientes_sucursales cs on cs.cliente_id = n.cliente_id and cs.empresa_id = n.empresa_id
                    and cs.sucursal_id = n.cliente_sucursal_id)";
        // The parentheses let each part keep its own order by. A note is free when its status is
        // 'TRA', or 'AJU' with docto_actual 'S', when it has a product, is not excluded and has no
        // link in force; a null excluir_relacion_tpv counts as 'N'. The refund's id has no part in
        // the "D" select, so the same notes are offered for every refund of the customer.
        return dataset(R"(
            (select 'N'::varchar(1) as seleccionado, 'R'::varchar(1) as tipo, 'N'::varchar(1) as relacionado,
                    'N'::varchar(1) as relacionado_manual, r.serie::text as serie, r.folio::text as folio,
                    r.reembolso::text as reembolso, d.importe::numeric(19,4) as importe_reembolso,
                    0::numeric(19,4) as importe_documento, d.fecha as fecha_reembolso, null::date as fecha_documento,
                    null::date as fecha_relacion, d.producto_descripcion::text as producto_reembolso,
                    ''::varchar(50) as producto_documento, r.id, d.renglon, null::integer as documento_cxc_id,
                    ''::varchar(100) as referencia, r.empresa_id, ''::text as estatus_actual,
                    ''::text as nombre_sucursal, 0 as sucursal_id, 0 as liquidacion_id, 0 as renglon_liquidacion,
                    0 as cliente_id, ''::text as estatus_documento, ''::text as cc_estatus,
                    0::numeric(19,7) as precio_descto, ''::text as tipo_captura, ''::varchar(4) as serie_documento,
                    ''::varchar(40) as folio_documento, ''::varchar(500) as descripcion_documento,
                    0::numeric(19,4) as importe_documento_1, 0::numeric(19,7) as cantidad_documento, ''::varchar(3) as concepto,
                    0 as producto_id, 0 as otro_producto_id, 0::numeric(19,7) as precio, 0 as cliente_sucursal_id,
                    ''::varchar(20) as sucursal
               from tpv_reembolsos r
               join tpv_reembolsos_detalle d on d.id = r.id
              where r.id = $3 and r.cliente_id = $2 and r.empresa_id = $1
                and not exists (select 1 from tpv_reembolsos_rel x where x.id = r.id and x.renglon = d.renglon
                                   and x.estatus = 'AC')
              order by d.renglon)
            union all
            (select 'N', 'D', 'N', 'N', n.serie::text, n.folio::text, '', 0::numeric(19,4), n.importe::numeric(19,4), null, n.fecha, null, '',)" +
                       nota + R"(, null, 0, n.documento_cxc_id, n.referencia::varchar(100), n.empresa_id, 'CAP',)" +
                       resto + R"(
               from documentos_cxc n)" +
                       uniones + R"(
              where n.empresa_id = $1 and n.cliente_id = $2
                and (n.estatus = 'TRA' or (n.estatus = 'AJU' and n.docto_actual = 'S'))
                and coalesce(n.excluir_relacion_tpv, 'N') = 'N' and n.producto_id > 0
                and not exists (select 1 from tpv_reembolsos_rel x where x.documento_cxc_id = n.documento_cxc_id
                                   and x.estatus = 'AC')
              order by n.fecha, n.documento_cxc_id)
            union all
            (select 'N', 'X', 'S', 'N', r.serie::text, r.folio::text, r.reembolso::text, d.importe::numeric(19,4), n.importe::numeric(19,4),
                    d.fecha, n.fecha, x.fecha, d.producto_descripcion::text,)" +
                       nota + R"(, r.id, x.renglon, n.documento_cxc_id, n.referencia::varchar(100), x.empresa_id,
                    'REL',)" + resto + R"(
               from tpv_reembolsos_rel x
               join tpv_reembolsos r on r.id = x.id
               left join tpv_reembolsos_detalle d on d.id = x.id and d.renglon = x.renglon
               join documentos_cxc n on n.documento_cxc_id = x.documento_cxc_id)" +
                       uniones + R"(
              where x.id = $3 and x.estatus = 'AC' and r.cliente_id = $2 and r.empresa_id = $1
              order by x.id_relacion))",
                       empresaId, clienteId, Id);
    });
}

// The save is a replacement and not an addition: the caller sends back the links to keep along
// with the new ones, and a null or empty dataset removes them all.
void TdmReembolsosTPV::GuardaRelacion(int clienteId, int reembolsoId, int usuario, const Dataset& ds) {
    guarded("TdmReembolsosTPV.GuardaRelacion. ", [&] {
        // The rows of the relation screen, obtenerReembolsosRelacion.
        requireKnownColumns(
            ds, "ds",
            {"seleccionado", "tipo", "relacionado", "relacionado_manual", "serie", "folio", "reembolso",
             "importe_reembolso", "importe_documento", "fecha_reembolso", "fecha_documento", "fecha_relacion",
             "producto_reembolso", "producto_documento", "id", "renglon", "documento_cxc_id", "referencia", "empresa_id",
             "estatus_actual", "nombre_sucursal", "sucursal_id", "liquidacion_id", "renglon_liquidacion", "cliente_id",
             "estatus_documento", "cc_estatus", "precio_descto", "tipo_captura", "serie_documento", "folio_documento",
             "descripcion_documento", "importe_documento_1", "cantidad_documento", "concepto", "producto_id",
             "otro_producto_id", "precio", "cliente_sucursal_id", "sucursal"});
        auto compartidos = create<invoicing::TdmClientesCompartidos>();
        db::Transaction tx(db());
        // The refund's row stays locked until the commit: a conciliation of it waits, then sees the change.
        db::Result r = db().query("select coalesce(estatus, ''), empresa_id from tpv_reembolsos where id = $1 for update",
                                  reembolsoId);
        // A refund that is missing, cancelled or in status "CON" is refused before anything is
        // touched. The status is read under the row lock, so it holds until the commit.
        if (r.rowCount() == 0 || r.get<std::string>(0, 0) == "CAN" || r.get<std::string>(0, 0) == "CON")
            throw Error(kReembolsoCambiado);
        // The deletion has to come before the loop. Otherwise a "CAP" row for a document already
        // linked to this refund would be refused by ValidarRelacion, and kept links would be
        // inserted a second time. If a later row fails, the error leaves before the commit and the
        // old links remain.
        db().exec("delete from tpv_reembolsos_rel where id = $1", reembolsoId);
        for (size_t i = 0; ds && i < ds->rowCount(); ++i) {
            Fila f{*ds, i, "ds"};
            // Rows that are not marked are skipped before their document is read, which matters
            // because the "R" rows of the list carry a null documento_cxc_id.
            if (f.txt("relacionado") != "S") continue;
            const int documento = f.ent("documento_cxc_id"), empresa = f.ent("empresa_id");
            ValidarRelacion(documento, reembolsoId, f.txt("estatus_actual"));
            // A result that is not empty means that the note no longer qualifies, and it stops the
            // whole save, not just this row. The customer passed is the one of the call, not the
            // cliente_id of the row.
            if (!compartidos->validarEstatusNDV(documento, empresa, 0, clienteId, -1, false, true).empty())
                throw Error(kNotasCambiadas);
            // The relation belongs to the refund being saved, whatever refund the row names.
            db().exec("insert into tpv_reembolsos_rel (id, empresa_id, renglon, documento_cxc_id, fecha, estatus) "
                      "values ($1, $2, $3, $4, $5::date, 'AC')",
                      reembolsoId, empresa, f.ent("renglon"), documento, f.v("fecha_relacion"));
            // Just the links marked as made by hand leave an entry on the document; the others are
            // covered by the refund's own entry at the end. The document's status is logged
            // unchanged on both sides.
            if (f.txt("relacionado_manual") == "S") {
                const std::string estatus = getEstatusDocumento(empresa, documento);
                RegistraBitacora(empresa, usuario, documento, "CXC", estatus, estatus,
                                 "Relacionado con el Reembolso " + std::to_string(reembolsoId));
            }
        }
        // The company for the log comes from the first row if there is one. When all links are
        // removed with an empty dataset it comes from the locked refund, and it is 0 if that
        // column is null.
        const int empresa = ds && ds->rowCount() ? Fila{*ds, 0, "ds"}.ent("empresa_id")
                            : r.isNull(0, 1)     ? 0
                                                 : r.get<int32_t>(0, 1);
        // Written once for each save, even when no row was marked, so removing all links leaves a
        // trace as well.
        RegistraBitacora(empresa, usuario, reembolsoId, "TPV", "CAP", "CAP", "Relación de notas");
        tx.commit();
    });
}

// A single insert, so no transaction is opened. Unlike GuardaRelacion it adds one link and leaves
// the refund's other links in place.
void TdmReembolsosTPV::RelacionarDoctoReembolso(int empresaID, int reembolsoId, int renglon, int DoctoID) {
    guarded("Error en TdmReembolsosTPV.RelacionarDoctoReembolso. ",
            [&] { relacionaDoctoReembolso(db(), empresaID, reembolsoId, renglon, DoctoID); });
}

// The document's refund is looked for in tpv_reembolsos_rel and, failing that, in
// tpv_reembolsos_abo. Among the other documents tied to that refund, the first with estatus_origen
// 'TPV' is returned, those of the first table ahead of the second. If document 50 belongs to
// refund 7 together with 61 in the first table and 72 in the second, and 72 alone has that origin,
// the answer is 72. Without a refund or a match it is 0.
int TdmReembolsosTPV::ObtenerDocumentoAjusteRel(int doctoID) {
    return guarded("TdmReembolsosTPV.ObtenerDocumentoAjusteRel. ", [&] {
        // The second table is ordered by ctid, the physical place of the row, which can change
        // when a row is updated, so the order among its rows is not a lasting one. The row_number
        // turns it into a number that can share the column orden with id_relacion.
        return db()
            .value<std::optional<int32_t>>(R"(
                with reembolso as (
                    select coalesce(
                        (select id from tpv_reembolsos_rel where documento_cxc_id = $1 and estatus = 'AC'
                          order by id_relacion limit 1),
                        (select id from tpv_reembolsos_abo where documento_cxc_id = $1 and estatus = 'AC'
                          order by ctid limit 1)) as id),
                 ligados as (
                    select x.documento_cxc_id, 0 as parte, x.id_relacion as orden
                      from tpv_reembolsos_rel x, reembolso r where x.id = r.id and x.estatus = 'AC'
                    union all
                    select a.documento_cxc_id, 1, row_number() over (order by a.ctid)
                      from tpv_reembolsos_abo a, reembolso r where a.id = r.id and a.estatus = 'AC')
                select l.documento_cxc_id from ligados l
                  join documentos_cxc d on d.documento_cxc_id = l.documento_cxc_id
                 where l.documento_cxc_id <> $1 and d.estatus_origen = 'TPV'
                 order by l.parte, l.orden limit 1)",
                                           doctoID)
            .value_or(0);
    });
}

// The helpers nextReembolsoId, getEstatusDocumento, ValidarRelacion and RegistraBitacora are not
// registered here; the other methods of the class use them. The argument names follow the order of
// the C++ parameters, so both have to be changed together.
void publishReembolsosTPV(rpc::Registry& r) {
    r.module<TdmReembolsosTPV>("TdmReembolsosTPV")
        .method("GuardaReembolso", &TdmReembolsosTPV::GuardaReembolso, {to::rows("ds", {{"cliente_id", "clientes", "cliente_id"}}), to::nothing("dsdet"), to::user("usuario")})
        .method("ExisteTransaccion", &TdmReembolsosTPV::ExisteTransaccion, {to::nothing("value"), to::row("cliente", "clientes", "cliente_id")})
        .method("getEstatusActual", &TdmReembolsosTPV::getEstatusActual, {to::company("empresa"), to::row("id", "tpv_reembolsos", "id")})
        .method("CancelarReembolso", &TdmReembolsosTPV::CancelarReembolso,
                {to::company("empresa"), to::row("id", "tpv_reembolsos", "id"), to::user("usuario"), to::nothing("estatus_anterior")})
        .method("obtenerReembolsos", &TdmReembolsosTPV::obtenerReembolsos,
                {to::company("empresa"), to::row("cliente", "clientes", "cliente_id"), "fechaini", "fechafin"}).everyCompany()
        .method("obtenerDetalleReembolsos", &TdmReembolsosTPV::obtenerDetalleReembolsos,
                {to::company("empresa"), "fechaini", "fechafin"})
        .method("obtenerReembolsosRelacion", &TdmReembolsosTPV::obtenerReembolsosRelacion,
                {to::company("empresaId"), to::row("clienteId", "clientes", "cliente_id"), to::row("Id", "tpv_reembolsos", "id")})
        .method("GuardaRelacion", &TdmReembolsosTPV::GuardaRelacion, {to::row("clienteId", "clientes", "cliente_id"), to::row("reembolsoId", "tpv_reembolsos", "id"), to::user("usuario"), to::rows("ds", {{"id", "tpv_reembolsos", "id"}, {"documento_cxc_id", "documentos_cxc", "documento_cxc_id"}})})
        .method("RelacionarDoctoReembolso", &TdmReembolsosTPV::RelacionarDoctoReembolso,
                {to::company("empresaID"), to::row("reembolsoId", "tpv_reembolsos", "id"), to::nothing("renglon"), to::row("DoctoID", "documentos_cxc", "documento_cxc_id")})
        .method("ObtenerDocumentoAjusteRel", &TdmReembolsosTPV::ObtenerDocumentoAjusteRel, {to::row("doctoID", "documentos_cxc", "documento_cxc_id")});
}

}  // namespace zf::receivables
