-- Fuel purchases and payables.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == tables other areas rely on ==
create table if not exists emb_vigencias (
    empresa_id integer,
    sucursal_id integer,
    producto_id integer,
    proveedor_id integer,
    fecha_inicial date,
    fecha_final date,
    costo_siva numeric(18,7),
    ieps numeric(18,7),
    flete numeric(18,7),
    costo numeric(18,7),
    iva numeric(18,7),
    monto_iva numeric(18,7),
    estatus varchar(2)
);
create index if not exists emb_vigencias_producto_idx on emb_vigencias (empresa_id, sucursal_id, producto_id);
