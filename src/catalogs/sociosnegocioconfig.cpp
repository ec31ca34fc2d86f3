// TdmSociosNegocioConfig: the creditor partners and the articles each of them supplies.
#include "catalogs/nombresocio.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

namespace {

// Creditor partners of company $4 that pass the key, RFC and name filters $1, $2 and $3.
const std::string kAcreedores =
    "c.empresa_id = $4 and c.acreedor = 'S' and " + filtrosSocio("c", {.clave = 1, .rfc = 2, .nombre = 3});

}  // namespace

// Both lists start from kAcreedores, which fixes the numbering: $1 key, $2 RFC, $3 name, $4
// company. Each query must give clientes the alias c and bind its first four values in that order;
// further parameters start at $5.
class TdmSociosNegocioConfig final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // A blank key, RFC or name leaves its filter out, so three blanks list every creditor of the
    // company.
    Dataset ObtenerSociosNegocioInv(const std::string& Clave, const std::string& RFC, const std::string& RazonSocial,
                                    int Empresa) {
        return guarded("TdmSociosNegocioConfig.ObtenerSociosNegocioInv ", [&] {
            // The shown name treats a null legal name as empty, while the name filter compares
            // nombreCompletoRecortado, which is null in that case. Such a partner is listed under
            // its surnames but matches no name text.
            return dataset("select c.*, " + nombreCoalescidoRecortado("c") +
                               "::varchar(240) as composite_name from clientes c where " + kAcreedores +
                               " order by c.cliente_id",
                           filtroClave(Clave), RFC, RazonSocial, Empresa);
        });
    }

    // Lists the articles of the partners that pass the shared filters. A `proveedor` of 0 or less
    // means all of them, and 57 keeps only supplier 57, still subject to the other filters.
    Dataset ObtenerArticulosSocios(const std::string& Clave, const std::string& RFC, const std::string& RazonSocial,
                                   int empresa, int proveedor) {
        return guarded("TdmSociosNegocioConfig.ObtenerArticulosSocios ", [&] {
            // The partner and the article are inner joins, so a link lacking either is dropped;
            // the unit is a left join, so an article without one stays with null texts.
            // prioritario is true for priority 1 only, and the coalesce turns a null priority into
            // false instead of null.
            return dataset(R"(
                select a.codigo_articulo, a.descripcion, a.articulo_id, ap.empresa_id, ap.proveedor_id, ap.precio,
                       ap.descuento, ap.ult_precio_cotizado, ap.fecha_cotizacion, ap.vigencia_cotizacion,
                       ap.unidad_medida_id, ap.prioridad, coalesce(ap.prioridad = 1, false) as prioritario,
                       um.descripcion as unidad_medida, um.abreviatura
                  from inventarios.inv_articulos_proveedores ap
                  join clientes c on c.cliente_id = ap.proveedor_id
                  join inventarios.inv_articulos a on a.articulo_id = ap.articulo_id
                  left join unidades_medida um on um.unidad_medida_id = ap.unidad_medida_id
                 where )" + kAcreedores + R"( and ($5 <= 0 or ap.proveedor_id = $5)
                 order by ap.proveedor_id, a.codigo_articulo)",
                           filtroClave(Clave), RFC, RazonSocial, empresa, proveedor);
        });
    }
};

void publishSociosNegocioConfig(rpc::Registry& r) {
    auto articulos = rpc::Provider::make("dspSociosNegocioConfig",
                                         "SELECT * FROM inventarios.inv_articulos WHERE articulo_id = :articulo_id",
                                         "inventarios.inv_articulos");
    // The query has no company condition, so the parameter is declared with the table and key
    // column of the article it names.
    articulos->params({to::row("articulo_id", "inventarios.inv_articulos", "articulo_id")});
    articulos->key({"articulo_id"});
    r.module<TdmSociosNegocioConfig>("TdmSociosNegocioConfig")
        .method("ObtenerSociosNegocioInv", &TdmSociosNegocioConfig::ObtenerSociosNegocioInv,
                {to::nothing("Clave"), to::nothing("RFC"), to::nothing("RazonSocial"), to::company("Empresa")})
        .method("ObtenerArticulosSocios", &TdmSociosNegocioConfig::ObtenerArticulosSocios,
                {to::nothing("Clave"), to::nothing("RFC"), to::nothing("RazonSocial"), to::company("empresa"),
                 to::row("proveedor", "clientes", "cliente_id")})

        .provider(articulos);
}

}  // namespace zf::catalogs
