/*
 * Compares a company's customers with the ERP's partners field by field, writes the differences to
 * the ERP and logs them locally. A run translates the company to its ERP number, reads both sides
 * whole and then decides partner by partner in memory. Procesa_Socio commits each written partner
 * by itself, while the log and the customer flags wait for one local transaction at the end, so
 * ERP writes stay even when that last step fails. The tables kPares and kCuentas tie the two sides
 * together: they build the ERP selects and drive the comparison.
 */
#include "erp/sociosq7.h"

#include <optional>
#include <unordered_map>
#include <vector>

#include "catalogs/nombresocio.h"
#include "core/generalutils.h"
#include "db/insert.h"
#include "erp/detallecambios.h"

namespace zf::erp {

namespace {

const char* kInsercion = "INSERCION";
const char* kActualizacion = "ACTUALIZACION";

std::string hoy() { return fechaQ7(DateTime::now()); }

// The twelve values the ERP keeps of a partner: label, ERP column, column of the partner query.
struct Par {
    const char* etiqueta;
    // Serves twice: comoTexto splices it into the select and texto later fetches the value by it,
    // so it must be spelled exactly as the ERP column.
    const char* erp;
    // Must be a column of sociosLocales for kPares or of cuentasLocales for kCuentas, in its text
    // form without nulls.
    const char* local;
};
// A field added here is selected from the ERP, compared and listed in the detail, but it reaches
// the ERP only if the update and the insert in Procesa_Socio carry it too. The order here is the
// order of the detail rows.
const Par kPares[] = {{"Naturaleza", "cosn_naturaleza", "naturaleza"},
                      {"Razón Social", "cosn_razon_soc", "razon_social_t"},
                      {"Nombre Comercial", "cosn_nombre", "nombre_comercial_t"},
                      {"Dirección", "cosn_direccion", "direccion_t"},
                      {"Código Postal", "cosn_cp", "codigo_postal_t"},
                      {"RFC", "cosn_rfc", "rfc_t"},
                      {"Tipo", "cosn_tipo", "tipo_t"},
                      {"Días de crédito", "cosn_dias_credito", "dias_t"},
                      {"E-Mail", "cosn_email", "email_t"},
                      {"Ciudad", "cosn_cuidad", "ciudad_t"},
                      {"Estado", "cosn_estado", "estado_t"},
                      {"Estatus", "cosn_estatus_rec", "estatus_rec"}};

// Account labels with the ERP column and the account query's column ("" for the ERP's status alone).
const Par kCuentas[] = {{"Banco", "cosnib_id_banco", "banco_id_t"},
                        {"Banco Clave Proveedor", "cosnib_clave_proveedor", "banco_clave_proveedor_t"},
                        {"Cuenta Bancaria", "cosnib_cuenta_banc", "cuenta_bancaria_t"},
                        {"Banco Sucursal", "cosnib_sucursal", "banco_sucursal_t"},
                        {"Banco Clabe", "cosnib_clabe", "banco_clabe_t"},
                        {"Banco Plaza", "cosnib_plaza", "banco_plaza_t"},
                        {"Banco Estatus", "cosnib_estatus", ""}};

std::string texto(const db::Result& r, size_t fila, std::string_view col) { return r.get<std::string>(fila, col); }

// The ERP's partners and accounts of the company, every value as text, held by partner id.
struct LadoQ7 {
    // The maps below hold row numbers into these results, so both must live together and the rows
    // must keep their order.
    db::Result socios, cuentas;
    std::unordered_map<int, size_t> socio;
    std::unordered_map<int, std::vector<size_t>> cuentasDe;
};

// Turns cosn_cp into coalesce(cosn_cp::text, '') as cosn_cp. The cast lets numbers compare with
// the local texts, the coalesce makes null equal to empty, and the alias keeps the name by which
// the value is fetched. The name enters the SQL unescaped, so only the constant tables may feed
// it.
std::string comoTexto(const char* columna) {
    return std::string("coalesce(") + columna + "::text, '') as " + columna;
}

// Two queries fetch the whole company, so the comparison needs no further partner or account query
// in the ERP. The id comes first in both selects, which is why it is read by position 0.
LadoQ7 leeLadoQ7(db::Connection& q7, int empresaQ7) {
    LadoQ7 l;
    std::string cols = "cosn_id_socio_negocio";
    for (const Par& p : kPares) cols += ", " + comoTexto(p.erp);
    l.socios = q7.query("select " + cols + " from co_socios_negocio where cosn_id_empresa = $1", empresaQ7);
    for (size_t i = 0; i < l.socios.rowCount(); ++i) l.socio.emplace(l.socios.get<int>(i, 0), i);
    std::string ccols = "cosnib_id_socio_negocio, cosnib_id";
    for (const Par& p : kCuentas) ccols += ", " + comoTexto(p.erp);
    l.cuentas = q7.query("select " + ccols + " from co_socios_negocio_inf_banc where cosnib_id_empresa = $1 order by cosnib_id",
                         empresaQ7);
    for (size_t i = 0; i < l.cuentas.rowCount(); ++i) l.cuentasDe[l.cuentas.get<int>(i, 0)].push_back(i);
    return l;
}

// The outcome of one partner, held in memory until the ERP work is over and then written as one
// detail row of the log.
struct Registro {
    // The customer's clave, not its cliente_id; 0 when the clave is null.
    int socio_id = 0;
    std::string tipo_cambio;
    // True only once Procesa_Socio has committed; a refused or failed partner keeps false and is
    // logged with its errors.
    bool aplicado = false;
    std::string cambios, errores;
};

// One partner's ERP transaction: its log row, the partner and, when pending, its accounts.
bool Procesa_Socio(db::Connection& q7, int empresaQ7, const db::Result& loc, size_t i, const db::Result& cuentas,
                   const std::vector<size_t>& suyas, const std::optional<std::string>& estatusErp,
                   const std::string& usuario, const std::string& tipo, const std::string& detalle,
                   std::string& mensajes) {
    // The caller finds this text empty on success and holding the exception's message on failure.
    // Since standard exceptions do not leave the method, one failing partner does not end the run.
    mensajes.clear();
    try {
        // The partner row, its accounts and the ERP's log row belong together: an exception in
        // between skips the commit below.
        db::Transaction tx(q7);
        const int cliente = loc.get<int>(i, "cliente_id");
        const std::string estatus = texto(loc, i, "estatus_t");
        // The new status is mapped from the local code: AC gives A, an empty status stays empty
        // and anything else gives B. The previous one comes from the ERP already in that form and
        // is stored as it is.
        auto bitacora = [&](const std::string& anterior, const char* observaciones) {
            q7.exec(R"(
                insert into co_socios_bitacora (cosb_id_movimiento, cosb_id_empresa, cosb_id_socio, cosb_estatus_ant,
                                                cosb_estatus_act, cosb_usuariosis, cosb_fechasis, cosb_observaciones,
                                                cosb_detalle)
                values (nextval('secuencia_bitacora_socios'), $1, $2, $3,
                        case when $4 = '' then '' when $4 = 'AC' then 'A' else 'B' end, $5, $6, $7, $8))",
                    empresaQ7, cliente, anterior, estatus, usuario, hoy(), std::string(observaciones), Bytes{detalle});
        };
        // Null days must stay null, because the value is cast to integer and the empty text in
        // dias_t would fail that cast.
        auto dias = [&] {
            return loc.isNull(i, loc.columnIndex("cc_cred_dias")) ? db::toParam(nullptr)
                                                                   : db::toParam(loc.get<int>(i, "cc_cred_dias"));
        };
        if (tipo == kActualizacion) {
            // The position in v is the parameter number, so the pushes must follow the SQL below:
            // the keys are 1 and 2, the first loop fills 3 to 8, date, user, type and days take 9
            // to 12, and the last loop fills 13 to 16.
            db::Params v{db::toParam(empresaQ7), db::toParam(cliente)};
            for (const char* col : {"naturaleza", "nombre_comercial_t", "razon_social_t", "direccion_t",
                                    "codigo_postal_t", "rfc_t"})
                v.push_back(db::toParam(texto(loc, i, col)));
            v.push_back(db::toParam(hoy()));
            v.push_back(db::toParam(usuario));
            v.push_back(db::toParam(texto(loc, i, "tipo_t")));
            v.push_back(dias());
            for (const char* col : {"email_t", "ciudad_t", "estado_t", "estatus_rec"})
                v.push_back(db::toParam(texto(loc, i, col)));
            bitacora(estatusErp.value_or(""), "ACTUALIZACION POR SINCRONIZACION DE SOCIOS DE NEGOCIO");
            q7.run(R"(
                update co_socios_negocio
                   set cosn_naturaleza = $3, cosn_nombre = $4, cosn_razon_soc = $5, cosn_direccion = $6, cosn_cp = $7,
                       cosn_rfc = $8, cosn_fechasis = $9, cosn_usuariosis = $10, cosn_tipo = $11,
                       cosn_dias_credito = $12::integer, cosn_email = $13, cosn_cuidad = $14, cosn_estado = $15,
                       cosn_estatus_rec = $16
                 where cosn_id_empresa = $1 and cosn_id_socio_negocio = $2)",
                   v);
        } else {
            auto t = [&](const char* col) { return texto(loc, i, col); };
            db::Insert("co_socios_negocio")
                .value("cosn_id_empresa", empresaQ7)
                .value("cosn_id_socio_negocio", cliente)
                .value("cosn_naturaleza", t("naturaleza"))
                .value("cosn_nombre", t("nombre_comercial_t"))
                .value("cosn_razon_soc", t("razon_social_t"))
                .value("cosn_direccion", t("direccion_t"))
                .value("cosn_cp", t("codigo_postal_t"))
                .value("cosn_rfc", t("rfc_t"))
                .value("cosn_fechasis", hoy())
                .value("cosn_usuariosis", usuario)
                .value("cosn_tipo", t("tipo_t"))
                .value("cosn_dias_credito", dias(), "integer")
                .value("cosn_email", t("email_t"))
                .value("cosn_cuidad", t("ciudad_t"))
                .value("cosn_estado", t("estado_t"))
                .value("cosn_estatus_rec", t("estatus_rec"))
                .exec(q7);
            bitacora("", "INSERCION POR SINCRONIZACION DE SOCIOS DE NEGOCIO");
        }
        // With cuentas_ok true the ERP's accounts are left alone. Otherwise an update replaces
        // them whole, deleting the ERP's rows before inserting the local ones, so a customer
        // without local accounts ends with none.
        if (!loc.get<bool>(i, "cuentas_ok")) {
            if (tipo == kActualizacion)
                q7.exec("delete from co_socios_negocio_inf_banc where cosnib_id_socio_negocio = $1 and cosnib_id_empresa = $2",
                        cliente, empresaQ7);
            for (size_t k : suyas)
                db::Insert("co_socios_negocio_inf_banc")
                    .value("cosnib_id", cuentas.get<int>(k, "cliente_cuenta_bancaria_id"))
                    .value("cosnib_id_empresa", empresaQ7)
                    .value("cosnib_id_socio_negocio", cliente)
                    .value("cosnib_id_banco", cuentas.cell(k, "banco_id"))
                    .value("cosnib_cuenta_banc", cuentas.cell(k, "cuenta_bancaria"))
                    .value("cosnib_sucursal", cuentas.cell(k, "banco_sucursal"))
                    .value("cosnib_clabe", cuentas.cell(k, "banco_clabe"))
                    .value("cosnib_plaza", cuentas.cell(k, "banco_plaza"))
                    .value("cosnib_clave_proveedor", cuentas.cell(k, "banco_clave_proveedor"))
                    .value("cosnib_estatus", cuentas.cell(k, "estatus"))
                    .value("cosnib_cuenta_principal", cuentas.cell(k, "cuenta_principal"))
                    .value("cosnib_fechasis", hoy())
                    .value("cosnib_usuariosis", usuario)
                    .exec(q7);
        }
        tx.commit();
        return true;
    } catch (const std::exception& e) {
        mensajes = e.what();
        return false;
    }
}

}  // namespace

