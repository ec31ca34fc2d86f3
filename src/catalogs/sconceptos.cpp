// TdmSConceptos: purchase invoice concepts, their prices at a date and the texts suppliers name them by.
#include "catalogs/catalogform.h"
#include "core/generalutils.h"
#include "db/connection.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

namespace {

// The cost validity of company $1 in force on the day of $dia for every active branch and active product,
// suppliers and branches limited by `filtro`; a pair without one has a row of zeros.
std::string costos(const std::string& dia, const std::string& filtro) {
    // `dia` is a placeholder such as "$2", not a date. `filtro` lands in the on clause of the left
    // join, so it must start with "and", and a validity it rejects still leaves its branch and
    // product pair with zeros; in the where clause the pair would vanish. The text ends inside the
    // where clause, so a caller can append further conditions on s or p. Two validities that
    // overlap on the day give two rows for the same pair.
    return R"(
        select s.sucursal_id, p.producto_id, coalesce(v.costo_siva, 0) as costo_siva, coalesce(v.ieps, 0) as ieps,
               coalesce(v.flete, 0) as flete, coalesce(v.costo, 0) as costo, coalesce(v.iva, 0) as iva,
               coalesce(v.monto_iva, 0) as monto_iva
          from sucursales s
          join productos p on p.empresa_id = s.empresa_id and p.estatus = 'AC'
          left join emb_vigencias v
            on v.empresa_id = s.empresa_id and v.sucursal_id = s.sucursal_id and v.producto_id = p.producto_id
           and v.estatus = 'AC' and )" +
           dia + R"(::date between v.fecha_inicial and v.fecha_final )" + filtro + R"(
         where s.empresa_id = $1 and s.estatus = 'AC')";
}

// "P" prices by the cost before VAT, "F" by the freight; a concept without cost rows is 0.
constexpr const char* kPrecio = R"(
    (case when k.producto_id is null then 0 when c.tipo = 'P' then k.costo_siva when c.tipo = 'F' then k.flete
          else 0 end)::numeric(18,7) as precio, k.ieps::numeric(18,7) as cuota_ieps, k.flete::numeric(18,7) as flete)";

// A type list as the client writes it ("'P','F'"): each code in single quotes, blanks around allowed.
std::string tiposDeLista(const std::string& tipo) {
    // Turns the client's quoted list into a PostgreSQL array literal: "'P', 'F'" splits into two
    // items, each loses its outer blanks, and the result is "{P,F}". The list is bound as a value,
    // never pasted into the statement.
    std::vector<std::string> items;
    ParseDelimited(items, tipo, ",");
    std::string arr;
    for (const std::string& item : items) {
        auto b = item.find_first_not_of(' ');
        auto e = item.find_last_not_of(' ');
        // An item of blanks only becomes an empty code, which the length test below rejects.
        std::string code = b == std::string::npos ? "" : item.substr(b, e - b + 1);
        // The length is tested first, so the indexes 0 to 2 exist when the quotes and the letter
        // are read. A bare P fails on its length and 'X' on its letter.
        if (code.size() != 3 || code[0] != '\'' || code[2] != '\'' ||
            std::string_view("PFOS").find(code[1]) == std::string_view::npos)
            throw Error("La lista de tipos de concepto no es válida: " + tipo);
        // Only one of four plain letters can reach this point, so the array literal needs no
        // quoting or escaping.
        arr += (arr.empty() ? "{" : ",") + code.substr(1, 1);
    }
    return arr + "}";
}

}  // namespace

