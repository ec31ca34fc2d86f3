// TdmCompras: the shipments payables ledger: documents, their movements, applications and cancellation.
#include <charconv>
#include <cstdio>
#include <functional>
#include <set>
#include <vector>

#include "core/cantidades.h"
#include "core/generalutils.h"
#include "db/insert.h"
#include "purchases/compras.h"
#include "purchases/repartoimpuestos.h"
#include "rpc/companyreach.h"

namespace zf::purchases {

namespace {

// The documents' dates and amounts, by their table's rules; `conSaldo` holds the balance too, where no
// copied document carries one applied past zero. Only the rows `incluye` takes, when given.
void revisaDocumentos(const DataSource& ds, bool conSaldo, const std::function<bool(size_t)>& incluye = {}) {
    // The result of deTabla is dereferenced, so rules for emb_documentos have to exist. The
    // balance is checked in a second pass because just RegistraDocumento asks for it.
    cantidades::revisaFilas(ds, *cantidades::deTabla("emb_documentos"), {}, incluye);
    if (conSaldo) cantidades::revisaFilas(ds, {{"saldo", cantidades::Clase::Importe, {18, 4}}}, {}, incluye);
}

// Day first: 5 March 2024 gives "05/03/2024". The text goes into the log remarks, not into SQL,
// where dates are passed as parameters.
std::string fechaCorta(const DateTime& f) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", f.day, f.month, f.year);
    return buf;
}

// The shortest text that reads back as the same double, for the unscaled IEPS share of a charge.
std::string decimalCorto(double v) {
    // std::to_chars doesn't end the text with a null, so the string is built from the two
    // pointers. The shortest form of a double fits well within 40 characters, for example 0.1 as
    // "0.1".
    char buf[40];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, p) : "0";
}

// Dates are inclusive at both ends. A branch or supplier of 0 or less means all of them, while the
// company has to match. The left joins keep a document whose supplier, concept or account is
// missing, with nulls in the descriptions. The amount also comes out as cargo or abono according
// to the type.
const std::string kDocumentos = R"(
    select d.*, p.descripcion as descripcion_proveedor, c.descripcion as descripcion_concepto,
           case when d.tipo = 'C' then d.importe else 0 end as cargo,
           case when d.tipo = 'A' then d.importe else 0 end as abono,
           e.descripcion as estatus_descripcion, sc.nombre as sucursal_cuenta_bancaria, s.nombre as sucursal
      from emb_documentos d
      left join proveedores p on p.proveedor_id = d.proveedor_id
      left join emb_conceptos c on c.concepto_cxp_id = d.concepto_cxp_id
      left join estatus e on e.modulo_id = 'COM' and e.estatus_id = d.estatus
      left join cuentas_bancarias cb on cb.cuenta_bancaria_id = d.cuenta_bancaria_id
      left join sucursales sc on sc.sucursal_id = cb.cuenta_sucursal_id
      left join sucursales s on s.sucursal_id = d.sucursal_id
     where d.empresa_id = $3 and d.fecha between $1::date and $2::date
       and ($4 <= 0 or d.sucursal_id = $4) and ($5 <= 0 or d.proveedor_id = $5))";

// Takes the same five parameters in the same order as kDocumentos, but keeps the documents of
// origin 'TRASP' and leaves out the cargo and abono columns and the branch names.
const std::string kDocumentosTraspasados = R"(
    select d.*, p.descripcion as descripcion_proveedor, c.descripcion as descripcion_concepto,
           e.descripcion as estatus_descripcion
      from emb_documentos d
      left join proveedores p on p.proveedor_id = d.proveedor_id
      left join emb_conceptos c on c.concepto_cxp_id = d.concepto_cxp_id
      left join estatus e on e.modulo_id = 'COM' and e.estatus_id = d.estatus
     where d.empresa_id = $3 and d.fecha between $1::date and $2::date and d.origen = 'TRASP'
       and ($4 <= 0 or d.sucursal_id = $4) and ($5 <= 0 or d.proveedor_id = $5))";

// One invoice at most per document, never a cancelled one: the relation's own invoice first.
const std::string kDocumentosAplicacion = R"(
    select d.*, c.descripcion as descripcion_concepto, 'N'::varchar(1) as seleccion, s.nombre as sucursal,
           d.saldo as saldo_final, p.descripcion as proveedor_descripcion, cb.clave_cuenta,
           f.factura_id, f.estatus as estatus_factura
      from emb_documentos d
      left join emb_conceptos c on c.concepto_cxp_id = d.concepto_cxp_id
      left join sucursales s on s.sucursal_id = d.sucursal_id
      left join proveedores p on p.proveedor_id = d.proveedor_id
      left join cuentas_bancarias cb on cb.cuenta_bancaria_id = d.cuenta_bancaria_id
      left join lateral (
          select f.factura_id, f.estatus from facturas_compras f
           where f.empresa_id = d.empresa_id and f.referencia = d.referencia and coalesce(f.estatus, '') <> 'CAN'
           order by (f.factura_id = d.referencia_id) desc, f.factura_id
           limit 1) f on true
     where d.fecha <= $4::date and d.tipo = $6 and coalesce(d.estatus, '') <> 'CAN' and d.aplicable
       and ($3 = 0 or d.proveedor_id = $3) and ($1 = 0 or d.empresa_id = $1) and ($2 <= 0 or d.sucursal_id = $2)
       and case when $5 then d.saldo > 0 else d.saldo = 0 end
     order by d.sucursal_id, d.proveedor_id, d.documento_cxp_id)";

