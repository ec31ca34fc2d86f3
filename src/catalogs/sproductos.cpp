/*
 * Answers product queries for a company and turns a supplier's invoice text into a purchase
 * concept, a product and a quota. The two identification methods build their statements from the
 * same SQL fragments, which share the aliases q, c, p, i and x and the numbering $1 to $4, so a
 * change in one fragment has to suit both statements. They differ in how the IEPS validity is
 * joined and in how the result leaves: as a dataset or through output parameters. The column list
 * of the result also shapes an empty provider, registered at the end with the methods.
 */
#include "catalogs/sproductos.h"

#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

namespace {

// The equivalences of company $1, supplier $2 and text $3 (matched whole, case and blanks included)
// with their concept and its product.
constexpr const char* kEquivalencias = R"(
      from facturas_conceptos_equivalencias q
      left join facturas_conceptos c on c.empresa_id = q.empresa_id and c.factura_concepto_id = q.factura_concepto_id
      left join productos p on p.empresa_id = q.empresa_id and p.producto_id = c.producto_id)";

// The sales IEPS validity of the product in force on the day of $4.
constexpr const char* kIepsVenta = R"(
           jx_ieps_vigencias i on i.empresa_id = q.empresa_id and i.producto_id = p.producto_id and i.estatus = 'AC'
       and $4::date between i.fecha_inicial and i.fecha_final and i.modulo = 'ZFVEN')";

// "The first row found" is the concept with the smallest id, then the latest validity.
constexpr const char* kPrimero = R"(
     where q.empresa_id = $1 and q.proveedor_id = $2 and q.descripcion = $3
     order by q.factura_concepto_id, i.fecha_inicial desc nulls last
     limit 1)";

// The identification's one row: its texts keep their columns' full width.
constexpr const char* kResultado = R"(
    select null::integer as "RecId", coalesce(x.producto_id, 0) as "productoID",
           coalesce(x.producto_desc, '')::varchar(60) as "productoDesc",
           coalesce(x.concepto_id, 0) as "conceptoID", coalesce(x.concepto_desc, '')::varchar(100) as "conceptoDesc",
           coalesce(x.tipo, '')::varchar(1) as "conceptoTipo", coalesce(x.cuota, 0)::numeric(18,7) as "cuotaIEPS")";

}  // namespace

// Price, quota, unit and equivalence are left joins, so a product that lacks one of them is still
// listed with nulls there. The price and the equivalence depend on the branch, the quota on the
// company alone. The cast of $3 to date drops the time: 18:00 on the last day of a validity still
// falls inside it. One row per product holds only while validities do not overlap; two active
// prices on the same day would list the product twice.
Dataset TdmSProductos::obtenerProductos(int empresa, int sucursal, const DateTime& fecha_trabajo) {
    return guarded("Error en TdmSProductos.obtenerProductos ", [&] {
        return dataset(R"(
            select p.producto_id, p.clave, p.descripcion, p.unidad_medida_id, v.precio as precio_vigente, p.estatus,
                   p.momento, p.empresa_id, i.cuota_ieps as ieps, u.descripcion as unidad_medida,
                   e.sistema_operacion_id, p.claveprodserv, u.claveunidadmedida
              from productos p
              left join productos_vigencia_precios v
                on v.empresa_id = p.empresa_id and v.producto_id = p.producto_id and v.sucursal_id = $2
               and v.estatus = 'AC' and $3::date between v.fecha_inicial and v.fecha_final
              left join jx_ieps_vigencias i
                on i.empresa_id = p.empresa_id and i.producto_id = p.producto_id and i.estatus = 'AC'
               and $3::date between i.fecha_inicial and i.fecha_final and i.modulo = 'ZFVEN'
              left join unidades_medida u on u.empresa_id = p.empresa_id and u.unidad_medida_id = p.unidad_medida_id
              left join so_equivalencias e
                on e.empresa_id = p.empresa_id and e.sucursal_id = $2 and e.zentrafil_id = p.producto_id
               and e.tabla = 'PRODUCTOS'
             where p.empresa_id = $1
             order by p.producto_id)",
                       empresa, sucursal, fecha_trabajo);
    });
}

