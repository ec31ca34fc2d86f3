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
-- The copy of a note shared with another company of the group (TdmClientesCompartidos).
create index if not exists documentos_cxc_cc_documento_idx on documentos_cxc (cc_documento_cxc_id);
create index if not exists documentos_cxc_empresa_fecha_idx on documentos_cxc (empresa_id, fecha);

create sequence if not exists documentos_movtos_seq;
create table if not exists documentos_movtos (
    docto_movto_id integer primary key default nextval('documentos_movtos_seq'),
    -- Written by the documents' own trigger (db/600_receivables.sql); they go with their document.
    documento_cxc_id integer references documentos_cxc (documento_cxc_id) on delete cascade
        deferrable initially immediate,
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
-- The daily report sums a company's whole history before a day.
create index if not exists documentos_movtos_empresa_fecha_documento_idx
    on documentos_movtos (empresa_id, fecha_documento) include (cliente_id, cargos, abonos);

-- == customer invoices (TdmSFacturasCxC) ==
create sequence if not exists facturas_clientes_factura_id_seq;
create table if not exists facturas_clientes (
    factura_cliente_id integer primary key default nextval('facturas_clientes_factura_id_seq'),
    empresa_id integer,
    sucursal_id integer,
    documento_cxc_id integer,
    concepto varchar(3),
    serie varchar(6),
    folio integer,
    cliente_id integer,
    cliente_sucursal_id integer,
    condicion_pago_id integer,
    forma_pago_id integer,
    estatus_cfdi_id integer,
    tipo_electronico varchar(10),
    serie_cfd varchar(10),
    folioe varchar(20),
    fecha date,
    fecha_captura date,
    hora time,
    fecha_vencimiento date,
    fecha_cancelacion date,
    observaciones varchar(5000),
    subtotal numeric(12,2),
    iva numeric(12,2),
    ret_iva numeric(12,2),
    ret_isr numeric(12,2),
    ret_ieps numeric(12,2),
    importe numeric(12,2),
    dias_credito integer,
    numero_cuenta varchar(4),
    lista_metodos_pago_id varchar(50),
    claveregimen varchar(8),
    clavetipo_comprobante varchar(8),
    claveuso varchar(8),
    clavemetodopago varchar(15),
    lugar_expedicion varchar(5),
    sucursal_equivalencia integer,
    uuid varchar(100),
    cfd text,
    cfd_version varchar(5),
    pac_id integer,
    borrar boolean,
    estatus varchar(3)
);
create index if not exists facturas_clientes_documento_idx on facturas_clientes (documento_cxc_id);
create index if not exists facturas_clientes_empresa_fecha_idx on facturas_clientes (empresa_id, fecha);

create table if not exists facturas_clientes_detalle (
    factura_cliente_id integer not null
        references facturas_clientes (factura_cliente_id) deferrable initially immediate,
    renglon integer not null,
    empresa_id integer,
    tipo_producto varchar(10),
    unidad varchar(50),
    cantidad numeric(19,7),
    descripcion varchar(500),
    precio_unitario numeric(19,7),
    precio_unitario_iva numeric(19,7),
    subtotal numeric(15,2),
    iva numeric(15,2),
    importe numeric(15,2),
    importe_iva numeric(15,2),
    ret_iva numeric(15,2),
    ret_isr numeric(15,2),
    ret_ieps numeric(15,2),
    porc_iva numeric(15,2),
    claveprodserv varchar(15),
    claveunidadmedida varchar(8),
    cfs varchar(300),
    estatus varchar(3),
    borrar boolean,
    primary key (factura_cliente_id, renglon)
);

create table if not exists facturas_clientes_documentos (
    factura_cliente_id integer not null
        references facturas_clientes (factura_cliente_id) deferrable initially immediate,
    renglon integer,
    documento_id integer not null,
    empresa_id integer,
    tipo_producto varchar(10),
    unidad varchar(50),
    cantidad numeric(19,7),
    descripcion varchar(500),
    iva numeric(15,2),
    importe numeric(15,2),
    precio_unitario numeric(19,7),
    precio_unitario_iva numeric(19,7),
    subtotal numeric(15,2),
    importe_iva numeric(15,2),
    retencion_iva numeric(15,2),
    estatus varchar(3),
    primary key (factura_cliente_id, documento_id)
);
create index if not exists facturas_clientes_documentos_documento_idx on facturas_clientes_documentos (documento_id);

-- An invoice deleted (an issue undone, the company copy) takes its stored PDFs along.
create table if not exists facturas_clientes_pdf (
    empresa_id integer,
    factura_cliente_id integer references facturas_clientes (factura_cliente_id) on delete cascade
        deferrable initially immediate,
    factura_pdf text
);
create index if not exists facturas_clientes_pdf_factura_idx on facturas_clientes_pdf (factura_cliente_id);
select asegura_llave_foranea('facturas_clientes_pdf', 'facturas_clientes_pdf_factura_cliente_id_fkey',
    'foreign key (factura_cliente_id) references facturas_clientes (factura_cliente_id) on delete cascade
     deferrable initially immediate');
create table if not exists facturas (
    empresa_id integer
);
create table if not exists facturas_detalle (
    empresa_id integer
);

-- == global invoices (TdmSFacturasCxC) ==
create sequence if not exists facturas_globales_factura_global_id_seq;
create table if not exists facturas_globales (
    factura_global_id integer primary key default nextval('facturas_globales_factura_global_id_seq'),
    empresa_id integer,
    sucursal_id integer,
    producto_id integer,
    cliente_id integer,
    cliente_sucursal_id integer,
    fecha_captura date,
    fecha date,
    hora time,
    fecha_vencimiento date,
    fecha_cancelacion date,
    concepto varchar(3),
    serie varchar(6),
    folio integer,
    observaciones varchar(150),
    notas text,
    subtotal numeric(12,2),
    iva numeric(12,2),
    ret_iva numeric(12,2),
    ret_isr numeric(12,2),
    ret_ieps numeric(12,2),
    importe numeric(12,2),
    condicion_pago_id integer,
    forma_pago_id integer,
    dias_credito integer,
    lista_metodos_pago_id varchar(50),
    numero_cuenta varchar(4),
    claveregimen varchar(8),
    claveuso varchar(8),
    clavemetodopago varchar(15),
    lugar_expedicion varchar(5),
    cfd_version varchar(5),
    clavetipo_comprobante varchar(8),
    tipo_electronico varchar(10),
    serie_cfd varchar(10),
    folioe varchar(20),
    uuid varchar(100),
    cfd text,
    sucursal_equivalencia integer,
    pac_id integer,
    estatus varchar(3),
    estatus_cfdi_id integer,
    borrar boolean
);
create index if not exists facturas_globales_empresa_fecha_idx on facturas_globales (empresa_id, sucursal_id, fecha_captura);

create table if not exists facturas_globales_detalle (
    factura_global_id integer not null
        references facturas_globales (factura_global_id) deferrable initially immediate,
    renglon integer not null,
    tipo_producto varchar(3),
    unidad varchar(50),
    cantidad numeric(12,3),
    descripcion varchar(500),
    iva numeric(12,2),
    precio_unitario numeric(19,7),
    importe numeric(19,7),
    precio_unitario_iva numeric(19,7),
    subtotal numeric(19,7),
    importe_iva numeric(12,2),
    ret_iva numeric(12,2),
    ret_isr numeric(12,2),
    ret_ieps numeric(12,2),
    cfs varchar(300),
    estatus varchar(3),
    empresa_id integer,
    claveprodserv varchar(15),
    claveunidadmedida varchar(8),
    porc_iva numeric(15,2),
    borrar boolean,
    primary key (factura_global_id, renglon)
);

-- == general invoices (TdmFacturacionGeneral) ==
create sequence if not exists facturas_general_factura_general_id_seq;
create table if not exists facturas_general (
    factura_general_id integer primary key default nextval('facturas_general_factura_general_id_seq'),
    fecha_captura date,
    serie varchar(6),
    folio integer,
    cliente_id integer,
    cliente_sucursal_id integer,
    observaciones varchar(5000),
    subtotal numeric(12,2),
    importe numeric(12,2),
    fecha date,
    hora time,
    uuid varchar(100),
    empresa_id integer,
    sucursal_id integer,
    cfd text,
    estatus varchar(3),
    fecha_cancelacion date,
    claveregimen varchar(8),
    clavetipo_comprobante varchar(8),
    claveuso varchar(8),
    clavemetodopago varchar(15),
    clave_formapago varchar(15),
    lugar_expedicion varchar(5),
    cfd_version varchar(5),
    pac_id integer,
    sucursal_equivalencia integer,
    tipo_docto varchar(8),
    traslados numeric(12,2),
    retenciones numeric(12,2),
    auximporte_iva numeric(12,2),
    ieps_nodesglosado numeric(16,6),
    origen varchar(3),
    rfc_fac varchar(15),
    sucursal_socio_fac varchar(260),
    cp_fac varchar(5),
    email_fac varchar(255),
    cambio_rfc boolean,
    cambio_sucursal_socio boolean,
    cambio_cp boolean,
    cambio_email boolean,
    usuario_id integer,
    fechasis timestamp,
    documento_cxc_id integer
);
create index if not exists facturas_general_empresa_fecha_idx on facturas_general (empresa_id, fecha);

create table if not exists facturas_general_detalle (
    factura_general_id integer not null
        references facturas_general (factura_general_id) deferrable initially immediate,
    renglon integer not null,
    empresa_id integer,
    claveprodserv varchar(15),
    claveunidadmedida varchar(8),
    descripcion varchar(1000),
    cantidad numeric(19,6),
    precio_unitario numeric(19,6),
    subtotal numeric(19,6),
    traslados numeric(19,6),
    retenciones numeric(19,6),
    total numeric(19,6),
    cuota_ieps numeric(19,6),
    ieps_nodesglosado numeric(19,6),
    primary key (factura_general_id, renglon)
);

create table if not exists facturas_general_impuestos (
    factura_general_id integer not null
        references facturas_general (factura_general_id) deferrable initially immediate,
    empresa_id integer,
    renglon integer,
    claveimpuesto varchar(5),
    tipo_impuesto varchar(20),
    tipo_factor varchar(10),
    ambito varchar(10),
    descripcion varchar(100),
    tasaocuota numeric(19,6),
    importe numeric(19,6),
    base_impuesto numeric(19,6)
);
create index if not exists facturas_general_impuestos_factura_idx on facturas_general_impuestos (factura_general_id, renglon);

-- == stamping record: one per document sent to be stamped (docs/invoicing.md) ==
-- estado: 'PEN' sent or about to be, 'TIM' stamped and not yet stored, 'ALM' stored. `datos` holds what
-- the store needs and what undoing the first phase restores.
create sequence if not exists timbrados_timbrado_id_seq;
create table if not exists timbrados (
    timbrado_id integer primary key default nextval('timbrados_timbrado_id_seq'),
    empresa_id integer not null,
    tipo_documento varchar(3) not null,
    documento_id integer not null,
    digest varchar(64) not null,
    estado varchar(3) not null default 'PEN',
    xml text,
    uuid varchar(40),
    pac_id integer,
    datos jsonb,
    fecha timestamp default current_timestamp
);
alter sequence timbrados_timbrado_id_seq owned by timbrados.timbrado_id;
create unique index if not exists timbrados_documento_key on timbrados (empresa_id, tipo_documento, documento_id);
create index if not exists timbrados_por_guardar_idx on timbrados (empresa_id) where estado = 'TIM';
create index if not exists timbrados_solicitud_idx on timbrados (empresa_id, tipo_documento, digest) where estado = 'TIM';

-- == customers whose invoices carry the supplier addenda (gateway route) ==
create table if not exists facturas_addendas_clientes (
    empresa_id integer not null,
    rfc_receptor varchar(13) not null,
    numero_proveedor varchar(20) not null,
    operador varchar(20) not null,
    primary key (empresa_id, rfc_receptor)
);

-- == advance-payment invoices (TdmSFacturasCxC.generarAnticipo33) ==
create sequence if not exists anticipos_clientes_anticipo_id_seq;
create table if not exists anticipos_clientes (
    anticipo_cliente_id integer primary key default nextval('anticipos_clientes_anticipo_id_seq'),
    empresa_id integer,
    sucursal_id integer,
    documento_cxc_id integer,
    concepto varchar(3),
    serie varchar(6),
    folio integer,
    cliente_id integer,
    cliente_sucursal_id integer,
    condicion_pago_id integer,
    forma_pago_id integer,
    tipo_electronico varchar(10),
    serie_cfd varchar(10),
    folioe varchar(20),
    fecha date,
    fecha_captura date,
    hora time,
    fecha_vencimiento date,
    observaciones varchar(5000),
    subtotal numeric(12,2),
    iva numeric(12,2),
    ret_iva numeric(12,2),
    ret_isr numeric(12,2),
    ret_ieps numeric(12,2),
    importe numeric(12,2),
    dias_credito integer,
    numero_cuenta varchar(4),
    lista_metodos_pago_id varchar(50),
    claveregimen varchar(8),
    clavetipo_comprobante varchar(8),
    claveuso varchar(8),
    clavemetodopago varchar(15),
    lugar_expedicion varchar(5),
    sucursal_equivalencia integer,
    uuid varchar(100),
    cfd text,
    cfd_version varchar(5),
    pac_id integer,
    estatus varchar(3)
);
alter sequence anticipos_clientes_anticipo_id_seq owned by anticipos_clientes.anticipo_cliente_id;
create index if not exists anticipos_clientes_documento_idx on anticipos_clientes (documento_cxc_id);

create table if not exists anticipos_clientes_detalle (
    anticipo_cliente_id integer not null
        references anticipos_clientes (anticipo_cliente_id) deferrable initially immediate,
    renglon integer not null,
    empresa_id integer,
    tipo_producto varchar(10),
    unidad varchar(50),
    cantidad numeric(19,7),
    descripcion varchar(500),
    precio_unitario numeric(19,7),
    precio_unitario_iva numeric(19,7),
    subtotal numeric(15,2),
    iva numeric(15,2),
    importe numeric(15,2),
    importe_iva numeric(15,2),
    ret_iva numeric(15,2),
    ret_isr numeric(15,2),
    ret_ieps numeric(15,2),
    porc_iva numeric(15,2),
    claveprodserv varchar(15),
    claveunidadmedida varchar(8),
    cfs varchar(300),
    estatus varchar(3),
    primary key (anticipo_cliente_id, renglon)
);

-- == stored PDFs of global invoices (TdmSFacturasCxC.GuardaPDFGlobal) ==
-- A global invoice deleted (its issue undone) takes its stored PDFs along.
create table if not exists facturas_globales_pdf (
    factura_global_id integer references facturas_globales (factura_global_id) on delete cascade,
    factura_pdf text,
    empresa_id integer
);
create index if not exists facturas_globales_pdf_factura_idx on facturas_globales_pdf (factura_global_id);
select asegura_llave_foranea('facturas_globales_pdf', 'facturas_globales_pdf_factura_global_id_fkey',
    'foreign key (factura_global_id) references facturas_globales (factura_global_id) on delete cascade');

-- == customer credit notes: cancellations of invoices, the client's own notes, receivables' notes ==
-- Every writer draws nota_credito_id from the one sequence; a writer that keeps a client's key moves the
-- sequence past it (docs/invoicing.md).
create sequence if not exists notas_credito_nota_credito_id_seq;
create table if not exists notas_credito (
    nota_credito_id integer primary key default nextval('notas_credito_nota_credito_id_seq'),
    empresa_id integer,
    sucursal_id integer,
    fecha_captura date,
    fecha date,
    hora time,
    concepto varchar(3),
    serie varchar(6),
    folio integer,
    cliente_id integer,
    cliente_sucursal_id integer,
    observaciones varchar(5000),
    subtotal numeric(12,2),
    iva numeric(12,2),
    ret_iva numeric(12,2),
    ret_isr numeric(12,2),
    ret_ieps numeric(12,2),
    importe numeric(12,2),
    documento_cxc_id integer,
    condicion_pago_id integer,
    forma_pago_id integer,
    estatus_cfdi_id integer,
    dias_credito integer,
    tipo_electronico varchar(10),
    serie_cfd varchar(10),
    folioe varchar(20),
    numero_cuenta varchar(4),
    lista_metodos_pago_id varchar(50),
    uuid varchar(100),
    cfd text,
    cfd_version varchar(5),
    estatus varchar(3),
    fecha_cancelacion date,
    fecha_vencimiento date,
    borrar boolean,
    claveregimen varchar(8),
    clavetipo_comprobante varchar(8),
    claveuso varchar(8),
    clavemetodopago varchar(15),
    lugar_expedicion varchar(5),
    pac_id integer,
    origen varchar(3),
    documento_relacionado integer,
    sucursal_equivalencia integer,
    tipo_fac varchar(2),
    es_factura_global boolean,
    -- The IEPS not broken down of a note that cancels a general invoice.
    ieps_nodesglosado numeric(19,6),
    -- The acknowledgement of a receivables note's cancellation.
    xml_cancelacion text
);
alter sequence notas_credito_nota_credito_id_seq owned by notas_credito.nota_credito_id;
create index if not exists notas_credito_empresa_idx on notas_credito (empresa_id, documento_relacionado);
create index if not exists notas_credito_documento_idx on notas_credito (documento_cxc_id);

create table if not exists notas_credito_detalle (
    nota_credito_id integer not null,
    renglon integer not null,
    tipo_producto varchar(10),
    unidad varchar(50),
    cantidad numeric(19,7),
    descripcion varchar(500),
    iva numeric(15,2),
    precio_unitario numeric(19,7),
    importe numeric(19,7),
    precio_unitario_iva numeric(19,7),
    subtotal numeric(19,7),
    importe_iva numeric(15,2),
    ret_iva numeric(15,2),
    ret_isr numeric(15,2),
    ret_ieps numeric(15,2),
    cfs varchar(300),
    empresa_id integer,
    estatus varchar(3),
    borrar boolean,
    claveprodserv varchar(15),
    claveunidadmedida varchar(8),
    porc_iva numeric(15,2),
    -- The figures of the lines of a note that cancels a general invoice.
    traslados numeric(19,6),
    retenciones numeric(19,6),
    total numeric(19,6),
    ieps_nodesglosado numeric(19,6),
    cuota_ieps numeric(19,6),
    primary key (nota_credito_id, renglon)
);
-- Never below the highest key of a note or of its lines, however the rows came.
select setval('notas_credito_nota_credito_id_seq', x.m)
  from (select greatest((select max(nota_credito_id) from notas_credito),
                           (select max(nota_credito_id) from notas_credito_detalle)) as m) x,
       (select case when is_called then last_value else last_value - 1 end as dado
          from notas_credito_nota_credito_id_seq) q
 where x.m is not null and x.m > q.dado;

-- == bank-statement payment lines (TdmSEstadosCuentaBancos) ==
create sequence if not exists seq_cxc_edocta_pagos;
create table if not exists edocta_pagos (
    edcp_movto_id integer primary key generated by default as identity,
    edcp_edc_id integer not null,
    edcp_empresa_id integer not null,
    edcp_cuenta_bancaria_id integer,
    edcp_fecha timestamp,
    edcp_referencia varchar(100),
    edcp_observaciones varchar(500),
    edcp_importe double precision,
    edcp_cliente_id integer,
    edcp_paga_con_tag boolean not null default false,
    edcp_paga_con_vales boolean not null default false,
    edcp_estatus varchar(2) not null default 'AC',
    edcp_factura_id integer,
    edcp_fecha_facturacion date,
    edcp_hora_facturacion time,
    edcp_fecha_carga date,
    edcp_hora_carga time
);
create index if not exists edocta_pagos_cuenta_fecha_idx
    on edocta_pagos (edcp_empresa_id, edcp_cuenta_bancaria_id, edcp_fecha);
create index if not exists edocta_pagos_factura_idx on edocta_pagos (edcp_factura_id);

-- Statement layouts per company and bank: loaded outside the system, only read here.
create table if not exists layout_edc_pagos (
    lecm_empresa_id integer not null,
    lecm_id_layout integer not null,
    lecm_nombre varchar(100),
    lecm_ren_ini integer,
    lecm_banco_id integer,
    primary key (lecm_empresa_id, lecm_id_layout)
);
create table if not exists layout_edc_pagos_det (
    lecd_empresa_id integer not null,
    lecd_id_layout integer not null,
    lecd_renglon integer not null,
    lecd_concepto varchar(50),
    lecd_num_col integer,
    lecd_tipo varchar(20),
    lecd_conf varchar(50),
    lecd_requerido boolean,
    primary key (lecd_empresa_id, lecd_id_layout, lecd_renglon)
);

-- == prepaid-voucher credits of general invoices (origin FMV) ==
create table if not exists abonos_prepago (
    documento_cxc_id integer primary key,
    estatus varchar(3) not null,
    fecha_cancelacion date
);

-- Figures behind a global invoice, one row each, written by the global-invoice issue.
create table if not exists facturas_globales_calculos (
    factura_global_id integer primary key references facturas_globales (factura_global_id),
    empresa_id integer,
    sucursal_id integer,
    idlitros numeric(19,4), idimportesiva numeric(19,4), idimporte numeric(19,4),
    cxclitros numeric(19,4), cxcimportesiva numeric(19,4), cxcimporte numeric(19,4),
    contlitros numeric(19,4), contimportesiva numeric(19,4), contimporte numeric(19,4),
    subtlitros numeric(19,4), subtimportesiva numeric(19,4), subtimporte numeric(19,4),
    ajustelitros numeric(19,4), ajusteimportesiva numeric(19,4), ajusteimporte numeric(19,4),
    totallitros numeric(19,4), totalimportesiva numeric(19,4), totalimporte numeric(19,4),
    preciounitario numeric(19,4)
);
select asegura_llave_foranea('facturas_globales_calculos', 'facturas_globales_calculos_factura_global_id_fkey',
    'foreign key (factura_global_id) references facturas_globales (factura_global_id)');

-- == credit notes that cancel general invoices (TdmFacturacionGeneral.cancelarFacturaGeneral) ==
-- The note's tax rows, in the columns of facturas_general_impuestos.
create table if not exists notas_credito_impuestos (
    nota_credito_id integer not null references notas_credito (nota_credito_id),
    empresa_id integer,
    renglon integer,
    claveimpuesto varchar(5),
    tipo_impuesto varchar(20),
    tipo_factor varchar(10),
    ambito varchar(10),
    descripcion varchar(100),
    tasaocuota numeric(19,6),
    importe numeric(19,6),
    base_impuesto numeric(19,6)
);
create index if not exists notas_credito_impuestos_nota_idx on notas_credito_impuestos (nota_credito_id, renglon);
select asegura_llave_foranea('notas_credito_impuestos', 'notas_credito_impuestos_nota_credito_id_fkey',
    'foreign key (nota_credito_id) references notas_credito (nota_credito_id)');