// Each application's charge lines and credit lines, numbered by document key and paired by number.
// The credit side repeats three names of the charge side; the second of each carries "_1".
const std::string kAplicaciones = R"(
    with ap as (
        select a.aplicacion_id, a.empresa_id, a.fecha_aplicacion, a.estatus from emb_aplicaciones a
         where a.estatus = 'AC' and a.fecha_aplicacion::date <= $4::date and ($1 = 0 or a.empresa_id = $1)
           and ($2 = 0 or a.sucursal_id = $2) and ($3 = 0 or a.proveedor_id = $3)),
    lineas as (
        select ap.aplicacion_id, ap.fecha_aplicacion, ap.estatus, d.tipo, d.fecha, c.descripcion as concepto,
               d.referencia, d.descripcion, d.importe, l.importe as aplicado, s.nombre as sucursal,
               p.descripcion as proveedor, cb.clave_cuenta,
               row_number() over (partition by ap.aplicacion_id, d.tipo order by d.documento_cxp_id) as r
          from ap
          join emb_aplicaciones_doctos l on l.aplicacion_id = ap.aplicacion_id and l.tipo_aplicacion = 'A'
          join emb_documentos d on d.documento_cxp_id = l.documento_cxp_id and d.empresa_id = ap.empresa_id
          left join emb_conceptos c on c.concepto_cxp_id = d.concepto_cxp_id
          left join sucursales s on s.sucursal_id = d.sucursal_id
          left join proveedores p on p.proveedor_id = d.proveedor_id
          left join cuentas_bancarias cb on cb.cuenta_bancaria_id = d.cuenta_bancaria_id
         where d.tipo in ('C', 'A'))
    select coalesce(c.r, a.r)::integer as r,
           c.fecha_aplicacion as "fechaApla", c.aplicacion_id, c.fecha as "fechaC", c.concepto as "conceptoC",
           c.referencia as "referenciaC", c.importe as "importeC", c.aplicado as "aplicadoC",
           c.sucursal as sucursalc, c.proveedor as "proveedor_nombreC", c.estatus,
           a.fecha_aplicacion as "fechaApla_1", a.aplicacion_id as aplicacion_id_1, a.fecha as "fechaA",
           a.concepto as "conceptoA", a.referencia as "referenciaA", a.descripcion as "descripcionA",
           a.importe as "importeA", a.aplicado as "aplicadoA", a.sucursal as sucursala,
           a.proveedor as "proveedor_nombreA", a.estatus as estatus_1, a.clave_cuenta as "cuenta_bancaria_claveA"
      from (select * from lineas where tipo = 'C') c
      full join (select * from lineas where tipo = 'A') a on a.aplicacion_id = c.aplicacion_id and a.r = c.r
     order by coalesce(c.aplicacion_id, a.aplicacion_id), coalesce(c.r, a.r))";

// The same over the session's companies ($5), for "every company" (0) on a session held to them: the rows
// carry no company to filter them by afterwards.
const std::string kAplicacionesDeEmpresas = [] {
    // Runs while the program starts. kAplicaciones is ready by then because it is defined earlier
    // in the same unit; moving it below this one would break that.
    std::string s = kAplicaciones;
    // This text must appear in kAplicaciones letter by letter. If the condition there is reworded,
    // find returns npos and replace throws std::out_of_range during start-up, so both have to
    // change together.
    const std::string todas = "($1 = 0 or a.empresa_id = $1)";
    s.replace(s.find(todas), todas.size(), todas + " and a.empresa_id = any($5::integer[])");
    return s;
}();

// Gives a single row of zeros, nulls and empty texts for when there are no applications. Names
// without quotes are folded to lower case by PostgreSQL; the two in quotes keep their capital.
constexpr const char* kAplicacionesVacia = R"(
    select 0 as r, null::timestamp as fechaapl, 0 as aplicacion_id, null::date as fechac, ''::varchar as conceptoc,
           ''::varchar as referenciac, 0::numeric(18,4) as importec, 0::numeric(18,4) as aplicadoc,
           ''::varchar as sucursalc, ''::varchar as "nombre_proveedorC", null::timestamp as fechaapl_1,
           0 as aplicacion_id_1, null::date as fechaa, ''::varchar as conceptoa, ''::varchar as referenciaa,
           0::numeric(18,4) as importea, 0::numeric(18,4) as aplicadoa, ''::varchar as sucursala,
           ''::varchar as "nombre_proveedorA")";

// An application's movement of a document; its key goes on the application line that records it.
int insertaMovimientoDeAplicacion(db::Connection& c, int documento, int proveedor, int empresa, int sucursal,
                                  const DateTime& fecha, const Currency& cargos, const Currency& abonos,
                                  const Currency& saldo, const char* tipo, int aplicacion) {
    // The key is drawn here and returned, because the application line written next has to name
    // its movement. InsertaMovimientoCxP, which serves movements without such a line, returns
    // nothing.
    return db::Insert("emb_documentos_movtos")
        .expr("docmovto_cxp_id", "nextval('cxp_documentos_movtos_docmovto_cxp_id_seq')")
        .value("documento_cxp_id", documento)
        .value("proveedor_id", proveedor)
        .value("empresa_id", empresa)
        .value("sucursal_id", sucursal)
        .value("fecha", fecha, "date")
        .value("cargos", cargos)
        .value("abonos", abonos)
        .value("saldo_documento", saldo)
        .value("tipo_movto", tipo)
        .value("aplicacion_id", aplicacion)
        .returning("docmovto_cxp_id")
        .run(c)
        .get<int>(0, 0);
}

// Lines written here are of type 'A', an application. Undoing one later adds a 'D' copy beside it
// and leaves this line in place, so readers of the table must filter by type. IEPS arrives as text
// and is cast, which keeps all its decimals.
constexpr const char* kInsertaLinea = R"(
    insert into emb_aplicaciones_doctos (aplicacion_id, documento_cxp_id, docmovto_cxp_id, naturaleza, importe, iva,
                                         ieps, retencion, tipo_aplicacion)
    values ($1, $2, $3, $4, $5, $6, $7::numeric, $8, 'A'))";

}  // namespace

// Hands out the general form of the statement, where company 0 means all companies, not the one
// narrowed to a list.
const std::string& sentenciaAplicaciones() { return kAplicaciones; }

// A sequence gives two sessions different numbers without either waiting. A number isn't given
// back when the transaction that took it is undone, so gaps in the keys are normal.
int TdmCompras::nextIdDocumentosCompras() {
    return guarded("TdmCompras.nextIdDocumentosCompras. ", [&] {
        return db().value<int>("select nextval('cxp_documentos_documento_cxp_id_seq')::integer");
    });
}

// The result can be empty. CancelarDocumento then passes over its date check, and its own locked
// read reports a document that doesn't exist.
std::optional<Date> TdmCompras::getFechaDocumento(int empresaId, int documentoId) {
    return db().value<std::optional<Date>>(
        "select fecha from emb_documentos where documento_cxp_id = $1 and " + sameCompany("empresa_id", 2),
        documentoId, empresaId);
}

// A missing document and a null status both give an empty string. aplicarMovtos and
// desaplicarMovtos call it inside their transactions, where it sees their own uncommitted updates,
// to get the status that goes into the log.
std::string TdmCompras::obtenerEstatusDoc(int empresa, int documento) {
    return guarded("TdmCompras.obtenerEstatusDoc. ", [&] {
        return db()
            .value<std::optional<std::string>>(
                "select estatus from emb_documentos where empresa_id = $1 and documento_cxp_id = $2", empresa, documento)
            .value_or("");
    });
}

// The columns of a document a client's row gives as they are, beside the key, dates and places.
constexpr const char* kComoSeEnvian[] = {"referencia", "descripcion", "concepto_cxp_id", "tipo", "subtotal",
                                         "iva", "retencion", "ieps", "importe", "saldo", "origen", "proceso",
                                         "referencia_id", "estatus"};

