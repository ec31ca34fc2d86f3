-- Station operations: settlements, cuts, closings, deposits, inventories, validity periods.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == tables other areas rely on ==
create sequence if not exists cierres_cierre_id_seq;
create table if not exists cierres (
    cierre_id integer primary key default nextval('cierres_cierre_id_seq'),
    modulo varchar(3),
    empresa_id integer,
    sucursal_id integer,
    fecha date
);
alter sequence cierres_cierre_id_seq owned by cierres.cierre_id;
-- One row per scope; "CXC" and "KDX" rows carry no branch, and a null branch is one scope.
create unique index if not exists cierres_alcance_key
    on cierres (modulo, empresa_id, sucursal_id) nulls not distinct;
-- Daily tank readings (TdmSInventarios): the client takes the key with NextIdInventario before it inserts.
create sequence if not exists inventarios_inventario_id_seq;
create table if not exists inventarios (
    inventario_id integer primary key default nextval('inventarios_inventario_id_seq'),
    empresa_id integer,
    sucursal_id integer,
    producto_id integer,
    fecha date,
    cantidad numeric(16,3),
    porcentaje numeric(10,2),
    estatus varchar(2),
    capacidad numeric(16,3)
);
alter sequence inventarios_inventario_id_seq owned by inventarios.inventario_id;
-- One active reading per product and day: a second one would count twice in the daily report.
create unique index if not exists inventarios_lectura_activa_key
    on inventarios (empresa_id, sucursal_id, producto_id, fecha) where estatus = 'AC';
create index if not exists inventarios_sucursal_fecha_idx on inventarios (empresa_id, sucursal_id, fecha);
-- Cash cuts (TdmCorteCaja): the client takes the key from the sequence before it inserts the row.
create sequence if not exists corte_caja_corte_caja_id_seq;
create table if not exists corte_caja (
    corte_caja_id integer primary key default nextval('corte_caja_corte_caja_id_seq'),
    empresa_id integer,
    sucursal_id integer,
    fecha date,
    estatus varchar(3),
    usuario_id integer,
    momento timestamp,
    observaciones text
);
create index if not exists corte_caja_empresa_sucursal_fecha_idx on corte_caja (empresa_id, sucursal_id, fecha);
create sequence if not exists productos_vigencia_precios_vigencia_precios_id_seq;
create table if not exists productos_vigencia_precios (
    vigencia_precios_id integer primary key default nextval('productos_vigencia_precios_vigencia_precios_id_seq'),
    empresa_id integer,
    sucursal_id integer,
    producto_id integer,
    fecha_inicial date,
    fecha_final date,
    precio numeric(15,7),
    estatus varchar(2)
);
alter sequence productos_vigencia_precios_vigencia_precios_id_seq owned by productos_vigencia_precios.vigencia_precios_id;
create index if not exists productos_vigencia_precios_producto_idx
    on productos_vigencia_precios (empresa_id, producto_id, sucursal_id);
create table if not exists so_equivalencias (
    empresa_id integer,
    sucursal_id integer,
    zentrafil_id integer,
    tabla varchar(30),
    sistema_operacion_id varchar(100),
    -- The customer branch of a "CLIENTES" mapping.
    cliente_sucursal_id integer
);
create index if not exists so_equivalencias_zentrafil_idx
    on so_equivalencias (empresa_id, tabla, zentrafil_id, sucursal_id);
-- The lookups from the station system's id go by this index.
create index if not exists so_equivalencias_sistema_idx
    on so_equivalencias (empresa_id, tabla, sistema_operacion_id, sucursal_id);
create sequence if not exists jx_ieps_vigencias_ieps_vigencia_id_seq;
create table if not exists jx_ieps_vigencias (
    ieps_vigencia_id integer primary key default nextval('jx_ieps_vigencias_ieps_vigencia_id_seq'),
    empresa_id integer,
    producto_id integer,
    fecha_inicial date,
    fecha_final date,
    cuota_ieps numeric(18,7),
    estatus varchar(2),
    modulo varchar(5)
);
alter sequence jx_ieps_vigencias_ieps_vigencia_id_seq owned by jx_ieps_vigencias.ieps_vigencia_id;
create index if not exists jx_ieps_vigencias_producto_idx on jx_ieps_vigencias (empresa_id, producto_id, modulo);
create sequence if not exists fletes_vigencias_emb_flete_vigencia_id_seq;
create table if not exists fletes_vigencias_emb (
    flete_vigencia_id integer primary key default nextval('fletes_vigencias_emb_flete_vigencia_id_seq'),
    empresa_id integer,
    sucursal_id integer,
    proveedor_id integer,
    fecha_inicial date,
    fecha_final date,
    importe numeric(18,7),
    estatus varchar(2)
);
alter sequence fletes_vigencias_emb_flete_vigencia_id_seq owned by fletes_vigencias_emb.flete_vigencia_id;
create index if not exists fletes_vigencias_emb_alcance_idx
    on fletes_vigencias_emb (empresa_id, sucursal_id, proveedor_id);

