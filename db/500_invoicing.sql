-- Electronic invoicing.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == receivable documents (the receivables module reads and writes them; invoicing covers them) ==
create sequence if not exists documentos_cxc_documento_cxc_id_seq;
create table if not exists documentos_cxc (
    documento_cxc_id integer primary key default nextval('documentos_cxc_documento_cxc_id_seq'),
    cliente_id integer,
    empresa_id integer,
    fecha date,
    fecha_vencimiento date,
    referencia varchar(40),
    concepto_credito_id integer,
    tipo varchar(1),
    importe numeric(15,2),
    saldo numeric(15,2) default 0,
    impresion boolean default false,
    estatus_origen varchar(10) default 'IMP',
    interno boolean default false,
    iva numeric(15,2),
    ieps numeric(19,7) default 0,
    subtotal numeric(15,2),
    cantidad numeric(19,7) default 0,
    estatus varchar(3) default 'IMP',
    precio_unitario numeric(19,7) default 0,
    liquidacion_id integer,
    renglon integer,
    producto_id integer,
    otro_producto_id integer,
    precio_unitario_siva numeric(19,7) default 0,
    docto_actual varchar(1) default 'S',
    serie varchar(2),
    folio varchar(40),
    cliente_sucursal_id integer default 1,
    despachador_id integer,
    fecha_cancelacion date,
    fecha_pago date,
    porc_iva numeric(15,2),
    cuota_ieps numeric(19,7) default 0,
    descripcion_producto varchar(30),
    fecha_generacion date default current_date,
    tipo_movto varchar(5) default 'DOCCP',
    facturable boolean,
    aplicable boolean default true,
    fecha_movto date,
    cuenta_bancaria_id integer,
    sucursal_sis integer,
    sucursal_id integer,
    ajustado boolean,
    ult_aplicacion_id integer,
    cc_estatus varchar(1),
    cc_empresa_id integer,
    cc_sucursal_id integer,
    cc_documento_cxc_id integer,
    cc_fecha_traspaso date,
    estatus_cancelacion varchar(2) default 'NO',
    descripcion varchar(500),
    ish numeric(15,2),
    propinas numeric(15,2),
    unidad_medida_id integer,
    claveprodserv varchar(8),
    estacion_sis integer,
    excluir_relacion_tpv varchar(1),
    xml text,
    version_xml varchar(5),
    uuid varchar(38),
    fecha_operacion date,
    genera_comp_pago boolean,
    requiere_comp_fiscal boolean,
    claveunidadmedida varchar(8),
    claveformapago varchar(5),
    parcialidad integer,
    clavemetodopago varchar(15),
    cuenta_ordenante varchar(50),
    referencia_socio text,
    xml_cancelacion text
);
create index if not exists documentos_cxc_empresa_cliente_idx on documentos_cxc (empresa_id, cliente_id);
create index if not exists documentos_cxc_empresa_sucursal_fecha_idx on documentos_cxc (empresa_id, sucursal_id, fecha);
create index if not exists documentos_cxc_liquidacion_idx on documentos_cxc (liquidacion_id, renglon);

create sequence if not exists documentos_movtos_seq;
create table if not exists documentos_movtos (
    docto_movto_id integer primary key default nextval('documentos_movtos_seq'),
    documento_cxc_id integer,
    cliente_id integer,
    cliente_sucursal_id integer,
    empresa_id integer,
    fecha date,
    cargos numeric(15,2),
    abonos numeric(15,2),
    tipo_movto varchar(5),
    saldo_documento numeric(15,2),
    fecha_documento date,
    tipo_ant varchar(3),
    mod_manual varchar(2),
    sucursal_id integer,
    aplicacion_id integer,
    borrar boolean,
    sucursal_sis integer
);
create index if not exists documentos_movtos_documento_idx on documentos_movtos (documento_cxc_id);
create index if not exists documentos_movtos_empresa_cliente_idx on documentos_movtos (empresa_id, cliente_id, fecha);

-- == tables other areas rely on ==
create table if not exists facturas_clientes (
    empresa_id integer
);
create table if not exists facturas_clientes_detalle (
    empresa_id integer
);
create table if not exists facturas_clientes_documentos (
    empresa_id integer
);
create table if not exists facturas_clientes_pdf (
    empresa_id integer
);
create table if not exists facturas (
    empresa_id integer
);
create table if not exists facturas_detalle (
    empresa_id integer
);
