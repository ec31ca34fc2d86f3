/*
 * Serves the credit documents of receivables: reads their status and stored XML, decides whether a
 * date may still be captured against a closing, and publishes the module's methods and listings. A
 * published call runs a method on the module's connection `db()`, so it sees and joins whatever
 * transaction is open there. The capture check passes through a member: ExistenCierres loads
 * FechaUltimoCorteCxC and ValidaFechaMovimientoCxC then compares against it, so the load must come
 * first. The listings have no method of their own; their SQL is put together from the text
 * fragments below when the module is published, and the fragments agree only through placeholder
 * numbers and table aliases.
 */
#include "receivables/smovimientoscredito.h"

#include "catalogs/catalogform.h"
#include "catalogs/nombresocio.h"
#include "organisation/bitacora.h"
#include "organisation/sparametros.h"
#include "rpc/companyreach.h"
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::receivables {

namespace {

// Reads one column of the first row as text. No row and a null value both give an empty string, so
// the status and XML readers built on it cannot tell a missing document from an empty column.
std::string texto(const db::Result& r, const char* col) {
    // The row count is tested first because `||` stops there; asking isNull about row 0 of an
    // empty result would read a row that does not exist.
    return r.rowCount() == 0 || r.isNull(0, r.columnIndex(col)) ? std::string() : r.cell(0, r.columnIndex(col)).asString();
}

// An empty date or one before 1900 means no closing.
bool sinFecha(const DateTime& d) { return d < DateTime{1900, 1, 1}; }

}  // namespace

// Registered below as the onCreate hook, so a new module starts with both numbers of
// DocCXCGeneradosTPV at zero.
void TdmSMovimientosCredito::DSServerModuleCreate() { DocCXCGeneradosTPV = {0, 0}; }

// Writes the log entry through `db()`, the connection that also carries the document changes, so
// inside an open transaction the entry is kept or undone together with them. A failure is thrown
// on to the caller, which therefore cannot carry on unaware that the entry is missing.
void TdmSMovimientosCredito::RegistraBitacora(const std::string& modulo, int EmpresaId, int documentoId,
                                              const std::string& estatusAnterior, const std::string& estatusActual,
                                              int usuarioId, const std::string& observaciones) {
    try {
        // The fields are filled by name because the integers are easy to swap: here the order is
        // company, document and, later, user, while the method of the same name in
        // TdmReembolsosTPV takes company, user, document.
        organisation::registraBitacora(db(), {.empresa = EmpresaId, .usuario = usuarioId, .documento = documentoId,
                                              .modulo = modulo, .estatusAnterior = estatusAnterior,
                                              .estatusActual = estatusActual, .observaciones = observaciones});
    } catch (const std::exception& e) {
        // The caller's transaction decides; nothing is rolled back here.
        throw Error(std::string("TdmSMovimientosCredito.RegistraBitacora. ") + e.what());
    }
}

// Every company's customer branches: those of the session's companies; the rows carry no company.
Dataset TdmSMovimientosCredito::obtenerSucursalesClientes() {
    // `$1` is true for a session without company restriction and then admits every row; otherwise
    // the row's company must be in the list bound as `$2`. The limit comes from the session and
    // not from an argument, so a client cannot widen it.
    return guarded("TdmSMovimientosCredito.obtenerSucursalesClientes. ", [&] {
        rpc::CompanyReach reach(*this);
        return dataset(R"(
            select sucursal_id, cliente_id, nombre from clientes_sucursales
             where $1 or empresa_id = any($2)
             order by cliente_id, sucursal_id)",
                       !reach.restricted(), reach.companies());
    });
}

// Takes the next document id from the database sequence before the row is inserted, so the caller
// can use the id in related rows. PostgreSQL does not take a sequence value back on rollback, so
// ids may have gaps and must not be used to count documents.
int TdmSMovimientosCredito::nextIdDocumentosCxC() {
    try {
        // The sequence value is narrowed to int, the type in which document ids travel through
        // these methods, so ids have to stay within 2147483647.
        return static_cast<int>(db::nextSequence(db(), "documentos_cxc_documento_cxc_id_seq"));
    } catch (const std::exception& e) {
        throw Error(std::string("TdmSMovimientosCredito.nextIdDocumentosCxC") + e.what());
    }
}

// Status of a document within the given company. The answer is empty when no row meets both
// conditions as well as when the status is null, so callers should not read an empty answer as a
// status of its own.
std::string TdmSMovimientosCredito::obtenerEstatusDoc(int EmpresaId, int documentoId) {
    return guarded("TdmSMovimientosCredito.obtenerEstatusDoc", [&] {
        // The 2 handed to sameCompany is the number of the placeholder its condition uses, so
        // EmpresaId must stay the second bound value, after documentoId as `$1`.
        return texto(db().query("select estatus from documentos_cxc where documento_cxc_id = $1 and " +
                                    sameCompany("empresa_id", 2),
                                documentoId, EmpresaId),
                     "estatus");
    });
}

// Gives two answers: the document status as the result and the cancellation status through the
// reference argument, which is why `estatusCancelacion` is also listed among the published
// arguments.
std::string TdmSMovimientosCredito::obtenerEstatusDocumento(int EmpresaId, int documentoId,
                                                            std::string& estatusCancelacion) {
    return guarded("TdmSMovimientosCredito.obtenerEstatusDocumento", [&] {
        // Both columns come from one query, so the two statuses describe the same moment of the
        // same row; two separate reads could straddle a change made by another session.
        db::Result r = db().query("select estatus, estatus_cancelacion from documentos_cxc "
                                  "where documento_cxc_id = $1 and " + sameCompany("empresa_id", 2),
                                  documentoId, EmpresaId);
        // Assigned even when no row was found, so a value the caller left in the variable from an
        // earlier document does not survive.
        estatusCancelacion = texto(r, "estatus_cancelacion");
        return texto(r, "estatus");
    });
}