-- == settlements (TdmLiqDespachador) ==
create sequence if not exists liquidaciones_id_seq;
create table if not exists liquidaciones (
    liquidacion_id integer primary key default nextval('liquidaciones_id_seq'),
    empresa_id integer,
    sucursal_id integer,
    dispensario_id integer,
    turno_id integer,
    despachador_id integer,
    fecha date,
    venta numeric(19,7),
    pagos numeric(19,7),
    diferencia numeric(19,7),
    estatus varchar(3),
    momento timestamp,
    serv_magna smallint,
    serv_premium smallint,
    serv_diesel smallint,
    serv_otros smallint,
    usuario_id integer,
    ventas numeric(15,2),
    creditos numeric(15,2),
    jarreos numeric(15,2),
    corte_caja_id integer,
    corte_aplicado varchar(2),
    borrar boolean,
    importado boolean,
    origen text,
    liquidacion_id_importada integer
);
create index if not exists liquidaciones_empresa_sucursal_fecha_idx on liquidaciones (empresa_id, sucursal_id, fecha);
create index if not exists liquidaciones_fecha_idx on liquidaciones (fecha);
-- A settlement of the station's file is stored once per branch.
create unique index if not exists liquidaciones_importada_key
    on liquidaciones (empresa_id, sucursal_id, liquidacion_id_importada) where origen = 'IM';

create table if not exists liquidaciones_productos (
    liquidacion_id integer not null
        references liquidaciones (liquidacion_id) on delete cascade deferrable initially immediate,
    renglon integer not null,
    empresa_id integer,
    sucursal_id integer,
    dispensario_id integer,
    despachador_id integer,
    turno_id integer,
    usuario_id integer,
    fecha date,
    bomba smallint,
    producto_id integer,
    litros_iniciales numeric(16,3),
    litros_finales numeric(16,3),
    litros_despachados numeric(16,3),
    precio numeric(15,3),
    importe numeric(19,7),
    estatus varchar(3),
    corte_caja_id integer,
    corte_aplicado varchar(2),
    porcentaje_iva numeric(10,2),
    iva numeric(15,3),
    porcentaje_ieps numeric(15,7),
    ieps numeric(15,3),
    importado boolean,
    primary key (liquidacion_id, renglon)
);
create index if not exists liquidaciones_productos_empresa_sucursal_fecha_idx
    on liquidaciones_productos (empresa_id, sucursal_id, fecha);

-- The applied save inserts exactly the first eighteen columns, in this order.
create table if not exists liquidaciones_otros_productos (
    liquidacion_id integer not null
        references liquidaciones (liquidacion_id) on delete cascade deferrable initially immediate,
    renglon integer not null,
    empresa_id integer,
    sucursal_id integer,
    despachador_id integer,
    fecha date,
    otro_producto_id integer,
    existencia_inicial integer,
    cantidad integer,
    recargas integer,
    existencia_final integer,
    precio numeric(15,2),
    importe numeric(19,7),
    estatus varchar(3),
    turno_id integer,
    usuario_id integer,
    corte_caja_id integer,
    corte_aplicado varchar(2),
    porcentaje_iva numeric(10,2),
    iva numeric(15,3),
    importado boolean,
    primary key (liquidacion_id, renglon)
);
create index if not exists liquidaciones_otros_productos_empresa_sucursal_fecha_idx
    on liquidaciones_otros_productos (empresa_id, sucursal_id, fecha);

create table if not exists liquidaciones_ventas (
    liquidacion_id integer not null
        references liquidaciones (liquidacion_id) on delete cascade deferrable initially immediate,
    renglon integer not null,
    empresa_id integer,
    sucursal_id integer,
    despachador_id integer,
    turno_id integer,
    usuario_id integer,
    fecha date,
    tipo_captura varchar(1),
    producto_id integer,
    litros numeric(16,4),
    precio numeric(15,3),
    otro_producto_id integer,
    cantidad integer,
    precio_otro_producto numeric(15,3),
    ticket varchar(40),
    cliente_id integer,
    sucursal_cliente_id integer,
    pago_concepto_id smallint,
    condicion_pago varchar(4),
    condicion_comercial_id integer,
    importe numeric(19,7),
    estatus varchar(3),
    corte_caja_id integer,
    corte_aplicado varchar(2),
    estatuscxc varchar(3),
    estatusdocto varchar(3),
    serie varchar(2),
    documento_cxc integer,
    precio_descto numeric(19,7),
    cuota_ieps numeric(15,7),
    fac_subtotal numeric(19,7),
    fac_porc_iva numeric(19,7),
    fac_iva numeric(19,7),
    fac_ieps numeric(19,7),
    fac_importe numeric(19,7),
    fac_precio_unitario numeric(19,7),
    importado boolean,
    dispensarioso text,
    autorizacion text,
    referencia_socio text,
    primary key (liquidacion_id, renglon)
);
create index if not exists liquidaciones_ventas_empresa_sucursal_fecha_idx
    on liquidaciones_ventas (empresa_id, sucursal_id, fecha);
