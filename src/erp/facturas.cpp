/*
 * Checks payables invoices and writes them to the ERP with their lines, attachments and a status
 * log entry. GenerarCXP drives it: for each invoice it takes the company's key lock, runs
 * validaFactura and writes only if no message came back. A first send is inserted; a resend
 * updates the document's newest ERP invoice, or inserts another when that one is cancelled. The
 * checks are lists of message and condition pairs run in order, their messages gathered in one
 * text. Lines and attachments arrive for the whole batch and are picked out by the local
 * factura_id, while the written rows carry the ERP's own id.
 */
#include "erp/facturas.h"

#include <functional>
#include <optional>

#include "core/error.h"
#include "core/generalutils.h"
#include "core/text.h"
#include "db/insert.h"
#include "db/result.h"

namespace zf::erp {

namespace {

// One rule of the checks: its message when the condition holds. Conditions run in the list's order,
// each only when its turn comes, so lookups see the state the rules before them saw.
struct Regla {
    std::string mensaje;
    std::function<bool()> falla;
};
using Reglas = std::vector<Regla>;

// Runs through the whole list without stopping at the first failure, so the sender gets all the
// messages of a list at once. An exception from a condition's lookup is not caught here and ends
// the validation.
void corre(const Reglas& reglas, std::string& errores) {
    for (const Regla& r : reglas)
        if (r.falla()) errores += r.mensaje + "\r";
}

// The amount rule: missing (only where the amount has a code for it), format, negative, too large.
struct CodigosImporte {
    // With nullptr a zero amount is accepted as it stands, as for the taxes and retentions;
    // otherwise zero gives this message.
    const char* falta;  // nullptr: none
    const char* formato;
    const char* negativo;
    const char* grande;
};

// Appends the rules of one amount to the list. The conditions keep a reference to x, so the amount
// must outlive the run of the list; a temporary must not be passed. With ceroEsNegativo a zero
// also raises the negative message, besides the missing one where there is a code for it.
void reglasImporte(Reglas& rs, const Decimal& x, const CodigosImporte& c, bool seisDecimales = false,
                   bool ceroEsNegativo = false) {
    static const Decimal kMaximo = Decimal::parse("9999999999999.99");
    if (c.falta) rs.push_back({c.falta, [&x] { return x.isZero(); }});
    // Zero is left out of the format rule, so a missing amount is not reported as badly written
    // too.
    rs.push_back({c.formato, [&x, seisDecimales] {
                      return !x.isZero() && !(seisDecimales ? esFlotanteValido6(x) : esFlotanteValido(x));
                  }});
    rs.push_back({c.negativo, [&x, ceroEsNegativo] { return x.isNegative() || (ceroEsNegativo && x.isZero()); }});
    // The limit itself passes: 9999999999999.99 is accepted and 10000000000000.00 is not.
    rs.push_back({c.grande, [&x] { return x > kMaximo; }});
}

// A text longer than n characters once trimmed.
bool excede(const std::string& s, size_t n) { return utf8Length(recorta(s)) > n; }

// The ERP invoice a resend finds: the document's newest.
struct FacturaQ7 {
    bool existe = false;
    int id = 0;
    std::string estatus;
};

// One document can have several ERP invoices, since resending a cancelled one inserts another; the
// highest id is taken as the newest. Without a row the defaults come back, and a null status is
// read as an empty one, so a caller that looks only at estatus treats both cases alike.
FacturaQ7 facturaExistente(db::Connection& q7, const std::string& sistema_id, const std::string& documento_id) {
    db::Result r = q7.query(R"(
        select cpfac_id_factura, cpfac_estatus, cpfac_fecha_factura, cpfac_id_empresa
          from cp_facturas
         where cpfac_id_sistema = $1 and cpfac_id_documento = $2
         order by cpfac_id_factura desc limit 1)",
                            sistema_id, documento_id);
    FacturaQ7 f;
    if (r.rowCount() == 0) return f;
    f.existe = true;
    f.id = r.get<int>(0, 0);
    f.estatus = r.isNull(0, 1) ? "" : r.get<std::string>(0, 1);
    return f;
}

constexpr const char* kDuplicada =
    "Número de factura previamente registrado, se graba a petición del usuario. ";

// The flag follows the cfd text alone: "S" when there is any, "N" when it is empty. Insert and
// update both use it, so a resend without the text turns the flag back to "N".
std::string origenXml(const TFactura& f) { return f.cfd.empty() ? "N" : "S"; }

// Two ids are at work: f.factura_id is the local number that picks this invoice's lines out of the
// batch, and id is the ERP key they are stored under. Branch and plant cross over on purpose:
// planta_id holds the ERP branch and goes to cpfad_id_sucursal, sucursal_id holds the ERP plant
// and goes to cpfad_id_planta.
void insertaRenglones(db::Connection& q7, const TFactura& f, const TFacturasDet& det, int id) {
    for (const TFacturaDet& d : det) {
        if (d.factura_id != f.factura_id) continue;
        db::Insert linea("cp_facturas_det");
        linea.value("cpfad_id_empresa", f.empresa_id)
            .value("cpfad_id_factura", id)
            .value("cpfad_renglon", d.renglon)
            .value("cpfad_cantidad", d.cantidad.toString(), "numeric")
            .value("cpfad_descripcion", d.descripcion)
            .value("cpfad_costo_unidad", d.costo_unidad.toString(), "numeric")
            .value("cpfad_tipo_compra", d.tipo_compra)
            .value("cpfad_importe", d.importe.toString(), "numeric")
            .value("cpfad_id_sucursal", d.planta_id)
            .value("cpfad_id_planta", d.sucursal_id);
        // Without a cost centre the column is left out and takes the table's default.
        if (d.centro_costos_id > 0) linea.value("cpfad_id_centro_costos", d.centro_costos_id);
        linea.exec(q7);
    }
}

// An attachment's documento_id is matched with the local factura_id, not with the invoice's
// documento_id text. The rows are stored under the ERP id and module 'CXP', the same key that
// Actualiza_Factura uses to delete them before a resend writes them again.
void insertaAdjuntos(db::Connection& q7, const TFactura& f, const TAdjuntos& adjuntos, int id) {
    for (const TAdjunto& ad : adjuntos) {
        if (ad.documento_id != f.factura_id) continue;
        q7.exec(R"(
            insert into ge_adjuntos (gead_id_empresa, gead_modulo, gead_id_documento, gead_id_adjunto, gead_ruta_almacen,
                                     gead_nombre_archivo, gead_tipo, gead_md5)
            values ($1, 'CXP', $2, $3, $4, $5, $6, $7))",
                f.empresa_id, id, ad.adjunto_id, ad.ruta_almacen, ad.nombre_archivo, ad.tipo, ad.md5);
    }
}

}  // namespace

