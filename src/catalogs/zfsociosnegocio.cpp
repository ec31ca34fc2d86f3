// TdmZFSociosNegocio: the station parameters of each partner (rounding, terminal kind, price branch).
#include "catalogs/nombresocio.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// Reads and writes zf_sociosnegocio_parametros, whose rows are addressed by partner and company
// together. Reading starts from clientes, so partners without parameters are listed too; writing
// goes through RegistraParametros, which picks the insert or the update.
class TdmZFSociosNegocio final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Lists the company's partners that pass the three filters, with their parameters. Both left
    // joins matter: a partner without a parameter row still appears, with null terminal kind,
    // rounding and branch, and one without a price branch has only the branch name and id empty.
    Dataset ObtenerParamsSociosNegocio(const std::string& clave, const std::string& rfc, const std::string& razonSocial,
                                       int empresa_id, int sucursal_id) {
        return guarded("Error en TdmZFSociosNegocio.ObtenerParamsSociosNegocio: ", [&] {
            // Arguments are bound by position: the numbers given to filtrosSocio (1, 2, 3) must
            // match the order of clave, rfc and razonSocial below, with the company as $4 and the
            // branch as $5.
            return dataset(R"(
                select c.cliente_id, c.clave, c.rfc, )" + nombreCompleto("c") + R"( as "RAZON_SOCIAL",
                       c.nombre_comercial,
                       obtener_equivalenciasSO($4, $5, c.cliente_id, 'CLIENTES')::varchar(100) as sistema_operacion_id,
                       p.tipo_tpv, p.redondear_a, p.sucursal_recuperaprecios, s.nombre as nombre_sucursalrecupera
                  from clientes c
                  left join zf_sociosnegocio_parametros p
                    on p.socio_negocio_id = c.cliente_id and p.empresa_id = c.empresa_id
                  left join sucursales s on s.sucursal_id = p.sucursal_recuperaprecios
                 where c.empresa_id = $4 and )" + filtrosSocio("c", {.clave = 1, .rfc = 2, .nombre = 3}) + R"(
                 order by c.cliente_id)",
                           filtroClave(clave), rfc, razonSocial, empresa_id, sucursal_id);
        });
    }

    // No handler of its own: the error of the method it calls passes through.
    void RegistraParametros(int SocioNegocio, int Empresa, int RedondearA, int SucursalRecupera,
                            const std::string& TipoTPV) {
        // The check comes first because the insert has no conflict clause and the update creates
        // nothing. For partner 12 in company 3 the first call counts 0 and inserts; the next
        // counts 1 and updates that row.
        if (ExisteRegistroParametros(SocioNegocio, Empresa))
            ActualizaParametros(SocioNegocio, Empresa, RedondearA, SucursalRecupera, TipoTPV);
        else
            InsertaParametros(SocioNegocio, Empresa, RedondearA, SucursalRecupera, TipoTPV);
    }

    bool ExisteRegistroParametros(int SocioNegocio, int Empresa) {
        return guarded("Error en TdmZFSociosNegocio.ExisteRegistroParametros. ", [&] {
            // The count is read as int64_t because PostgreSQL's count returns a bigint.
            return db().value<int64_t>(R"(
                select count(*) from zf_sociosnegocio_parametros where socio_negocio_id = $1 and empresa_id = $2)",
                                       SocioNegocio, Empresa) > 0;
        });
    }

    void InsertaParametros(int SocioNegocio, int Empresa, int RedondearA, int SucursalRecupera,
                           const std::string& TipoTPV) {
        guarded("Error en TdmZFSociosNegocio.InsertaParametros. ", [&] {
            // The values are bound in the column list's order, not the signature's: TipoTPV is $4
            // and SucursalRecupera is $5.
            db().exec(R"(
                insert into zf_sociosnegocio_parametros (socio_negocio_id, empresa_id, redondear_a, tipo_tpv,
                                                         sucursal_recuperaprecios)
                values ($1, $2, $3, $4, $5))",
                      SocioNegocio, Empresa, RedondearA, TipoTPV, SucursalRecupera);
        });
    }

    // Overwrites all three parameters, so a caller changing one must pass the current values of
    // the others. When the pair has no row the statement matches nothing, and no error is raised
    // here.
    void ActualizaParametros(int SocioNegocio, int Empresa, int RedondearA, int SucursalRecupera,
                             const std::string& TipoTPV) {
        guarded("Error en TdmZFSociosNegocio.ActualizaParametros. ", [&] {
            db().exec(R"(
                update zf_sociosnegocio_parametros
                   set redondear_a = $3, tipo_tpv = $4, sucursal_recuperaprecios = $5
                 where socio_negocio_id = $1 and empresa_id = $2)",
                      SocioNegocio, Empresa, RedondearA, TipoTPV, SucursalRecupera);
        });
    }
};

void publishZFSociosNegocio(rpc::Registry& r) {
    // One declaration of the partner argument, tied to clientes.cliente_id, serves the four
    // methods that take it. Each list below follows its method's parameter order.
    const rpc::Arg socio = to::row("SocioNegocio", "clientes", "cliente_id");
    r.module<TdmZFSociosNegocio>("TdmZFSociosNegocio")
        .method("ObtenerParamsSociosNegocio", &TdmZFSociosNegocio::ObtenerParamsSociosNegocio,
                {to::nothing("clave"), to::nothing("rfc"), to::nothing("razonSocial"), to::company("empresa_id"),
                 to::branch("sucursal_id")})

        .method("RegistraParametros", &TdmZFSociosNegocio::RegistraParametros,
                {socio, to::company("Empresa"), to::nothing("RedondearA"), to::branch("SucursalRecupera"), to::nothing("TipoTPV")})
        .method("ExisteRegistroParametros", &TdmZFSociosNegocio::ExisteRegistroParametros, {socio, to::company("Empresa")})
        .method("InsertaParametros", &TdmZFSociosNegocio::InsertaParametros,
                {socio, to::company("Empresa"), to::nothing("RedondearA"), to::branch("SucursalRecupera"), to::nothing("TipoTPV")})
        .method("ActualizaParametros", &TdmZFSociosNegocio::ActualizaParametros,
                {socio, to::company("Empresa"), to::nothing("RedondearA"), to::branch("SucursalRecupera"), to::nothing("TipoTPV")});
}

}  // namespace zf::catalogs
