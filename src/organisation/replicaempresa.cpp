// TdmReplicaEmpresa: which groups of set-up data a company holds, and the replication of one company into another.
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::organisation {

namespace {

// The presence checks in the order they run; $1 is the company. A check is positive when it finds a row.
const std::pair<const char*, const char*> kGrupos[] = {
    {"select 1 from aplicaciones.apl_claves_config where empresa_id = $1 and modulo = 'JXINV'",
     " - Configuración de claves de inventario "},
    {"select 1 from parametros where empresa_id = $1 and modulo_id = 'JXINV'", " - Parámetros de inventario "},
    {"select 1 from parametros where empresa_id = $1 and modulo_id = 'INTER'", " - Parámetros de interfaces "},
    {"select 1 from parametros where empresa_id = $1 and modulo_id = 'JXCXC'", " - Parámetros de CXC "},
    {"select 1 from parametros where empresa_id = $1 and modulo_id is null", " - Parámetros Generales "},
    {"select 1 from jx_ivas where empresa_id = $1", " - IVA´s "},
    {"select 1 from jx_monedas_tipo where empresa_id = $1", " - Tipos de moneda "},
    {R"(select 1 from configuracion_procesos where empresa_id = $1
          and modulo_id in (select distinct modulo_id from modulos_procesos where modulo_aplicacion_id = 'JXINV'))",
     " - Configuración de procesos de flujos de inventario "},
    {"select 1 from seguridad.ss_perfiles where empresa_id = $1", " - Perfiles de usuario "},
    {"select 1 from seguridad.ss_perfildatos where empresa_id = $1", " - Perfiles de almacén "},
    {"select 1 from conceptos_poliza where empresa_id = $1", " - Conceptos de pólizas "},
    {"select 1 from polizas_x_proceso where empresa_id = $1 and modulo = 'INV'", " - Pólizas x proceso "},
    {"select 1 from formas_pago where empresa_id = $1", " - Métodos de pago "},
    {"select 1 from inventarios.inv_centros_consumo where empresa_id = $1", " - Centros de consumo "},
    {"select 1 from inventarios.inv_almacenes where empresa_id = $1", " - Almacenes "},
    {"select 1 from tipos_cartera where empresa_id = $1", " - Tipos de cartera "},
    {"select 1 from empleados where empresa_id = $1", " - Ejecutivos "},
    {"select 1 from bancos where empresa_id = $1", " - Bancos "},
    {"select 1 from inventarios.inv_tipos_linea where empresa_id = $1", " - Tipos de linea "},
    {"select 1 from inventarios.inv_lineas where empresa_id = $1", " - Lineas "},
    {"select 1 from inventarios.inv_sublineas where empresa_id = $1", " - Sublineas "},
    {"select 1 from inventarios.inv_articulos where empresa_id = $1", " - Articulos "},
    {R"(select 1 from inventarios.inv_articulos_unidades_compra
         where articulo_id in (select articulo_id from inventarios.inv_articulos where empresa_id = $1))",
     " - Unidades de compra x Articulo "},
    {"select 1 from inventarios.inv_servicios where empresa_id = $1", " - Servicios "},
};

}  // namespace

// Answers what a company already holds and copies one company's set-up into another. HayInfo runs
// the kGrupos probes itself and gives back readable labels, while ReplicaInfo leaves the whole
// copy to the database function replica_empresa. Neither calls the other, so a client that wants
// to know what the target holds has to ask HayInfo first.
class TdmReplicaEmpresa final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Unwrapped on purpose: a failing check reaches the client with the database's own message.
    bool HayInfo(int idempresa, std::string& listainfo) {
        // The labels below are appended, so text the caller left in the string would otherwise
        // come back as part of the answer.
        listainfo.clear();
        bool hay = false;
        for (const auto& [sql, etiqueta] : kGrupos) {
            // The limit is glued to the end of the check, so an entry of kGrupos must be one
            // select with no closing semicolon and no limit of its own. One row is enough to prove
            // the group is present.
            if (db().query(std::string(sql) + " limit 1", idempresa).rowCount() == 0) continue;
            listainfo += etiqueta;
            // Labels follow the order of kGrupos: a company with just banks and articles gives " -
            // Bancos ", a line break, " - Articulos " and a line break.
            listainfo += "\r\n";
            hay = true;
        }
        // True exactly when listainfo is not empty, since both are set in the same pass.
        return hay;
    }

    // The arguments go to replica_empresa in this order, source first; swapping them would copy in
    // the other direction.
    void ReplicaInfo(int idempresaOrigen, int idempresaDestino) {
        guarded("TdmReplicaEmpresa.ReplicaInfo. ", [&] {
            // Both ids go into one set, so the same company given twice is checked once. The check
            // comes before the transaction, and a refused caller starts no database work here.
            requireAdministrator(std::set<int>{idempresaOrigen, idempresaDestino});
            db::Transaction tx(db());
            db().query("select replica_empresa($1, $2)", idempresaOrigen, idempresaDestino);
            // Reached when the function returned without an error; an exception leaves the block
            // before the commit.
            tx.commit();
        });
    }
};

void publishReplicaEmpresa(rpc::Registry& r) {
    // ReplicaInfo is registered with anyCompany, so its two ids depend on the requireAdministrator
    // call in its body; keep the two in step.
    r.module<TdmReplicaEmpresa>("TdmReplicaEmpresa")
        .method("HayInfo", &TdmReplicaEmpresa::HayInfo, {to::company("idempresa"), to::nothing("listainfo")})
        .method("ReplicaInfo", &TdmReplicaEmpresa::ReplicaInfo, {"idempresaOrigen", "idempresaDestino"}).anyCompany("the replication of a company's catalogs reads the source company; the administrator of both calls it");
}

}  // namespace zf::organisation
