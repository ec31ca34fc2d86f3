-- Inventory and procurement.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == tables other areas rely on ==
create table if not exists inventarios.inv_almacenes (
    almacen_id serial primary key,
    empresa_id integer not null,
    sucursal_id integer not null,
    clave text,
    descripcion text
);

create table if not exists inventarios.inv_centros_consumo (
    centro_consumo_id serial primary key,
    empresa_id integer not null,
    sucursal_id integer not null,
    almacen_id integer,
    clave text,
    descripcion text,
    departamento text,
    centro_costos text,
    estatus text not null default 'AC',
    cuenta_contable_id integer,
    area text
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
create table if not exists inventarios.inv_ordenes_compra (
    orden_compra_id integer,
    empresa_id integer,
    socio_negocio_id integer,
    estatus varchar(3)
);
