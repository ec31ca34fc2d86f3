-- Station operations: settlements, cuts, closings, deposits, inventories, validity periods.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == tables other areas rely on ==
create table if not exists cierres (
    empresa_id integer,
    sucursal_id integer,
    modulo varchar(3),
    fecha date
);
create table if not exists inventarios (
    empresa_id integer,
    sucursal_id integer,
    producto_id integer
);
create table if not exists liquidaciones (
    empresa_id integer
);
create table if not exists liquidaciones_productos (
    empresa_id integer
);
create table if not exists liquidaciones_otros_productos (
    empresa_id integer
);
create table if not exists liquidaciones_pagos (
    empresa_id integer
);
create table if not exists liquidaciones_ventas (
    liquidacion_id integer,
    empresa_id integer,
    fecha date,
    cliente_id integer,
    sucursal_cliente_id integer
);
create table if not exists corte_caja (
    empresa_id integer
);
create table if not exists depositos (
    empresa_id integer
);
create table if not exists productos_vigencia_precios (
    empresa_id integer
);
create table if not exists so_equivalencias (
    empresa_id integer
);