// Builds the note for the status log, used by both the insert and the resend. The date shown as
// "Fecha Pago" is fecha_programada.
std::string textoFechas(const TFactura& f) {
    return "Fecha Factura: " + fechaCorta(f.fecha_factura) + ", Fecha Vencimiento: " +
           fechaCorta(f.fecha_vencimiento) + ", Fecha Pago: " + fechaCorta(f.fecha_programada) +
           ", RFC Socio: " + f.socio_negocio_rfc;
}

// The planta of an invoice is a branch in the ERP, hence the lookup in ge_sucursales by
// gesu_id_sucursal.
bool ExistePlanta(db::Connection& q7, int planta) {
    return hayFila(q7, "select 1 from ge_sucursales where gesu_id_sucursal = $1", {db::toParam(planta)});
}

// The names cross here too: sucursal is compared with gesu_id_planta and planta with
// gesu_id_sucursal. Swapping the two parameters to match the column names would test the wrong
// pair.
bool PertenecePtaASuc(db::Connection& q7, int sucursal, int planta) {
    return hayFila(q7, "select 1 from ge_sucursales where gesu_id_planta = $1 and gesu_id_sucursal = $2",
                   {db::toParam(sucursal), db::toParam(planta)});
}

// A purchase type is an account of the company's chart. The text is compared exactly, so 1105-1
// does not find an account stored as 1105-0001.
bool ExisteTipoCompra(db::Connection& q7, int empresa, const std::string& tipo_compra) {
    return hayFila(q7, "select 1 from co_cuentas_contables where cocc_id_empresa = $1 and cocc_id_cuenta = $2",
                   {db::toParam(empresa), db::toParam(tipo_compra)});
}

bool ExisteCentroCostos(db::Connection& q7, int empresa, int centro_costos) {
    return hayFila(q7, "select 1 from co_centros_costos where coce_id_empresa = $1 and coce_id_centro_costos = $2",
                   {db::toParam(empresa), db::toParam(centro_costos)});
}

// The status plays no part, so a cancelled invoice counts as well. A document whose invoice was
// cancelled can therefore be sent again only as a resend.
bool ExisteDocumentoFac(db::Connection& q7, const std::string& sistema_id, const std::string& documento_id) {
    return hayFila(q7, "select 1 from cp_facturas where cpfac_id_sistema = $1 and cpfac_id_documento = $2 limit 1",
                   {db::toParam(sistema_id), db::toParam(documento_id)});
}

