/*
 * Checks a batch of credits against the ERP's catalogs and writes those that pass into cp_abonos,
 * with their XML and attachment references. generarAbonos takes the company's key lock, runs
 * validaAbono, and on an empty errorDesc inserts a new row or rewrites the one abonoExistente
 * finds. A credit's checks and writes share one transaction, so a helper that throws leaves it
 * uncommitted. Lock, checks and write must stay in that order, since the choice of row rests on
 * what the checks saw.
 */
#include "erp/abonos.h"

#include <utility>

#include "core/text.h"
#include "db/insert.h"
#include "db/result.h"

namespace zf::erp {

namespace {

// The ERP credit a resend finds: the document's newest.
struct AbonoQ7 {
    bool existe = false;
    int id = 0;
    std::string estatus;
    bool saldoDifiere = false;
};

// Several rows can match, because resending a cancelled credit inserts another one under the same
// system and document; the highest cpabo_id decides.
AbonoQ7 abonoExistente(db::Connection& q7, const std::string& sistema_id, const std::string& documento_id) {
    // The coalesce calls keep the comparison from yielding null, which would not be a readable
    // bool. A null balance counts as 0: against an amount of 500 it differs, against 0 it does
    // not.
    db::Result r = q7.query(R"(
        select cpabo_id, cpabo_estatus, coalesce(cpabo_saldo, 0) <> coalesce(cpabo_importe, 0)
          from cp_abonos
         where cpabo_id_sistema = $1 and cpabo_id_documento = $2
         order by cpabo_id desc limit 1)",
                            sistema_id, documento_id);
    AbonoQ7 a;
    // With no row the status stays empty, which validaAbono rejects as V01030 because it is
    // neither 'A' nor 'C'.
    if (r.rowCount() == 0) return a;
    a.existe = true;
    a.id = r.get<int>(0, 0);
    a.estatus = r.get<std::string>(0, 1);
    a.saldoDifiere = r.get<bool>(0, 2);
    return a;
}

// The status is not looked at, so a cancelled credit also blocks a first send of its document;
// such a document has to come in as a resend.
bool ExisteDocumentoAbo(db::Connection& q7, const std::string& sistema_id, const std::string& documento_id) {
    return q7.query("select 1 from cp_abonos where cpabo_id_sistema = $1 and cpabo_id_documento = $2 limit 1",
                    sistema_id, documento_id)
               .rowCount() > 0;
}

// Runs after the insert, as it needs the row to exist. The company is part of the filter because
// cpabo_id is numbered within each company.
void guardaXml(db::Connection& q7, const TAbono& a, int id) {
    // The XML goes in the credit's own transaction; a store that changes no row fails the credit.
    if (q7.exec("update brasvel.cp_abonos set cpabo_xml = $3 where cpabo_id_empresa = $1 and cpabo_id = $2",
                a.empresa_id, id, Bytes{a.xml}) != 1)
        throw Error("No se guardó el XML del abono " + a.documento_id);
}

// The list holds the attachments of the whole batch. They are matched by the sender's abono_id but
// stored under the ERP's id: for credit 7 written as cpabo_id 120, entries with documento_id 7 get
// gead_id_documento 120.
void insertaAdjuntos(db::Connection& q7, const TAbono& a, const TAdjuntos& adjuntos, int id) {
    for (const TAdjunto& ad : adjuntos) {
        if (ad.documento_id != a.abono_id) continue;
        q7.exec(R"(
            insert into ge_adjuntos (gead_id_empresa, gead_modulo, gead_id_documento, gead_id_adjunto, gead_ruta_almacen,
                                     gead_nombre_archivo, gead_tipo, gead_md5)
            values ($1, 'CPABO', $2, $3, $4, $5, $6, $7))",
                a.empresa_id, id, ad.adjunto_id, ad.ruta_almacen, ad.nombre_archivo, ad.tipo, ad.md5);
    }
}