// The XML is looked up by document id alone; the publication below declares that id as a row of
// documentos_cxc. An empty result means either no such document or no stored XML.
std::string TdmSMovimientosCredito::recuperaxmldocto(int id) {
    try {
        return texto(db().query("select xml from documentos_cxc where documento_cxc_id = $1", id), "xml");
    } catch (const std::exception& e) {
        throw Error(std::string("Error en TdmSMovimientosCredito.recuperaxmldocto.") + e.what() + "\r\n");
    }
}

// Takes the application's id, not a document's.
std::string TdmSMovimientosCredito::RecuperarXMLComprobante(int idAplicacion) {
    try {
        // Receipts of the application with a status other than 'AC' are passed over. If several
        // are active the one with the lowest comprobante_pago_id is returned, so repeated calls
        // give the same receipt as long as the rows do not change.
        return texto(db().query("select xml from comprobante_pago where aplicacion_id = $1 and estatus = 'AC' "
                                "order by comprobante_pago_id limit 1",
                                idAplicacion),
                     "xml");
    } catch (const std::exception& e) {
        throw Error(std::string("Error en TdmSMovimientosCredito.RecuperarXMLComprobante.") + e.what() + "\r\n");
    }
}

// Joins the caller's transaction when there is one; the bytes are stored exactly as sent.
void TdmSMovimientosCredito::actualizaxmldocto(int id, const Bytes& pxml, const std::string& cfd_version,
                                               const std::string& uuid, const std::string& clavemetodopago) {
    try {
        // Without XML bytes nothing is written at all: version, uuid and payment method keep their
        // stored values too. The method therefore cannot be used to change only the uuid, and the
        // caller gets no error that would tell it so.
        if (pxml.data.empty()) return;
        // XML, version, uuid and payment method are replaced in a single statement, so a row does
        // not end up with the XML of one stamp and the uuid of another. Empty strings in the last
        // three arguments overwrite what was stored.
        db().exec("update documentos_cxc set xml = $2, version_xml = $3, uuid = $4, clavemetodopago = $5 "
                  "where documento_cxc_id = $1",
                  id, pxml.data, cfd_version, uuid, clavemetodopago);
    } catch (const std::exception& e) {
        throw Error(std::string("Error en TdmSMovimientosCredito.actualizaxmldocto.") + e.what() + "\r\n");
    }
}

// Loads the company's 'CXC' closing row. The result says whether it has a usable id, while its
// date is left in FechaUltimoCorteCxC for the date check, and the two can differ: a row with an id
// but a null date gives true and an empty date.
bool TdmSMovimientosCredito::ExistenCierres(int empresa) {
    db::Result r = db().query("SELECT cierre_id, fecha FROM cierres WHERE modulo = 'CXC' AND empresa_id = $1 "
                              "ORDER BY fecha limit 1",
                              empresa);
    // Cleared before the row count is looked at. Otherwise a company without closings would be
    // judged by the date left over from a company asked about earlier on the same module.
    FechaUltimoCorteCxC = DateTime{};
    // Returning here leaves the empty date in place, which ValidaFechaMovimientoCxC takes as no
    // closing and so admits every date.
    if (r.rowCount() == 0) return false;
    // A null date keeps the cleared value, and reading a null as Date is avoided.
    if (!r.isNull(0, r.columnIndex("fecha"))) FechaUltimoCorteCxC = DateTime::fromDate(r.get<Date>(0, "fecha"));
    // A null, zero or negative id counts as no closing in the result, though the date loaded just
    // above stays in the member.
    return !r.isNull(0, r.columnIndex("cierre_id")) && r.get<int32_t>(0, "cierre_id") > 0;
}

// The company may capture beyond the closing only when its parameter PCSCA is exactly "S"; a
// lower-case "s" or any other text counts as no.
bool TdmSMovimientosCredito::PermitirCapturasDespuesCierre(int empresa) {
    return organisation::parametroEmpresa(db(), settings(), empresa, "PCSCA") == "S";
}

// The closing is the argument: a closing that was never loaded (empty or before 1900) admits every date.
bool TdmSMovimientosCredito::ValidaFechaMovimientoCxC(const DateTime& fechaValidar, const DateTime& fechaCorteCXC,
                                                      bool PermCaptMesAntSinCierre) {
    // Has to precede the month arithmetic: an empty closing date would otherwise be compared as if
    // it were a real month, and dates would be refused for a company that has no closing.
    if (sinFecha(fechaCorteCXC)) return true;
    // With the permission given, the distance from the closing no longer matters.
    if (PermCaptMesAntSinCierre) return true;
    // Within one year the month after the closing is the last one admitted: a closing in May (5)
    // admits June (6 <= 6) and refuses July (7). Earlier months pass as well; only dates too far
    // ahead are refused. A December closing admits the whole of its year.
    if (fechaValidar.year == fechaCorteCXC.year) return fechaValidar.month <= fechaCorteCXC.month + 1;
    // Months counted across years, so a December closing admits January of the next year and no later month
    // (year * 100 + month would put that January above the December closing's "month 13").
    return fechaValidar.year * 12 + fechaValidar.month <= fechaCorteCXC.year * 12 + fechaCorteCXC.month + 1;
}