std::string FormatAccount(const std::string& AAccount) {
    if (recorta(AAccount).empty()) return "";
    std::vector<std::string> segmentos;
    ParseDelimited(segmentos, AAccount, "-");
    std::string r;
    for (size_t i = 0; i < segmentos.size(); ++i) {
        // Each segment is padded on the left and its last four characters are kept: "20" becomes
        // "000020" and then "0020". A longer segment loses its front, "12345" giving "2345", which
        // is how esTipoCompraValida comes to reject it.
        std::string s = "0000" + segmentos[i];
        if (i) r += '-';
        r += s.substr(s.size() - 4);
    }
    return r;
}

// An account is valid when formatting leaves it unchanged: 1105-0001 passes, 1105-1 does not. The
// empty text passes too, because FormatAccount returns it empty, so callers must test for a
// missing value themselves.
bool esTipoCompraValida(const std::string& tipo_compra) { return FormatAccount(tipo_compra) == tipo_compra; }

// Both limits must hold: 12.345 fails for its three decimals even though it has few digits.
bool esFlotanteValido(const Decimal& numero) { return numero.decimals() <= 2 && numero.digits() <= 15; }

// The digits before and after the point share the 15, so an amount that uses all six decimals has
// room for nine before the point: 1234567890.123456 has 16 digits and fails.
bool esFlotanteValido6(const Decimal& numero) { return numero.decimals() <= 6 && numero.digits() <= 15; }