// The left joins keep a customer whose town, state or tax regime is missing; those texts come out
// empty. The columns ending in _t serve the comparison, while cli.* brings raw ones such as
// cc_cred_dias and clave that the synchronisation also reads. With parcial false the last
// condition holds for every row; with true it keeps only customers whose sincronizado is false.
db::Result sociosLocales(db::Connection& c, int empresa, bool parcial) {
    return c.query(std::string(R"(
        select cli.*, m.nombre as ciudad, ef.nombre as estado,
               case rf.tipo_persona when 'PF' then 'F' when 'PM' then 'M' end as tipo,
               ()") + catalogs::nombreCoalescidoRecortado("cli") + R"()::varchar(240) as composite_name,
               coalesce(cli.cuentasbanc_sincronizado, false) as cuentas_ok,
               case when cli.acreedor = 'S' then 'A' else 'D' end as naturaleza,
               case when cli.estatus = 'AC' then 'A' else 'B' end as estatus_rec,
               coalesce(cli.estatus, '') as estatus_t, coalesce(cli.razon_social, '') as razon_social_t,
               coalesce(cli.nombre_comercial, '') as nombre_comercial_t, coalesce(cli.direccion, '') as direccion_t,
               coalesce(cli.codigo_postal, '') as codigo_postal_t, coalesce(cli.rfc, '') as rfc_t,
               coalesce(case rf.tipo_persona when 'PF' then 'F' when 'PM' then 'M' end, '') as tipo_t,
               coalesce(cli.cc_cred_dias::text, '') as dias_t, coalesce(cli.correo_destino_facturacion, '') as email_t,
               coalesce(m.nombre, '') as ciudad_t, coalesce(ef.nombre, '') as estado_t
          from clientes cli
          left join municipios m on m.municipio_id = cli.municipio_id and m.entidad_federativa_id = cli.entidad_federativa_id
          left join entidades_federativas ef on ef.entidad_federativa_id = cli.entidad_federativa_id
          left join regimenes_fiscales rf on rf.regimen_fiscal_id = cli.regimen_fiscal_id
         where cli.empresa_id = $1 and (not $2 or cli.sincronizado = false))",
                   empresa, parcial);
}