// Inserts the rows that have no key yet; rows with a key are taken as already recorded and
// skipped. Each new document gets a log entry and an opening movement in the same transaction, so
// one bad row keeps the whole batch from being committed.
void TdmCompras::RegistraDocumento(const Dataset& ds, int usuarioId, const DateTime& FechaTrabajo) {
    (void)FechaTrabajo;
    guarded("TdmCompras.RegistraDocumento", [&] {
        // The check covers the same rows the loop will insert, those with a null key, and runs
        // before the transaction so that a wrong amount or date stops the call before anything is
        // written.
        if (ds) revisaDocumentos(*ds, true, [&](size_t i) { return ds->cell(i, "documento_cxp_id").isNull(); });
        db::Transaction tx(db());
        for (size_t i = 0; ds && i < ds->rowCount(); ++i) {
            auto c = [&](const char* col) { return ds->cell(i, col); };
            if (!c("documento_cxp_id").isNull()) continue;
            int id = nextIdDocumentosCompras();
            db::Insert ins("emb_documentos");
            // The due date is computed by the database as one day after the document's date, so 31
            // March gives 1 April. The row's own due date, if it has one, isn't read.
            ins.value("documento_cxp_id", id)
                .value("proveedor_id", c("proveedor_id"))
                .value("empresa_id", c("empresa_id"))
                .value("sucursal_id", c("sucursal_id"))
                .value("fecha", c("fecha"), "date")
                .expr("fecha_vencimiento", "{}::date + 1", c("fecha"));
            // Each name serves both as the field read from the row and as the column written, so a
            // name added to kComoSeEnvian must exist in both. InsertaDocumentoCxP_Dataset shares
            // the list.
            for (const char* col : kComoSeEnvian) ins.value(col, c(col));
            ins.value("aplicable", c("aplicable")).value("cuenta_bancaria_id", c("cuenta_bancaria_id")).exec(db());
            RegistraBitacora("COM", c("empresa_id").asInt(), c("sucursal_id"), id, "", "CAP", usuarioId, "");
            // A null amount counts as 0 in the movement, while the document itself keeps the null.
            Currency importe = c("importe").isNull() ? Currency() : c("importe").asCurrency();
            std::string tipo = c("tipo").asString();
            // The opening movement puts the amount under charges for type "C" and under credits
            // for type "A"; another type leaves both at 0. The final 0 says that no application is
            // behind the movement.
            InsertaMovimientoCxP(id, c("proveedor_id").isNull() ? 0 : c("proveedor_id").asInt(),
                                 c("empresa_id").asInt(), c("sucursal_id").isNull() ? 0 : c("sucursal_id").asInt(),
                                 c("fecha").asDateTime(), tipo == "C" ? importe : Currency(),
                                 tipo == "A" ? importe : Currency(), importe, "DOCAC", 0);
        }
        tx.commit();
    });
}

// Changes the reference and the description of one document and nothing else; amounts, balance and
// status are left alone, so no movement is needed.
void TdmCompras::ActualizaDocumento(const Dataset& ds, int usuarioId, int documentoId) {
    guarded("TdmCompras.ActualizaDocumento. ", [&] {
        db::Transaction tx(db());
        // Remembers the last row that matched, so that the call leaves one log entry even if the
        // dataset repeats the document.
        std::optional<size_t> ultima;
        for (size_t i = 0; ds && i < ds->rowCount(); ++i) {
            Value id = ds->cell(i, "documento_cxp_id");
            // The null test goes first because rows not yet saved have no key to compare.
            if (id.isNull() || id.asInt() != documentoId) continue;
            db().exec(R"(
                update emb_documentos set referencia = $3, descripcion = $4
                 where documento_cxp_id = $1 and empresa_id = $2)",
                      documentoId, ds->cell(i, "empresa_id"), ds->cell(i, "referencia"), ds->cell(i, "descripcion"));
            ultima = i;
        }
        // With no matching row nothing is updated or logged, and the call ends without an error.
        if (ultima) {
            // The status is logged as both the old and the new one, since the update doesn't touch
            // it.
            std::string estatus = ds->cell(*ultima, "estatus").asString();
            RegistraBitacora("COM", ds->cell(*ultima, "empresa_id").asInt(), ds->cell(*ultima, "sucursal_id"),
                             documentoId, estatus, estatus, usuarioId, "Modificación del documento");
        }
        tx.commit();
    });
}

// Creates one document from separate values and returns its key. The concept is given by name, and
// its naturaleza decides whether the document is a charge or a credit, so the caller doesn't pass
// a type.
int TdmCompras::InsertaDocumentoCxP(const std::string& serie, const std::string& folio, int proveedor_id,
                                    int empresa_id, int sucursal_id, const DateTime& fecha,
                                    const DateTime& fecha_vencimiento, const std::string& referencia,
                                    const std::string& descripcion, const std::string& conceptoCxP,
                                    const Currency& subtotal, const Currency& iva, const Currency& retencion,
                                    const Currency& ieps, const Currency& Importe, const Currency& saldo,
                                    const std::string& origen, const std::string& proceso, int referencia_id,
                                    const std::string& estatus, int producto_Id,
                                    const std::string& descripcion_producto, bool aplicable, int usuario,
                                    const DateTime& FechaTrabajo) {
    (void)FechaTrabajo;
    return guarded("Error en TdmCompras.InsertaDocumentoCxP. ", [&] {
        // The dates and the six amounts are checked before the transaction opens, each under its
        // parameter's name so that an error can point at it. Amounts have to fit 18 digits with 4
        // decimals.
        cantidades::fecha(Value(fecha), {"fecha"});
        cantidades::fecha(Value(fecha_vencimiento), {"fecha_vencimiento"}, true);
        const std::pair<const char*, const Currency*> montos[] = {{"subtotal", &subtotal}, {"iva", &iva},
                                                                  {"retencion", &retencion}, {"ieps", &ieps},
                                                                  {"Importe", &Importe}, {"saldo", &saldo}};
        for (const auto& [nombre, monto] : montos) cantidades::importe(Value(*monto), {nombre}, {18, 4});
        db::Transaction tx(db());
        // Concept names are looked up within the company. Should a name be repeated, the order and
        // the limit make the lowest id win, so the same call gives the same concept.
        db::Result concepto = db().query(R"(
            select concepto_cxp_id, coalesce(naturaleza, '') from emb_conceptos
             where empresa_id = $1 and concepto = $2
             order by concepto_cxp_id
             limit 1)",
                                         empresa_id, conceptoCxP);
        // Stops before a document number is drawn, and before the result is read at a row that
        // isn't there.
        if (concepto.rowCount() == 0)
            throw Error("El concepto " + conceptoCxP + " no existe en la empresa " + textoId(empresa_id) + ".");
        int conceptoId = concepto.get<int>(0, 0);
        std::string naturaleza = concepto.get<std::string>(0, 1);
        // Uses the same sequence as nextIdDocumentosCompras, so documents created either way can't
        // receive the same number from it.
        int id = db().value<int>("select nextval('cxp_documentos_documento_cxp_id_seq')::integer");
        db::Insert("emb_documentos")
            .value("documento_cxp_id", id)
            .value("serie", serie)
            .value("folio", folio)
            .value("proveedor_id", proveedor_id)
            .value("empresa_id", empresa_id)
            .value("sucursal_id", sucursal_id)
            .value("fecha", fecha, "date")
            .value("fecha_vencimiento", fecha_vencimiento, "date")
            .value("referencia", referencia)
            .value("descripcion", descripcion)
            .value("concepto_cxp_id", conceptoId)
            .value("tipo", naturaleza)
            .value("subtotal", subtotal)
            .value("iva", iva)
            .value("retencion", retencion)
            .value("ieps", ieps)
            .value("importe", Importe)
            .value("saldo", saldo)
            .value("origen", origen)
            .value("proceso", proceso)
            .value("referencia_id", referencia_id)
            .value("estatus", estatus)
            .value("producto_id", producto_Id)
            .value("descripcion_producto", descripcion_producto)
            .value("aplicable", aplicable)
            .exec(db());
        RegistraBitacora("COM", empresa_id, Value(), id, "", estatus, usuario, "");
        // The movement records the balance passed by the caller, whereas RegistraDocumento records
        // the full amount. The two differ when a document is created with part of it already
        // applied: for 1000 with 400 pending, the charge is 1000 and the balance 400.
        InsertaMovimientoCxP(id, proveedor_id, empresa_id, sucursal_id, fecha,
                             naturaleza == "C" ? Importe : Currency(), naturaleza == "A" ? Importe : Currency(), saldo,
                             "DOCAC", 0);
        tx.commit();
        return id;
    });
}