// Answers with text and not with a flag: an empty string means the date may be captured, anything
// else is the message for the user. Nothing is thrown for a refused date, so the caller must test
// the result before it goes on.
std::string TdmSMovimientosCredito::ValidaCapturasCierre(int EmpresaId, int /*documentoId*/, const DateTime& fecha) {
    // Called for its side effect on FechaUltimoCorteCxC, which the check further down reads; the
    // returned flag is not needed, since the absence of a closing shows in the empty date.
    ExistenCierres(EmpresaId);
    // The company's permission is settled here, which is why the date check below can pass false
    // for it.
    if (PermitirCapturasDespuesCierre(EmpresaId)) return "";
    if (ValidaFechaMovimientoCxC(fecha, FechaUltimoCorteCxC, false)) return "";
    return "Algunas de las notas seleccionadas para la aplicación se encuentran un mes posterior de un periodo no "
           "cerrado\n\rVuelva a realizar la selección de notas.";
}

// The company, branch and customer lookups that follow hand the query to the shared invoicing code
// and give it this module's connection, so inside an open transaction they also see rows written
// earlier in it. Each passes its own text to prefixed, so an error names the lookup it came from.
TInfoEmpresaFacturacion TdmSMovimientosCredito::obtenerInfoEmpresaFacturacion(int empresa) {
    return prefixed("Error en TdmSMovimientosCredito.obtenerInfoEmpresaFacturacion ",
                    [&] { return invoicing::infoEmpresaFacturacion(db(), empresa); });
}

int TdmSMovimientosCredito::obtenerClaveSucursalFacturacion(int empresa, int sucursal) {
    return prefixed("Error en TdmSMovimientosCredito.obtenerClaveSucursalFacturacion. ",
                    [&] { return invoicing::claveSucursalFacturacion(db(), empresa, sucursal); });
}

// The lookups read inside the caller's transaction and leave it to its owner.
TInfoCliente TdmSMovimientosCredito::obtenerInfoCliente(int empresa, int cliente) {
    return prefixed("Error en TdmSMovimientosCredito.obtenerInfoCliente ",
                    [&] { return invoicing::infoCliente(db(), empresa, cliente, {.nombre = 350, .lugar = 100}); });
}

// Takes the customer's branch in addition to the customer; both are needed because the branch
// lookup is made for that customer and not by branch number alone.
TInfoCliente TdmSMovimientosCredito::obtenerInfoClienteSucursal(int empresa, int cliente, int sucsocio_id) {
    return prefixed("Error en TdmSMovimientosCredito.obtenerInfoClienteSucursal ",
                    [&] { return invoicing::infoClienteSucursal(db(), empresa, cliente, sucsocio_id); });
}

// Needs the settings as well as the connection, unlike the customer and branch lookups around it.
TInfoPAC TdmSMovimientosCredito::obtenerInfoPAC(int empresaId, int pacId, bool favorito) {
    return prefixed("Error en TdmSMovimientosCredito.obtenerInfoPAC. ",
                    [&] { return invoicing::infoPAC(db(), settings(), empresaId, pacId, favorito); });
}

// Reads through the same function as PermitirCapturasDespuesCierre, so a client asking for PCSCA
// gets the value that the capture check acts on.
std::string TdmSMovimientosCredito::obtenerParametro(int empresa, const std::string& clave) {
    return prefixed("Error en TdmSMovimientosCredito.obtenerParametro ",
                    [&] { return organisation::parametroEmpresa(db(), settings(), empresa, clave); });
}

// Works on the XML text it is given and is handed no connection, so it can also read a document
// that has not been stored yet.
TInfoCFDI TdmSMovimientosCredito::obtieneInfoCFDI(const std::string& xml, int /*usuario_id*/) {
    return prefixed("Error en TdmSMovimientosCredito.obtieneInfoCFDI ", [&] { return invoicing::leeInfoCFDI(xml); });
}

std::string TdmSMovimientosCredito::obtenerFormaPagoSAT(int empresaId, int formaPagoId) {
    return prefixed("Error en TdmSMovimientosCredito.obtenerFormaPagoSAT ",
                    [&] { return invoicing::formaPagoSAT(db(), empresaId, formaPagoId); });
}