// Collects messages in a fixed order: header, amounts, lines, dates, then duplicates and totals.
// An empty errorDesc means the invoice may be written. It only reads, and relies on the caller's
// lock for its duplicate check to still hold when the invoice is inserted.
TRespuestaValidacion validaFactura(db::Connection& q7, const TFactura& f, const TFacturasDet& facturasDet,
                                   const std::string& sistema_id) {
    TRespuestaValidacion r{f.factura_id, ""};
    // A system that is not enabled gets this single message, and none of the other checks or their
    // lookups run.
    if (!ExisteSistema(q7, sistema_id)) {
        r.errorDesc = "V00001 - El sistema proporcionado no está habilitado para generar cuentas por pagar en el "
                      "sistema Q7.\r";
        return r;
    }
    const std::string rfc = recorta(f.empresa_rfc), socio = recorta(f.socio_negocio_rfc);
    const Date nada{};
    const bool conFecha = f.fecha_factura != nada, conVence = f.fecha_vencimiento != nada,
               conProgramada = f.fecha_programada != nada;
    // Remembers the partner lookup, since both E00123 and E00123A need its answer. It is filled on
    // first use, so an invoice without a partner RFC or a valid company id never runs the query.
    std::optional<bool> socioExiste;
    auto existeSocio = [&] {
        if (!socioExiste) socioExiste = ExisteRFCSocioNegocio(q7, f.empresa_id, f.socio_negocio_rfc);
        return *socioExiste;
    };

    // Building the list runs nothing; the conditions are evaluated in corre and refer to the
    // locals above. The lookups are guarded by the simpler tests: a company id of 0 gives E00103
    // alone, because E00105 and E00108 ask for an id above 0.
    Reglas rs = {
        {"E00101 - No se especificó el identificador único de la factura.", [&] { return f.factura_id == 0; }},
        {"E00102 - El identificador único de la factura debe ser un número entero mayor a 0.",
         [&] { return f.factura_id < 0; }},
        {"E00103 - No se especificó el identificador único de la empresa.", [&] { return f.empresa_id == 0; }},
        {"E00104 - El identificador único de la empresa debe ser un número entero mayor a 0.",
         [&] { return f.empresa_id < 0; }},
        {"E00105 - No se encontró el identificador único de la empresa.",
         [&] { return f.empresa_id > 0 && !ExisteEmpresa(q7, f.empresa_id); }},
        {"E00106 - No se especificó el RFC de la empresa.", [&] { return rfc.empty(); }},
        {"E00107 - El RFC de la empresa no es válido.",
         [&] { return !rfc.empty() && !esRFCValido(f.empresa_rfc, "PF") && !esRFCValido(f.empresa_rfc, "PM"); }},
        {"E00108 - El RFC de la empresa no corresponde a la empresa especificada.",
         [&] { return !rfc.empty() && f.empresa_id > 0 && !PerteneceRFCAEmp(q7, f.empresa_id, f.empresa_rfc); }},
        {"E00109 - No se especificó el número de factura.", [&] { return recorta(f.num_factura).empty(); }},
        {"E00110 - La longitud del número de factura no debe exceder los 50 caracteres.",
         [&] { return excede(f.num_factura, 50); }},
        {"E00111 - No se especificó el identificador único de la sucursal.", [&] { return f.sucursal_id == 0; }},
        {"E00112 - El identificador único de la sucursal debe ser un número entero mayor a 0.",
         [&] { return f.sucursal_id < 0; }},
        {"E00113 - No se encontró el identificador único de la sucursal.",
         [&] { return f.sucursal_id > 0 && !ExisteSucursal(q7, f.sucursal_id); }},
        {"E00114 - La sucursal no pertenece a la empresa especificada.",
         [&] { return f.sucursal_id > 0 && f.empresa_id > 0 && !PerteneceSucAEmp(q7, f.empresa_id, f.sucursal_id); }},
        {"E00115 - No se especificó el identificador único de la planta.", [&] { return f.planta_id == 0; }},
        {"E00116 - El identificador único de la planta debe ser un número entero mayor a 0.",
         [&] { return f.planta_id < 0; }},
        {"E00117 - No se encontró el identificador único de la planta.",
         [&] { return f.planta_id > 0 && !ExistePlanta(q7, f.planta_id); }},
        {"E00118 - La planta no pertenece a la sucursal especificada.",
         [&] { return f.planta_id > 0 && !PertenecePtaASuc(q7, f.sucursal_id, f.planta_id); }},

        {"E00119 - No se especificó la fecha de la factura.", [&] { return !conFecha; }},
        {"E00120 - La descripción no debe exceder los 500 caracteres.", [&] { return excede(f.descripcion, 500); }},
        {"E00121 - No se especificó el RFC del socio de negocio.", [&] { return socio.empty(); }},
        {"E00123 - No se encontró el RFC del socio de negocio.",
         [&] { return !socio.empty() && f.empresa_id > 0 && !existeSocio(); }},
        {"E00123A - El RFC del socio de negocio no esta activo.",
         [&] {
             // An unknown partner is reported by E00123 only; the active check needs the partner
             // to exist, so the two messages exclude each other.
             return !socio.empty() && f.empresa_id > 0 && existeSocio() &&
                    !ExisteRFCSocioNegocioActivo(q7, f.empresa_id, f.socio_negocio_rfc);
         }},
        {"E00124 - Los días de crédito no deben ser menores a 0.", [&] { return f.dias_credito < 0; }},
        {"E00125 - No se especificó la fecha de vencimiento de la factura.", [&] { return !conVence; }},
        {"E00126 - No se especificó la fecha de programación de pago.", [&] { return !conProgramada; }},
        {"E00127 - Las observaciones no deben exceder los 200 caracteres.",
         [&] { return excede(f.observaciones, 200); }},
    };

    // The amounts; retencion_flete is not checked.
    reglasImporte(rs, f.subtotal,
                  {"E00128 - No se especificó el subtotal de la factura.",
                   "E00129 - El subtotal debe ser un número de 15 dígitos con 2 decimales.",
                   "E00130 - El subtotal no puede ser menor o igual a 0.",
                   "E00131 - El subtotal no puede ser mayor a 9,999,999,999,999.99"});
    // The tax has no code for a missing amount, so zero is valid here, as in the retentions and
    // the IEPS below.
    reglasImporte(rs, f.iva,
                  {nullptr, "E00132 - El IVA debe ser un número de 15 dígitos con 2 decimales.",
                   "E00133 - El IVA no puede ser menor a 0.", "E00134 - El IVA no puede ser mayor a 9,999,999,999,999.99"});
    reglasImporte(rs, f.retencion_iva,
                  {nullptr, "E00135 - La retención del IVA debe ser un número de 15 dígitos con 2 decimales.",
                   "E00136 - La retención del IVA no puede ser menor a 0.",
                   "E00137 - La retención del IVA no puede ser mayor a 9,999,999,999,999.99"});
    reglasImporte(rs, f.retencion_isr,
                  {nullptr, "E00138 - La retención del ISR debe ser un número de 15 dígitos con 2 decimales.",
                   "E00139 - La retención del ISR no puede ser menor a 0.",
                   "E00140 - La retención del ISR no puede ser mayor a 9,999,999,999,999.99"});
    reglasImporte(rs, f.importe_total,
                  {"E00141 - No se especificó el importe total de la factura.",
                   "E00142 - El importe total debe ser un número de 15 dígitos con 2 decimales.",
                   "E00143 - El importe total no puede ser menor a 0.",
                   "E00144 - El importe total no puede ser mayor a 9,999,999,999,999.99"});
    reglasImporte(rs, f.ieps,
                  {nullptr, "E00145 - El ieps debe ser un número de 15 dígitos con 2 decimales.",
                   "E00146 - El ieps no puede ser menor a 0.", "E00147 - El ieps no puede ser mayor a 9,999,999,999,999.99"});
    reglasImporte(rs, f.retencion_ice,
                  {nullptr, "E00148 - La retención del ICE debe ser un número de 15 dígitos con 2 decimales.",
                   "E00149 - La retención del ICE no puede ser menor a 0.",
                   "E00150 - La retención del ICE no puede ser mayor a 9,999,999,999,999.99"});
    rs.push_back({"E00151 - No se especificó el identificador único del documento.",
                  [&] { return recorta(f.documento_id).empty(); }});
    // The header's rules run before the list of any line is built, which puts the E001 messages
    // ahead of the E002 ones in the answer.
    corre(rs, r.errorDesc);

    // The invoice's own lines.
    int renglones = 0;
    // The list holds the lines of the whole batch. The count takes in each line of this invoice,
    // valid or not, so V00080 speaks only of an invoice with no lines at all.
    for (const TFacturaDet& d : facturasDet) {
        if (d.factura_id != f.factura_id) continue;
        ++renglones;
        const std::string tipo = recorta(d.tipo_compra);
        // A fresh list for each line, run before the loop moves on, because its conditions refer
        // to this turn's d and tipo. A line number of 0 raises both E00203 and E00204, a negative
        // one only E00204.
        Reglas lr = {
            {"E00201 - No se especificó el identificador único de la factura.", [&] { return d.factura_id == 0; }},
            {"E00202 - El identificador único de la factura debe ser un número entero mayor a 0.",
             [&] { return d.factura_id < 0; }},
            {"E00203 - No se especificó el renglón.", [&] { return d.renglon == 0; }},
            {"E00204 - El renglón debe ser mayor a 0.", [&] { return d.renglon <= 0; }},
        };
        reglasImporte(lr, d.cantidad,
                      {"E00205 - No se especificó la cantidad del artículo o servicio.",
                       "E00206 - La cantidad debe ser un número de 15 dígitos con 2 decimales.",
                       "E00207 - La cantidad debe ser mayor a 0.",
                       "E00208 - La cantidad debe ser mayor a 9,999,999,999,999.99"});
        lr.push_back({"E00209 - La descripción de la partida no debe exceder los 2000 caracteres.",
                      [&] { return excede(d.descripcion, 2000); }});
        // The unit cost is the one amount with six decimals, so 0.123456 passes here while the
        // line's importe stops at two. The last flag makes a cost of 0 raise E00212 as well as
        // E00210.
        reglasImporte(lr, d.costo_unidad,
                      {"E00210 - No se especificó el costo unitario del artículo o servicio",
                       "E00211 - El costo unitario debe ser un número de 15 dígitos con 6 decimales",
                       "E00212 - El costo unitario debe ser mayor a 0",
                       "E00213 - El costo unitario no puede ser mayor a 9,999,999,999,999.99"},
                      true, true);
        lr.push_back({"E00214 - No se especificó el tipo de compra", [&] { return tipo.empty(); }});
        // An empty type is left to E00214. One that is present can fail both this rule and the
        // next, since the lookup runs even when the format is wrong.
        lr.push_back({"E00215 - El tipo de compra no es válido",
                      [&] { return !tipo.empty() && !esTipoCompraValida(d.tipo_compra); }});
        lr.push_back({"E00216 - No se encontró el tipo de compra",
                      [&] { return !tipo.empty() && !ExisteTipoCompra(q7, f.empresa_id, d.tipo_compra); }});
        // Zero means the line has no cost centre and skips the lookup; any other value must exist
        // in the invoice's company.
        lr.push_back({"E00218 - No se encontró el centro de costos", [&] {
                          return d.centro_costos_id != 0 && !ExisteCentroCostos(q7, f.empresa_id, d.centro_costos_id);
                      }});
        reglasImporte(lr, d.importe,
                      {"E00219 - No se especificó el importe de la partida.",
                       "E00220 - El importe de la partida debe ser un número de 15 dígitos con 2 decimales.",
                       "E00221 - El importe de la partida debe ser mayor a 0.",
                       "E00222 - El importe de la partida no puede ser mayor a 9,999,999,999,999.99"});
        corre(lr, r.errorDesc);
    }

    // Dates against the ERP's closings and each other; the accounting closings are module "CON".
    const Reglas fechas = {
        {"V00010 - El periodo de CXP correspondiente a la fecha de la factura, ya fue cerrado.",
         [&] { return conFecha && !esPeriodoValido(q7, f.empresa_id, "CXP", DateTime::fromDate(f.fecha_factura)); }},
        {"V00020 - La fecha de vencimiento no puede ser mayor a la calculada por el sistema. "
         " El sistema calcula la fecha de vencimiento sumando a la fecha de la factura los días "
         " de crédito asignados al socio de negocio.",
         [&] { return conVence && sumaDias(f.fecha_factura, f.dias_credito) < f.fecha_vencimiento; }},
        {"V00030 - La fecha de vencimiento no puede ser menor a la fecha de la factura.",
         [&] { return conVence && conFecha && f.fecha_vencimiento < f.fecha_factura; }},
        {"V00040 - La fecha de programación no puede ser menor a la fecha de la factura.",
         [&] { return conProgramada && conFecha && f.fecha_programada < f.fecha_factura; }},
        {"V00050 - El periodo de CXP correspondiente a la fecha de programación, ya fue cerrado.",
         [&] {
             return conProgramada && !esPeriodoValido(q7, f.empresa_id, "CXP", DateTime::fromDate(f.fecha_programada));
         }},
        {"V00060 - El periodo contable correspondiente a la fecha de programación, ya fue cerrado.",
         [&] {
             return conProgramada && !esPeriodoValido(q7, f.empresa_id, "CON", DateTime::fromDate(f.fecha_programada));
         }},
    };
    // V00020 compares with the invoice date plus the credit days: 1 March and 30 days give 31
    // March, so that due date passes and 1 April fails. An earlier due date is allowed down to the
    // invoice date, where V00030 begins. The programmed date must fall in an open period of both
    // "CXP" and "CON", the invoice date only of "CXP".
    corre(fechas, r.errorDesc);

    // A resend needs an earlier invoice in one of the three statuses that GenerarCXP can handle;
    // with none found the status is empty and V00100 is given. A first send needs the opposite,
    // that the document has no invoice yet.
    if (f.reenvio) {
        const std::string e = facturaExistente(q7, sistema_id, f.documento_id).estatus;
        if (e != "CAP" && e != "REZ" && e != "CAN") r.errorDesc += "V00100 - El estatus de la factura no es válido para reenvio\r";
    } else if (!recorta(sistema_id).empty() && !recorta(f.documento_id).empty() &&
               ExisteDocumentoFac(q7, sistema_id, f.documento_id)) {
        r.errorDesc += "V00070 - Ya existe una factura para el documento: " + f.documento_id + "\r";
    }
    if (renglones == 0) r.errorDesc += "V00080 - La factura debe contener al menos una partida.\r";
    // A sum equal to the subtotal still passes. With a subtotal of 100, an IVA of 16 and
    // retentions of 10 each, the sum is 36 and the invoice is accepted.
    if (f.iva + f.retencion_isr + f.retencion_iva > f.subtotal)
        r.errorDesc += "V00090 - La suma del IVA, ISR y retención de IVA  no puede ser mayor al Subtotal.\r";
    return r;
}

