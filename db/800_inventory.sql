-- Inventory and procurement.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == catalogs: line types, lines, sub-lines, warehouses, consumption centres, services ==
-- No foreign keys between them: nothing checks that a referenced row exists, and key checks are
-- calls of their own (TdmTiposLineas.ExisteClaveTipoLinea and kin).

-- TdmTiposLineas
create table if not exists inventarios.inv_tipos_linea (
    tipo_linea_id serial primary key,
    empresa_id integer not null,
    clave text,
    descripcion text,
    estatus varchar(2),
    momento timestamp
);

-- TdmLineas
create table if not exists inventarios.inv_lineas (
    linea_id serial primary key,
    empresa_id integer not null,
    clave text,
    descripcion text,
    estatus varchar(2),
    momento timestamp,
    tipo_linea_id integer
);

-- TdmSubLineas: the sub-line carries the ledger accounts of the articles filed under it.
create table if not exists inventarios.inv_sublineas (
    sublinea_id serial primary key,
    empresa_id integer not null,
    clave text,
    descripcion text,
    estatus varchar(2),
    momento timestamp,
    tipo_linea_id integer,
    linea_id integer,
    cuenta_contable_ent text,
    cuenta_contable_sal text,
    cuenta_contable_dev text,
    centro_costos integer
);

-- TdmAlmacenes
create table if not exists inventarios.inv_almacenes (
    almacen_id serial primary key,
    empresa_id integer not null,
    sucursal_id integer not null,
    clave text,
    descripcion text
);

-- TdmCentrosConsumo: department, area and cost centre are numbers and the ledger account a code, as
-- the exits, the ERP sending and the journal sources read them.
create table if not exists inventarios.inv_centros_consumo (
    centro_consumo_id serial primary key,
    empresa_id integer not null,
    sucursal_id integer not null,
    almacen_id integer,
    clave text,
    descripcion text,
    departamento integer,
    centro_costos integer,
    estatus text not null default 'AC',
    cuenta_contable_id text,
    area integer,
    usuario integer,
    momento timestamp
);

-- TdmServicios: clave holds a whole number as text.
create sequence if not exists inventarios.inv_servicios_servicio_id_seq;
create table if not exists inventarios.inv_servicios (
    servicio_id integer primary key default nextval('inventarios.inv_servicios_servicio_id_seq'),
    empresa_id integer not null,
    linea_id integer,
    sublinea_id integer,
    clave text,
    codigo_servicio text,
    descripcion text,
    estatus varchar(2),
    usuario integer,
    momento timestamp
);

-- == articles (TdmArticulos) ==
create sequence if not exists inventarios.inv_articulos_articulo_id_seq;
create table if not exists inventarios.inv_articulos (
    articulo_id integer primary key default nextval('inventarios.inv_articulos_articulo_id_seq'),
    empresa_id integer,
    codigo_articulo varchar(30),
    descripcion text,
    clave text,
    linea_id integer,
    sublinea_id integer,
    codigo_barras text,
    tipo_moneda_id integer,
    iva numeric(9,4),
    unidad_med_consumo integer,
    nivel_compras boolean,
    nivel_ventas boolean,
    nivel_lista_precios boolean,
    estatus varchar(2),
    usuario integer,
    momento timestamp,
    req_tipo varchar(1),
    disponible_req boolean
);
create index if not exists inv_articulos_empresa_idx
    on inventarios.inv_articulos (empresa_id, linea_id, sublinea_id);

-- An article has each purchase unit once; a unit saved twice fails the save.
create table if not exists inventarios.inv_articulos_unidades_compra (
    articulo_id integer,
    unidad_compra_id integer,
    equivalencia_unidad_consumo numeric(18,6),
    estatus varchar(2) default 'AC',
    predeterminada boolean default false,
    unique (articulo_id, unidad_compra_id)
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
    prioridad integer,
    fecha_preciocompra timestamp,
    iva numeric(15,6),
    porcentaje_iva numeric(9,4),
    ult_precio_civa numeric(15,6)
);
create index if not exists inv_articulos_proveedores_proveedor_idx
    on inventarios.inv_articulos_proveedores (proveedor_id);
create index if not exists inv_articulos_proveedores_articulo_idx
    on inventarios.inv_articulos_proveedores (articulo_id, proveedor_id, unidad_medida_id);