int Inserta_Abono(db::Connection& q7, const TAbono& a, const TAdjuntos& adjuntos, const std::string& sistema_id) {
    // generarAbonos has already called this for its lock and dropped the result; here the number
    // itself is used.
    int id = int(db::nextCode(q7, "cp_abonos", "cpabo_id", "cpabo_id_empresa = $1", a.empresa_id));
    // The balance starts equal to the amount, the state a later resend is tested for. The partner
    // lookup gives 0 when no active partner matches, so validaAbono must have passed first.
    db::Insert("cp_abonos")
        .value("cpabo_id", id)
        .value("cpabo_id_empresa", a.empresa_id)
        .value("cpabo_id_planta", a.sucursal_id)
        .value("cpabo_fecha", fechaQ7(a.fecha_abono))
        .value("cpabo_id_socio_negocio", obtenerSocioXRFC(q7, a.empresa_id, a.socio_negocio_rfc))
        .value("cpabo_tipo_aplicacion", a.tipo_aplicacion)
        .value("cpabo_tipo_abono", a.tipo_abono)
        .value("cpabo_referencia", a.referencia)
        .value("cpabo_importe", a.importe)
        .value("cpabo_saldo", a.importe)
        .value("cpabo_observaciones", a.observaciones)
        .expr("cpabo_estatus", "'A'")
        .value("cpabo_usuariosis", obtenerUsuarioWS("USER_WSGENERACXP"))
        .value("cpabo_fechasis", fechaQ7(DateTime::now()))
        .value("cpabo_id_sistema", sistema_id)
        .value("cpabo_id_documento", a.documento_id)
        .value("cpabo_versionxml", a.xmlversion)
        .exec(q7);
    guardaXml(q7, a, id);
    insertaAdjuntos(q7, a, adjuntos, id);
    return id;
}

// Rewrites the credit in place under its existing cpabo_id. $9 fills both amount and balance, so
// an applied balance would be overwritten; the V01040 check has to come first.
void Actualiza_Abono(db::Connection& q7, const TAbono& a, const TAdjuntos& adjuntos, const std::string& sistema_id,
                     int id_abonoQ7) {
    if (q7.exec(R"(
            update brasvel.cp_abonos
               set cpabo_id_planta = $3, cpabo_fecha = $4, cpabo_id_socio_negocio = $5, cpabo_tipo_aplicacion = $6,
                   cpabo_tipo_abono = $7, cpabo_referencia = $8, cpabo_importe = $9, cpabo_saldo = $9,
                   cpabo_observaciones = $10, cpabo_estatus = 'A', cpabo_usuariosis = $11, cpabo_fechasis = $12,
                   cpabo_id_sistema = $13, cpabo_xml = $14
             where cpabo_id_empresa = $1 and cpabo_id = $2)",
                a.empresa_id, id_abonoQ7, a.sucursal_id, fechaQ7(a.fecha_abono),
                obtenerSocioXRFC(q7, a.empresa_id, a.socio_negocio_rfc), a.tipo_aplicacion, a.tipo_abono, a.referencia,
                a.importe, a.observaciones, obtenerUsuarioWS("USER_WSGENERACXP"), fechaQ7(DateTime::now()), sistema_id,
                Bytes{a.xml}) != 1)
        throw Error("No se actualizó el abono " + a.documento_id);
    // The old references go before the new ones are inserted, otherwise a resend would pile them
    // up. The module filter spares rows of other modules that carry the same document number.
    q7.exec("delete from ge_adjuntos where gead_id_empresa = $1 and gead_modulo = 'CPABO' and gead_id_documento = $2",
            a.empresa_id, id_abonoQ7);
    insertaAdjuntos(q7, a, adjuntos, id_abonoQ7);
}

}  // namespace