// Copies documents that bring their own keys, due dates and balances. It writes a log entry for
// each one but no opening movement, and the log carries user 0 because no user is passed in.
void TdmCompras::InsertaDocumentoCxP_Dataset(const Dataset& ds) {
    guarded("Error en TdmCompras.InsertaDocumentoCxP_Dataset. ", [&] {
        // The balance is left out of the check here, since a copied document may carry one applied
        // past zero.
        if (ds) revisaDocumentos(*ds, false);
        db::Transaction tx(db());
        for (size_t i = 0; ds && i < ds->rowCount(); ++i) {
            auto c = [&](const char* col) { return ds->cell(i, col); };
            db::Insert ins("emb_documentos");
            ins.value("documento_cxp_id", c("documento_cxp_id"))
                .value("serie", c("serie"))
                .value("folio", c("folio"))
                .value("proveedor_id", c("proveedor_id"))
                .value("empresa_id", c("empresa_id"))
                .value("sucursal_id", c("sucursal_id"))
                .value("fecha", c("fecha"), "date")
                .value("fecha_vencimiento", c("fecha_vencimiento"), "date");
            // These columns go in as the row gives them, nulls included. The due date above is the
            // row's own too, not one derived from the date.
            for (const char* col : kComoSeEnvian) ins.value(col, c(col));
            ins.value("producto_id", c("producto_id"))
                .value("descripcion_producto", c("descripcion_producto"))
                .value("aplicable", c("aplicable"))
                .exec(db());
            RegistraBitacora("COM", c("empresa_id").asInt(), Value(), c("documento_cxp_id").asInt(), "",
                             c("estatus").asString(), 0, "");
        }
        // A key the client brought is never handed out again by the sequence.
        db().query(R"(
            select setval('cxp_documentos_documento_cxp_id_seq', greatest(max(documento_cxp_id), 1))
              from emb_documentos
            having max(documento_cxp_id) >= (select last_value from cxp_documentos_documento_cxp_id_seq))");
        tx.commit();
    });
}

// Opens no transaction of its own. The callers in this unit run it inside theirs, which is what
// keeps a document and its movement together; a new caller should do the same.
void TdmCompras::InsertaMovimientoCxP(int documento_cxp_id, int proveedor_id, int empresa_id, int sucursal_id,
                                      const DateTime& fecha, const Currency& cargos, const Currency& abonos,
                                      const Currency& saldo_documento, const std::string& tipo_movto,
                                      int aplicacion_id) {
    guarded("Error en TdmCompras.InsertaMovimientoCxP. ", [&] {
        cantidades::fecha(Value(fecha), {"fecha"});
        cantidades::importe(Value(cargos), {"cargos"}, {18, 4});
        cantidades::importe(Value(abonos), {"abonos"}, {18, 4});
        // The movement's key isn't named, which leaves it to the table's default; no line has to
        // refer to this movement.
        db::Insert("emb_documentos_movtos")
            .value("documento_cxp_id", documento_cxp_id)
            .value("proveedor_id", proveedor_id)
            .value("empresa_id", empresa_id)
            .value("sucursal_id", sucursal_id)
            .value("fecha", fecha, "date")
            .value("cargos", cargos)
            .value("abonos", abonos)
            .value("saldo_documento", saldo_documento)
            .value("tipo_movto", tipo_movto)
            .value("aplicacion_id", aplicacion_id)
            .exec(db());
    });
}

// Company 0 doesn't mean all companies here, as the statement compares it directly. The dates come
// first in the parameter list, in the order the statement numbers them.
Dataset TdmCompras::obtenerDocumentos(const DateTime& fechaini, const DateTime& fechafin, int empresaId,
                                      int sucursalId, int proveedorId) {
    return guarded("Error en TdmCompras.obtenerDocumentos. ", [&] {
        return dataset(kDocumentos, fechaini, fechafin, empresaId, sucursalId, proveedorId);
    });
}

// Same filters as obtenerDocumentos, narrowed to documents of origin 'TRASP'.
Dataset TdmCompras::obtenerDocumentosTraspasados(const DateTime& fechaini, const DateTime& fechafin, int empresaId,
                                                 int sucursalId, int proveedorId) {
    return guarded("Error en TdmCompras.obtenerDocumentosTraspasados. ", [&] {
        return dataset(kDocumentosTraspasados, fechaini, fechafin, empresaId, sucursalId, proveedorId);
    });
}

// The branch has to match as well, unlike in obtenerEstatusDoc: asking with another branch gives
// an empty string, the same answer as for a document that doesn't exist.
std::string TdmCompras::obtenerEstatusDocumento(int empresaId, int sucursalId, int documentoId) {
    return guarded("TdmCompras.obtenerEstatusDocumento", [&] {
        return db()
            .value<std::optional<std::string>>(R"(
                select coalesce(estatus, '') from emb_documentos
                 where empresa_id = $1 and sucursal_id = $2 and documento_cxp_id = $3)",
                                               empresaId, sucursalId, documentoId)
            .value_or("");
    });
}

