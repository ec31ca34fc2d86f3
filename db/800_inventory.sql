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
    articulo_id integer primary key,
    empresa_id integer,
    codigo_articulo varchar(30),
    descripcion text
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
-- Article prices per supplier; proveedor_id is a creditor partner's cliente_id.
create table if not exists inventarios.inv_articulos_proveedores (
    articulo_id integer not null,
    empresa_id integer not null,
    proveedor_id integer not null,
    unidad_medida_id integer,
    precio numeric(15,6),
    descuento numeric(15,6),
    ult_precio_cotizado numeric(15,6),
    fecha_cotizacion timestamp,
    vigencia_cotizacion timestamp,
    prioridad integer
);
create index if not exists inv_articulos_proveedores_proveedor_idx
    on inventarios.inv_articulos_proveedores (proveedor_id);