-- Price history: rows are only inserted. momento is the day of the change (a warehouse entry's, the
-- moment).
create table if not exists inventarios.inv_articulos_historial_precios (
    articulo_id integer not null,
    proveedor_id integer not null,
    empresa_id integer not null,
    unidad_medida_id integer,
    precio numeric(15,6),
    fecha_preciocompra timestamp,
    descuento numeric(15,6),
    ult_precio_cotizado numeric(15,6),
    fecha_cotizacion timestamp,
    vigencia_cotizacion timestamp,
    usuario_id integer,
    momento timestamp
);
create index if not exists inv_articulos_historial_precios_idx
    on inventarios.inv_articulos_historial_precios (articulo_id, proveedor_id, unidad_medida_id);

-- == stock ledger, stock rows and movement types ==
-- Quantities, unit prices and costs keep 8 decimals; the amounts are exact products of them, so they
-- carry no scale of their own (docs/schema.md).

-- TdmTiposMovtosAlmacen; the system types are created on demand by TdmMovimientosAlmacen.
create sequence if not exists inventarios.inv_tipos_movtos_almacen_tipo_movto_id_seq;
create table if not exists inventarios.inv_tipos_movtos_almacen (
    tipo_movto_id integer primary key default nextval('inventarios.inv_tipos_movtos_almacen_tipo_movto_id_seq'),
    empresa_id integer not null,
    clave text,
    descripcion text,
    tipo varchar(1),
    estatus text,
    entradacompra boolean default false,
    surtidorequisicion boolean default false,
    modificable boolean default true,
    cancelaentradacompra boolean default false,
    inventarioinicial boolean default false,
    notacredito boolean default false,
    surtidoentradacompra boolean default false,
    cancelasurtidoentradacompra boolean default false,
    entradaxdevcconsumo boolean default false
);
create index if not exists inv_tipos_movtos_almacen_empresa_idx
    on inventarios.inv_tipos_movtos_almacen (empresa_id, clave, tipo);

-- The keys of the entry and exit documents; their tables come with the documents.
create sequence if not exists inventarios.inv_entradas_almacen_entrada_almacen_id_seq;
create sequence if not exists inventarios.inv_salidas_almacen_salida_almacen_id_seq;

-- The ledger: rows are only inserted, by the ledger unit (src/inventory/kardex.h).
create table if not exists inventarios.inv_kardex (
    idkdx bigserial primary key,
    empresa_id integer not null,
    sucursal_id integer not null,
    almacen_id integer not null,
    articulo_id integer not null,
    tipo varchar(1),
    tipo_movto_id integer,
    fecha_movimiento date,
    folio integer,
    referencia text,
    observaciones text,
    entrada numeric(24, 8),
    salida numeric(24, 8),
    importe numeric,
    existencia numeric(24, 8),
    costo numeric(24, 8),
    debe numeric,
    haber numeric,
    saldo numeric,
    usuario integer,
    momento timestamp default current_timestamp,
    precio_unitario numeric(24, 8),
    existencia_inicial numeric(24, 8),
    fecha_antiguedad timestamp,
    entrada_origen integer,
    det_entrada_origen integer,
    salida_origen integer,
    fecha date,
    origen text,
    cantidad numeric(24, 8),
    existencia_final numeric(24, 8),
    costo_promedio_inicial numeric(24, 8),
    costo_promedio_final numeric(24, 8),
    usuariosis integer
);
create index if not exists inv_kardex_articulo_idx
    on inventarios.inv_kardex (empresa_id, sucursal_id, almacen_id, articulo_id, idkdx);
create index if not exists inv_kardex_folio_idx on inventarios.inv_kardex (folio, tipo);
create index if not exists inv_kardex_salida_origen_idx on inventarios.inv_kardex (salida_origen);

create table if not exists inventarios.inv_articulos_existencias (
    empresa_id integer not null,
    sucursal_id integer not null,
    almacen_id integer not null,
    articulo_id integer not null,
    existencia numeric(24, 8),
    costo_promedio numeric(24, 8),
    maximo numeric(24, 8) default 0,
    minimo numeric(24, 8) default 0,
    ubicacion text default '',
    ultimo_inventario date,
    primary key (empresa_id, sucursal_id, almacen_id, articulo_id)
);

