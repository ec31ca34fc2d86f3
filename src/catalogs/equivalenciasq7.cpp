// TdmEquivalenciasQ7: the numbers of one company or branch in the administrative application and the
// ERP, registered, changed, reset and checked one at a time.
#include "catalogs/catalogform.h"
#include "catalogs/equivalencias.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// Only the operations that check the user or run several statements are methods; the
// single-statement ones are SQL text in publishEquivalenciasQ7. The company number, empresa_ov, is
// held twice: in the company's row of equivalencia_empresas and again in each of its rows of
// equivalencia_sucursales. RegistraEmpresa writes the first only, while ActualizaEmpresa and
// Inicializar write to both tables.
class TdmEquivalenciasQ7 final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The left join keeps branches that have no equivalence row yet; all of es.* is null for them,
    // so the ids are selected again from sucursales as sucursal_id_suc and empresa_id_suc, which
    // are filled either way. The 2 given to sucursalVisible is the position of usuario_id among
    // the parameters and must follow it if they are reordered.
    Dataset ObtenerSucursalesXEmpresa(int empresa_id, int usuario_id) {
        return guarded("TdmEquivalenciasQ7.ObtenerSucursalesXEmpresa", [&] {
            visibleUser(usuario_id);
            return dataset(R"(
                select es.*, s.nombre, s.clave, s.sucursal_id as sucursal_id_suc, s.empresa_id as empresa_id_suc
                  from sucursales s
                  left join orvantis.equivalencia_sucursales es
                    on es.empresa_id = s.empresa_id and es.sucursal_id = s.sucursal_id
                 where s.empresa_id = $1 and )" + sucursalVisible("s.empresa_id", "s.sucursal_id", 2),
                           empresa_id, usuario_id);
        });
    }

    // Here the user is the only parameter, hence position 1 for empresaVisible. The list comes
    // from empresas alone, so a company shows up whether or not it has numbers registered.
    Dataset ObtenerEmpresasXUsuario(int usuario_id) {
        return guarded("TdmEquivalenciasQ7.ObtenerEmpresasXUsuario", [&] {
            visibleUser(usuario_id);
            return dataset("select e.empresa_id, e.nombre_comercial, e.clave from empresas e where " +
                               empresaVisible("e.empresa_id", 1),
                           usuario_id);
        });
    }

    // Every branch row of the company takes the number, linked to the user or not.
    void ActualizaEmpresa(int empresa_id, int empresa_q7) {
        // The two tables repeat the number, so both updates share a transaction and a failure in
        // the second leaves neither changed. These are plain updates: a company with no rows is
        // left without them and no error is raised. With one company row and three branch rows, a
        // call with 12 sets empresa_ov to 12 in four rows and leaves each sucursal_ov and
        // punto_venta as it was.
        guarded("TdmEquivalenciasQ7.ActualizaEmpresa", [&] {
            db::Transaction tx(db());
            db().exec("update orvantis.equivalencia_empresas set empresa_ov = $2 where empresa_id = $1", empresa_id,
                      empresa_q7);
            db().exec("update orvantis.equivalencia_sucursales set empresa_ov = $2 where empresa_id = $1", empresa_id,
                      empresa_q7);
            tx.commit();
        });
    }

    // The branches reset are those the user sees: all of the company's for "SUPERUSER". Inside a
    // caller's transaction it neither commits nor rolls back.
    void Inicializar(int empresa_id, int usuario_id) {
        // Rows are zeroed, not deleted. A branch row holding 7, 2, 3 becomes 0, 0, 0, and from
        // then on ExisteEquivalenciaSucursal no longer finds it, since that check asks for numbers
        // above zero. The company row is reset whichever branches the user sees, so a branch
        // outside the user's reach keeps its own copy of the old empresa_ov.
        guarded("TdmEquivalenciasQ7.Inicializar", [&] {
            visibleUser(usuario_id);
            db::Transaction tx(db());
            db().exec("update orvantis.equivalencia_empresas set empresa_ov = 0 where empresa_id = $1", empresa_id);
            db().exec(R"(
                update orvantis.equivalencia_sucursales es set empresa_ov = 0, sucursal_ov = 0, punto_venta = 0
                 where es.empresa_id = $1 and )" + sucursalVisible("es.empresa_id", "es.sucursal_id", 2),
                      empresa_id, usuario_id);
            tx.commit();
        });
    }
};