// Collects the messages of the failed checks instead of stopping at the first, the unknown system
// excepted, and writes nothing itself. An empty errorDesc is what lets generarAbonos write.
TRespuestaValidacion validaAbono(db::Connection& q7, const TAbono& a, const std::string& sistema_id) {
    TRespuestaValidacion r{a.abono_id, ""};
    auto agrega = [&](const std::string& m) { r.errorDesc += m + "\r"; };
    // An unknown system ends the check at once, so its answer carries this one message.
    if (!ExisteSistema(q7, sistema_id)) {
        agrega("V00101 - El sistema proporcionado no está habilitado para generar abonos en el sistema Q7.");
        return r;
    }
    // Zero means not given and a negative number is malformed, hence separate tests: 0 yields
    // E01101 alone, -3 yields E01102 alone.
    if (a.abono_id == 0) agrega("E01101 - No se especificó el identificador único del abono.");
    if (a.abono_id < 0) agrega("E01102 - El identificador único del abono debe ser un número entero mayor a 0.");
    if (a.empresa_id == 0) agrega("E01103 - No se especificó el identificador único de la empresa.");
    if (a.empresa_id < 0) agrega("E01104 - El identificador único de la empresa debe ser un número entero mayor a 0.");
    // Looked up for a positive id alone, so a missing company is not also reported as not found.
    if (a.empresa_id > 0 && !ExisteEmpresa(q7, a.empresa_id))
        agrega("E01105 - No se encontró el identificador único de la empresa.");
    // The trimmed copy decides whether an RFC was given; the later checks receive the text as
    // sent. A 12-character RFC with a trailing blank counts 13, its first digit then falls among
    // the four letters, and E01107 follows.
    const std::string rfc = recorta(a.empresa_rfc);
    if (rfc.empty()) agrega("E01106 - No se especificó el RFC de la empresa.");
    if (!rfc.empty() && !esRFCValido(a.empresa_rfc, "PF") && !esRFCValido(a.empresa_rfc, "PM"))
        agrega("E01107 - El RFC de la empresa no es válido.");
    if (!rfc.empty() && a.empresa_id > 0 && !PerteneceRFCAEmp(q7, a.empresa_id, a.empresa_rfc))
        agrega("E01108 - El RFC de la empresa no corresponde a la empresa especificada.");
    if (a.sucursal_id == 0) agrega("E01109 - No se especificó el identificador único de la sucursal.");
    if (a.sucursal_id < 0) agrega("E01110 - El identificador único de la sucursal debe ser un número entero mayor a 0.");
    if (a.sucursal_id > 0 && !ExisteSucursal(q7, a.sucursal_id))
        agrega("E01111 - No se encontró el identificador único de la sucursal.");
    // A plant absent from the catalog fails this test too, so it is answered with both E01111 and
    // E01112.
    if (a.sucursal_id > 0 && a.empresa_id > 0 && !PerteneceSucAEmp(q7, a.empresa_id, a.sucursal_id))
        agrega("E01112 - La sucursal no pertenece a la empresa especificada.");
    // Kept for the period check below: the zero date precedes any closed month and would add a
    // misleading V01010.
    const bool sinFecha = a.fecha_abono == DateTime{};
    if (sinFecha) agrega("E01113 - No se especificó la fecha del abono.");
    const std::string socio = recorta(a.socio_negocio_rfc);
    if (socio.empty()) agrega("E01114 - No se especificó el RFC del socio de negocio.");
    // An inactive partner must be refused here, because obtenerSocioXRFC looks for active ones and
    // would otherwise store partner 0.
    if (!socio.empty() && a.empresa_id > 0) {
        if (!ExisteRFCSocioNegocio(q7, a.empresa_id, a.socio_negocio_rfc))
            agrega("E01116 - No se encontró el RFC del socio de negocio.");
        else if (!ExisteRFCSocioNegocioActivo(q7, a.empresa_id, a.socio_negocio_rfc))
            agrega("E01116A - El RFC del socio de negocio no esta activo.");
    }
    if (recorta(a.tipo_aplicacion) != "I") agrega("E01117 - El tipo de aplicación no es válido. ");
    if (recorta(a.tipo_abono) != "NOCRE") agrega("E01118 - El tipo de abono no es válido. ");
    const Currency cero{};
    if (a.importe == cero) agrega("E01119 - No se especificó el importe del abono.");
    if (a.importe != cero && !esFlotanteValido(a.importe))
        agrega("E01120 - El importe debe ser un número de 15 dígitos con 2 decimales.");
    if (a.importe < cero) agrega("E01121 - El importe no puede ser menor a 0.");
    // Not covered by E01120: esFlotanteValido drops trailing zeros before counting, so
    // 10,000,000,000,000.00 has one significant digit and passes there.
    if (a.importe > Currency::parse("9999999999999.99"))
        agrega("E01122 - El importe no puede ser mayor a 9,999,999,999,999.99");
    // Measured in characters after trimming, so an accented letter counts once although it takes
    // two bytes.
    if (utf8Length(recorta(a.referencia)) > 30) agrega("E01123 - La referencia no debe exceder los 30 caracteres.");
    if (utf8Length(recorta(a.observaciones)) > 200)
        agrega("E01124 - Las observaciones no debe exceder los 200 caracteres.");
    if (!sinFecha && !esPeriodoValido(q7, a.empresa_id, "CXP", a.fecha_abono))
        agrega("V01010 - El periodo de CXP correspondiente a la fecha del abono, ya fue cerrado.");
    // A resend needs an earlier credit in status 'A' or 'C' with its balance untouched; a first
    // send needs there to be none. An unknown document fails a resend with V01030 alone, since
    // saldoDifiere stays false.
    if (a.reenvio) {
        AbonoQ7 q = abonoExistente(q7, sistema_id, a.documento_id);
        if (q.estatus != "A" && q.estatus != "C") agrega("V01030 - El estatus del abono no es válido para reenvio");
        if (q.saldoDifiere)
            agrega("V01040 - El saldo del abono es diferente al importe, no es válido para reenvio");
    } else if (!sistema_id.empty() && !a.documento_id.empty() && ExisteDocumentoAbo(q7, sistema_id, a.documento_id)) {
        agrega("V01020 - Ya existe un abono para el documento: " + a.documento_id);
    }
    return r;
}