// The customer filter must stay equal to that of sociosLocales, so that both reads cover the same
// customers. A customer without accounts gives no row, whereas an account whose bank is not found
// stays with a null banco_id.
db::Result cuentasLocales(db::Connection& c, int empresa, bool parcial) {
    return c.query(R"(
        select cli.cliente_id, cli.clave, b.clave as banco_id, ccb.cliente_cuenta_bancaria_id, ccb.cuenta_bancaria,
               ccb.banco_sucursal, ccb.banco_clabe, ccb.banco_plaza, ccb.banco_clave_proveedor, ccb.estatus,
               ccb.cuenta_principal,
               coalesce(b.clave::text, '') as banco_id_t, coalesce(ccb.banco_clave_proveedor::text, '') as banco_clave_proveedor_t,
               coalesce(ccb.cuenta_bancaria, '') as cuenta_bancaria_t, coalesce(ccb.banco_sucursal, '') as banco_sucursal_t,
               coalesce(ccb.banco_clabe, '') as banco_clabe_t, coalesce(ccb.banco_plaza, '') as banco_plaza_t
          from clientes cli
          join clientes_cuentas_bancarias ccb on ccb.empresa_id = cli.empresa_id and ccb.cliente_id = cli.cliente_id
          left join bancos b on b.empresa_id = ccb.empresa_id and b.banco_id = ccb.banco_id
         where cli.empresa_id = $1 and (not $2 or cli.sincronizado = false)
         order by ccb.cliente_cuenta_bancaria_id)",
                   empresa, parcial);
}