-- == supplier credit notes (TdmNotasCredito) ==
-- Header amounts keep four exact decimals, as given; line amounts are the exact products of the lines.
create sequence if not exists inventarios.inv_notas_credito_id_seq;
create table if not exists inventarios.inv_notas_credito (
    nota_credito_id integer primary key,
    empresa_id integer not null,
    sucursal_id integer,
    almacen_id integer,
    cliente_id integer,
    fecha_movimiento date,
    total numeric(18, 4),
    subtotal numeric(18, 4),
    iva numeric(18, 4),
    observaciones text,
    referencia text,
    tipo text,
    estatus text,
    enviado_cxp text,
    reenviado_cxp text,
    usuariosis integer,
    momento timestamp,
    desde_entrada boolean,
    lista_entradas text,
    xml bytea,
    cfd_version text,
    -- The cancellation's movement date.
    fecha_canc date
);
create index if not exists inv_notas_credito_empresa_idx on inventarios.inv_notas_credito (empresa_id, nota_credito_id);
-- The journal's credit notes of a period, by either of their dates.
create index if not exists inv_notas_credito_empresa_fecha_idx
    on inventarios.inv_notas_credito (empresa_id, fecha_movimiento);
create index if not exists inv_notas_credito_empresa_momento_idx
    on inventarios.inv_notas_credito (empresa_id, (momento::date));

-- Each line has a key of its own besides its number: the key of the lines' editing provider.
create sequence if not exists inventarios.inv_notas_credito_detalle_nota_credito_det_id_seq;
create table if not exists inventarios.inv_notas_credito_detalle (
    nota_credito_id integer not null references inventarios.inv_notas_credito (nota_credito_id) on delete cascade,
    renglon integer not null,
    empresa_id integer,
    sucursal_id integer,
    almacen_id integer,
    articulo_id integer,
    codigo_articulo text,
    unidad_medida_id integer,
    cantidad numeric(24, 8),
    costo_unitario numeric(24, 8),
    cantidad_ent numeric(24, 8),
    costou_ent numeric(24, 8),
    equivalencia_um numeric(24, 8),
    porc_iva numeric(24, 8),
    subtotal numeric,
    iva numeric,
    total numeric,
    descripcion text,
    descto_unitario numeric(24, 8),
    nuevo_precio_compra numeric(24, 8),
    descto_total numeric,
    total_nuevo numeric,
    nota_credito_det_id integer default nextval('inventarios.inv_notas_credito_detalle_nota_credito_det_id_seq'),
    primary key (nota_credito_id, renglon)
);

create table if not exists inventarios.inv_notas_credito_entradas_almacen (
    nota_credito_id integer not null references inventarios.inv_notas_credito (nota_credito_id) on delete cascade,
    articulo_id integer not null,
    entrada_almacen_id integer not null,
    entrada_almacen_det_id integer not null,
    codigo_articulo text,
    unidad_medida_id integer
);
create index if not exists inv_notas_credito_entradas_almacen_nota_idx
    on inventarios.inv_notas_credito_entradas_almacen (nota_credito_id, articulo_id, entrada_almacen_id);

-- Service orders and their lines, as far as the sending to the ERP's payables reads and marks them; a new
-- order is pending for the payables sending, as the capture does not write the mark.
create sequence if not exists inventarios.inv_pedidos_pedido_id_seq;
create table if not exists inventarios.inv_pedidos (
    pedido_id integer primary key,
    empresa_id integer not null,
    sucursal_id integer not null,
    numero_factura varchar(40),
    fecha_factura date,
    descripcion varchar(500),
    proveedor_id integer,
    dias_credito integer,
    fecha_vencimiento date,
    fecha_programacion date,
    observaciones varchar(200),
    subtotal numeric(15, 2),
    iva numeric(15, 2),
    retencion_isr numeric(15, 2),
    retencion_iva numeric(15, 2),
    retencion_ice numeric(15, 2),
    retencion_flete numeric(15, 2),
    ieps numeric(15, 2),
    importe_total numeric(15, 2),
    porc_retiva numeric(5, 2),
    porc_retisr numeric(5, 2),
    porc_retice numeric(5, 2),
    porc_retflete numeric(5, 2),
    estatus varchar(3),
    fecha_movimiento date,
    usuario_captura integer,
    requisicion_servicio_id integer,
    cfd bytea,
    cfd_version text,
    enviado_cxp varchar(2) default 'NO',
    reenviado_cxp varchar(2),
    alertadup varchar(2),
    momento timestamp,
    fecha_canc timestamp
);
create index if not exists inv_pedidos_empresa_idx on inventarios.inv_pedidos (empresa_id, sucursal_id, pedido_id);

