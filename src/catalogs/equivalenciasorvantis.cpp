// TdmEquivalenciasOrvantis: the grids of company, branch and point-of-sale numbers in the
// administrative application and the ERP, listed and saved whole.
#include "catalogs/catalogform.h"
#include "catalogs/equivalencias.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

namespace {

// "<name> (<id>)", cut to the 60 characters the grids show.
std::string etiqueta(std::string_view nombre, std::string_view id) {
    // The arguments are SQL expressions, not values, and the result is a piece of SQL to paste
    // into a select. For a name "Norte" and id 7 the database produces "Norte (7)". The cast
    // shortens from the right, so a long name loses its id first, and a null name makes the whole
    // label null.
    return "(" + std::string(nombre) + " || ' (' || " + std::string(id) + " || ')')::varchar(60)";
}

// The grids the client fills from obtenerEquivalenciasOV and obtenerEquivalenciasPtoVta.
const DataSource& grid(const Dataset& ds) {
    if (!ds) throw Error("No se recibió el conjunto de datos de las equivalencias.");
    // The list joins the columns of both grids: es_empresa comes only from obtenerEquivalenciasOV
    // and empresa only from obtenerEquivalenciasPtoVta. A column added to either listing has to be
    // added here, or a grid sent back would carry one this list does not know.
    requireKnownColumns(ds, "equivalencias", {"empresa_id", "sucursal_id", "nombre", "equivalencia", "es_empresa", "empresa"});
    // The reference points into the dataset, so the caller must keep that dataset alive while
    // using it.
    return *ds;
}

}  // namespace

// The client reads a grid, edits it and sends it back, so the column names of the listings are
// also the input format of the saves. The user id limits both directions.
class TdmEquivalenciasOrvantis final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Each company row comes before its branches, so that a saved grid writes the company's number first.
    Dataset obtenerEquivalenciasOV(int usuarioId) {
        return guarded("Error en TdmEquivalenciasOrvantis.obtenerEquivalenciasOV. ", [&] {
            visibleUser(usuarioId);
            // Company rows carry a sucursal_id of 0, which sorts them ahead of positive branch
            // ids: company 3 with branches 1 and 2 comes out as (3,0), (3,1), (3,2). Four blanks
            // indent the branch names beneath. Both halves use $1, so the user is bound once. The
            // inner joins start from the equivalence tables, so a company without a row there is
            // not listed.
            return dataset("select ee.empresa_id, 0 as sucursal_id, " + etiqueta("e.nombre_comercial", "e.empresa_id") +
                               R"( as nombre, ee.empresa_ov as equivalencia, true as es_empresa
                  from orvantis.equivalencia_empresas ee
                  join empresas e on e.empresa_id = ee.empresa_id
                 where )" + empresaVisible("ee.empresa_id", 1) + R"(
                union all
                select es.empresa_id, es.sucursal_id, )" +
                               etiqueta("'    ' || s.nombre", "s.sucursal_id") + R"(, es.sucursal_ov, false
                  from orvantis.equivalencia_sucursales es
                  join sucursales s on s.sucursal_id = es.sucursal_id
                 where )" + empresaVisible("es.empresa_id", 1) + R"(
                 order by empresa_id, sucursal_id)",
                           usuarioId);
        });
    }

    Dataset obtenerEquivalenciasPtoVta(int usuarioId) {
        return guarded("Error en TdmEquivalenciasOrvantis.obtenerEquivalenciasPtoVta. ", [&] {
            visibleUser(usuarioId);
            // This grid has branch rows only and names the company in a column of its own. A null
            // punto_venta is shown as 0, so saving the grid unchanged stores 0 in its place.
            return dataset("select es.empresa_id, es.sucursal_id, " + etiqueta("'    ' || s.nombre", "s.sucursal_id") +
                               " as nombre, coalesce(es.punto_venta, 0) as equivalencia, " +
                               etiqueta("e.nombre_comercial", "e.empresa_id") + R"( as empresa
                  from orvantis.equivalencia_sucursales es
                  join sucursales s on s.sucursal_id = es.sucursal_id
                  join empresas e on e.empresa_id = es.empresa_id
                 where )" + empresaVisible("es.empresa_id", 1) + R"(
                 order by es.empresa_id, es.sucursal_id)",
                           usuarioId);
        });
    }

    // Row by row: a company left out of the grid keeps its number, and rows of companies or branches
    // the user cannot see change nothing. A branch row takes the company's number as stored by then.
    void guardarEquivalenciasOV(const Dataset& equivalencias, int usuarioId) {
        guarded("Error en TdmEquivalenciasOrvantis.guardarEquivalenciasOV. ", [&] {
            visibleUser(usuarioId);
            const DataSource& g = grid(equivalencias);
            // One transaction covers the whole grid: an error in any row leaves the earlier rows
            // unsaved too.
            db::Transaction tx(db());
            for (size_t i = 0; i < g.rowCount(); ++i) {
                // The cells are passed on as generic values, and the ::integer casts in the
                // statements give them their type.
                Value empresa = g.cell(i, "empresa_id"), equivalencia = g.cell(i, "equivalencia");
                // Company rows are inserted or updated, so a company can get its first number
                // here; branch rows are only updated, so a branch without an equivalence row stays
                // without one. Row order matters: if company 3 goes from 10 to 12, branches after
                // it store 12 as empresa_ov, while a branch placed before it would store 10.
                // Without a company row they store 0.
                if (g.cell(i, "es_empresa").asBool())
                    db().exec(R"(
                        insert into orvantis.equivalencia_empresas (empresa_id, empresa_ov)
                        select $1::integer, $2::integer
                         where exists (select 1 from empresas where empresa_id = $1::integer)
                           and )" + empresaVisible("$1::integer", 3) + R"(
                        on conflict (empresa_id) do update set empresa_ov = excluded.empresa_ov)",
                              empresa, equivalencia, usuarioId);
                else
                    db().exec(R"(
                        update orvantis.equivalencia_sucursales es
                           set sucursal_ov = $3::integer,
                               empresa_ov = coalesce((select ee.empresa_ov from orvantis.equivalencia_empresas ee
                                                       where ee.empresa_id = es.empresa_id), 0)
                         where es.empresa_id = $1::integer and es.sucursal_id = $2::integer and )" +
                                  visible("es", 4),
                              empresa, g.cell(i, "sucursal_id"), equivalencia, usuarioId);
            }
            tx.commit();
        });
    }

    // Only punto_venta is written; the branch and company numbers saved by guardarEquivalenciasOV
    // stay as they are. A row for a branch with no equivalence, or one the user cannot see,
    // matches nothing and is passed over without an error.
    void guardarEquivalenciasPtoVta(const Dataset& equivalencias, int usuarioId) {
        guarded("Error en TdmEquivalenciasOrvantis.guardarEquivalenciasPtoVta. ", [&] {
            visibleUser(usuarioId);
            const DataSource& g = grid(equivalencias);
            db::Transaction tx(db());
            // The user is bound as $4 in this statement, and the number passed to visible has to
            // match that position.
            for (size_t i = 0; i < g.rowCount(); ++i)
                db().exec(R"(
                    update orvantis.equivalencia_sucursales es set punto_venta = $3::integer
                     where es.empresa_id = $1::integer and es.sucursal_id = $2::integer and )" +
                              visible("es", 4),
                          g.cell(i, "empresa_id"), g.cell(i, "sucursal_id"), g.cell(i, "equivalencia"), usuarioId);
            tx.commit();
        });
    }

