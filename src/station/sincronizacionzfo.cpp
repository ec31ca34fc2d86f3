// TdmSincronizacionZFO: the catalogs the station operations system pulls, one per call. The column
// names and their order are what the peer reads: keep them as they are.
#include "catalogs/catalogform.h"
#include "core/secret.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::station {

using catalogs::Arg;
namespace answer = catalogs::answer;

namespace {

// Answers the one request that a plain statement cannot serve, because it must check the session
// and open a stored password. Control goes from the access check to the read of the branch's
// parameters, and then to replacing the password in the table that is returned. The remaining
// catalogs need no method: the publishing function declares them as statements on the same module.
class TdmSincronizacionZFO final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The peer needs the alert service's password itself, so it goes in clear, but only to a session
    // entitled to the company.
    Dataset ObtenerParametrosMiravento(int empresa_id, int sucursal_id) {
        return guarded("Error en TdmSincronizacionZFO.ObtenerParametrosMiravento. ", [&]() -> Dataset {
            const rpc::Session& s = session();
            // The order of the tests matters: an unauthenticated session fails at once, and a
            // superuser passes without a query. Other users need a row linking them to the
            // company.
            bool vinculado = s.authenticated &&
                             (s.superuser || db().query("select 1 from usuarios_empresas where usuario_id = $1 and "
                                                        "empresa_id = $2 limit 1",
                                                        s.usuarioId, empresa_id).rowCount() > 0);
            // Must stay ahead of the read below, so that nothing of the company is fetched for a
            // session without access.
            if (!vinculado) throw Error("El usuario de la sesión no tiene acceso a la empresa.");
            // The outer select has no table, so it gives exactly one row even when the branch has
            // no parameters. Missing texts come back as '', but emite_alerta_miravento stays null
            // when 'MVEMI' is absent, which keeps "not set" apart from "no". Each limit 1 prevents
            // a repeated key from making its subquery fail.
            db::Result r = db().query(R"(
                with p as (select clave, valor from parametros_sucursales where empresa_id = $1 and sucursal_id = $2)
                select coalesce((select valor from p where clave = 'MVURL' limit 1), '')::text as urlwsmirav,
                       coalesce((select valor from p where clave = 'MVPAS' limit 1), '')::text as passwsmirav,
                       coalesce((select valor from p where clave = 'MVUSU' limit 1), '')::text as userwsmirav,
                       coalesce((select valor from p where clave = 'MVCOD' limit 1), '')::text as codigo_cliente_miravento,
                       coalesce((select valor from p where clave = 'MVPRE' limit 1), '')::text as prefijo_estacion,
                       (select valor = 'S' from p where clave = 'MVEMI' limit 1) as emite_alerta_miravento,
                       coalesce((select valor from p where clave = 'MVFAL' limit 1), '')::text as fecha_alerta,
                       coalesce((select valor from p where clave = 'MVHAL' limit 1), '')::text as hora_alerta)",
                                      empresa_id, sucursal_id);
            TablePtr t = toTable(r);
            Value clave = t->cell(0, "passwsmirav");
            // Changes only the table in memory; the stored parameter keeps its form. The cell at
            // row 0 exists because the statement gives one row in every case.
            if (!clave.isNull()) t->set(0, "passwsmirav", Value(openSecret(settings(), clave.asString())));
            return t;
        });
    }
};

// Active rows of a company's catalog, in key order.
std::string activos(const std::string& columnas, const std::string& tabla, const std::string& llave) {
    // The three texts are pasted into the statement, so callers pass literals. The table needs the
    // columns empresa_id and estatus, and $1 is the sole parameter, which is why it goes with the
    // list e below. Catalogs with a branch, a join or another condition write their own statement.
    return "select " + columnas + " from " + tabla + " where empresa_id = $1 and estatus = 'AC' order by " + llave;
}

}  // namespace