// A document counts as applied once its balance differs from its amount: 300 left of 500 gives
// true. "is distinct from" still gives true or false when one of the two is null, where "<>" would
// give null. An unknown key gives false.
bool TdmCompras::documentoAplicado(int documento_cxp_id) {
    return db().value<std::optional<bool>>(
                   "select saldo is distinct from importe from emb_documentos where documento_cxp_id = $1",
                   documento_cxp_id)
        .value_or(false);
}

// The flag picks the side: true gives documents with a balance above 0, false those at exactly 0,
// so a negative balance appears in neither. Cancelled and non-applicable documents are left out of
// both. The four methods below fix the flag and the type.
Dataset TdmCompras::obtenerDocumentosAplicacion(int empresa, int sucursal, int proveedor, const DateTime& fecha,
                                                bool abiertos, const std::string& tipo) {
    return guarded("TdmCompras.obtenerDocumentosAplicacion. ", [&] {
        return dataset(kDocumentosAplicacion, empresa, sucursal, proveedor, fecha, abiertos, tipo);
    });
}

// Charges that still have a balance. The "seleccion" and "saldo_final" columns they come with are
// the ones aplicarMovtos reads back after the user's choice.
Dataset TdmCompras::obtenerCargosPorAplicar(int empresa_id, int sucursal_id, int proveedor_id, const DateTime& fecha) {
    return obtenerDocumentosAplicacion(empresa_id, sucursal_id, proveedor_id, fecha, true, "C");
}
// The credit side of the same choice; its rows go to aplicarMovtos as the second dataset.
Dataset TdmCompras::obtenerAbonosPorAplicar(int empresa_id, int sucursal_id, int proveedor_id, const DateTime& fecha) {
    return obtenerDocumentosAplicacion(empresa_id, sucursal_id, proveedor_id, fecha, true, "A");
}
// Branch 0 makes the statement take all branches, so a charge used up in another branch is found
// as well.
Dataset TdmCompras::obtenerCargosAplicados(int empresa_id, int proveedor_id, const DateTime& fecha) {
    return obtenerDocumentosAplicacion(empresa_id, 0, proveedor_id, fecha, false, "C");
}
// Credits with nothing left, again over all branches.
Dataset TdmCompras::obtenerAbonosAplicados(int empresa_id, int proveedor_id, const DateTime& fecha) {
    return obtenerDocumentosAplicacion(empresa_id, 0, proveedor_id, fecha, false, "A");
}

// The branch is not needed to find the document: the key and the company do.
std::string TdmCompras::validarEstatusNDV(int documento, int empresa, int sucursal, const Currency& saldo) {
    (void)sucursal;
    // Reports by its return value: an empty string means the application may go on, and any other
    // text is the message to show. A document that isn't found also gives an empty string, so
    // existence has to be checked elsewhere, as aplicarMovtos does beforehand.
    return guarded("Error en TdmCompras.validarEstatusNDV. ", [&] {
        db::Result r = db().query(R"(
            select saldo, importe, coalesce(estatus, '') from emb_documentos
             where documento_cxp_id = $1 and empresa_id = $2)",
                                  documento, empresa);
        if (r.rowCount() == 0) return std::string();
        Currency guardado = Currency::parse(r.get<std::string>(0, saldo < Currency() ? 1 : 0));
        if (guardado == saldo && r.get<std::string>(0, 2) != "CAN") return std::string();
        return std::string("Algunas de las notas seleccionadas para la aplicación ha cambiado de estado\n\r"
                           "No se realizó la aplicación.");
    });
}

// Carries a charge's status over to the purchase invoice it came from. With an empty status it
// works one out from the balance: 'REL' if nothing is applied, 'PAR' otherwise. It must therefore
// be called after the charge's balance has been updated.
void TdmCompras::mueveFacturaDelCargo(int empresa, int sucursal, int documento, const std::string& estatus,
                                      int usuario, const std::string& observaciones) {
    db::Result d = db().query(R"(
        select referencia_id, case when saldo = importe then 'REL' else 'PAR' end from emb_documentos
         where documento_cxp_id = $1 and empresa_id = $2 and tipo = 'C' and origen = 'TRASP'
           and referencia_id is not null)",
                              documento, empresa);
    // Credits, charges of another origin and charges without a referencia_id have no invoice to
    // move, so there is nothing to do and no error.
    if (d.rowCount() == 0) return;
    int factura = d.get<int>(0, 0);
    std::string nuevo = estatus.empty() ? d.get<std::string>(0, 1) : estatus;
    // The row lock keeps the invoice from changing between this read and the update, so the old
    // status written to the log is the one that was really replaced.
    auto anterior = db().value<std::optional<std::string>>(
        "select coalesce(estatus, '') from facturas_compras where empresa_id = $1 and factura_id = $2 for update",
        empresa, factura);
    // The optional is empty when the invoice doesn't exist in this company; the charge keeps its
    // change and nothing is logged for an invoice.
    if (!anterior) return;
    db().exec("update facturas_compras set estatus = $3 where empresa_id = $1 and factura_id = $2", empresa, factura,
              nuevo);
    RegistraBitacora("FAC", empresa, Value(sucursal), factura, *anterior, nuevo, usuario, observaciones);
}