// Holds the operations that build their statement at run time or write several rows; the fixed
// queries are declared in publishSConceptos. Both price lists put costos into a common table
// expression named k and read it through kPrecio, so their outer query must keep the aliases c for
// the concept and k for the costs.
class TdmSConceptos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Gives each active concept once per active branch when its product is active: with three
    // branches and one validity each, a product concept yields three rows. A concept without an
    // active product still appears once through the left join, with price 0 but a null branch,
    // quota and freight.
    Dataset obtenerConceptosVigencias(int empresa_id, const DateTime& fecha) {
        return guarded("Error en TdmSConceptos.obtenerConceptosVigencias", [&] {
            // The cost subquery and the outer query share the numbering: $1 is the company in
            // both, and $2 is the day that costos compares with the validity dates.
            return dataset("with k as (" + costos("$2", "") + ")\n select c.factura_concepto_id, c.clave, c.descripcion, " +
                               kPrecio + R"(, c.producto_id, c.tipo,
                       p.descripcion as descripcion_producto, k.sucursal_id, c.estatus
                  from facturas_conceptos c
                  left join k on k.producto_id = c.producto_id
                  left join productos p on p.empresa_id = c.empresa_id and p.producto_id = c.producto_id
                 where c.empresa_id = $1 and c.estatus = 'AC')",
                           empresa_id, fecha);
        });
    }

    // Lists the concepts of one product with their prices for one supplier and branch on a day.
    // `tipo` chooses the path: a bare S takes the short query, blanks mean every type, and
    // anything else must be a quoted list that tiposDeLista accepts.
    Dataset obtenerConceptosCapRemisiones(int empresa_id, int sucursal_id, int proveedor_id, int productoId,
                                          const DateTime& fecha, const std::string& tipo) {
        return guarded("Error en TdmSConceptos.obtenerConceptosCapRemisiones. ", [&] {
            // Only the unquoted S comes here. Services are listed for the whole company, ignoring
            // branch, supplier, product and date, and the rows have the table's own columns rather
            // than the priced ones below. The quoted form 'S' goes through the list path instead.
            if (tipo == "S")
                return dataset(
                    "select * from facturas_conceptos where empresa_id = $1 and estatus = 'AC' and tipo = 'S'",
                    empresa_id);
            // An empty text counts as blank too, since find_first_not_of then finds nothing.
            bool todos = tipo.find_first_not_of(' ') == std::string::npos;
            // With every type wanted, $6 is true and the array decides nothing, but it must still
            // be a valid literal because the statement casts $7 to text[]. A malformed list throws
            // here, before the query runs.
            std::string tipos = todos ? "{}" : tiposDeLista(tipo);
            // The supplier condition goes into the join of costos and the branch condition onto
            // its where clause. So a supplier without a validity still gets a row of zeros for the
            // branch, while other branches drop out. The joins on the IEPS and freight validities
            // are left joins for the same reason: a missing one gives 0 in vigcuota_ieps or
            // precio_emb and keeps the concept. The freight amount applies to concepts of type F
            // only. As $4 must equal the concept's product, concepts without a product are not
            // listed on this path.
            return dataset("with k as (" +
                               costos("$5", "and v.proveedor_id = $3") + " and s.sucursal_id = $2" +
                               ")\n select c.factura_concepto_id, c.clave, c.descripcion, c.producto_id, " + kPrecio +
                               R"(, c.producto_id as producto_id_1, c.tipo,
                       p.descripcion as descripcion_producto, k.sucursal_id, c.estatus,
                       (case when c.tipo = 'F' then coalesce(f.importe, 0) else 0 end)::numeric(18,7) as precio_emb,
                       (case when i.cuota_ieps > 0 then i.cuota_ieps else 0 end)::numeric(18,7) as vigcuota_ieps
                  from facturas_conceptos c
                  left join k on k.producto_id = c.producto_id
                  left join productos p on p.empresa_id = c.empresa_id and p.producto_id = c.producto_id
                  left join jx_ieps_vigencias i
                    on i.empresa_id = c.empresa_id and i.producto_id = c.producto_id and i.modulo = 'ZFEMB'
                   and i.estatus = 'AC' and $5::date between i.fecha_inicial and i.fecha_final
                  left join fletes_vigencias_emb f
                    on c.tipo = 'F' and f.empresa_id = c.empresa_id and f.sucursal_id = $2 and f.proveedor_id = $3
                   and f.estatus = 'AC' and $5::date between f.fecha_inicial and f.fecha_final
                 where c.empresa_id = $1 and c.estatus = 'AC' and c.producto_id = $4
                   and ($6 or c.tipo = any ($7::text[]))
                 order by c.tipo)",
                           empresa_id, sucursal_id, proveedor_id, productoId, fecha, todos, tipos);
        });
    }

    // Replaces all stored texts of one supplier in one company with the rows of the grid. It is no
    // merge: a row absent from the grid is gone afterwards, and an empty grid leaves the supplier
    // with none.
    void guardarEquivalencias(const Dataset& equivalencias, int empresa_id, int proveedor_id) {
        guarded("Error en TdmSConceptos.guardarEquivalencias. ", [&] {
            // The grid of cargarEquivalencias.
            requireKnownColumns(equivalencias, "equivalencias",
                                {"empresa_id", "proveedor_id", "factura_concepto_id", "desc_Equivalencia", "clave",
                                 "descripcion"});
            // The transaction opens only after the columns have been checked, so a grid of the
            // wrong shape fails before anything is deleted.
            db::Transaction tx(db());
            // The delete must come before the inserts; after them it would remove the new rows
            // too.
            db().exec("delete from facturas_conceptos_equivalencias where empresa_id = $1 and proveedor_id = $2",
                      empresa_id, proveedor_id);
            const DataSource& t = *equivalencias;
            // Company and supplier come from the arguments and not from the grid, so the inserted
            // rows belong to exactly the set that was deleted above, whatever the grid's own
            // columns say.
            for (size_t i = 0; i < t.rowCount(); ++i)
                db().exec(R"(
                    insert into facturas_conceptos_equivalencias (empresa_id, proveedor_id, factura_concepto_id, descripcion)
                    values ($1, $2, $3, $4))",
                          empresa_id, proveedor_id, t.cell(i, "factura_concepto_id"), t.cell(i, "descripcion"));
            // The delete and the inserts take effect together here; an insert that throws never
            // reaches this line.
            tx.commit();
        });
    }
};