// The Registra calls insert or overwrite, whereas ActualizaSucursal only updates: for a branch
// with no row it changes nothing. The Existe checks read zero and null as not registered, and the
// one for branches needs both numbers, so sucursal_ov 4 with punto_venta 0 is not found.
void publishEquivalenciasQ7(rpc::Registry& r) {
    // Pairs an argument with the Integer type, which all the described calls of this module use.
    // The arguments of a described call are listed in the order of its $1, $2 and so on.
    auto I = [](rpc::Arg a) { return catalogs::Parameter{std::move(a), Arg::Integer}; };
    r.module<TdmEquivalenciasQ7>("TdmEquivalenciasQ7")
        .described(describe({"ObtenerEquivalenciasXEmpresa", {I(to::company("empresa_id"))}, R"(
            select ee.*, e.clave, e.empresa_id as empresa_id_emp, e.nombre_comercial
              from empresas e
              left join orvantis.equivalencia_empresas ee on ee.empresa_id = e.empresa_id
             where e.empresa_id = $1)",
                             answer::rows, "TdmEquivalenciasQ7.ObtenerEquivalenciasXEmpresa"}))
        .method("ObtenerSucursalesXEmpresa", &TdmEquivalenciasQ7::ObtenerSucursalesXEmpresa,
                {to::company("empresa_id"), to::user("usuario_id")})
        .method("ObtenerEmpresasXUsuario", &TdmEquivalenciasQ7::ObtenerEmpresasXUsuario, {to::user("usuario_id")})
        // One row per company and per branch: registering again changes the numbers.
        .described(describe({"RegistraEmpresa", {I(to::company("empresa_id")), I(to::nothing("empresa_q7"))}, R"(
            insert into orvantis.equivalencia_empresas (empresa_id, empresa_ov) values ($1, $2)
            on conflict (empresa_id) do update set empresa_ov = excluded.empresa_ov)",
                             answer::nothing, "TdmEquivalenciasQ7.RegistraEmpresa"}))
        .described(describe({"RegistraSucursal",
                             {I(to::company("empresa_id")), I(to::branch("sucursal_id")), I(to::nothing("empresa_ov")), I(to::nothing("sucursal_ov")), I(to::nothing("punto_venta"))}, R"(
            insert into orvantis.equivalencia_sucursales (empresa_id, sucursal_id, empresa_ov, sucursal_ov, punto_venta)
            values ($1, $2, $3, $4, $5)
            on conflict (empresa_id, sucursal_id) do update
               set empresa_ov = excluded.empresa_ov, sucursal_ov = excluded.sucursal_ov,
                   punto_venta = excluded.punto_venta)",
                             answer::nothing, "TdmEquivalenciasQ7.RegistraSucursal("}))
        .method("ActualizaEmpresa", &TdmEquivalenciasQ7::ActualizaEmpresa, {to::company("empresa_id"), to::nothing("empresa_q7")})
        .described(describe({"ActualizaSucursal", {I(to::company("empresa_id")), I(to::branch("sucursal_id")), I(to::nothing("sucursal_q7")), I(to::nothing("pto_vta_q7"))}, R"(
            update orvantis.equivalencia_sucursales set sucursal_ov = $3, punto_venta = $4
             where empresa_id = $1 and sucursal_id = $2)",
                             answer::nothing, "TdmEquivalenciasQ7.ActualizaSucursal"}))
        .method("Inicializar", &TdmEquivalenciasQ7::Inicializar, {to::company("empresa_id"), to::user("usuario_id")})
        .described(describe({"ExisteEquivalenciaEmpresa", {I(to::company("empresa_id"))},
                             "select 1 from orvantis.equivalencia_empresas where empresa_id = $1 and empresa_ov > 0",
                             answer::found, "TdmEquivalenciasQ7.ExisteEquivalenciaEmpresa"}))
        .described(describe({"ExisteEquivalenciaSucursal", {I(to::company("empresa_id")), I(to::branch("sucursal_id"))}, R"(
            select 1 from orvantis.equivalencia_sucursales
             where empresa_id = $1 and sucursal_id = $2 and sucursal_ov >= 1 and punto_venta > 0)",
                             answer::found, "TdmEquivalenciasQ7.ExisteEquivalenciaSucursal"}));
}

}  // namespace zf::catalogs