TRespuesta generarAbonos(ConexionQ7& q7, const std::string& sistema_id, const TAbonos& abonos,
                         const TAdjuntos& adjuntos) {
    std::vector<int> ids;
    // The ids run parallel to the credits: position i in the callback addresses both, and the id
    // labels the answer.
    for (const TAbono& a : abonos) ids.push_back(a.abono_id);
    return unaTransaccionPorDocumento(q7, ids, [&](db::Connection& c, size_t i) {
        const TAbono& a = abonos[i];
        // The key helper's lock on the company's credits, taken before the checks: concurrent
        // senders neither share a cpabo_id nor both pass V01020.
        db::nextCode(c, "cp_abonos", "cpabo_id", "cpabo_id_empresa = $1", a.empresa_id);
        // Failed checks return normally rather than throw, so the transaction still commits, with
        // no credit inserted or changed.
        TRespuestaValidacion v = validaAbono(c, a, sistema_id);
        if (v.errorDesc.empty()) {
            if (!a.reenvio) {
                Inserta_Abono(c, a, adjuntos, sistema_id);
            } else {
                // Read again for the id and status, in the same transaction as the checks. An 'A'
                // credit is overwritten under its id; a 'C' one stays as it is and a new row is
                // inserted beside it.
                AbonoQ7 q = abonoExistente(c, sistema_id, a.documento_id);
                if (q.estatus == "A") Actualiza_Abono(c, a, adjuntos, sistema_id, q.id);
                else if (q.estatus == "C") Inserta_Abono(c, a, adjuntos, sistema_id);
            }
        }
        return v;
    });
}

}  // namespace zf::erp