// Expects the ERP's company number, because that is what the log stores in empresa_id. The start
// is matched by equality, so it must be the very value the run wrote; among several hits the
// highest sincronizacion_id wins.
int buscaSincronizacion(db::Connection& c, int empresaQ7, const std::string& usuariosis, const DateTime& inicio,
                        bool parcial) {
    return c.value<std::optional<int>>(R"(
        select sincronizacion_id from bitacora_sincronizacion
         where empresa_id = $1 and usuariosis = $2 and fechainiciosis = $3 and tipo_sinc = $4
         order by sincronizacion_id desc limit 1)",
                                       empresaQ7, usuariosis, inicio, std::string(parcial ? "PARCIAL" : "COMPLETA"))
        .value_or(0);
}

ResultadoSincronizacion sincronizarSociosQ7(db::Connection& principal, ConexionQ7& q7, int empresa,
                                            const std::string& sistema_id, const std::string& usuariosis,
                                            bool parcial) {
    ResultadoSincronizacion r;
    if (!q7.ConectarQ7(principal, empresa)) {
        r.resultado = "Parámetros de Conexión con Q7 Incorrectos";
        return r;
    }
    int empresaQ7 = 0;
    try {
        empresaQ7 = principal
                        .value<std::optional<int>>(
                            "select empresa_ov from orvantis.equivalencia_empresas where empresa_id = $1 limit 1", empresa)
                        .value_or(0);
    } catch (const std::exception& e) {
        throw Error(std::string("Error en TdmImportacionQ7.obtenerEmpresaEquivalente ") + e.what());
    }
    // Also covers a company without an equivalence, which became 0 above.
    if (empresaQ7 <= 0) {
        q7.cierra();
        r.resultado = "No se encontró la equivalencia de la empresa en Q7";
        return r;
    }
    // Taken once and used twice: it is stored as fechainiciosis and is the key by which the
    // handler at the end looks for this run.
    const DateTime inicio = DateTime::now();
    const std::string tipoSinc = parcial ? "PARCIAL" : "COMPLETA";
    try {
        db::Result locales = sociosLocales(principal, empresa, parcial);
        db::Result cuentas = cuentasLocales(principal, empresa, parcial);
        std::unordered_map<int, std::vector<size_t>> cuentasDe;
        for (size_t k = 0; k < cuentas.rowCount(); ++k) cuentasDe[cuentas.get<int>(k, "cliente_id")].push_back(k);
        // Customers without accounts are bound to this vector by reference, so it must outlive the
        // loop.
        const std::vector<size_t> ninguna;

        std::vector<Registro> registros;
        std::vector<int32_t> listos;  // written or found unchanged: their flags move
        // Failures in here, whether from the ERP or from the local log, become a translated text
        // in resultado. The outer handler is left with those raised earlier, such as by the local
        // reads, or while answering and closing.
        try {
            db::Connection& c = q7.db();
            LadoQ7 erp = leeLadoQ7(c, empresaQ7);
            const bool sistema = ExisteSistema(c, sistema_id);
            for (size_t i = 0; i < locales.rowCount(); ++i) {
                const int cliente = locales.get<int>(i, "cliente_id");
                const bool cuentasOk = locales.get<bool>(i, "cuentas_ok");
                auto sc = cuentasDe.find(cliente);
                const std::vector<size_t>& suyas = sc == cuentasDe.end() ? ninguna : sc->second;
                auto se = erp.cuentasDe.find(cliente);
                const std::vector<size_t>& deErp = se == erp.cuentasDe.end() ? ninguna : se->second;
                auto it = erp.socio.find(cliente);
                const bool nuevo = it == erp.socio.end();

                std::vector<CambioSocio> filas;
                // Both sides are texts with null as empty, so 30 days held as a number equal the
                // text 30, and a null RFC equals an empty one.
                for (const Par& p : kPares) {
                    std::string local = texto(locales, i, p.local);
                    if (nuevo) {
                        // A new partner lists every value it brings.
                        if (!local.empty()) filas.push_back({p.etiqueta, std::nullopt, local, "SI"});
                    } else {
                        std::string anterior = texto(erp.socios, it->second, p.erp);
                        if (anterior != local) filas.push_back({p.etiqueta, anterior, local, "SI"});
                    }
                }
                // Skipping needs all three: known to the ERP, no difference and accounts in step.
                // With cuentas_ok false the partner is processed even when its fields match,
                // because its accounts are still to be rewritten.
                if (!nuevo && filas.empty() && cuentasOk) {
                    listos.push_back(cliente);
                    continue;
                }
                // Accounts in step are listed with their ERP values and marked NO. Otherwise each
                // one counts as removed: two ERP accounts give 2 x 7 = 14 rows marked eliminado,
                // and the local accounts follow as agregado.
                for (size_t k : deErp)
                    for (const Par& p : kCuentas)
                        filas.push_back(cuentasOk ? CambioSocio{p.etiqueta, "", texto(erp.cuentas, k, p.erp), "NO"}
                                                  : CambioSocio{p.etiqueta, texto(erp.cuentas, k, p.erp), "", "eliminado"});
                if (!cuentasOk)
                    for (size_t k : suyas)
                        for (const Par& p : kCuentas)
                            if (*p.local) filas.push_back({p.etiqueta, "", texto(cuentas, k, p.local), "agregado"});

                Registro reg;
                reg.socio_id = locales.isNull(i, locales.columnIndex("clave")) ? 0 : locales.get<int>(i, "clave");
                reg.tipo_cambio = nuevo ? kInsercion : kActualizacion;
                reg.cambios = streamDetalle(filas);
                std::string errores;
                // Reasons add up, so a partner can be refused on both counts. A refused one is not
                // sent to the ERP and its flags do not move, but it is still logged.
                if (!sistema)
                    errores += "V04001 - El sistema proporcionado no está habilitado para generar abonos en el sistema Q7.\r\n";
                auto permite = c.value<std::optional<std::string>>(
                    "select gepar_valor from ge_parametros where gepar_clave = 'SINSN' and gepar_id_empresa = $1 limit 1",
                    empresaQ7);
                // A missing parameter is a refusal as well: only the exact text SI passes.
                if (permite.value_or("") != "SI")
                    errores += "V04002 - La empresa " + std::to_string(empresaQ7) +
                               " del sistema Q7 no permite la sincronización de socios de negocio.\r\n";
                if (errores.empty()) {
                    std::optional<std::string> estatusErp;
                    if (!nuevo) estatusErp = texto(erp.socios, it->second, "cosn_estatus_rec");
                    // errores goes in empty and comes back with the exception's message if the
                    // partner failed.
                    reg.aplicado = Procesa_Socio(c, empresaQ7, locales, i, cuentas, suyas, estatusErp, usuariosis,
                                                 reg.tipo_cambio, reg.cambios, errores);
                    if (reg.aplicado) listos.push_back(cliente);
                }
                reg.errores = leftChars(errores, 2000);
                registros.push_back(std::move(reg));
            }

            // The log and the flags in one local transaction.
            db::Transaction tx(principal);
            if (!registros.empty()) {
                try {
                    r.folio = int(db::nextSequence(principal, "bitacora_sincronizacion_sincronizacion_id_seq"));
                    principal.exec(R"(
                        insert into bitacora_sincronizacion (sincronizacion_id, empresa_id, usuariosis, fechainiciosis,
                                                             fechafinsis, tipo_sinc)
                        values ($1, $2, $3, $4, localtimestamp, $5))",
                                   r.folio, empresaQ7, usuariosis, inicio, tipoSinc);
                    for (const Registro& reg : registros)
                        principal.exec(R"(
                            insert into bitacora_sincronizacion_detalle (sincronizacion_id, empresa_id, socio_id, tipo_cambio,
                                                                         aplicado, errores, fechasis, detalle_sincronizacion)
                            values ($1, $2, $3, $4, $5, $6, localtimestamp, $7))",
                                       r.folio, empresaQ7, reg.socio_id, reg.tipo_cambio, reg.aplicado, reg.errores,
                                       Bytes{reg.cambios});
                } catch (const std::exception& e) {
                    // Thrown on so that the commit is skipped: without its log, the run must not
                    // move the flags either.
                    throw Error(std::string("Se presentaron errores en el registro de la bitacora de sincronización: ") +
                                "No se pudo registrar la bitacora de sincronizacion: " + e.what());
                }
            }
            // A partial run sets both flags. A full run leaves cuentasbanc_sincronizado false,
            // which sociosLocales returns as cuentas_ok, so while it stays false the next run that
            // selects the customer rewrites its accounts even if nothing else changed.
            if (parcial)
                principal.exec(R"(update clientes set sincronizado = true, cuentasbanc_sincronizado = true
                                   where empresa_id = $1 and cliente_id = any($2))",
                               empresa, listos);
            else
                principal.exec(R"(update clientes set sincronizado = true, cuentasbanc_sincronizado = false
                                   where empresa_id = $1 and cliente_id = any($2))",
                               empresa, listos);
            tx.commit();
            // Reached when no customer was selected or all were unchanged; a refused or failed one
            // is in registros and so gives a folio.
            if (registros.empty()) r.resultado = "* No se encontraron socios con cambios";
        } catch (const std::exception& e) {
            // The sequence may already have handed out a number for a log that was never
            // committed.
            r.folio = 0;
            r.resultado = traduceErrorQ7(e, q7.definicion(), Ruta::Sincronizacion);
        }
        q7.cierra();
        return r;
    } catch (const std::exception& e) {
        q7.cierra();
        // A run whose log was written before the failure answers with it.
        int folio = 0;
        try {
            folio = buscaSincronizacion(principal, empresaQ7, usuariosis, inicio, parcial);
        } catch (const std::exception& e2) {
            throw Error(std::string("TdmImportacionQ7.obtenerListaSincronizaciones ") + e2.what());
        }
        // With no logged run to answer with, the first error goes on to the caller.
        if (folio == 0) throw Error(std::string("Error en TdmImportacionQ7.Sincronizar_Socios. Error: ") + e.what());
        r.folio = folio;
        r.resultado = "";
        return r;
    }
}

}  // namespace zf::erp