// The user whose clave is SUPERUSER gets the products of all companies; another user gets those of
// the companies where he has a branch assigned in the application. Membership is tested with a
// subquery instead of a join, so three branches in one company still give each product once. The
// columns seleccion and preciocap do not come from a table: they start at 0 in each row.
Dataset TdmSProductos::obtenerProductosEmpresasUsuario(int usuario, const std::string& aplicacionId) {
    return guarded("Error en TdmSProductos.obtenerProductosEmpresasUsuario ", [&] {
        // Comes before the select, which takes the user id as given and decides by it alone how
        // much is listed.
        visibleUser(usuario);
        return dataset(R"(
            select p.*, 0 as seleccion, 0::numeric(15,7) as preciocap, u.abreviatura, u.claveunidadmedida
              from productos p
              left join unidades_medida u on u.empresa_id = p.empresa_id and u.unidad_medida_id = p.unidad_medida_id
             where exists (select 1 from usuarios x where x.usuario_id = $1 and x.clave = 'SUPERUSER')
                or p.empresa_id in (select us.empresa_id from usuarios_sucursales us
                                     where us.usuario_id = $1 and us.aplicacion_id = $2)
             order by p.clave)",
                       usuario, aplicacionId);
    });
}

// Answers one row even when nothing matches: the lateral part hangs by a left join from a single
// dummy row, and kResultado turns the nulls into 0 and empty texts. So conceptoID 0 means not
// identified. The validity is optional here: a concept of type 'P' without one is still returned,
// with quota 0, and so is the quota of a concept of another type.
Dataset TdmSProductos::ObtenerProductoXDescripcion(int empresa, int proveedor, const std::string& descripcion,
                                                   const DateTime& fecha) {
    return guarded("Error en TdmSProductos.ObtenerProductoXDescripcion ", [&] {
        // kIepsVenta starts at the table name, so the kind of join is written here. The limit of
        // kPrimero falls inside the lateral parenthesis, before it is closed.
        return dataset(std::string(kResultado) + R"(
              from (select 1) uno
              left join lateral (
                select p.producto_id, p.descripcion as producto_desc, q.factura_concepto_id as concepto_id,
                       c.descripcion as concepto_desc, c.tipo,
                       case when c.tipo = 'P' then i.cuota_ieps else 0 end as cuota)" +
                           kEquivalencias + "\n left join " + kIepsVenta + kPrimero + ") x on true",
                       empresa, proveedor, descripcion, fecha);
    });
}

// Only concepts whose product has a sales IEPS validity count here, its quota whatever the type.
void TdmSProductos::IdentificaProductoXDescripcion(int empresa, int proveedor, const std::string& descripcion,
                                                   const DateTime& Fecha, int& productoid, int& conceptoID,
                                                   std::string& descripcionConcepto, std::string& tipoConcepto,
                                                   Currency& cuota_ieps, std::string& descProducto) {
    // The inner join on the validity changes which concept is chosen, not just its quota. With
    // concepts 4 and 9 for the same text and a validity only for the product of 9, this method
    // gives 9, while ObtenerProductoXDescripcion gives 4 with quota 0.
    guarded("Error en TdmSProductos.IdentificaProductoXDescripcion ", [&] {
        auto r = db().query(std::string(kResultado) + R"(
              from (select 1) uno
              left join lateral (
                select p.producto_id, p.descripcion as producto_desc, q.factura_concepto_id as concepto_id,
                       c.descripcion as concepto_desc, c.tipo, i.cuota_ieps as cuota)" +
                                kEquivalencias + "\n join " + kIepsVenta + kPrimero + ") x on true",
                            empresa, proveedor, descripcion, Fecha);
        // Row 0 is read without a count because the statement yields one row in every case. The
        // positions follow the select list of kResultado, where 0 is "RecId"; reordering that list
        // means changing these numbers too. The outputs are assigned after the query, so a failing
        // query leaves them as they came.
        productoid = r.get<int32_t>(0, 1);
        descProducto = r.get<std::string>(0, 2);
        conceptoID = r.get<int32_t>(0, 3);
        descripcionConcepto = r.get<std::string>(0, 4);
        tipoConcepto = r.get<std::string>(0, 5);
        // The numeric is read as text and parsed, so it does not pass through a floating-point
        // value on the way.
        cuota_ieps = Currency::parse(r.get<std::string>(0, 6));
    });
}

