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
    empresa_id integer,
    sucursal_id integer,
    producto_id integer,
    fecha_inicial date,
    fecha_final date,
    precio numeric(15,7),
    estatus varchar(2)
);
create index if not exists productos_vigencia_precios_producto_idx
    on productos_vigencia_precios (empresa_id, producto_id, sucursal_id);
create table if not exists so_equivalencias (
    empresa_id integer,
    sucursal_id integer,
    zentrafil_id integer,
    tabla varchar(30),
    sistema_operacion_id varchar(100)
);
create index if not exists so_equivalencias_zentrafil_idx
    on so_equivalencias (empresa_id, tabla, zentrafil_id, sucursal_id);
create table if not exists jx_ieps_vigencias (
    empresa_id integer,
    producto_id integer,
    fecha_inicial date,
    fecha_final date,
    cuota_ieps numeric(18,7),
    estatus varchar(2),
    modulo varchar(5)
);
create index if not exists jx_ieps_vigencias_producto_idx on jx_ieps_vigencias (empresa_id, producto_id, modulo);
create table if not exists fletes_vigencias_emb (
    empresa_id integer,
    sucursal_id integer,
    proveedor_id integer,
    fecha_inicial date,
    fecha_final date,
    importe numeric(18,7),
    estatus varchar(2)
);
