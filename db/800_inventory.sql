-- Inventory and procurement.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == tables other areas rely on ==
create table if not exists inventarios.inv_almacenes (
    empresa_id integer
);
create table if not exists inventarios.inv_centros_consumo (
    empresa_id integer
);
create table if not exists inventarios.inv_tipos_linea (
    empresa_id integer
);
create table if not exists inventarios.inv_lineas (
    empresa_id integer
);
create table if not exists inventarios.inv_sublineas (
    empresa_id integer
);
create table if not exists inventarios.inv_servicios (
    empresa_id integer
);
create table if not exists inventarios.inv_articulos (
    empresa_id integer,
    articulo_id integer
);
create table if not exists inventarios.inv_articulos_unidades_compra (
    articulo_id integer
);