namespace {

using catalogs::Arg;
namespace answer = catalogs::answer;

// Grids of documents as the server listed them: each row held to the document and the customer it names.
rpc::Arg kDocumentosDevueltos(const char* nombre) {
    return to::rows(nombre, {{"documento_cxc_id", "documentos_cxc", "documento_cxc_id"}, {"cliente_id", "clientes", "cliente_id"}});
}
// New documents: no stored row of their own yet, but their customer is one.
rpc::Arg kNuevosDocumentos(const char* nombre) {
    // Names the same two columns as kDocumentosDevueltos with the customer first; that order is
    // the only difference between the two helpers, so they should not be merged without regard to
    // it.
    return to::rows(nombre, {{"cliente_id", "clientes", "cliente_id"}, {"documento_cxc_id", "documentos_cxc", "documento_cxc_id"}});
}
// The export rows: their own row and the document each one sends. Their cliente_id is the station
// system's customer key, none of ours.
rpc::Arg kEnvios(const char* nombre) {
    return to::rows(nombre, {{"envio_abonos_id", "envio_abonos", "envio_abonos_id"}, {"documento_cxc_id", "documentos_cxc", "documento_cxc_id"}});
}

// The company, customer, customer branch (0: any), period and type ("T": any) filters of the movement
// listings, the customer bound as $n and the others after it; $1 is the company.
std::string filtros(int n) {
    // Turns an offset into a placeholder. With n = 2 the customer is $2, the customer branch $3,
    // the period $4 and $5 and the type $6; with n = 3 each moves up by one, which leaves $2 free
    // for the company's own branch.
    auto p = [n](int k) { return "$" + std::to_string(n + k); };
    // The zero and 'T' tests are on the argument and not on the column, so a document with a null
    // customer branch is still listed when any branch is asked for, and drops out when a
    // particular one is. Both ends of the period are included, and the casts remove the time of
    // day from the bounds.
    return "d.empresa_id = $1 and (d.cliente_id = " + p(0) + " or " + p(0) + " = 0) and (d.cliente_sucursal_id = " +
           p(1) + " or " + p(1) + " = 0) and d.fecha between " + p(2) + "::date and " + p(3) +
           "::date and (d.tipo = " + p(4) + " or " + p(4) + " = 'T')";
}

// Rates a tax may be transferred or withheld at, as the SAT list marks them.
std::string marcado(std::string_view columna) {
    // Case is ignored, so 'si' and 's' count as marked. A null becomes an empty text, which is not
    // in the list, so an unmarked rate gives false and not null.
    return "upper(coalesce(" + std::string(columna) + ", '')) in ('SI', 'SÍ', 'S')";
}

// Splits the amount into two columns by document type: a credit of 150.00 gives CARGO 0 and ABONO
// 150.00. A type other than 'C' or 'A' gives zero in both. The quotes keep the aliases in
// capitals, which PostgreSQL would otherwise fold to lower case.
std::string cargoAbono(std::string_view d) {
    std::string a(d);
    return "case when " + a + ".tipo = 'C' then " + a + ".importe else 0 end as \"CARGO\", case when " + a +
           ".tipo = 'A' then " + a + ".importe else 0 end as \"ABONO\"";
}

// The customer, branch, concept and bank-account columns both document listings carry.
std::string columnasDocumento() {
    // The aliases cc, s, cb, b and c exist only when uniones() supplies the joins, so the two
    // belong in the same statement. The text ends with a comma: another column must follow it.
    return "cc.descripcion as \"CPTO_CRED_DESC\", s.nombre as \"NOMBRE_SUCURSAL\", cb.clave_cuenta as "
           "\"CLAVE_CUENTA\", b.descripcion as \"BANCO\", left(" + catalogs::nombreCoalescido("c") +
           ", 220) as \"RAZON_SOCIAL\", c.clave as \"CLAVE\", ";
}
// The joins are outer ones, so a document without a concept, bank account or branch is still
// listed, with nulls in those columns. The bank is reached through the account, so cb must be
// joined before b. The customer branch is matched on customer and branch together, which keeps a
// document from taking the name of another customer's branch with the same number.
std::string uniones() {
    return " from documentos_cxc d"
           " left join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id"
           " left join sucursales s on s.sucursal_id = d.sucursal_id"
           " left join cuentas_bancarias cb on cb.cuenta_bancaria_id = d.cuenta_bancaria_id"
           " left join bancos b on b.banco_id = cb.banco_id"
           " left join clientes c on c.cliente_id = d.cliente_id"
           " left join clientes_sucursales cs on cs.cliente_id = d.cliente_id and cs.sucursal_id = "
           "d.cliente_sucursal_id";
}

// Ends in an open `where`, so the caller has to append a condition. The unit of measure is joined
// here and not in uniones() because only this listing shows it. `tienecfdi` is 0 for a null and
// for an empty XML alike, so clients can test it without looking at the XML.
std::string movimientosCredito() {
    return "select d.*, " + columnasDocumento() +
           "um.abreviatura as \"UM_ABREVIATURA\", um.descripcion as \"UM_DESCRIPCION\", c.rfc as \"RFC\", " +
           cargoAbono("d") +
           ", cs.nombre as sucursal_de_cliente, case when coalesce(d.xml, '') = '' then 0 else 1 end as tienecfdi" +
           uniones() + " left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id where ";
}

// Builds one half of the totals listing: ordinary documents, or charges carried over when
// `traspasos` is true. Both halves come from the same column list, as the `union all` that joins
// them requires.
std::string totales(bool traspasos) {
    // The carried-over half takes charges that came from 'CAJA' or 'AJUSTE', are not cancelled and
    // are either current or already 'FAC'. The other half takes documents that are not internal.
    // In both, a null status fails the comparison and the document is left out.
    std::string cond = traspasos
        ? " and d.tipo = 'C' and d.estatus_origen in ('CAJA', 'AJUSTE') and d.estatus <> 'CAN' and "
          "(d.docto_actual = 'S' or (d.docto_actual = 'N' and d.estatus = 'FAC'))"
        : " and d.interno = false and d.estatus not in ('CAR', 'AJS', 'CAN')";
    // filtros(2) fits the six arguments of the totals listing, which has no company branch or
    // status. The type filter applies to both halves, so asking for 'A' empties the carried-over
    // half, which holds only charges. The last column labels the half; its blank label is eight
    // characters wide, like 'TRASPASO'. A document that meets both conditions appears once under
    // each label.
    return "select left(" + catalogs::nombreCoalescido("c") + ", 220) as socio_negocio, d.fecha, d.referencia, "
           "d.descripcion, " + cargoAbono("d") + ", d.estatus, d.documento_cxc_id, " +
           (traspasos ? "'TRASPASO'" : "'        '") + "::text as tipo"
           " from documentos_cxc d left join clientes c on c.cliente_id = d.cliente_id where " + filtros(2) + cond;
}

// The listings' arguments: company $1, branch $2, customer $3, customer branch $4, period $5 and $6,
// type $7 and status $8 ("TODOS": any).
std::string filtrosListado() {
    // The exclusions at the end are joined with `and`, so they also hold against the status
    // argument: asking for 'CAR' or 'AJS' returns nothing. Cancelled documents do stay in this
    // listing, unlike in the totals. A document whose `interno` is null is left out as well.
    return filtros(3) + " and (d.sucursal_id = $2 or $2 = 0) and (d.estatus = $8 or $8 = 'TODOS')"
           " and d.interno = false and d.estatus not in ('CAR', 'AJS')";
}

}  // namespace

