// TdmAgrupadoresTipos: the company's grouping types, each a level (agrupador1 … agrupador5) of its partners.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// Serves the grouping types of a company with the groupings under each, and tells whether a
// grouping is in use by a customer. The reading goes through two providers and a described list,
// while AgrupadorAsignado is written by hand because the column it searches depends on its
// argument. publishAgrupadoresTipos ties both to one module name.
class TdmAgrupadoresTipos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The partner column comes from this fixed list only, never from the caller's text.
    bool AgrupadorAsignado(int empresa, int AgrupadorTipoId, int ClienteAgrupadorId) {
        // The range check is inside guarded, so its error takes the same way out as one from the
        // database.
        return guarded("Error en TdmAgrupadoresTipos.AgrupadorAsignado ", [&] {
            static const char* const kColumnas[] = {"agrupador1", "agrupador2", "agrupador3", "agrupador4",
                                                    "agrupador5"};
            // This must come before the array is indexed: type 1 reads element 0 and type 5
            // element 4, the last.
            if (AgrupadorTipoId < 1 || AgrupadorTipoId > 5)
                throw Error("El tipo de agrupador " + std::to_string(AgrupadorTipoId) + " no es uno de los tipos 1 a 5");
            std::string sql = "select count(*) from clientes where empresa_id = $1 and ";
            // A column name can't be bound as a parameter, so it is joined into the text, while
            // both values stay bound.
            sql += kColumnas[AgrupadorTipoId - 1];
            sql += " = $2";
            return db().value<int64_t>(sql, empresa, ClienteAgrupadorId) > 0;
        });
    }
};

void publishAgrupadoresTipos(rpc::Registry& r) {
    // Used twice, as the detail of dspAgrupadoresTipos and as the statement of
    // dspClientesAgrupadores, so a change to its parameter names affects both.
    const std::string agrupadores = R"(
        select * from clientes_agrupadores
         where agrupador_tipo_id = :agrupador_tipo_id and empresa_id = :empresa_id)";
    auto dspTipos = rpc::Provider::make("dspAgrupadoresTipos",
                                        "select * from agrupadores_tipos where agrupador_tipo_id = :agrupador_tipo_id",
                                        "agrupadores_tipos");
    dspTipos->key({"agrupador_tipo_id"}).params({to::row("agrupador_tipo_id", "agrupadores_tipos", "agrupador_tipo_id")});
    dspTipos->detail({"clientes_agrupadores", agrupadores, "clientes_agrupadores", {"cliente_agrupador_id"}});
    auto dspAgrupadores = rpc::Provider::make("dspClientesAgrupadores", agrupadores, "clientes_agrupadores");
    dspAgrupadores->key({"cliente_agrupador_id"})
        .params({to::row("agrupador_tipo_id", "agrupadores_tipos", "agrupador_tipo_id"), to::company("empresa_id")});
    // Registered here and not through publish, which creates a plain ServerModule and so couldn't
    // offer AgrupadorAsignado.
    r.module<TdmAgrupadoresTipos>("TdmAgrupadoresTipos")
        .closeSessionOnCreate()
        .provider(dspTipos)
        .provider(dspAgrupadores)
        .described(describe({"obtenerAgrupadoresTipos", {{to::company("empresa"), Arg::Integer}},
                             "select * from agrupadores_tipos where empresa_id = $1 order by agrupador_tipo_id",
                             answer::rows, "Error en TdmAgrupadoresTipos.obtenerAgrupadoresTipos "}))
        .method("AgrupadorAsignado", &TdmAgrupadoresTipos::AgrupadorAsignado,
                {to::company("empresa"), to::nothing("AgrupadorTipoId"), to::nothing("ClienteAgrupadorId")});

}

}  // namespace zf::catalogs