// Reads by position because two of the columns are called descripcion. trim_scale drops the
// trailing zeros of the quota, so 5.9100000 becomes "5.91".
TInfoProducto TdmSProductos::obtenerInfoProducto(int empresa, int productoId) {
    auto r = db().query(R"(
        select p.descripcion, u.descripcion, trim_scale(p.ieps)::text
          from productos p
          left join unidades_medida u on u.empresa_id = p.empresa_id and u.unidad_medida_id = p.unidad_medida_id
         where p.empresa_id = $1 and p.producto_id = $2)",
                        empresa, productoId);
    // A product of another company ends here as well, since the select asks for both ids.
    if (r.rowCount() == 0) return {};
    return {r.get<std::string>(0, 0), r.get<std::string>(0, 1), r.get<std::string>(0, 2)};
}

// The names given to each method follow the order of its C++ parameters, outputs included:
// IdentificaProductoXDescripcion lists four inputs and then six outputs. The provider dspProducto
// reuses kResultado, so its columns and types stay equal to those ObtenerProductoXDescripcion
// answers.
void publishSProductos(rpc::Registry& r) {
    auto productos = rpc::Provider::make("dspProductos", "select * from productos where producto_id = :producto_id",
                                         "productos");
    productos->params({to::row("producto_id", "productos", "producto_id")});
    productos->key({"producto_id"}).keyOnly().references("empresa_id", "empresas", "empresa_id", "La empresa");
    // The identification's table of a fresh module: its columns, no rows; nothing to write back.
    auto producto = rpc::Provider::make("dspProducto", std::string(kResultado) + R"(
          from (select null::integer as producto_id, null::text as producto_desc, null::integer as concepto_id,
                       null::text as concepto_desc, null::text as tipo, null::numeric as cuota) x
         where false)",
                                        "producto_identificado");
    producto->readOnly();
    r.module<TdmSProductos>("TdmSProductos")
        .closeSessionOnCreate()
        .method("obtenerProductos", &TdmSProductos::obtenerProductos, {to::company("empresa"), to::branch("sucursal"), "fecha_trabajo"})
        .method("obtenerProductosEmpresasUsuario", &TdmSProductos::obtenerProductosEmpresasUsuario,
                {to::user("usuario"), to::nothing("aplicacionId")})
        .described(describe({"obtenerProductosSATxEmpresa", {{to::company("empresa"), Arg::Integer}}, R"(
            select claveprodserv, nombre from catalogossat.sat_claveprodservxempresa
             where idempresa = $1 order by claveprodserv)", answer::rows,
                             "Error en TdmSProductos.obtenerProductosSATxEmpresa "}))
        .method("ObtenerProductoXDescripcion", &TdmSProductos::ObtenerProductoXDescripcion,
                {to::company("empresa"), to::nothing("proveedor"), to::nothing("descripcion"), "fecha"})
        .method("IdentificaProductoXDescripcion", &TdmSProductos::IdentificaProductoXDescripcion,
                {to::company("empresa"), to::nothing("proveedor"), to::nothing("descripcion"), "Fecha", "productoid", "conceptoID", "descripcionConcepto",
                 "tipoConcepto", "cuota_ieps", "descProducto"})
        .method("obtenerInfoProducto", &TdmSProductos::obtenerInfoProducto,
                {to::company("empresa"), to::row("productoId", "productos", "producto_id")})

        .provider(productos)
        .provider(producto);
}

}  // namespace zf::catalogs