private:
    // A branch row of `alias` that user $usuario may see: its company and the branch itself.
    static std::string visible(std::string_view alias, int usuario) {
        std::string a(alias);
        // Both conditions must hold: a link to the company does not open all its branches. For
        // visible("es", 4) the tests fall on es.empresa_id and es.sucursal_id with $4 as the user,
        // and the "SUPERUSER" key satisfies both halves. The listings apply only the company half.
        return empresaVisible(a + ".empresa_id", usuario) + " and " +
               sucursalVisible(a + ".empresa_id", a + ".sucursal_id", usuario);
    }
};

void publishEquivalenciasOrvantis(rpc::Registry& r) {
    // The two lookups by company take no user and return rows, so a company without an equivalence
    // gives an empty result and not a 0. For the saves, to::rows names the grid column that holds
    // a branch id and the table it belongs to.
    r.module<TdmEquivalenciasOrvantis>("TdmEquivalenciasOrvantis")
        .closeSessionOnCreate()
        .described(describe({"obtenerEmpresaEquivalente", {{to::company("empresa_id"), Arg::Integer}},
                             "select empresa_ov from orvantis.equivalencia_empresas where empresa_id = $1",
                             answer::rows, "Error en TdmEquivalenciasOrvantis.obtenerEmpresaEquivalente "}))
        .described(describe({"obtenerSucursalesEquivalentes", {{to::company("empresa"), Arg::Integer}},
                             "select * from orvantis.equivalencia_sucursales where empresa_id = $1 order by sucursal_id",
                             answer::rows, "Error en TdmEquivalenciasOrvantis.obtenerSucursalesEquivalentes "}))
        .method("obtenerEquivalenciasOV", &TdmEquivalenciasOrvantis::obtenerEquivalenciasOV, {to::user("usuarioId")})
        .method("obtenerEquivalenciasPtoVta", &TdmEquivalenciasOrvantis::obtenerEquivalenciasPtoVta,
                {to::user("usuarioId")})
        .method("guardarEquivalenciasOV", &TdmEquivalenciasOrvantis::guardarEquivalenciasOV,
                {to::rows("equivalencias", {{"sucursal_id", "sucursales", "sucursal_id"}}), to::user("usuarioId")})
        .method("guardarEquivalenciasPtoVta", &TdmEquivalenciasOrvantis::guardarEquivalenciasPtoVta,
                {to::rows("equivalencias", {{"sucursal_id", "sucursales", "sucursal_id"}}), to::user("usuarioId")});

}

}  // namespace zf::catalogs