void publishSincronizacionZFO(rpc::Registry& r) {
    // Kept in a variable because the declared queries and the one real method are added to the
    // same module.
    auto b = r.module<TdmSincronizacionZFO>("TdmSincronizacionZFO");
    // The name serves both as the published name and inside the error prefix, so it is copied into
    // the row and not moved; moving it could leave the prefix without it.
    auto fila = [](std::string nombre, std::vector<catalogs::Parameter> args, std::string sql) {
        return catalogs::Row{nombre, std::move(args), std::move(sql), answer::rows,
                             "Error en TdmSincronizacionZFO." + nombre + ". "};
    };
    // The position in the list is the placeholder number: e gives $1, the company, and es adds $2,
    // the branch. A statement that uses $2 has to be declared with es.
    const std::vector<catalogs::Parameter> e = {{to::company("empresa_id"), Arg::Integer}},
                                           es = {{to::company("empresa_id"), Arg::Integer},
                                                 {to::branch("sucursal_id"), Arg::Integer}};
    // Some statements shape their result in ways the peer will notice. ObtenerClientes keeps
    // customers without parameters, with '' as tipo_tpv. ObtenerDespachadores and ObtenerUsuarios
    // leave out people without a bar code, and a user linked to the company through two
    // applications comes twice. ObtenerEquivalenciasSO takes just the mappings stored under the
    // requested branch, without the company-wide fallback of the single lookup.
    // ObtenerProductosOtros sends recompensa_otro under two names.
    catalogs::declare(b, {
        fila("ObtenerBancos", e, activos("banco_id, clave, descripcion", "bancos", "banco_id")),
        fila("ObtenerClientes", e, R"(
            select c.cliente_id, c.clave, c.rfc, c.razon_social, c.nombre_comercial, c.apellido_paterno,
                   c.apellido_materno, c.acreedor, c.deudor, coalesce(p.tipo_tpv, '') as tipo_tpv
              from clientes c
              left join zf_sociosnegocio_parametros p on p.socio_negocio_id = c.cliente_id and p.empresa_id = c.empresa_id
             where c.empresa_id = $1 and c.estatus = 'AC'
             order by c.cliente_id)"),
        fila("ObtenerConceptosCredito", e,
             activos("concepto_credito_id, descripcion, tipo, clave, concepto", "conceptos_credito",
                     "concepto_credito_id")),
        fila("ObtenerCuentasBancarias", es, R"(
            select cuenta_bancaria_id, clave, descripcion, clave_cuenta, cuenta_contable_id, tipo_cuenta
              from cuentas_bancarias
             where empresa_id = $1 and cuenta_sucursal_id = $2 and estatus = 'AC'
             order by cuenta_bancaria_id)"),
        fila("ObtenerDepositosTipos", e, activos("tipo_deposito_id, clave, descripcion", "depositos_tipos",
                                                 "tipo_deposito_id")),
        fila("ObtenerDespachadores", e, R"(
            select despachador_id, clave,
                   coalesce(nombre, '') || ' ' || coalesce(apellido_paterno, '') || ' ' ||
                       coalesce(apellido_materno, '') as nombre,
                   codigo_barras, jefe_turno
              from despachadores
             where empresa_id = $1 and estatus = 'AC' and codigo_barras is not null
             order by despachador_id)"),
        fila("ObtenerDispensarios", es, R"(
            select dispensario_id, clave, descripcion from dispensarios
             where empresa_id = $1 and sucursal_id = $2 and estatus = 'AC'
             order by dispensario_id)"),
        fila("ObtenerEquivalenciasSO", es, R"(
            select zentrafil_id, sistema_operacion_id, tabla from so_equivalencias
             where empresa_id = $1 and sucursal_id = $2
             order by tabla, zentrafil_id)"),
        fila("ObtenerPagosConceptos", e,
             activos("pago_concepto_id, clave, descripcion, condicion_pago, concepto_credito_id", "pagos_conceptos",
                     "pago_concepto_id")),
        fila("ObtenerPagosTipos", e,
             activos("pago_tipo_id, clave, descripcion, traspasable", "pagos_tipos", "pago_tipo_id")),
        fila("ObtenerProductos", e,
             activos("producto_id, clave, descripcion, unidad_medida_id, precio_vigente, ieps", "productos",
                     "producto_id")),
        fila("ObtenerProductosOtros", e,
             activos("otro_producto_id, clave, descripcion, unidad_medida_id, recompensa_otro, precio_vigente, "
                     "recompensa_otro as recompensa_otro_1",
                     "productos_otros", "otro_producto_id")),
        fila("ObtenerTiposEnvio", e, activos("tipo_envio_id, clave, descripcion", "tipos_envio", "tipo_envio_id")),
        fila("ObtenerTurnos", e, activos("turno_id, clave, descripcion, inicia, termina", "turnos", "turno_id")),
        fila("ObtenerUnidadesMedida", e,
             activos("unidad_medida_id, descripcion, clave, abreviatura", "unidades_medida", "unidad_medida_id")),
        fila("ObtenerUsuarios", e, R"(
            select u.usuario_id, u.nombre, u.clave, u.codigo_barras
              from usuarios u
              join usuarios_empresas ue on ue.usuario_id = u.usuario_id and ue.empresa_id = $1
             where u.estatus = 'AC' and u.codigo_barras is not null
             order by u.usuario_id, ue.aplicacion_id)"),
        fila("getAlertasMiravento", e, R"(
            select * from alertas_miravento where empresa_id = $1 and estatus = 'AC'
             order by empresa_id, horario_envio)"),
        fila("getModificacionAlertasMiravento", e,
             "select * from alertas_modificaciones where empresa_id = $1 and modificaciones order by sucursal_id"),
    });
    // The names follow the order of the method's parameters, company before branch.
    b.method("ObtenerParametrosMiravento", &TdmSincronizacionZFO::ObtenerParametrosMiravento,
             {to::company("empresa_id"), to::branch("sucursal_id")});
}

}  // namespace zf::station
