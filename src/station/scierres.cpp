// TdmSCierres: period closings of station sales ("VTA"), receivables ("CXC") and the kardex ("KDX").
#include "core/generalutils.h"
#include "organisation/sparametros.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::station {

namespace {

const char* const kMeses[] = {"ENERO", "FEBRERO", "MARZO", "ABRIL", "MAYO", "JUNIO", "JULIO", "AGOSTO",
                              "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};

// A pre-check refusal reaches the client without the method's prefix.
struct Rechazo : Error {
    using Error::Error;
};

}  // namespace

// The table cierres keeps one row per scope, holding the last closed date. A scope is company and
// module, plus the branch unless the module is CXC or KDX. Closing moves the date one day or month
// forward and reopening moves it back, both through mueve, which also writes the log entry.
class TdmSCierres final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // fecha_trabajo counts only while the scope has no closing date; after that the next period
    // follows from the stored date. usuario_id goes to the logs, while the permission check uses
    // the session's user.
    void cerrar(int empresa_id, int sucursal_id, const std::string& modulo, const DateTime& fecha_trabajo,
                int usuario_id, const std::string& TipoCierre) {
        mueve(true, empresa_id, sucursal_id, modulo, fecha_trabajo.date(), usuario_id, TipoCierre);
    }

    void reabrir(int empresa_id, int sucursal_id, const std::string& modulo, int usuario_id,
                 const std::string& TipoCierre) {
        // The empty date is a filler: mueve reads `trabajo` only when closing.
        mueve(false, empresa_id, sucursal_id, modulo, Date{}, usuario_id, TipoCierre);
    }

    // The branch filters VTA alone, since CXC and KDX rows are stored without one.
    Dataset obtenerCierres(int empresa_id, int sucursal_id, int usuario_id) {
        return logged("TdmSCierres.obtenerCierres", usuario_id, "Error en TdmSCierres.obtenerCierres. ", [&] {
            return dataset(R"(
                select * from (
                    select * from cierres where empresa_id = $1 and sucursal_id = $2 and modulo = 'VTA'
                    union all
                    select * from cierres where empresa_id = $1 and modulo = 'CXC'
                    union all
                    select * from cierres where empresa_id = $1 and modulo = 'KDX') c
                 order by fecha)", empresa_id, sucursal_id);
        });
    }

    DateTime ultimoCierreVentas(int empresa_id, int sucursal_id) {
        return guarded("Error en TdmSCierres.ultimoCierreVentas. ", [&] {
            auto f = db().value<std::optional<Date>>(
                "select fecha from cierres where empresa_id = $1 and sucursal_id = $2 and modulo = 'VTA'", empresa_id,
                sucursal_id);
            // -1 of the client's day count: the day before its zero date.
            return f ? DateTime::fromDate(*f) : DateTime{1899, 12, 29};
        });
    }

    // True when the closing date lies outside the range or there is none. Both ends belong to the
    // range: with a closing on 31 May, 1 to 31 May gives false and 1 to 30 June gives true.
    bool obtenerEstatusCierreMes(int empresa, int sucursal, const std::string& modulo, const DateTime& fechaini,
                                 const DateTime& fechafin) {
        db::Result r = db().query(
            "select fecha from cierres where empresa_id = $1 and sucursal_id = $2 and modulo = $3", empresa, sucursal,
            modulo);
        if (r.rowCount() == 0 || r.isNull(0, 0)) return true;
        Date f = r.get<Date>(0, 0);
        return f < fechaini.date() || fechafin.date() < f;
    }

    // The left join keeps entries whose user is gone; their usuario_clave is null.
    Dataset obtenerBitacoraCierres(int empresa_id, const std::string& modulo) {
        return guarded("Error en TdmSCierres.obtenerBitacoraCierres. ", [&] {
            return dataset(R"(
                select b.*, u.clave as usuario_clave
                  from bitacora_cierres b
                  left join usuarios u on u.usuario_id = b.usuario_id
                 where b.empresa_id = $1 and b.modulo_id = $2
                 order by b.fechasis desc)", empresa_id, modulo);
        });
    }