// The selected documents are re-read under row locks in key order before anything is written, so two
// applications of one document run one after the other and the second sees the first's balance.
void TdmCompras::aplicarMovtos(const Dataset& cargos, const Dataset& abonos, int empresa_id, int sucursal_id,
                               int proveedor_id, int usuarioId, const DateTime& fecha_aplicacion) {
    // Checks the selection in memory, locks the documents and creates the application. For each
    // document it then checks the balance, shares out the taxes, writes the movement and its line,
    // updates the balance, and logs the change. One transaction covers all the writing, so an
    // error at the last document leaves none of the earlier ones committed.
    logged("aplicarMovtos", usuarioId, "Error en TdmCompras.aplicarMovtos.\r\n", [&] {
        // A row holds a plain pointer into its dataset, not a copy, so the datasets must stay
        // alive and unchanged until the call ends. "saldo" is the balance the user saw and
        // "saldoFinal" the one to be left.
        struct Fila {
            const DataSource* ds;
            size_t i;
            bool cargo;
            int documento;
            Currency importe, saldo, saldoFinal;
        };
        std::vector<Fila> filas;
        // One set serves both datasets, so a document can't be selected in each of them either.
        std::set<int> vistos;
        // A missing dataset arrives as a null pointer and is passed over, which allows a call with
        // charges alone or credits alone.
        for (auto [ds, cargo] : {std::pair{cargos.get(), true}, std::pair{abonos.get(), false}})
            for (size_t i = 0; ds && i < ds->rowCount(); ++i) {
                if (ds->cell(i, "seleccion").asString() != "S") continue;
                auto moneda = [&](const char* col) {
                    Value v = ds->cell(i, col);
                    return v.isNull() ? Currency() : v.asCurrency();
                };
                Fila f{ds, i, cargo, ds->cell(i, "documento_cxp_id").asInt(), moneda("importe"), moneda("saldo"),
                       moneda("saldo_final")};
                // The applied amount is the difference of the two balances, so it must lie between
                // 0 and the balance: from 500, leaving 200 applies 300, while leaving 600 or -1 is
                // refused. Leaving 500 passes and applies 0.
                if (f.saldoFinal < Currency() || f.saldoFinal > f.saldo)
                    throw Error("El saldo final del documento " + textoId(f.documento) +
                                " debe estar entre 0 y su saldo.");
                if (!vistos.insert(f.documento).second)
                    throw Error("El documento " + textoId(f.documento) + " está seleccionado más de una vez.");
                filas.push_back(f);
            }
        // A std::set iterates in ascending order, so the ids go out sorted and without repeats.
        std::vector<int32_t> ids(vistos.begin(), vistos.end());

        db::Transaction tx(db());
        db::Result guardados = db().query(R"(
            select documento_cxp_id from emb_documentos
             where empresa_id = $1 and documento_cxp_id = any($2)
             order by documento_cxp_id
               for update)",
                                          empresa_id, ids);
        // The locked read returns just the ids it found within the company. Comparing them with
        // those requested catches documents that don't exist or belong to another company, before
        // the application is created.
        std::set<int> guardado;
        for (size_t r = 0; r < guardados.rowCount(); ++r) guardado.insert(guardados.get<int>(r, 0));
        for (int id : ids)
            if (!guardado.count(id)) throw Error("El documento " + textoId(id) + " no existe en la empresa.");

        // The header gets its number and is inserted first because the movements and lines below
        // carry that number.
        int aplicacion = db().value<int>("select nextval('cxp_aplicaciones_aplicacion_id_seq')::integer");
        db().exec(R"(
            insert into emb_aplicaciones (aplicacion_id, empresa_id, sucursal_id, proveedor_id, estatus, fecha_aplicacion)
            values ($1, $2, $3, $4, 'AC', $5))",
                  aplicacion, empresa_id, sucursal_id, proveedor_id, fecha_aplicacion);
        const std::string fecha = fechaCorta(fecha_aplicacion);

        // Goes over the rows twice, charges in the first pass and credits in the second, so the
        // entries are written in that order even though both sides share one list.
        for (bool ladoCargo : {true, false})
            for (const Fila& f : filas) {
                if (f.cargo != ladoCargo) continue;
                auto c = [&](const char* col) { return f.ds->cell(f.i, col); };
                if (f.cargo) {
                    // Compares the stored balance with the one the user saw and refuses a
                    // cancelled charge. If another application took 100 of the 500 shown, the
                    // stored 400 no longer matches and the whole call stops.
                    if (std::string e = validarEstatusNDV(f.documento, empresa_id, sucursal_id, f.saldo); !e.empty())
                        throw Error(e);
                } else {
                    // Credits get the same two checks, cancelled or changed, with messages that
                    // name the reference instead of the general text used for charges.
                    db::Result a = db().query(
                        "select coalesce(estatus, ''), saldo from emb_documentos where documento_cxp_id = $1",
                        f.documento);
                    if (a.get<std::string>(0, 0) == "CAN")
                        throw Error("\r\nEl abono (referencia " + c("referencia").asString() + ") fue cancelado. \r\n" +
                                    "No se realizó la aplicación");
                    if (Currency::parse(a.get<std::string>(0, 1)) != f.saldo)
                        throw Error("El abono seleccionado (referencia " + c("referencia").asString() +
                                    ") ha cambiado de saldo, no se realizó la aplicación");
                }
                // Subtracts whole units, so no rounding enters: 500.00 less 200.00 is exactly
                // 300.00.
                Currency aplicado = Currency::fromUnits(f.saldo.units() - f.saldoFinal.units());
                auto numero = [&](const char* col) { return c(col).isNull() ? 0.0 : c(col).asDouble(); };
                auto moneda = [&](const char* col) { return c(col).isNull() ? Currency() : Currency::fromDoubleEven(c(col).asDouble()); };
                ImpuestosDocumento d;
                d.importe = f.importe, d.saldo = f.saldo, d.saldoFinal = f.saldoFinal, d.iva = moneda("iva");
                // A charge keeps IEPS and retention as the unrounded doubles, while a credit's are
                // turned into currency first. This is why the IEPS share of a charge can have more
                // decimals than an amount of money.
                d.ieps = f.cargo ? numero("ieps") : moneda("ieps").toDouble();
                d.retencion = f.cargo ? numero("retencion") : moneda("retencion").toDouble();
                d.cargo = f.cargo;
                // This holds when the application closes a document that already had part applied.
                // The taxes of the earlier parts are then added up and handed over as well: with
                // an IVA of 160 and 96 already applied, ivaPrevio is 96. For a first application
                // there is nothing earlier to add, so the query is skipped.
                if (f.saldoFinal == Currency() && f.saldo != f.importe) {
                    db::Result p = db().query(R"(
                        select coalesce(sum(l.iva), 0)::text, coalesce(sum(l.ieps), 0)::float8,
                               coalesce(sum(l.retencion), 0)::text
                          from emb_aplicaciones_doctos l
                          join emb_aplicaciones a on a.aplicacion_id = l.aplicacion_id and a.estatus = 'AC'
                         where l.documento_cxp_id = $1 and l.tipo_aplicacion = 'A' and l.aplicacion_id <> $2)",
                                              f.documento, aplicacion);
                    // IVA and retention travel as text to keep their exact decimals. IEPS is read
                    // as a double because its shares are stored unrounded.
                    d.ivaPrevio = Currency::parse(p.get<std::string>(0, 0));
                    d.iepsPrevio = p.get<double>(0, 1);
                    d.retencionPrevia = Currency::parse(p.get<std::string>(0, 2));
                }
                // Works on the figures gathered in d alone, so all of them, the earlier sums
                // included, have to be filled in before this call.
                ImpuestosLinea t = repartoImpuestos(d);
                int proveedor = c("proveedor_id").isNull() ? 0 : c("proveedor_id").asInt();
                int sucursal = c("sucursal_id").isNull() ? 0 : c("sucursal_id").asInt();
                // The movement goes on the opposite side from the opening one: applying a charge
                // is recorded as a credit, and applying a credit as a charge. Adding up a
                // document's movements thus brings it down to what is pending.
                int movto = insertaMovimientoDeAplicacion(db(), f.documento, proveedor, empresa_id, sucursal,
                                                          fecha_aplicacion, f.cargo ? Currency() : aplicado,
                                                          f.cargo ? aplicado : Currency(), f.saldoFinal, "APLIC",
                                                          aplicacion);
                // Written after the movement because it needs its key. The applied amount and the
                // tax shares are stored, which lets desaplicarMovtos reverse the line without
                // calculating them again.
                db().exec(kInsertaLinea, aplicacion, f.documento, movto, f.cargo ? "C" : "A", aplicado, t.iva,
                          decimalCorto(t.ieps), t.retencion);

                // Has to be read before the update below, or the log would show the new status as
                // the old one.
                std::string anterior = obtenerEstatusDoc(empresa_id, f.documento);
                std::string observacion;
                if (f.cargo) {
                    // Read once more right before the balance is reduced, so the subtraction
                    // starts from the very figure that the applied amount was worked out from.
                    Currency ahora = Currency::parse(db().value<std::string>(
                        "select saldo::text from emb_documentos where documento_cxp_id = $1", f.documento));
                    if (ahora != f.saldo)
                        throw Error("El saldo del documento ha cambiado. Haga Otra consulta para actualizar los datos");
                    // Both expressions see the balance from before the update, hence the repeated
                    // subtraction: 500 less 300 leaves 200 and 'PAR', 500 less 500 leaves 0 and
                    // 'APL'.
                    db().exec(R"(
                        update emb_documentos set saldo = saldo - $2,
                               estatus = case when saldo - $2 <= 0 then 'APL' else 'PAR' end
                         where documento_cxp_id = $1)",
                              f.documento, aplicado);
                    observacion = "APLICACIÓN, Importe Aplicado: " + aplicado.toString() + ", Fecha Trabajo: " + fecha;
                } else {
                    // The credit's balance is set to the final one instead of being reduced; the
                    // check above has made sure it started from f.saldo, so both ways give the
                    // same figure.
                    db().exec(R"(
                        update emb_documentos set saldo = $2, estatus = case when $2 <= 0 then 'APL' else 'PAR' end
                         where documento_cxp_id = $1)",
                              f.documento, f.saldoFinal);
                    observacion = "Saldo: " + f.saldoFinal.toString() + ", Fecha Aplicación: " + fecha;
                }
                // The update decides the status in SQL, so it is read back instead of being worked
                // out a second time here.
                std::string nuevo = obtenerEstatusDoc(empresa_id, f.documento);
                RegistraBitacora("COM", empresa_id, Value(sucursal_id), f.documento, anterior, nuevo, usuarioId,
                                 observacion);
                // Follows the update and passes the status just reached, so the invoice ends up as
                // 'APL' or 'PAR' like its charge. Credits have no invoice to follow them.
                if (f.cargo) mueveFacturaDelCargo(empresa_id, sucursal_id, f.documento, nuevo, usuarioId, observacion);
            }
        tx.commit();
    });
}