// Numbers run separately for each company. An insert comes through here twice: GenerarCXP calls it
// for the lock, and Inserta_Factura for the number it writes.
int ObtenerSigIDFac(db::Connection& q7, int empresa) {
    return int(db::nextCode(q7, "cp_facturas", "cpfac_id_factura", "cpfac_id_empresa = $1", empresa));
}

// Writes one status change of an invoice, with module 'CXPFA' and the ERP invoice id as the
// reference. The entry's own key is also numbered by company.
void RegistraBitacoraFacturas(db::Connection& q7, int empresa, int pfactura_id, const std::string& pestatus_ant,
                              const std::string& pestatus_act, const std::string& pusuario,
                              const std::string& pobservaciones) {
    try {
        // The key under the company's lock of the status log, to the end of the invoice's transaction.
        int id = int(db::nextCode(q7, "ge_estatus_transicion", "geetr_id", "geetr_id_empresa = $1", empresa));
        q7.exec(R"(
            insert into ge_estatus_transicion (geetr_id, geetr_id_empresa, geetr_referencia, geetr_id_estatus_ant,
                                               geetr_id_estatus_nvo, geetr_observaciones, geetr_modulo,
                                               geetr_usuariosis, geetr_fechasis)
            values ($1, $2, $3, $4, $5, $6, 'CXPFA', $7, $8))",
                id, empresa, pfactura_id, pestatus_ant, pestatus_act, pobservaciones, pusuario,
                fechaQ7(DateTime::now()));
    } catch (const std::exception& e) {
        // The error is passed on with its context, not swallowed, so the caller stops and does not
        // go on to write lines for an invoice whose change was not logged.
        throw Error(std::string("Ocurrió un error al registrar en bitácora. \rError: ") + e.what());
    }
}

