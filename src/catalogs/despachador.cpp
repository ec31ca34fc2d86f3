// TdmDespachador: the company's dispatchers and the barcodes that identify them.
#include "db/connection.h"
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

class TdmDespachador final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // A null second surname still leaves its blank at the end of the name.
    Dataset obtenerDespachadores(int empresa, int sucursal) {
        return guarded("Error en TdmDespachador.obtenerDespachadores ", [&] {
            return dataset(R"(
                select d.*,
                       (d.nombre || ' ' || d.apellido_paterno || ' ' || coalesce(d.apellido_materno, ' '))::varchar(120)
                           as composite_name,
                       e.sistema_operacion_id, $2::integer as sucursal_id
                  from despachadores d
                  left join so_equivalencias e
                    on e.empresa_id = d.empresa_id and e.sucursal_id = $2 and e.zentrafil_id = d.despachador_id
                   and e.tabla = 'DESPACHADORES'
                 where d.empresa_id = $1
                 order by d.despachador_id)",
                           empresa, sucursal);
        });
    }

    bool existeCodigoBarras(int empresa, const std::string& codigo_barras) {
        return guarded("Error en TdmDespachador.existeCodigoBarras. ", [&] {
            return db().value<bool>(R"(
                select exists (select 1 from despachadores where empresa_id = $1 and codigo_barras = $2)
                    or exists (select 1 from usuarios u join usuarios_empresas ue on ue.usuario_id = u.usuario_id
                                where ue.empresa_id = $1 and u.codigo_barras = $2))",
                                    empresa, codigo_barras);
        });
    }

    int nextId() {
        return guarded("Error en TdmDespachador.nextId. ",
                       [&] { return int(db::nextSequence(db(), "despachadores_despachador_id_seq")); });
    }

    Dataset obtenerDespachador(int despachador_id) {
        return guarded("Error en TdmDespachador.obtenerDespachador ", [&] {
            return dataset("select * from despachadores where despachador_id = $1", despachador_id);
        });
    }
};

void publishDespachador(rpc::Registry& r) {
    auto despachador = rpc::Provider::make(
        "dspDespachador", "select * from despachadores where despachador_id = :despachador_id", "despachadores");
    despachador->key({"despachador_id"});
    r.module<TdmDespachador>("TdmDespachador")
        .closeSessionOnCreate()
        .method("obtenerDespachadores", &TdmDespachador::obtenerDespachadores)
        .method("existeCodigoBarras", &TdmDespachador::existeCodigoBarras)
        .method("nextId", &TdmDespachador::nextId)
        .method("obtenerDespachador", &TdmDespachador::obtenerDespachador)
        .provider(despachador);
}

}  // namespace zf::catalogs