// Undoes an application without deleting anything: opposite movements and 'D' lines are added, the
// balances are given back and the header is marked 'BA'. The original movements and 'A' lines
// remain as the record of what was done.
void TdmCompras::desaplicarMovtos(int aplicadion_id, int usuarioId, const DateTime& fecha_movto) {
    logged("desaplicarMovtos", usuarioId, "Error en TdmCompras.desaplicarMovtos. ", [&] {
        db::Transaction tx(db());
        // Locking the header makes two attempts to undo the same application wait for each other.
        // The second then finds it no longer 'AC' and stops, so the balances aren't given back
        // twice.
        db::Result ap = db().query(R"(
            select empresa_id, coalesce(sucursal_id, 0), coalesce(proveedor_id, 0), coalesce(estatus, '')
              from emb_aplicaciones where aplicacion_id = $1 for update)",
                                   aplicadion_id);
        if (ap.rowCount() == 0) throw Error("La aplicación " + textoId(aplicadion_id) + " no existe.");
        if (ap.get<std::string>(0, 3) != "AC")
            throw Error("La aplicación " + textoId(aplicadion_id) + " no está activa.");
        int empresa = ap.get<int>(0, 0), sucursal = ap.get<int>(0, 1), proveedor = ap.get<int>(0, 2);

        // Locks in ascending key order, as aplicarMovtos does; with different orders, two calls
        // could each hold a document the other is waiting for. The result also keeps the statuses
        // from before the changes, which the log needs at the end.
        db::Result docs = db().query(R"(
            select documento_cxp_id, coalesce(estatus, ''), empresa_id from emb_documentos
             where documento_cxp_id in (select documento_cxp_id from emb_aplicaciones_doctos where aplicacion_id = $1)
             order by documento_cxp_id
               for update)",
                                     aplicadion_id);
        // Read after the documents are locked, so the restored balance in the last column can't go
        // stale: a balance of 200 and a line of 300 give 500. The movement below stores that
        // figure.
        db::Result lineas = db().query(R"(
            select l.documento_cxp_id, l.naturaleza, l.importe, d.saldo + l.importe
              from emb_aplicaciones_doctos l
              join emb_documentos d on d.documento_cxp_id = l.documento_cxp_id
             where l.aplicacion_id = $1 and l.tipo_aplicacion = 'A'
             order by l.documento_cxp_id)",
                                       aplicadion_id);
        for (size_t i = 0; i < lineas.rowCount(); ++i) {
            int documento = lineas.get<int>(i, 0);
            std::string naturaleza = lineas.get<std::string>(i, 1);
            Currency importe = Currency::parse(lineas.get<std::string>(i, 2));
            Currency restaurado = Currency::parse(lineas.get<std::string>(i, 3));
            // Takes the side opposite to the one used when applying: giving 300 back to a charge
            // is recorded as a charge of 300, to a credit as a credit of 300.
            int movto = insertaMovimientoDeAplicacion(db(), documento, proveedor, empresa, sucursal, fecha_movto,
                                                      naturaleza == "C" ? importe : Currency(),
                                                      naturaleza == "A" ? importe : Currency(), restaurado, "APLDE",
                                                      aplicadion_id);
            // Copies the original line with its amounts and taxes, changing just the movement and
            // the type. Filtering on 'A' picks the original as the source.
            db().exec(R"(
                insert into emb_aplicaciones_doctos (aplicacion_id, documento_cxp_id, docmovto_cxp_id, naturaleza,
                                                     importe, iva, ieps, retencion, tipo_aplicacion)
                select aplicacion_id, documento_cxp_id, $3, naturaleza, importe, iva, ieps, retencion, 'D'
                  from emb_aplicaciones_doctos
                 where aplicacion_id = $1 and documento_cxp_id = $2 and tipo_aplicacion = 'A')",
                      aplicadion_id, documento, movto);
            // A document back at its full amount returns to 'CAP', otherwise other applications
            // remain and it is 'PAR'. For an amount of 1000, a balance of 700 plus 300 gives
            // 'CAP', and 200 plus 300 gives 'PAR'.
            db().exec(R"(
                update emb_documentos set saldo = saldo + $2,
                       estatus = case when importe = saldo + $2 then 'CAP' else 'PAR' end
                 where documento_cxp_id = $1)",
                      documento, importe);
        }
        const std::string observacion = "DESAPLICACIÓN, Fecha Trabajo: " + fechaCorta(fecha_movto);
        // Runs once all balances are restored, because with an empty status mueveFacturaDelCargo
        // derives the invoice's from the charge's current balance. The old status comes from the
        // locked read and the new one from a fresh query.
        for (size_t i = 0; i < docs.rowCount(); ++i) {
            int documento = docs.get<int>(i, 0);
            mueveFacturaDelCargo(empresa, sucursal, documento, "", usuarioId, observacion);
            RegistraBitacora("COM", docs.get<int>(i, 2), Value(), documento, docs.get<std::string>(i, 1),
                             obtenerEstatusDoc(docs.get<int>(i, 2), documento), usuarioId, observacion);
        }
        // Once the header is 'BA', its lines stop counting in the places that look for 'AC': the
        // list of applications, the sums of taxes already applied and the check before a
        // cancellation.
        db().exec(R"(
            update emb_aplicaciones set estatus = 'BA', fecha_desaplicacion = $2::date where aplicacion_id = $1)",
                  aplicadion_id, fecha_movto);
        tx.commit();
    });
}