// Registers the provider that serves one concept, the fixed queries and the methods of the class.
// In the fixed queries the numbers $1, $2 and so on follow the order of the declared parameters,
// not the order of their use: existeConcepto declares the key first, so there the company is $2.
// Reordering a list means renumbering its SQL.
void publishSConceptos(rpc::Registry& r) {
    auto conceptos = rpc::Provider::make(
        "dspConceptos",
        "select * from facturas_conceptos where factura_concepto_id = :factura_concepto_id and empresa_id = :empresa_id",
        "facturas_conceptos");
    conceptos->params({to::nothing("factura_concepto_id"), to::company("empresa_id")});
    // The company is part of the key as well as of the query, so a row is identified by both
    // columns.
    conceptos->key({"empresa_id", "factura_concepto_id"}).keyOnly();
    // Some fixed queries have values that switch a condition off. In obtenerConceptos a clave of 0
    // and an empty concepto each drop their filter. In existeConcepto, editing concept 12 with
    // clave 7 looks for another concept with clave 7 and skips row 12, while an id of 0 checks all
    // rows. cargarEquivalencias gives a concept one row per stored text, and one row with a null
    // supplier when it has none. getConceptoId takes the lowest id when several concepts share the
    // description.
    r.module<TdmSConceptos>("TdmSConceptos")
        .closeSessionOnCreate()
        // The caller's "%" and "_" are wildcards too.
        .described(describe({"obtenerConceptos",
                             {{to::company("empresa_id"), Arg::Integer}, {to::nothing("clave"), Arg::Integer}, {to::nothing("concepto"), Arg::String}},
                             R"(
            select c.*, p.descripcion as producto
              from facturas_conceptos c left join productos p on p.producto_id = c.producto_id
             where c.empresa_id = $1 and ($2 = 0 or c.clave = $2)
               and ($3::text = '' or c.descripcion like '%' || $3::text || '%')
             order by c.factura_concepto_id)", answer::rows, "Error en TdmSConceptos.obtenerConceptos"}))
        .method("obtenerConceptosVigencias", &TdmSConceptos::obtenerConceptosVigencias, {to::company("empresa_id"), "fecha"})
        .method("obtenerConceptosCapRemisiones", &TdmSConceptos::obtenerConceptosCapRemisiones,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("proveedor_id"), to::nothing("productoId"),
                 "fecha", to::nothing("tipo")})
        .described(describe({"obtenerConceptosTipos", {}, R"(
            select tipo_id::varchar(1), descripcion::varchar(100)
              from (values (1, 'P', 'PRODUCTO'), (2, 'F', 'FLETE'), (3, 'O', 'OTRO'), (4, 'S', 'SERVICIO'))
                   as t (orden, tipo_id, descripcion)
             order by orden)", answer::rows, ""}))
        // True when the key is still free; the concept being edited (its id above 0) does not count.
        .described(describe({"existeConcepto",
                             {{to::nothing("clave"), Arg::Integer}, {to::company("empresa_id"), Arg::Integer},
                              {to::nothing("factura_concepto_id"), Arg::Integer}},
                             R"(
            select 1 where not exists (select 1 from facturas_conceptos
                                        where empresa_id = $2 and clave = $1 and ($3 <= 0 or factura_concepto_id <> $3)))",
                             answer::found, "Error en TdmSConceptos.existeConcepto "}))
        .described(describe({"cargarEquivalencias", {{to::company("empresa_id"), Arg::Integer}}, R"(
            select c.empresa_id, q.proveedor_id, c.factura_concepto_id, q.descripcion as "desc_Equivalencia",
                   c.clave, c.descripcion
              from facturas_conceptos c
              left join facturas_conceptos_equivalencias q
                on q.empresa_id = c.empresa_id and q.factura_concepto_id = c.factura_concepto_id
             where c.empresa_id = $1
             order by c.factura_concepto_id)", answer::rows, "Error en TdmSConceptos.cargarEquivalencias. "}))
        .method("guardarEquivalencias", &TdmSConceptos::guardarEquivalencias,
                {to::nothing("equivalencias"), to::company("empresa_id"), to::nothing("proveedor_id")})

        .described(describe({"getConceptoId", {{to::company("empresaId"), Arg::Integer}, {to::nothing("descripcion"), Arg::String}}, R"(
            select factura_concepto_id from facturas_conceptos where empresa_id = $1 and descripcion = $2
             order by factura_concepto_id limit 1)", answer::integer(0), "Error en TdmSConceptos.getConceptoId "}))
        .provider(conceptos);
}

}  // namespace zf::catalogs