create table if not exists inventarios.inv_pedidos_det (
    pedido_id integer not null references inventarios.inv_pedidos (pedido_id),
    renglon integer not null,
    cantidad numeric(15, 4),
    descripcion varchar(2000),
    servicio_id integer,
    codigo_servicio varchar(30),
    costo_unidad numeric(15, 6),
    tipo_compra varchar(30),
    centro_costos integer,
    importe numeric(15, 2),
    observaciones varchar(300),
    centro_consumo_id integer,
    area integer,
    primary key (pedido_id, renglon)
);

-- == requisitions (TdmRequisiciones) and service requisitions (TdmReqServicios) ==
-- consecutivo is five digits, drawn under the key helper's lock per branch and kind (docs/inventory.md).
create sequence if not exists inventarios.inv_requisiciones_requisicion_id_seq;
create table if not exists inventarios.inv_requisiciones (
    requisicion_id integer primary key default nextval('inventarios.inv_requisiciones_requisicion_id_seq'),
    empresa_id integer not null,
    sucursal_id integer not null,
    consecutivo varchar(5),
    folio varchar(13),
    centro_consumo_id integer,
    almacen_id integer,
    tipo varchar(1),
    fecha_movimiento timestamp,
    hora_solicitud time,
    fecha_entrega timestamp,
    hora_entrega time,
    estatus varchar(3),
    usuario_captura integer,
    subtotal_estimado numeric(15,2),
    iva_estimado numeric(15,2),
    total_estimado numeric(15,2),
    observaciones varchar(300),
    momento timestamp default current_timestamp
);
create index if not exists inv_requisiciones_empresa_idx
    on inventarios.inv_requisiciones (empresa_id, fecha_movimiento);
create index if not exists inv_requisiciones_consecutivo_idx
    on inventarios.inv_requisiciones (sucursal_id, tipo, consecutivo);

create table if not exists inventarios.inv_requisiciones_det (
    requisicion_det_id serial primary key,
    requisicion_id integer not null references inventarios.inv_requisiciones (requisicion_id),
    articulo_id integer,
    codigo_articulo varchar(30),
    unidad_medida_id integer,
    cantidad numeric(15,4),
    por_surtir numeric(15,4),
    ultimo_preciocompra numeric(15,6),
    preciou_estimado numeric(15,6),
    subtotal_estimado numeric(15,2),
    porc_iva numeric(5,2),
    iva_estimado numeric(15,2),
    total_estimado numeric(15,2),
    observaciones varchar(300),
    cantidad_umconsumo numeric(15,4),
    id_umconsumo integer,
    estatus varchar(3) default 'CAP',
    cotizado boolean default false,
    ordenado boolean default false,
    proveedor_oc integer
);
create index if not exists inv_requisiciones_det_requisicion_idx
    on inventarios.inv_requisiciones_det (requisicion_id);
select asegura_llave_foranea('inventarios.inv_requisiciones_det', 'inv_requisiciones_det_requisicion_id_fkey',
    'foreign key (requisicion_id) references inventarios.inv_requisiciones (requisicion_id)');

create sequence if not exists inventarios.inv_requisiciones_servicios_requisicion_servicio_id_seq;
create table if not exists inventarios.inv_requisiciones_servicios (
    requisicion_servicio_id integer primary key
        default nextval('inventarios.inv_requisiciones_servicios_requisicion_servicio_id_seq'),
    empresa_id integer not null,
    sucursal_id integer not null,
    consecutivo varchar(5),
    centro_consumo_id integer,
    proveedor_id integer,
    fecha_movimiento timestamp,
    hora_solicitud time,
    estatus varchar(3),
    usuario_captura integer,
    total_estimado numeric(15,2),
    observaciones varchar(200),
    momento timestamp default current_timestamp
);
create index if not exists inv_requisiciones_servicios_empresa_idx
    on inventarios.inv_requisiciones_servicios (empresa_id, fecha_movimiento);