// Declares everything a client can reach in this module: data providers, methods and plain SQL
// listings, all under the name TdmSMovimientosCredito. A method that is not registered here can
// only be called from within the server.
void publishSMovimientosCredito(rpc::Registry& r) {
    // Serves one document by its id, with documentos_cxc named as the table behind the rows; the
    // parameter in the SQL and the one declared below must keep the same name.
    auto dsp = rpc::Provider::make("dspMovimientosCredito",
                                   "SELECT * FROM documentos_cxc WHERE documento_cxc_id= :documento_cxc_id",
                                   "documentos_cxc");
    // The key tells which stored row a row handed back belongs to.
    dsp->key({"documento_cxc_id"});
    dsp->params({to::row("documento_cxc_id", "documentos_cxc", "documento_cxc_id")});
    // The document layout of the rows a client imports or adjusts: served empty, written by the methods.
    auto doctos = rpc::Provider::make("dspDoctos", "select * from documentos_cxc where false", "");
    // `where false` yields the columns without any row, so the client gets the current layout of
    // the table, including columns added later, and fills it in for the methods that import or
    // adjust.
    doctos->readOnly();

    // The builder is kept in a variable because it is used three times: for the chain of methods,
    // for the declared listings and for the last method at the end.
    auto b = r.module<TdmSMovimientosCredito>("TdmSMovimientosCredito");
    // Each argument list follows the order of the method's C++ parameters, so a parameter added or
    // moved there has to be added or moved here too. The `to::` tags say what a value stands for,
    // such as a company, a branch, or a row with its table and key column; a wrong tag would tie
    // the value to the wrong thing. Calls such as `everyCompany()` and `anyCompany()` come
    // directly after the method they qualify.
    b.onCreate(&TdmSMovimientosCredito::DSServerModuleCreate)
        .provider(dsp)
        .method("obtenerEstatusDocumento", &TdmSMovimientosCredito::obtenerEstatusDocumento,
                {to::company("EmpresaId"), to::row("documentoId", "documentos_cxc", "documento_cxc_id"), "estatusCancelacion"})
        .method("recuperaxmldocto", &TdmSMovimientosCredito::recuperaxmldocto, {to::row("id", "documentos_cxc", "documento_cxc_id")})
        .method("RecuperarXMLComprobante", &TdmSMovimientosCredito::RecuperarXMLComprobante, {to::row("idAplicacion", "aplicaciones", "aplicacion_id")})
        .method("actualizaxmldocto", &TdmSMovimientosCredito::actualizaxmldocto,
                {to::row("id", "documentos_cxc", "documento_cxc_id"), "pxml", to::nothing("cfd_version"), to::nothing("uuid"), to::nothing("clavemetodopago")})
        .method("ValidaCapturasCierre", &TdmSMovimientosCredito::ValidaCapturasCierre,
                {to::company("EmpresaId"), to::row("documentoId", "documentos_cxc", "documento_cxc_id"), "fecha"})
        .method("RegistraMovimiento", &TdmSMovimientosCredito::RegistraMovimiento, {kNuevosDocumentos("ds"), to::user("usuarioId")})
        .method("ActualizaMovimiento", &TdmSMovimientosCredito::ActualizaMovimiento, {kDocumentosDevueltos("ds"), to::user("usuarioId"), to::row("documentoId", "documentos_cxc", "documento_cxc_id")})
        .method("ImportarMovtosCredito", &TdmSMovimientosCredito::ImportarMovtosCredito,
                {kNuevosDocumentos("dsDoctos"), to::user("UsuarioID"), to::company("empresaID"), to::branch("SucursalID"), "IVA"})
        .provider(doctos)
        .provider(rpc::Provider::inMemory("dspXml"))
        .provider(rpc::Provider::inMemory("dspInfoAplicacion"))
        .method("ObtenerEstructuraDoctosCXC", &TdmSMovimientosCredito::ObtenerEstructuraDoctosCXC)
        .method("ExisteUUID", &TdmSMovimientosCredito::ExisteUUID, {to::company("pempresa"), to::nothing("pUUID")})
        .method("actualizaDuplicadosFACT", &TdmSMovimientosCredito::actualizaDuplicadosFACT)
        .method("SolicitudCancelacionDocumento", &TdmSMovimientosCredito::SolicitudCancelacionDocumento,
                {to::nothing("modulo"), to::company("EmpresaId"), to::branch("SucursalId"), to::row("documentoId", "documentos_cxc", "documento_cxc_id"), to::nothing("estatus_anterior"), to::nothing("estatus_siguiente"),
                 to::nothing("estatusCancelacion"), to::user("usuarioId"), to::nothing("observaciones"), to::nothing("clienteDescripcion"), to::nothing("doctoRef"), to::nothing("doctoMonto"),
                 to::nothing("EnviarSolicitud")})
        .method("AsignaEstatusSolicitudCancelacion", &TdmSMovimientosCredito::AsignaEstatusSolicitudCancelacion,
                {to::nothing("modulo"), to::company("EmpresaId"), to::branch("SucursalId"), to::row("documentoId", "documentos_cxc", "documento_cxc_id"), to::nothing("estatus_anterior"), to::nothing("estatus_siguiente"),
                 to::nothing("estatusCancelacion"), to::user("usuarioId"), to::nothing("observaciones")})
        .method("cancelarDocto", &TdmSMovimientosCredito::cancelarDocto,
                {to::row("documento_cxc_id", "documentos_cxc", "documento_cxc_id"), "fechaTrabajo", to::user("usuarioId")})
        .method("envioAbonosCancelacionesTnvl", &TdmSMovimientosCredito::envioAbonosCancelacionesTnvl,
                {to::company("empresa_id"), to::branch("sucursal_id"), kEnvios("envioAC"), "moduloDemanda"})
        .method("guardaAbonosCancelacionesTnvl", &TdmSMovimientosCredito::guardaAbonosCancelacionesTnvl,
                {to::company("empresa_id"), to::branch("sucursal_id"), kEnvios("envioAC"), "enviados", "fecha"})
        .method("GetSOEquivalencia", &TdmSMovimientosCredito::GetSOEquivalencia,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("tabla"), to::nothing("id"), "equivalenciaSO"})
        .method("getConceptoCredImportaTnvl", &TdmSMovimientosCredito::getConceptoCredImportaTnvl,
                {to::company("empresa_id"), to::row("concepto_credito_id", "conceptos_credito", "concepto_credito_id")})
        .method("getEnvioACTnvl", &TdmSMovimientosCredito::getEnvioACTnvl,
                {to::company("empresa_id"), to::branch("sucursal_id"), "fecha_ini", "fecha_fin"})
        .method("ObtenerPacFavorito", &TdmSMovimientosCredito::ObtenerPacFavorito, {to::company("empresa_id")})
        .method("seriefavxproc", &TdmSMovimientosCredito::seriefavxproc, {to::company("empresa_id"), to::nothing("pac_id"), to::nothing("claveproc")})
        .method("GetEquivalenciaXML", &TdmSMovimientosCredito::GetEquivalenciaXML, {to::nothing("xSQL")})
        .anyCompany("a lookup the client writes over the equivalence and SAT catalogs, under a role that reads only those")
        .method("base_previofmasiva", &TdmSMovimientosCredito::base_previofmasiva)
        .method("base_previodetfmasiva", &TdmSMovimientosCredito::base_previodetfmasiva)
        .method("GeneraComprobantePago", &TdmSMovimientosCredito::GeneraComprobantePago,
                {kDocumentosDevueltos("ds_Cargo"), kDocumentosDevueltos("ds_Abono"), to::company("empresa_id"), to::row("cliente_id", "clientes", "cliente_id"), to::branch("sucursal_id"), to::nothing("_idaplicativo"), to::row("aplicacion_id", "aplicaciones", "aplicacion_id"),
                 to::customerBranch("cliente_sucursal_id"), "con_doctoRelacionado", "con_cfdiRelacionado", to::nothing("sucursal_equivalencia")})
        .method("GeneraComprobantePagoCOREJX33", &TdmSMovimientosCredito::GeneraComprobantePagoCOREJX33,
                {kDocumentosDevueltos("ds_Cargo"), kDocumentosDevueltos("ds_Abono"), to::company("empresa_id"), to::row("cliente_id", "clientes", "cliente_id"), to::branch("sucursal_id"), to::nothing("_idaplicativo"), to::row("aplicacion_id", "aplicaciones", "aplicacion_id"),
                 to::customerBranch("cliente_sucursal_id"), "con_doctoRelacionado", "con_cfdiRelacionado", to::nothing("sucursal_equivalencia")})
        .method("GeneraComprobantePagoDIGIFACT33", &TdmSMovimientosCredito::GeneraComprobantePagoDIGIFACT33,
                {kDocumentosDevueltos("ds_Cargo"), kDocumentosDevueltos("ds_Abono"), to::company("empresa_id"), to::row("cliente_id", "clientes", "cliente_id"), to::branch("sucursal_id"), to::nothing("_idaplicativo"), to::row("aplicacion_id", "aplicaciones", "aplicacion_id"),
                 to::customerBranch("cliente_sucursal_id"), "con_doctoRelacionado", "con_cfdiRelacionado", to::nothing("sucursal_equivalencia")})
        .method("ExisteComprobantePago", &TdmSMovimientosCredito::ExisteComprobantePago, {to::row("aplicacion_id", "aplicaciones", "aplicacion_id")})
        .method("obtenerDocumentosxAplicar", &TdmSMovimientosCredito::obtenerDocumentosxAplicar,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::row("cliente_id", "clientes", "cliente_id"), to::customerBranch("sucsocio_id"), "fecha", to::nothing("tipo")}).everyCompany()
        .method("aplicarMovtos", &TdmSMovimientosCredito::aplicarMovtos,
                {"xml", kDocumentosDevueltos("cargos"), kDocumentosDevueltos("abonos"), to::company("empresa_id"), to::customerBranch("sucursal_id"), to::row("cliente_id", "clientes", "cliente_id"), to::user("usuarioId"), "fecha_aplicacion",
                 to::nothing("origen_apl"), to::nothing("IdAplicativo"), to::nothing("clave_sucursal"), to::nothing("tipo_aplicacion"), to::customerBranch("cliente_sucursal_id")})
        .method("desaplicarMovtos", &TdmSMovimientosCredito::desaplicarMovtos,
                {to::row("aplicadion_id", "aplicaciones", "aplicacion_id"), to::user("usuarioId"), "fecha_movto", to::nothing("IdAplicativo"), to::nothing("clave_sucursal")})
        .method("registraAbonosFacturas", &TdmSMovimientosCredito::registraAbonosFacturas,
                {to::row("documento_factura_id", "documentos_cxc", "documento_cxc_id"), to::row("aplicacion_id", "aplicaciones", "aplicacion_id"), "abono", "fecha_aplicacion", to::user("usuario_id")})
        .method("documentoAplicado", &TdmSMovimientosCredito::documentoAplicado, {to::row("documento_cxc_id", "documentos_cxc", "documento_cxc_id")})
        .method("obtenerCargosPorAplicar", &TdmSMovimientosCredito::obtenerCargosPorAplicar,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::row("cliente_id", "clientes", "cliente_id"), to::customerBranch("sucsocio_id"), "fecha"}).everyCompany()
        .method("obtenerAbonosPorAplicar", &TdmSMovimientosCredito::obtenerAbonosPorAplicar,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::row("cliente_id", "clientes", "cliente_id"), to::customerBranch("sucsocio_id"), "fecha"}).everyCompany()
        .method("obtenerCargosAplicados", &TdmSMovimientosCredito::obtenerCargosAplicados,
                {to::company("empresa_id"), to::row("cliente_id", "clientes", "cliente_id"), to::customerBranch("sucsocio_id"), "fecha"}).everyCompany()
        .method("obtenerAbonosAplicados", &TdmSMovimientosCredito::obtenerAbonosAplicados,
                {to::company("empresa_id"), to::row("cliente_id", "clientes", "cliente_id"), to::customerBranch("sucsocio_id"), "fecha"}).everyCompany()
        .method("obtenerDocumentos", &TdmSMovimientosCredito::obtenerDocumentos,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::row("cliente_id", "clientes", "cliente_id"), to::customerBranch("sucsocio_id"), "fecha", to::nothing("tipo"), to::nothing("estatus")}).everyCompany()
        .method("obtenerAplicaciones", &TdmSMovimientosCredito::obtenerAplicaciones,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::row("cliente_id", "clientes", "cliente_id"), "fecha", "fechaini"})
        .method("DevolverAbono", &TdmSMovimientosCredito::DevolverAbono,
                {kDocumentosDevueltos("ds_Abono"), to::user("usuarioId"), to::company("empresa_id"), to::branch("sucursal_id"), to::row("cliente_id", "clientes", "cliente_id"), "fecha_aplicacion", to::nothing("origen_apl"),
                 to::nothing("tipo_aplicacion"), to::nothing("IdAplicativo"), to::nothing("clave_sucursal"), "fechaTrabajo"})
        .method("RegistraMovimientoDEV", &TdmSMovimientosCredito::RegistraMovimientoDEV, {kDocumentosDevueltos("ds"), to::user("usuarioId")})
        .method("ObtenerConceptoDEV", &TdmSMovimientosCredito::ObtenerConceptoDEV, {to::company("empresa")})
        .method("ConciliarReembolsoTPV", &TdmSMovimientosCredito::ConciliarReembolsoTPV,
                {kDocumentosDevueltos("ds"), to::user("usuarioId"), to::row("reembolsoID", "tpv_reembolsos", "id"), to::company("EmpresaId"), to::branch("SucursalId"), to::row("cliente_id", "clientes", "cliente_id"), to::nothing("renglones"),
                 "fecha_aplicacion", "fechaCorteCXC", "PermCaptMesAntSinCierre", "diferenciaImportes", "iva",
                 to::nothing("IdAplicativo"), to::nothing("clave_sucursal")})
        .method("cancelarDoctoTPV", &TdmSMovimientosCredito::cancelarDoctoTPV,
                {to::row("documento_cxc_id", "documentos_cxc", "documento_cxc_id"), "fechaTrabajo", to::user("usuarioId"), to::nothing("IdAplicativo"), to::nothing("clave_sucursal")})
        .method("cancelarRelacionTPV", &TdmSMovimientosCredito::cancelarRelacionTPV, {to::row("documento", "documentos_cxc", "documento_cxc_id"), to::user("usuarioId")})
        .method("generarNotaCredito", &TdmSMovimientosCredito::generarNotaCredito,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::row("factura_id", "facturas_clientes", "factura_cliente_id"), to::nothing("aplicativo"), "_subtotal", "_iva", "_ret_iva", "_ret_isr",
                 "_ret_ieps", "_importe", to::nothing("_observaciones"), to::nothing("sucursal_equivalencia"), "detalle", "fecha_trabajo",
                 to::user("usuario_id")})
        .method("generarNotaCreditoCoreJX33", &TdmSMovimientosCredito::generarNotaCreditoCoreJX33,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::row("factura_id", "facturas_clientes", "factura_cliente_id"), to::nothing("aplicativo"), "_subtotal", "_iva", "_ret_iva", "_ret_isr",
                 "_ret_ieps", "_importe", to::nothing("_observaciones"), to::nothing("sucursal_equivalencia"), "detalle", "fecha_trabajo",
                 to::user("usuario_id")})
        .method("generarNotaCreditoDigifact33", &TdmSMovimientosCredito::generarNotaCreditoDigifact33,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::row("factura_id", "facturas_clientes", "factura_cliente_id"), to::nothing("aplicativo"), "_subtotal", "_iva", "_ret_iva", "_ret_isr",
                 "_ret_ieps", "_importe", to::nothing("_observaciones"), to::nothing("sucursal_equivalencia"), "detalle", "fecha_trabajo",
                 to::user("usuario_id")})
        .method("generarNotaCreditoXAnticipo", &TdmSMovimientosCredito::generarNotaCreditoXAnticipo,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::row("factura_id", "facturas_clientes", "factura_cliente_id"), to::nothing("aplicativo"), "_subtotal", "_iva", "_ret_iva", "_ret_isr",
                 "_ret_ieps", "_importe", to::nothing("_observaciones"), to::nothing("sucursal_equivalencia"), "detalle", "fecha_trabajo",
                 to::user("usuario_id"), to::nothing("UUID_Factura"), to::nothing("UUID_Anticipo")})
        .method("generarNotaCreditoXAnticipoDigifact33", &TdmSMovimientosCredito::generarNotaCreditoXAnticipoDigifact33,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::row("factura_id", "facturas_clientes", "factura_cliente_id"), to::nothing("aplicativo"), "_subtotal", "_iva", "_ret_iva", "_ret_isr",
                 "_ret_ieps", "_importe", to::nothing("_observaciones"), to::nothing("sucursal_equivalencia"), "detalle", "fecha_trabajo",
                 to::user("usuario_id"), to::nothing("UUID_Factura"), to::nothing("UUID_Anticipo")})
        .method("obtenerXMLNotaCredito", &TdmSMovimientosCredito::obtenerXMLNotaCredito,
                {to::company("empresa_id"), to::row("nota_credito_id", "notas_credito", "nota_credito_id")})
        .method("GetDatosEmpresaPac", &TdmSMovimientosCredito::GetDatosEmpresaPac, {to::company("empresa_id")});

    // The position in this list is the placeholder number in the SQL: the company is $1, the
    // branch $2, and so on up to the status as $8, just as filtrosListado() expects. Two listings
    // share it, so a change of order here alters both without any error as long as the types still
    // fit.
    const std::vector<catalogs::Parameter> listado = {
        {to::company("empresa_id"), Arg::Integer},
        {to::branch("sucursal_id"), Arg::Integer},
        {to::row("cliente_id", "clientes", "cliente_id"), Arg::Integer},
        {to::customerBranch("sucsocio_id"), Arg::Integer},
        {"fecha_inicial", Arg::DateTime},
        {"fecha_final", Arg::DateTime},
        {to::nothing("tipo"), Arg::String},
        {to::nothing("estatus"), Arg::String}};
    // Each entry gives name, arguments, SQL, form of the answer and error text. The cancellation
    // listing keeps documents not yet 'CAN' whose cancellation status is 'AC'. The tax-factor
    // query adds a fixed exempt row for tax 002, and its `union` drops that row if the catalog
    // already has it. In the rate query a fixed rate is shown as its maximum without trailing
    // zeros, 0.160000 as 0.16, while a range shows the text of its `rango` column. The receipt
    // uuid comes from the lowest id, with an empty text as the default answer.
    catalogs::declare(b, {
        {"obtenerMovimientosCredito", listado,
         movimientosCredito() + filtrosListado() + " order by d.documento_cxc_id",
         answer::rows, "TdmSMovimientosCredito.obtenerMovimientosCredito "},
        {"obtenerMovimientosCreditoSolCan", listado,
         "select d.*, " + columnasDocumento() + cargoAbono("d") + ", cs.nombre as sucursal_de_cliente" + uniones() +
             " where " + filtrosListado() +
             " and d.estatus <> 'CAN' and d.estatus_cancelacion = 'AC' order by d.documento_cxc_id",
         answer::rows, "TdmSMovimientosCredito.obtenerMovimientosCreditoSolCan "},
        {"obtenerMovimientosCreditoTotales",
         {{to::company("empresa_id"), Arg::Integer}, {to::row("cliente_id", "clientes", "cliente_id"), Arg::Integer}, {to::customerBranch("sucsocio_id"), Arg::Integer},
          {"fecha_inicial", Arg::DateTime}, {"fecha_final", Arg::DateTime}, {to::nothing("tipo"), Arg::String}},
         "select * from (" + totales(false) + " union all " + totales(true) +
             ") t order by socio_negocio, documento_cxc_id",
         answer::rows, "TdmSMovimientosCredito.obtenerMovimientosCreditoTotales "},
        {"obtenerProductosServiciosSAT", {{to::company("empresa"), Arg::Integer}},
         "select claveprodserv, nombre from catalogossat.sat_claveprodservxempresa "
         "where idempresa = $1 and estatus = 'AC' order by claveprodserv",
         answer::rows, "TdmSMovimientosCredito.obtenerProductosServiciosSAT. "},
        {"obtenerImpuestos", {{to::company("empresa"), Arg::Integer}},
         "select * from catalogossat.sat_impuesto where empresa_id = $1 and estatus = 'AC'", answer::rows,
         "TdmSMovimientosCredito.obtenerImpuestos. "},
        {"obtenerTipoFactor", {}, "select * from catalogossat.tipofactor where estatus = 'AC'", answer::rows,
         "TdmSMovimientosCredito.obtenerTipoFactor. "},
        {"obtenerTipoFactordeTasasCuotas", {},
         "select distinct 'TRASLADO'::text as tipo, claveimpuesto, factor from catalogossat.tasaocuota "
         "where estatus = 'AC' and " + marcado("traslado") + " "
         "union select 'TRASLADO', '002', 'Exento' "
         "union select distinct 'RETENCION', claveimpuesto, factor from catalogossat.tasaocuota "
         "where estatus = 'AC' and " + marcado("retencion") + " "
         "order by tipo, claveimpuesto",
         answer::rows, "TdmSMovimientosCredito.obtenerTipoFactordeTasasCuotas. "},
        {"obtenerTasaCuota", {},
         "select left(trim_scale(tasacuota_max)::text, 15) as cadenatasa, tasacuota_min, tasacuota_max, claveimpuesto, factor, "
         "traslado, retencion from catalogossat.tasaocuota where estatus = 'AC' and upper(rango) = 'FIJO' "
         "union all "
         "select rango, tasacuota_min, tasacuota_max, claveimpuesto, factor, traslado, retencion "
         "from catalogossat.tasaocuota where estatus = 'AC' and upper(rango) = 'RANGO'",
         answer::rows, "TdmSMovimientosCredito.obtenerTasaCuota. "},
        {"obtenerUUIDCompPago", {{to::row("documentoID", "documentos_cxc", "documento_cxc_id"), Arg::Integer}},
         "select uuid from comprobante_pago where ab_documento_cxc_id = $1 order by comprobante_pago_id limit 1",
         answer::text(""), "TdmSMovimientosCredito.obtenerUUIDCompPago"},
        {"obtenerClientesConRfc", {{to::company("empresa_id"), Arg::Integer}},
         "select cliente_id, rfc, left(" + catalogs::nombreCoalescido("c") + ", 260) as socio "
         "from clientes c where empresa_id = $1 order by cliente_id",
         answer::rows, "TdmSMovimientosCredito.obtenerClientesConRfc "},
    });
    // Registered as a method and not declared as SQL above because its two bound values are worked
    // out from the session at the time of the call, whereas a declared listing binds the arguments
    // the client sends.
    b.method("obtenerSucursalesClientes", &TdmSMovimientosCredito::obtenerSucursalesClientes);
}

}  // namespace zf::receivables