// Writes the header under a new ERP id, then the log entry, the lines and the attachments, and
// returns that id. It checks nothing itself, so validaFactura must have passed first. Call it
// inside a transaction: the key lock lasts only that long, and a failure halfway would otherwise
// leave a header without its lines.
int Inserta_Factura(db::Connection& q7, const TFactura& f, const TFacturasDet& facturasDet, const TAdjuntos& adjuntos,
                    const std::string& sistema_id) {
    const int id = ObtenerSigIDFac(q7, f.empresa_id);
    const std::string usuario = obtenerUsuarioWS("USER_WSGENERACXP");
    // Branch and plant cross over as in the lines: planta_id goes to cpfac_id_sucursal and
    // sucursal_id to cpfac_id_planta. The system and document ids stored here are what
    // ExisteDocumentoFac and facturaExistente search by later.
    db::Insert("cp_facturas")
        .value("cpfac_id_empresa", f.empresa_id)
        .value("cpfac_id_factura", id)
        .value("cpfac_num_factura", f.num_factura)
        .value("cpfac_id_sucursal", f.planta_id)
        .value("cpfac_id_planta", f.sucursal_id)
        .value("cpfac_fecha_factura", fechaQ7(f.fecha_factura))
        .value("cpfac_descripcion", f.descripcion)
        .value("cpfac_id_socio_negocio", obtenerSocioXRFC(q7, f.empresa_id, f.socio_negocio_rfc))
        .value("cpfac_dias_credito", f.dias_credito)
        .value("cpfac_fecha_vence", fechaQ7(f.fecha_vencimiento))
        .value("cpfac_fecha_programada", fechaQ7(f.fecha_programada))
        .value("cpfac_observaciones", f.observaciones)
        .value("cpfac_subtotal", f.subtotal.toString(), "numeric")
        .value("cpfac_iva", f.iva.toString(), "numeric")
        .value("cpfac_retencion_isr", f.retencion_isr.toString(), "numeric")
        .value("cpfac_retencion_iva", f.retencion_iva.toString(), "numeric")
        .value("cpfac_importe_total", f.importe_total.toString(), "numeric")
        .expr("cpfac_estatus", "'CAP'")
        .value("cpfac_usuariosis", usuario)
        .value("cpfac_fechasis", fechaQ7(DateTime::now()))
        .value("cpfac_factura_fecha", fechaQ7(f.factura_fecha))
        .value("cpfac_ieps", f.ieps.toString(), "numeric")
        .expr("cpfac_modulo", "'CXP'")
        .value("cpfac_origen_xml", origenXml(f))
        .value("cpfac_retencion_ice", f.retencion_ice.toString(), "numeric")
        .expr("cpfac_origen", "'WS'")
        .value("cpfac_id_sistema", sistema_id)
        .value("cpfac_id_documento", f.documento_id)
        .value("cpfac_retencion_flete", f.retencion_flete.toString(), "numeric")
        .value("cpfac_versionxml", f.versionxml)
        .value("cpfac_cfd", Bytes{f.cfd})
        .exec(q7);
    // A new invoice has no earlier status, so a blank is logged as the previous one. With
    // alertadup "SI" the note starts with the text saying that the user asked to record a repeated
    // invoice number.
    RegistraBitacoraFacturas(q7, f.empresa_id, id, " ", "CAP", usuario,
                             (f.alertadup == "SI" ? kDuplicada : "") + textoFechas(f));
    insertaRenglones(q7, f, facturasDet, id);
    insertaAdjuntos(q7, f, adjuntos, id);
    return id;
}