create table if not exists inventarios.inv_requisiciones_servicios_det (
    requisicion_servicio_id integer not null
        references inventarios.inv_requisiciones_servicios (requisicion_servicio_id),
    servicio_id integer,
    codigo_servicio varchar(30),
    cantidad numeric(15,4),
    total_estimado numeric(15,2),
    observaciones varchar(300)
);
create index if not exists inv_requisiciones_servicios_det_idx
    on inventarios.inv_requisiciones_servicios_det (requisicion_servicio_id);
select asegura_llave_foranea('inventarios.inv_requisiciones_servicios_det',
    'inv_requisiciones_servicios_det_requisicion_servicio_id_fkey',
    'foreign key (requisicion_servicio_id) references inventarios.inv_requisiciones_servicios (requisicion_servicio_id)');

-- == quotations (TdmCotizaciones): keys from their columns' sequences ==
create table if not exists inventarios.inv_cotizaciones (
    cotizacion_id serial primary key,
    empresa_id integer,
    sucursal_id integer,
    almacen_id integer,
    socio_negocio_id integer,
    fecha timestamp,
    total numeric(17,2),
    estatus varchar(3),
    observaciones text,
    usuario integer,
    momento timestamp
);
create table if not exists inventarios.inv_cotizaciones_detalle (
    cotizacion_det_id serial primary key,
    cotizacion_id integer references inventarios.inv_cotizaciones (cotizacion_id),
    articulo_id integer,
    codig_articulo varchar(30),
    unidad_medida_id integer,
    cantidad numeric(15,2),
    precio numeric(15,2),
    importe numeric(15,2)
);
create index if not exists inv_cotizaciones_detalle_idx on inventarios.inv_cotizaciones_detalle (cotizacion_id);
select asegura_llave_foranea('inventarios.inv_cotizaciones_detalle', 'inv_cotizaciones_detalle_cotizacion_id_fkey',
    'foreign key (cotizacion_id) references inventarios.inv_cotizaciones (cotizacion_id)');

-- == purchase orders (TdmOrdenesCompra) ==
-- The key is unique by index; the estimates carry no scale of their own.
create sequence if not exists inventarios.inv_ordenes_compra_orden_compra_id_seq;
create table if not exists inventarios.inv_ordenes_compra (
    orden_compra_id integer default nextval('inventarios.inv_ordenes_compra_orden_compra_id_seq'),
    empresa_id integer,
    socio_negocio_id integer,
    estatus varchar(3),
    sucursal_id integer,
    almacen_id integer,
    fecha_movimiento date,
    fecha_entrega date,
    observaciones text,
    usuario integer,
    momento timestamp,
    origen text,
    subtotal_estimado numeric,
    iva_estimado numeric,
    total_estimado numeric,
    entrada_almacen_id integer,
    subestatus text
);
create unique index if not exists inv_ordenes_compra_pkey_idx on inventarios.inv_ordenes_compra (orden_compra_id);
create index if not exists inv_ordenes_compra_empresa_idx
    on inventarios.inv_ordenes_compra (empresa_id, fecha_movimiento);

-- Deferred, so that a delta deleting an order may name its lines after it.
create sequence if not exists inventarios.inv_ordenes_compra_det_orden_compra_det_id_seq;
create table if not exists inventarios.inv_ordenes_compra_det (
    orden_compra_det_id integer primary key
        default nextval('inventarios.inv_ordenes_compra_det_orden_compra_det_id_seq'),
    orden_compra_id integer not null references inventarios.inv_ordenes_compra (orden_compra_id)
        deferrable initially deferred,
    articulo_id integer,
    codigo_articulo text,
    unidad_medida_id integer,
    cantidad numeric,
    por_recibir numeric,
    ultimo_preciocompra numeric,
    preciou_estimado numeric,
    subtotal_estimado numeric,
    porc_iva numeric,
    iva_estimado numeric,
    total_estimado numeric,
    observaciones text
);
create index if not exists inv_ordenes_compra_det_orden_idx on inventarios.inv_ordenes_compra_det (orden_compra_id);
select asegura_llave_foranea('inventarios.inv_ordenes_compra_det', 'inv_ordenes_compra_det_orden_compra_id_fkey',
    'foreign key (orden_compra_id) references inventarios.inv_ordenes_compra (orden_compra_id) deferrable initially deferred');

