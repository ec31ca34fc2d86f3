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

-- == TdmCompras: supplier invoices ==
create sequence if not exists facturas_factura_id_seq;
create table if not exists facturas_compras (
    factura_id integer primary key default nextval('facturas_factura_id_seq'),
    empresa_id integer not null,
    sucursal_id integer,
    proveedor_id integer,
    serie varchar(25),
    folio varchar(40),
    numero_factura varchar(40),
    fecha_factura date,
    fecha_vencimiento date,
    fecha_programacion date,
    dias_credito integer,
    descripcion varchar(250),
    tipo varchar(2),
    referencia varchar(50),
    origen varchar(3),
    producto_id integer,
    subtotal numeric(18,4),
    total numeric(18,4),
    iva_productos numeric(18,4),
    iva_flete numeric(18,4),
    retencion_flete numeric(18,4),
    ieps numeric(18,4),
    flete numeric(18,4),
    descuento numeric(18,4),
    estatus varchar(3),
    observaciones varchar(500),
    cfd text,
    momento timestamp default now()
);
alter sequence facturas_factura_id_seq owned by facturas_compras.factura_id;
create index if not exists facturas_compras_fecha_idx on facturas_compras (empresa_id, fecha_factura);
-- An invoice is entered once: two imports of it at once store it once.
create unique index if not exists facturas_compras_numero_key
    on facturas_compras (empresa_id, proveedor_id, serie, folio, numero_factura)
    where coalesce(estatus, '') <> 'CAN';
create index if not exists facturas_compras_referencia_idx on facturas_compras (folio, serie, numero_factura);

-- Deferred, so that a delta deleting an invoice may name its lines after it.
create table if not exists facturas_compras_det (
    factura_id integer not null references facturas_compras (factura_id) deferrable initially deferred,
    renglon integer not null,
    empresa_id integer,
    sucursal_id integer,
    tipo_concepto varchar(1),
    factura_concepto_id integer,
    descripcion varchar(250),
    producto_id integer,
    m3 numeric(18,6),
    litros numeric(18,4),
    precio_unitario numeric(18,8),
    importe numeric(18,4),
    cuota_ieps numeric(18,8),
    porcentaje_iva numeric(9,4),
    porcentaje_retencion numeric(9,4),
    iva numeric(18,4),
    ieps numeric(18,4),
    retencion numeric(18,4),
    flete numeric(18,4),
    primary key (factura_id, renglon)
);
create index if not exists facturas_compras_det_empresa_idx on facturas_compras_det (empresa_id, factura_id);