// Overwrites an ERP invoice in place: it keeps its id, goes back to 'CAP', and its lines and
// attachments are replaced as a whole. The previous status comes in as a parameter because the
// update erases it before the log entry is written.
void Actualiza_Factura(db::Connection& q7, const TFactura& f, const TFacturasDet& facturasDet,
                       const TAdjuntos& adjuntos, const std::string& sistema_id, int id_facturaQ7,
                       const std::string& estatusactual_facturaQ7) {
    const std::string usuario = obtenerUsuarioWS("USER_WSGENERACXP");
    // Exactly one row must change. If the key matches none, the error is thrown before the log
    // entry and the deletes below. The arguments follow the numbers $1 to $26, so a new column has
    // to keep both in step.
    if (q7.exec(R"(
            update cp_facturas
               set cpfac_num_factura = $3, cpfac_id_sucursal = $4, cpfac_id_planta = $5, cpfac_fecha_factura = $6,
                   cpfac_descripcion = $7, cpfac_id_socio_negocio = $8, cpfac_dias_credito = $9, cpfac_fecha_vence = $10,
                   cpfac_fecha_programada = $11, cpfac_observaciones = $12, cpfac_subtotal = $13::numeric,
                   cpfac_iva = $14::numeric, cpfac_retencion_isr = $15::numeric, cpfac_retencion_iva = $16::numeric,
                   cpfac_retencion_flete = $17::numeric, cpfac_importe_total = $18::numeric, cpfac_estatus = 'CAP',
                   cpfac_usuariosis = $19, cpfac_fechasis = $20, cpfac_factura_fecha = $21, cpfac_ieps = $22::numeric,
                   cpfac_modulo = 'CXP', cpfac_origen_xml = $23, cpfac_retencion_ice = $24::numeric,
                   cpfac_origen = 'WS', cpfac_id_sistema = $25, cpfac_cfd = $26
             where cpfac_id_empresa = $1 and cpfac_id_factura = $2)",
                f.empresa_id, id_facturaQ7, f.num_factura, f.planta_id, f.sucursal_id, fechaQ7(f.fecha_factura),
                f.descripcion, obtenerSocioXRFC(q7, f.empresa_id, f.socio_negocio_rfc), f.dias_credito,
                fechaQ7(f.fecha_vencimiento), fechaQ7(f.fecha_programada), f.observaciones, f.subtotal.toString(),
                f.iva.toString(), f.retencion_isr.toString(), f.retencion_iva.toString(), f.retencion_flete.toString(),
                f.importe_total.toString(), usuario, fechaQ7(DateTime::now()), fechaQ7(f.factura_fecha),
                f.ieps.toString(), origenXml(f), f.retencion_ice.toString(), sistema_id, Bytes{f.cfd}) != 1)
        throw Error("No se actualizó la factura " + f.documento_id);
    // The std::string around the prefix is needed: the conditional gives a plain character
    // pointer, and two of those cannot be joined with +.
    RegistraBitacoraFacturas(q7, f.empresa_id, id_facturaQ7, estatusactual_facturaQ7, "CAP", usuario,
                             std::string("Reenvio-") + (f.alertadup == "SI" ? kDuplicada : "") + textoFechas(f));
    // The old lines go first; otherwise lines dropped from the resent invoice would remain beside
    // the new ones.
    q7.exec("delete from cp_facturas_det where cpfad_id_empresa = $1 and cpfad_id_factura = $2", f.empresa_id,
            id_facturaQ7);
    insertaRenglones(q7, f, facturasDet, id_facturaQ7);
    // The module condition keeps the delete away from other modules' attachments that share the
    // same document number.
    q7.exec("delete from ge_adjuntos where gead_id_empresa = $1 and gead_modulo = 'CXP' and gead_id_documento = $2",
            f.empresa_id, id_facturaQ7);
    insertaAdjuntos(q7, f, adjuntos, id_facturaQ7);
}