create table if not exists inventarios.inv_requisiciones_ordenes_compra (
    requisicion_id integer,
    requisicion_det_id integer,
    orden_compra_id integer,
    activo boolean default true
);
create index if not exists inv_requisiciones_ordenes_compra_orden_idx
    on inventarios.inv_requisiciones_ordenes_compra (orden_compra_id);
create index if not exists inv_requisiciones_ordenes_compra_req_idx
    on inventarios.inv_requisiciones_ordenes_compra (requisicion_id);

-- == warehouse entries and exits (TdmMovimientosAlmacen) ==
-- Other areas read the entries and exits (the requisition report, the journal, the ERP sending). The id
-- lists hold any number of ids, so they are unbounded text; an entry that brings goods back from a
-- consumption centre names it (0 or null: none).
create table if not exists inventarios.inv_entradas_almacen (
    entrada_almacen_id integer primary key default nextval('inventarios.inv_entradas_almacen_entrada_almacen_id_seq'),
    empresa_id integer not null,
    sucursal_id integer,
    almacen_id integer,
    numero_docto text,
    fecha_movimiento date,
    fecha_docto date,
    descripcion text,
    cliente_id integer,
    dias_credito integer,
    fecha_vencimiento date,
    fecha_programacion date,
    observaciones text,
    subtotal numeric(18, 4),
    iva numeric(18, 4),
    retencion_iva numeric(18, 4),
    retencion_isr numeric(18, 4),
    retencion_ice numeric(18, 4),
    retencion_flete numeric(18, 4),
    ieps numeric(18, 4),
    total numeric(18, 4),
    xml text,
    cfd_version text,
    centro_costos integer,
    alertadup text,
    estatus text,
    enviado_cxp text,
    reenviado_cxp text,
    centro_consumo_id integer,
    tipo_movto_id integer,
    usuariosis integer,
    momento timestamp,
    porc_retiva numeric(5,2),
    porc_retisr numeric(5,2),
    porc_retice numeric(5,2),
    porc_retflete numeric(5,2),
    desde_oc boolean,
    lista_oc text,
    salida_almacen_id integer,
    lista_salidas text,
    subestatus text,
    departamento integer,
    area integer,
    fecha_canc timestamp,
    fecha timestamp,
    fechasis timestamp
);
create index if not exists inv_entradas_almacen_empresa_idx
    on inventarios.inv_entradas_almacen (empresa_id, fecha_movimiento);

create sequence if not exists inventarios.inv_entradas_almacen_detalle_entrada_almacen_det_id_seq;
create table if not exists inventarios.inv_entradas_almacen_detalle (
    entrada_almacen_det_id integer primary key
        default nextval('inventarios.inv_entradas_almacen_detalle_entrada_almacen_det_id_seq'),
    entrada_almacen_id integer not null references inventarios.inv_entradas_almacen (entrada_almacen_id),
    articulo_id integer not null,
    empresa_id integer,
    sucursal_id integer,
    almacen_id integer,
    codigo_articulo varchar(30),
    unidad_medida_id integer,
    cantidad numeric(15, 4),
    costo_unitario numeric(15, 6),
    equivalencia_um numeric(15, 2),
    cantidad_ent numeric(15, 4),
    costou_ent numeric(15, 6),
    porc_iva numeric(5, 2),
    subtotal numeric(15, 6),
    iva numeric(15, 6),
    total numeric(15, 6),
    renglon integer,
    descripcion varchar(2000),
    tipo_compra varchar(30),
    por_surtir numeric(15, 4),
    centro_costos integer
);
create index if not exists inv_entradas_almacen_detalle_entrada_idx
    on inventarios.inv_entradas_almacen_detalle (entrada_almacen_id, articulo_id);

-- The links of an entry with the orders it receives and the exits it supplies, each written by the entry's
-- or the exit's save from the entry's own rows.
create table if not exists inventarios.inv_entradas_ordenes (
    orden_compra_id integer,
    entrada_almacen_id integer references inventarios.inv_entradas_almacen (entrada_almacen_id)
);
create index if not exists inv_entradas_ordenes_entrada_idx on inventarios.inv_entradas_ordenes (entrada_almacen_id);
select asegura_llave_foranea('inventarios.inv_entradas_ordenes', 'inv_entradas_ordenes_entrada_almacen_id_fkey',
    'foreign key (entrada_almacen_id) references inventarios.inv_entradas_almacen (entrada_almacen_id)');