    bool tienePermiso(int usuario_id, const std::string& modulo) {
        return guarded("Error en TdmSCierres.tienePermiso.\r\n", [&] {
            // PostgreSQL array literals, cast to text[] in the query; holding one of the profiles
            // is enough. Other modules get false without a query.
            const char* perfiles = modulo == "VTA" ? "{ADM,GTE,ENC}" : modulo == "CXC" ? "{ADM,GTE,CXC}" : nullptr;
            if (!perfiles) return false;
            return db().query(R"(
                select 1 from usuarios_perfiles up
                  join seguridad.ss_perfiles p on p.perfil_id = up.perfil_id
                 where up.usuario_id = $1 and p.abreviatura = any($2::text[])
                 limit 1)", usuario_id, perfiles).rowCount() > 0;
        });
    }

private:
    // CXC moves by month whatever TipoCierre says, KDX only with "MES", and the rest by day.
    static bool mensual(const std::string& modulo, const std::string& tipo) {
        return modulo == "CXC" || (modulo == "KDX" && tipo == "MES");
    }
    // The range test guards the array index; 31 March 2024 gives "MARZO 2024".
    static std::string nombreMes(const Date& d) {
        return std::string(d.month >= 1 && d.month <= 12 ? kMeses[d.month - 1] : "") + " " + std::to_string(d.year);
    }

    // mueve calls this before its commit, so a failed insert also stops the closing. The message
    // then carries two prefixes, this one inside that of cerrar or reabrir.
    void agregarBitacoraCierres(const std::string& modulo, int empresa, const std::string& periodo, int usuario,
                                const std::string& estatus) {
        try {
            db().exec(R"(
                insert into bitacora_cierres (modulo_id, empresa_id, periodo, observaciones, usuario_id, estatus_actual,
                                              fechasis)
                values ($1, $2, $3, '', $4, $5, current_timestamp))", modulo, empresa, periodo, usuario, estatus);
        } catch (const std::exception& e) {
            throw Error(std::string("Error en TdmSCierres.agregarBitacoraCierres. ") + e.what());
        }
    }