// Returns charge and credit lines side by side up to the given date. An application with three
// charges and one credit takes three rows, the last two with nulls on the credit side.
Dataset TdmCompras::obtenerAplicaciones(int empresa_id, int sucursal_id, int proveedor_id, const DateTime& fecha) {
    return guarded("TdmCompras.obtenerAplicaciones. ", [&] {
        // Planned for each call's filters: over many applications the kept generic plan ran up to 1.6 times slower.
        rpc::CompanyReach reach(*this);
        // The narrowed statement is needed just for company 0 in a session limited to some
        // companies. It takes the list of companies as a fifth parameter, which the general
        // statement doesn't have.
        Dataset r = empresa_id == 0 && reach.restricted()
                        ? datasetUnprepared(kAplicacionesDeEmpresas, empresa_id, sucursal_id, proveedor_id, fecha,
                                            reach.companies())
                        : datasetUnprepared(kAplicaciones, empresa_id, sucursal_id, proveedor_id, fecha);
        // An empty result is swapped for the one blank row of kAplicacionesVacia, so a caller
        // can't tell "no applications" from the row count and has to look at aplicacion_id, which
        // is 0 there.
        return r->empty() ? dataset(kAplicacionesVacia) : r;
    });
}

// An application that doesn't exist gives an empty string, as does one with a null status.
std::string TdmCompras::obtenerEstatusAplicacion(int aplicacion_id) {
    return guarded("TdmCompras.obtenerEstatusAplicacion. ", [&] {
        return db()
            .value<std::optional<std::string>>("select estatus from emb_aplicaciones where aplicacion_id = $1",
                                               aplicacion_id)
            .value_or("");
    });
}

// The document is read under a row lock; the movement takes its stored amount, type, supplier and branch,
// and a document already cancelled is left as it is.
std::string TdmCompras::CancelarDocumento(int empresaId, int doctoCxP, int proveedorId, int sucursalId, int usuario,
                                          const std::string& tipo, const std::string& concepto,
                                          const std::string& origen, const std::string& referencia,
                                          const Currency& Importe, const DateTime& fecha,
                                          const DateTime& FechaTrabajo) {
    (void)proveedorId, (void)tipo, (void)concepto, (void)origen, (void)referencia, (void)Importe, (void)fecha;
    if (auto f = getFechaDocumento(empresaId, doctoCxP); f && *f > FechaTrabajo.date())
        throw Error("La fecha del documento debe ser mayor a la fecha de trabajo");
    return guarded("TdmCompras.CancelarDocumento. ", [&] {
        db::Transaction tx(db());
        db::Result d = db().query(R"(
            select coalesce(estatus, ''), coalesce(tipo, ''), coalesce(importe, 0)::text, coalesce(proveedor_id, 0),
                   coalesce(sucursal_id, 0)
              from emb_documentos where documento_cxp_id = $1 and empresa_id = $2
               for update)",
                                  doctoCxP, empresaId);
        if (d.rowCount() == 0)
            throw Error("El documento " + textoId(doctoCxP) + " no existe en la empresa " + textoId(empresaId) + ".");
        std::string anterior = d.get<std::string>(0, 0);
        // Leaves before anything is written, so cancelling twice doesn't add a second 'DOCCA'
        // movement or log entry. The empty string is also what a successful cancellation returns;
        // failures are thrown.
        if (anterior == "CAN") return std::string();
        // Just active applications block the cancellation. One undone by desaplicarMovtos still
        // has its lines but is marked 'BA', so it no longer counts. The document row is already
        // locked here, so aplicarMovtos can't apply it between this check and the update.
        if (db().value<bool>(R"(
                select exists (select 1 from emb_aplicaciones_doctos l
                                 join emb_aplicaciones a on a.aplicacion_id = l.aplicacion_id
                                where l.documento_cxp_id = $1 and a.estatus = 'AC'))",
                             doctoCxP))
            throw Error("\r\n\r\nEl documento de embarque ya ha sido aplicado.\r\n"
                        "Para completar este proceso, es necesario primero desaplicar el documento.");
        // Clearing "aplicable" together with the status takes the document out of the lists
        // offered for application. The balance isn't changed; the movement below records the
        // reversal.
        db().exec(R"(
            update emb_documentos set estatus = 'CAN', aplicable = false, fecha_cancelacion = $3::date
             where documento_cxp_id = $1 and empresa_id = $2)",
                  doctoCxP, empresaId, FechaTrabajo);
        std::string tipoGuardado = d.get<std::string>(0, 1);
        Currency importe = Currency::parse(d.get<std::string>(0, 2));
        // Reverses the opening movement: a charge of 500 is recorded as a credit of 500, and a
        // credit as a charge. It is dated with the working date, not with the document's own.
        InsertaMovimientoCxP(doctoCxP, d.get<int>(0, 3), empresaId, d.get<int>(0, 4), FechaTrabajo,
                             tipoGuardado == "A" ? importe : Currency(), tipoGuardado == "C" ? importe : Currency(),
                             importe, "DOCCA", 0);
        // The log takes the branch passed by the caller, while the movement above uses the one
        // stored in the document.
        RegistraBitacora("COM", empresaId, Value(sucursalId), doctoCxP, anterior, "CAN", usuario,
                         "Fecha de Trabajo: " + fechaCorta(FechaTrabajo));
        tx.commit();
        return std::string();
    });
}

}  // namespace zf::purchases