create table if not exists inventarios.inv_entradas_almacen_ordenes_compra (
    entrada_almacen_id integer references inventarios.inv_entradas_almacen (entrada_almacen_id),
    articulo_id integer,
    orden_compra_id integer,
    orden_compra_det_id integer,
    unidad_medida_id integer,
    codigo_articulo text
);
create index if not exists inv_entradas_almacen_ordenes_compra_entrada_idx
    on inventarios.inv_entradas_almacen_ordenes_compra (entrada_almacen_id, articulo_id);
select asegura_llave_foranea('inventarios.inv_entradas_almacen_ordenes_compra',
    'inv_entradas_almacen_ordenes_compra_entrada_almacen_id_fkey',
    'foreign key (entrada_almacen_id) references inventarios.inv_entradas_almacen (entrada_almacen_id)');

create table if not exists inventarios.inv_entradas_almacen_detalle_salidas (
    entrada_almacen_id integer references inventarios.inv_entradas_almacen (entrada_almacen_id),
    entrada_almacen_det_id integer,
    articulo_id integer,
    centro_consumo_id integer,
    salida_almacen_id integer,
    unidad_medida_id integer
);
create index if not exists inv_entradas_almacen_detalle_salidas_entrada_idx
    on inventarios.inv_entradas_almacen_detalle_salidas (entrada_almacen_id);
select asegura_llave_foranea('inventarios.inv_entradas_almacen_detalle_salidas',
    'inv_entradas_almacen_detalle_salidas_entrada_almacen_id_fkey',
    'foreign key (entrada_almacen_id) references inventarios.inv_entradas_almacen (entrada_almacen_id)');

-- The exits; their lines have no key, as their readers expect.
create table if not exists inventarios.inv_salidas_almacen (
    salida_almacen_id integer primary key default nextval('inventarios.inv_salidas_almacen_salida_almacen_id_seq'),
    empresa_id integer,
    sucursal_id integer,
    almacen_id integer,
    centro_consumo_id integer,
    fecha_movimiento date,
    estatus varchar(3),
    observaciones varchar(300),
    tipo_movto_id integer,
    usuariosis integer,
    momento timestamp,
    requisicion_id integer,
    total numeric(15,2),
    centro_costos integer,
    departamento integer,
    area integer,
    entrada_almacen_id integer,
    cliente_id integer,
    referencia varchar(30),
    enviado_cxp varchar(2),
    fecha_canc timestamp,
    xml xml,
    origen text
);
create index if not exists inv_salidas_almacen_empresa_idx
    on inventarios.inv_salidas_almacen (empresa_id, fecha_movimiento);

create table if not exists inventarios.inv_salidas_almacen_detalle (
    salida_almacen_id integer not null references inventarios.inv_salidas_almacen (salida_almacen_id),
    empresa_id integer,
    sucursal_id integer,
    almacen_id integer,
    articulo_id integer,
    codigo_articulo varchar(30),
    unidad_medida_id integer,
    cantidad numeric(15,4),
    costo_promedio numeric(15,6),
    precio numeric(15,6),
    importe numeric(15,2),
    porc_iva numeric(5,2),
    iva numeric(15,2),
    total numeric(15,2),
    renglon integer
);
create index if not exists inv_salidas_almacen_detalle_salida_idx
    on inventarios.inv_salidas_almacen_detalle (salida_almacen_id);
select asegura_llave_foranea('inventarios.inv_salidas_almacen_detalle', 'inv_salidas_almacen_detalle_salida_almacen_id_fkey',
    'foreign key (salida_almacen_id) references inventarios.inv_salidas_almacen (salida_almacen_id)');
-- The journal's exits of a period by their moment's day and by their cancellation's day.
create index if not exists inv_salidas_almacen_empresa_momento_idx
    on inventarios.inv_salidas_almacen (empresa_id, (momento::date));
create index if not exists inv_salidas_almacen_empresa_cancelacion_idx
    on inventarios.inv_salidas_almacen (empresa_id, (fecha_canc::date));
