// TdmAlertas: the alert send times handed to the station side, with a per-branch flag telling it
// that the company's schedule changed.
#include "db/connection.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::organisation {

// Keeps a company's alert send times in alertas_miravento and raises one flag per branch in
// alertas_modificaciones when they change. Both saving methods follow the same path: open a
// transaction, write the alert row, call actualizarModificaciones on the same connection, then
// commit. The two reading methods touch only the alert table. Nothing here lowers a flag; this
// class only sets it to true. publishAlertas registers the methods and a provider that reads a
// single alert by its id.
class TdmAlertas final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset obtenerAlertasMiravento(int empresa) {
        return guarded("Error en TdmAlertas.obtenerAlertasMiravento. ", [&] {
            return dataset("select * from alertas_miravento where empresa_id = $1 order by horario_envio", empresa);
        });
    }

    // Alerts count whatever their estatus, so a send time held by an alert that is not 'AC' also
    // answers true. The exists query yields one row even for a company with no alerts, which gives
    // false.
    bool existeAlerta(int empresa, const std::string& hora_envio) {
        return guarded("Error en TdmAlertas.existeAlerta. ", [&] {
            return db().value<bool>(
                "select exists (select 1 from alertas_miravento where empresa_id = $1 and horario_envio = $2)",
                empresa, hora_envio);
        });
    }

    // The client asks existeAlerta first; a repeated send time is not refused here.
    void guardarAlerta(int empresa, int usuario, const std::string& hora_envio) {
        guarded("Error en TdmAlertas.guardarAlerta. ", [&] {
            db::Transaction tx(db());
            db().exec("insert into alertas_miravento (empresa_id, horario_envio, estatus, usuario_id) "
                      "values ($1, $2, 'AC', $3)",
                      empresa, hora_envio, usuario);
            // Must stay before the commit: the new alert and the branch flags then become visible
            // together, and an error while flagging keeps the commit from being reached.
            actualizarModificaciones(empresa);
            tx.commit();
        });
    }

    // Only an alert of the caller's company changes; the company's flags are raised either way.
    void modificarAlerta(int alerta, int empresa, int usuario, const std::string& estatus,
                         const std::string& hora_envio) {
        guarded("Error en TdmAlertas.modificarAlerta. ", [&] {
            db::Transaction tx(db());
            // The 2 given to sameCompany is the position of empresa in the argument list below;
            // reordering those arguments means changing it along with the $ numbers.
            db().exec("update alertas_miravento set horario_envio = $3, estatus = $4, usuario_id = $5 "
                      "where alerta_id = $1 and " + sameCompany("empresa_id", 2),
                      alerta, empresa, hora_envio, estatus, usuario);
            actualizarModificaciones(empresa);
            tx.commit();
        });
    }

    // One statement for all branches, so that concurrent changes never leave two flags for a branch.
    void actualizarModificaciones(int empresa) {
        guarded("TdmAlertas.actualizarModificaciones. ", [&] {
            // With three branches, one of them already flagged, this inserts two rows and updates
            // the third. The conflict clause relies on a unique index over (empresa_id,
            // sucursal_id). A company without rows in sucursales gets no flags and no error.
            db().exec(R"(
                insert into alertas_modificaciones (empresa_id, sucursal_id, modificaciones)
                select s.empresa_id, s.sucursal_id, true from sucursales s where s.empresa_id = $1
                on conflict (empresa_id, sucursal_id) do update set modificaciones = true)", empresa);
        });
    }
};

void publishAlertas(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspAlertas", "select * from alertas_miravento where alerta_id = :alerta_id",
                                   "alertas_miravento");
    dsp->key({"alerta_id"});
    // The key is alerta_id alone, with no company beside it, so the parameter is declared through
    // the alert row it identifies.
    dsp->params({to::row("alerta_id", "alertas_miravento", "alerta_id")});
    r.module<TdmAlertas>("TdmAlertas")
        .method("obtenerAlertasMiravento", &TdmAlertas::obtenerAlertasMiravento, {to::company("empresa")})
        .method("existeAlerta", &TdmAlertas::existeAlerta, {to::company("empresa"), to::nothing("hora_envio")})
        .method("guardarAlerta", &TdmAlertas::guardarAlerta,
                {to::company("empresa"), to::nothing("usuario"), to::nothing("hora_envio")})
        .method("modificarAlerta", &TdmAlertas::modificarAlerta,
                {to::row("alerta", "alertas_miravento", "alerta_id"), to::company("empresa"), to::nothing("usuario"),
                 to::nothing("estatus"), to::nothing("hora_envio")})
        .method("actualizarModificaciones", &TdmAlertas::actualizarModificaciones, {to::company("empresa")})
        .provider(dsp);
}

}  // namespace zf::organisation
