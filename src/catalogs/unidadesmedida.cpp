// TdmUnidadesMedida: the company's units of measure; the host also makes one at start-up.
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

class TdmUnidadesMedida final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset ObtenerUnidadesMedida(int empresa_id) {
        return guarded("Error en TdmUnidadesMedida.ObtenerUnidadesMedida ", [&] {
            return dataset("select * from unidades_medida where empresa_id = $1 order by unidad_medida_id",
                           empresa_id);
        });
    }

    bool ExisteAbreviatura(int empresa_id, const std::string& abreviatura) {
        return guarded("Error en TdmUnidadesMedida.ExisteAbreviatura. ", [&] {
            return db().value<bool>(
                "select exists (select 1 from unidades_medida where empresa_id = $1 and abreviatura = $2)",
                empresa_id, abreviatura);
        });
    }

    int getIDxAbreviatura(int empresa_id, const std::string& abreviatura) {
        return guarded("Error en TdmUnidadesMedida.getIDxAbreviatura. ", [&] {
            return db().value<std::optional<int>>(R"(
                select unidad_medida_id from unidades_medida where empresa_id = $1 and abreviatura = $2
                 order by unidad_medida_id limit 1)",
                                                  empresa_id, abreviatura)
                .value_or(0);
        });
    }

    int consultLastID(int empresaId) {
        return guarded("Error en TdmUnidadesMedida.ConsultLastID. ", [&] {
            return db().value<int>("select coalesce(max(clave), 0) from unidades_medida where empresa_id = $1",
                                   empresaId);
        });
    }

    bool tieneProductos(int empresaId, int unidadID) {
        return guarded("Error en TdmUnidadesMedida.tieneProductos ", [&] {
            return db().value<bool>(
                "select exists (select 1 from productos where empresa_id = $1 and unidad_medida_id = $2)", empresaId,
                unidadID);
        });
    }

    bool tieneOtrosProductos(int empresaId, int unidadID) {
        return guarded("Error en TdmUnidadesMedida.tieneOtrosProductos ", [&] {
            return db().value<bool>(
                "select exists (select 1 from productos_otros where empresa_id = $1 and unidad_medida_id = $2)",
                empresaId, unidadID);
        });
    }
};

void publishUnidadesMedida(rpc::Registry& r) {
    auto unidades = rpc::Provider::make(
        "dspUnidadesMedida", "select * from unidades_medida where unidad_medida_id = :unidad_medida_id",
        "unidades_medida");
    unidades->key({"unidad_medida_id"}).keyOnly();
    r.module<TdmUnidadesMedida>("TdmUnidadesMedida")
        .connectOnCreate()
        .closeSessionOnCreate()
        .method("ObtenerUnidadesMedida", &TdmUnidadesMedida::ObtenerUnidadesMedida)
        .method("ExisteAbreviatura", &TdmUnidadesMedida::ExisteAbreviatura)
        .method("getIDxAbreviatura", &TdmUnidadesMedida::getIDxAbreviatura)
        .method("consultLastID", &TdmUnidadesMedida::consultLastID)
        .method("tieneProductos", &TdmUnidadesMedida::tieneProductos)
        .method("tieneOtrosProductos", &TdmUnidadesMedida::tieneOtrosProductos)
        .provider(unidades);
}

}  // namespace zf::catalogs