    // One step forward (closing) or back (reopening) of the scope's row, under a lock of the scope so
    // that concurrent calls move it in turn.
    void mueve(bool cierra, int empresa, int sucursal, const std::string& modulo, const Date& trabajo, int usuario,
               const std::string& tipo) {
        const std::string metodo = cierra ? "cerrar" : "reabrir";
        const std::string prefijo = "Error en TdmSCierres." + metodo + ".\r\n";
        // The prefix passed here is empty because the handlers below add their own, and a Rechazo
        // must go out without one.
        logged("TdmSCierres." + metodo, usuario, "", [&] {
            try {
                if ((modulo == "VTA" || modulo == "CXC") && !session().superuser &&
                    !tienePermiso(session().usuarioId, modulo))
                    throw Error("El usuario no tiene permiso para " + metodo + " el módulo " + modulo);
                bool porSucursal = modulo != "CXC" && modulo != "KDX";
                db::Param suc = porSucursal ? db::toParam(sucursal) : db::toParam(nullptr);
                bool mes = mensual(modulo, tipo);

                db::Transaction tx(db());
                // Taken before the row is read, so a waiting call sees the date left by the one
                // before it. A row lock would not cover a first closing, which has no row yet. The
                // key text is, for example, "CXC/4/-1"; without coalesce a null branch would make
                // the key null, and PostgreSQL would then take no lock.
                db().query("select pg_advisory_xact_lock(hashtext('cierres'), hashtext($1::text || '/' || $2::integer"
                           " || '/' || coalesce($3::integer, -1)))", modulo, empresa, suc);
                // "is not distinct from" lets a null branch match a null column; with "=" the
                // company-wide row would not be found and a second one would be inserted.
                db::Result r = db().query(R"(
                    select cierre_id, fecha from cierres
                     where empresa_id = $1 and modulo = $2 and sucursal_id is not distinct from $3)",
                                          empresa, modulo, suc);
                bool existe = r.rowCount() > 0;
                std::optional<Date> actual;
                if (existe && !r.isNull(0, 1)) actual = r.get<Date>(0, 1);

                Date nueva;
                std::string periodo;
                if (cierra) {
                    // From 31 December 2024 a monthly step computes year 2025 and month 12 % 12 +
                    // 1 = 1, so January 2025 closes next. Without a row, the first period closed
                    // is that of the working date itself.
                    Date p = actual.value_or(trabajo);
                    if (existe) nueva = mes ? finDeMes(p.month == 12 ? p.year + 1 : p.year, p.month % 12 + 1)
                                            : sumaDias(p, 1);
                    else nueva = mes ? finDeMes(trabajo.year, trabajo.month) : trabajo;
                    precheck(modulo, empresa, sucursal, nueva);
                    periodo = mes ? nombreMes(nueva) : fechaCorta(nueva);
                } else {
                    // The client's zero date, 30 December 1899, counts as nothing closed.
                    if (!actual || !(Date{1899, 12, 30} < *actual)) throw Error("No hay periodos para reabrir");
                    Date f = *actual;
                    nueva = mes ? finDeMes(f.month == 1 ? f.year - 1 : f.year, f.month == 1 ? 12 : f.month - 1)
                                : sumaDias(f, -1);
                    // The log names the period that opens again, not the one that remains closed.
                    // Reopening March 2024 sets the date to 29 February; the day after, 1 March,
                    // gives "MARZO 2024".
                    Date reabierto = sumaDias(nueva, 1);
                    periodo = mes ? nombreMes(reabierto) : fechaCorta(reabierto);
                }

                if (existe)
                    db().exec("update cierres set fecha = $2 where cierre_id = $1", r.get<int32_t>(0, 0), nueva);
                else
                    db().exec("insert into cierres (modulo, empresa_id, sucursal_id, fecha) values ($1, $2, $3, $4)",
                              modulo, empresa, suc, nueva);
                agregarBitacoraCierres(modulo, empresa, periodo, usuario, cierra ? "CERRADO" : "REABIERTO");
                tx.commit();
            } catch (const Rechazo&) {
                // This handler has to come first, or the next one would add the method's prefix to
                // the refusal.
                throw;
            } catch (const std::exception& e) {
                throw Error(prefijo + e.what());
            }
        });
    }

    // What must be done before the days up to `hasta` close; the refusal lists every reason.
    void precheck(const std::string& modulo, int empresa, int sucursal, const Date& hasta) {
        std::string errores;
        if (modulo == "VTA") {
            if (db().value<int64_t>(R"(
                    select count(*) from liquidaciones
                     where empresa_id = $1 and sucursal_id = $2 and estatus = 'CAP' and fecha <= $3)",
                                    empresa, sucursal, hasta) > 0)
                errores += "Aún quedan liquidaciones por aplicar\r\n";
        } else if (modulo == "CXC") {
            // Notes whose payment condition equals the company's JARR parameter do not block the
            // closing. The coalesce keeps notes without a condition in the count, since null <> $2
            // would drop them.
            std::string jarreo = create<organisation::TdmSParametros>()->obtenerParametroXEmpresa(empresa, "JARR");
            // The closing is the company's: notes of every branch count.
            if (db().value<int64_t>(R"(
                    select count(*) from liquidaciones_ventas
                     where empresa_id = $1 and corte_aplicado = 'SI' and estatuscxc = 'PTR'
                       and coalesce(condicion_pago, '') <> $2 and fecha <= $3)",
                                    empresa, jarreo, hasta) > 0)
                errores += "Aún quedan notas de venta por traspasar\r\n";
        }
        if (!errores.empty()) throw Rechazo("\r\nOcurrieron los siguientes errores:\r\n" + errores);
    }
};

void publishSCierres(rpc::Registry& r) {
    // The entries follow the order of each method's C++ parameters, so a new parameter needs its
    // entry in the same position.
    r.module<TdmSCierres>("TdmSCierres")
        .closeSessionOnCreate()
        .method("cerrar", &TdmSCierres::cerrar,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("modulo"), "fecha_trabajo", to::user("usuario_id"), to::nothing("TipoCierre")})
        .method("reabrir", &TdmSCierres::reabrir, {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("modulo"), to::user("usuario_id"), to::nothing("TipoCierre")})
        .method("obtenerCierres", &TdmSCierres::obtenerCierres, {to::company("empresa_id"), to::branch("sucursal_id"), to::user("usuario_id")})
        .method("ultimoCierreVentas", &TdmSCierres::ultimoCierreVentas, {to::company("empresa_id"), to::branch("sucursal_id")})
        .method("obtenerEstatusCierreMes", &TdmSCierres::obtenerEstatusCierreMes,
                {to::company("empresa"), to::branch("sucursal"), to::nothing("modulo"), "fechaini", "fechafin"})
        .method("obtenerBitacoraCierres", &TdmSCierres::obtenerBitacoraCierres, {to::company("empresa_id"), to::nothing("modulo")})
        .method("tienePermiso", &TdmSCierres::tienePermiso, {to::user("usuario_id"), to::nothing("modulo")});
}

}  // namespace zf::station
