-- Fuel purchases and payables.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == tables other areas rely on ==
create sequence if not exists emb_vigencias_costo_id_seq;
create table if not exists emb_vigencias (
    costo_id integer primary key default nextval('emb_vigencias_costo_id_seq'),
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
alter sequence emb_vigencias_costo_id_seq owned by emb_vigencias.costo_id;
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

-- == TdmCompras: shipments payables ledger ==
-- The sequences keep the names of the older tables they served.
create sequence if not exists cxp_documentos_documento_cxp_id_seq;
create table if not exists emb_documentos (
    documento_cxp_id integer primary key,
    empresa_id integer not null,
    sucursal_id integer,
    proveedor_id integer,
    serie varchar(25),
    folio varchar(40),
    fecha date,
    fecha_vencimiento date,
    fecha_cancelacion date,
    referencia varchar(50),
    descripcion varchar(250),
    concepto_cxp_id integer,
    tipo varchar(1),
    subtotal numeric(18,4),
    iva numeric(18,4),
    retencion numeric(18,4),
    ieps numeric(18,4),
    importe numeric(18,4),
    saldo numeric(18,4),
    origen varchar(5),
    proceso varchar(5),
    referencia_id integer,
    estatus varchar(3),
    aplicable boolean,
    cuenta_bancaria_id integer,
    producto_id integer,
    descripcion_producto varchar(100)
);
create index if not exists emb_documentos_fecha_idx on emb_documentos (empresa_id, fecha);
create index if not exists emb_documentos_referencia_idx on emb_documentos (empresa_id, referencia);

-- A document deleted takes its movements along, as a receivable document does.
create sequence if not exists cxp_documentos_movtos_docmovto_cxp_id_seq;
create table if not exists emb_documentos_movtos (
    docmovto_cxp_id integer primary key default nextval('cxp_documentos_movtos_docmovto_cxp_id_seq'),
    documento_cxp_id integer references emb_documentos (documento_cxp_id) on delete cascade,
    proveedor_id integer,
    empresa_id integer,
    sucursal_id integer,
    fecha date,
    cargos numeric(18,4),
    abonos numeric(18,4),
    saldo_documento numeric(18,4),
    tipo_movto varchar(5),
    aplicacion_id integer default 0
);
alter sequence cxp_documentos_movtos_docmovto_cxp_id_seq owned by emb_documentos_movtos.docmovto_cxp_id;
create index if not exists emb_documentos_movtos_documento_idx on emb_documentos_movtos (documento_cxp_id);
select asegura_llave_foranea('emb_documentos_movtos', 'emb_documentos_movtos_documento_cxp_id_fkey',
    'foreign key (documento_cxp_id) references emb_documentos (documento_cxp_id) on delete cascade');

create sequence if not exists cxp_aplicaciones_aplicacion_id_seq;
create table if not exists emb_aplicaciones (
    aplicacion_id integer primary key,
    empresa_id integer not null,
    sucursal_id integer,
    proveedor_id integer,
    fecha_aplicacion timestamp,
    estatus varchar(2),
    fecha_desaplicacion date
);
create index if not exists emb_aplicaciones_fecha_idx on emb_aplicaciones (empresa_id, estatus, fecha_aplicacion);

-- A charge's IEPS share is kept unrounded, so that column has no fixed scale.
create table if not exists emb_aplicaciones_doctos (
    aplicacion_id integer not null references emb_aplicaciones (aplicacion_id),
    documento_cxp_id integer not null,
    docmovto_cxp_id integer,
    naturaleza varchar(1),
    importe numeric(18,4),
    iva numeric(18,4),
    ieps numeric,
    retencion numeric(18,4),
    tipo_aplicacion varchar(1)
);
create index if not exists emb_aplicaciones_doctos_aplicacion_idx on emb_aplicaciones_doctos (aplicacion_id);
create index if not exists emb_aplicaciones_doctos_documento_idx on emb_aplicaciones_doctos (documento_cxp_id);
select asegura_llave_foranea('emb_aplicaciones_doctos', 'emb_aplicaciones_doctos_aplicacion_id_fkey',
    'foreign key (aplicacion_id) references emb_aplicaciones (aplicacion_id)');

-- == TdmRemisionesCompras: delivery notes ==
create sequence if not exists remisiones_compras_remision_id_seq;
create table if not exists remisiones_compras (
    remision_id integer primary key,
    empresa_id integer not null,
    sucursal_id integer,
    remision varchar(50),
    referencia varchar(50),
    codigo integer,
    folio integer,
    tipo varchar(2),
    fecha_entrega date,
    proveedor_id integer,
    producto_id integer,
    subtotal numeric(18,4),
    iva_producto numeric(18,4),
    iva_flete numeric(18,4),
    iva_flete_retenido numeric(18,4),
    total numeric(18,4),
    importe_producto numeric(18,4),
    importe_flete numeric(18,4),
    importe_otros numeric(18,4),
    importe_ieps numeric(18,4),
    descuento numeric(18,4),
    m3 numeric(18,6),
    litros numeric(18,4),
    estatus varchar(3)
);
alter sequence remisiones_compras_remision_id_seq owned by remisiones_compras.remision_id;
create index if not exists remisiones_compras_fecha_idx on remisiones_compras (empresa_id, fecha_entrega);
create index if not exists remisiones_compras_referencia_idx on remisiones_compras (empresa_id, referencia);

-- Deferred, so that a delta deleting a note may name its lines after it.
create table if not exists remisiones_compras_det (
    remision_id integer not null references remisiones_compras (remision_id) deferrable initially deferred,
    renglon integer not null,
    empresa_id integer,
    sucursal_id integer,
    tipo_concepto varchar(1),
    factura_concepto_id integer,
    concepto_descripcion varchar(250),
    unidad varchar(20),
    producto_id integer,
    m3 numeric(18,6),
    litros numeric(18,4),
    precio_unitario numeric(18,8),
    importe numeric(18,4),
    cuota_ieps numeric(18,8),
    porcentaje_iva numeric(9,4),
    porcentaje_retencion numeric(9,4),
    iva numeric(18,4),
    retencion numeric(18,4),
    ieps numeric(18,4),
    primary key (remision_id, renglon)
);

-- == TdmCompras: invoice and delivery-note relation ==
-- At most one relation in force per invoice and per note.
create sequence if not exists facturas_remisiones_relacion_id_seq;
create table if not exists facturas_remisiones (
    relacion_id integer primary key default nextval('facturas_remisiones_relacion_id_seq'),
    factura_id integer not null,
    remision_id integer not null,
    observaciones varchar(500) default '',
    fecha_relacion date,
    estatus varchar(2) not null default 'AC'
);
alter sequence facturas_remisiones_relacion_id_seq owned by facturas_remisiones.relacion_id;
create unique index if not exists facturas_remisiones_factura_key on facturas_remisiones (factura_id) where estatus = 'AC';
create unique index if not exists facturas_remisiones_remision_key on facturas_remisiones (remision_id) where estatus = 'AC';

-- == TdmCompras: cost-sheet adjustments ==
-- One row per company, branch, year, month and product; saves of one company, branch and year are
-- serialised by the module, so the year is never stored twice.
create table if not exists ajustes_cedula (
    empresa_id integer not null,
    sucursal_id integer not null,
    periodo integer not null,
    mes integer not null,
    producto_id integer,
    litros numeric(18,4),
    importe numeric(18,4),
    litros_real numeric(18,4),
    importe_real numeric(18,4)
);
create unique index if not exists ajustes_cedula_key
    on ajustes_cedula (empresa_id, sucursal_id, periodo, mes, producto_id);

-- == TdmCompras: invoice attachments ==
create table if not exists facturas_compras_adjuntos (
    empresa_id integer not null,
    sucursal_id integer not null,
    serie varchar(25) not null,
    folio varchar(40) not null,
    renglon integer not null,
    servrutaarchivo varchar(50),
    servnombarchivo varchar(400),
    usernombarchivo varchar(300),
    cargausuario integer,
    cargafecha varchar(50),
    primary key (empresa_id, sucursal_id, serie, folio, renglon)
);