create index if not exists liquidaciones_ventas_cliente_idx on liquidaciones_ventas (cliente_id, sucursal_cliente_id);

create table if not exists liquidaciones_pagos (
    liquidacion_id integer not null
        references liquidaciones (liquidacion_id) on delete cascade deferrable initially immediate,
    renglon integer not null,
    empresa_id integer,
    sucursal_id integer,
    despachador_id integer,
    turno_id integer,
    usuario_id integer,
    fecha date,
    pago_tipo_id smallint,
    referencia varchar(40),
    importe numeric(19,7),
    estatus varchar(3),
    corte_caja_id integer,
    corte_aplicado varchar(2),
    traspasable boolean,
    traspasado boolean,
    dep_fecha_operacion date,
    dep_fecha_envio date,
    dep_tipo_deposito_id integer,
    dep_tipo_envio_id integer,
    dep_referencia_documento varchar(60),
    dep_cuenta_bancaria_id integer,
    dep_tipo_poliza_id integer,
    importado boolean,
    primary key (liquidacion_id, renglon)
);
create index if not exists liquidaciones_pagos_empresa_sucursal_fecha_idx
    on liquidaciones_pagos (empresa_id, sucursal_id, fecha);

-- == deposits (TdmDepositos) ==
create sequence if not exists depositos_deposito_id_seq;
create table if not exists depositos (
    deposito_id integer primary key default nextval('depositos_deposito_id_seq'),
    empresa_id integer,
    sucursal_id integer,
    fecha_operacion date,
    fecha_envio date,
    tipo_deposito_id integer,
    referencia_deposito text,
    referencia_documento text,
    cuenta_bancaria_id integer,
    importe numeric(19,4),
    tipo_poliza_id integer,
    tipo_envio_id integer,
    estatus varchar(3),
    usuario_id integer,
    corte_aplicado varchar(2),
    corte_caja_id integer,
    origen text,
    liquidacion_id integer,
    renglon integer
);
create index if not exists depositos_empresa_sucursal_fecha_idx on depositos (empresa_id, sucursal_id, fecha_operacion);
create index if not exists depositos_liquidacion_idx on depositos (liquidacion_id, renglon);

-- == branch freight (TdmFletesVigencias) ==
-- The client draws the key with nextIdFletesVigencias and sends it with the row.
create sequence if not exists fletes_vigencias_flete_vigencia_id_seq;
create table if not exists fletes_vigencias (
    flete_vigencia_id integer primary key default nextval('fletes_vigencias_flete_vigencia_id_seq'),
    empresa_id integer,
    sucursal_id integer,
    fecha_inicial date,
    fecha_final date,
    importe numeric(18,7),
    estatus varchar(2)
);
alter sequence fletes_vigencias_flete_vigencia_id_seq owned by fletes_vigencias.flete_vigencia_id;
create index if not exists fletes_vigencias_alcance_idx on fletes_vigencias (empresa_id, sucursal_id);

-- == daily report configuration (TdmInformeDiario) ==
-- The catalog row `id` points at depends on `tipo`: 'C'/'D' portfolio types, 'OCA'/'OAB' receivable
-- concepts, 'EJR' payment concepts.
create table if not exists configuracion_informe_diario (
    id integer not null,
    empresa_id integer not null,
    tipo varchar(3) not null
);
create index if not exists configuracion_informe_diario_empresa_idx on configuracion_informe_diario (empresa_id, tipo);

-- == volumetric control (TdmControlVolumetrico) ==
-- Clients insert through dspControlVolumetrico; a key they send is kept, else the sequence gives one.
create sequence if not exists control_volumetrico_control_volumetrico_id_seq;
create table if not exists control_volumetrico (
    control_volumetrico_id integer primary key default nextval('control_volumetrico_control_volumetrico_id_seq'),
    empresa_id integer not null,
    sucursal_id integer not null,
    fecha date not null,
    lts_magna numeric(16,3),
    lts_premium numeric(16,3),
    lts_diesel numeric(16,3),
    imp_magna numeric(19,4),
    imp_premium numeric(19,4),
    imp_diesel numeric(19,4),
    estatus varchar(3) not null default 'CAP'
);
create index if not exists control_volumetrico_empresa_sucursal_fecha_idx
    on control_volumetrico (empresa_id, sucursal_id, fecha);

-- The monthly global-invoice sums read by company, product and date.
create index if not exists liquidaciones_productos_empresa_producto_fecha_idx
    on liquidaciones_productos (empresa_id, producto_id, fecha);
create index if not exists liquidaciones_ventas_empresa_producto_fecha_idx
    on liquidaciones_ventas (empresa_id, producto_id, fecha);