TRespuesta GenerarCXP(ConexionQ7& q7, const std::string& sistema_id, const TFacturas& facturas,
                      const TFacturasDet& facturasDet, const TAdjuntos& adjuntos) {
    // The ids are gathered in the order of facturas, so position i in the callback refers to the
    // same invoice in both lists.
    std::vector<int> ids;
    for (const TFactura& f : facturas) ids.push_back(f.factura_id);
    return unaTransaccionPorDocumento(q7, ids, [&](db::Connection& c, size_t i) {
        const TFactura& f = facturas[i];
        // The company's invoice-key lock, taken before the checks: concurrent senders neither share a
        // cpfac_id_factura nor both pass V00070.
        ObtenerSigIDFac(c, f.empresa_id);
        TRespuestaValidacion v = validaFactura(c, f, facturasDet, sistema_id);
        if (v.errorDesc.empty()) {
            if (!f.reenvio) {
                Inserta_Factura(c, f, facturasDet, adjuntos, sistema_id);
            } else {
                // The status is read again because validaFactura returns only messages. Its V00100
                // check has already limited it to three values: CAP and REZ are updated under
                // their existing id, while CAN stays as it is and the document gets a new invoice.
                FacturaQ7 q = facturaExistente(c, sistema_id, f.documento_id);
                if (q.estatus == "CAP" || q.estatus == "REZ")
                    Actualiza_Factura(c, f, facturasDet, adjuntos, sistema_id, q.id, q.estatus);
                else if (q.estatus == "CAN")
                    Inserta_Factura(c, f, facturasDet, adjuntos, sistema_id);
            }
        }
        // The validation result is the answer in both cases: with messages nothing was written,
        // and with an empty errorDesc the invoice was. A failure while writing leaves as an
        // exception and does not reach this return.
        return v;
    });
}

}  // namespace zf::erp
