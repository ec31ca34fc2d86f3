-- Master-data catalogs, customers, suppliers and equivalences.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == catalogs ==
create table if not exists entidades_federativas (
    entidad_federativa_id integer,
    pais_id integer,
    nombre varchar(100)
);
create table if not exists municipios (
    municipio_id integer,
    entidad_federativa_id integer,
    pais_id integer,
    nombre varchar(100)
);

create sequence if not exists regimenes_fiscales_regimen_fiscal_id_seq;
create table if not exists regimenes_fiscales (
    regimen_fiscal_id integer primary key default nextval('regimenes_fiscales_regimen_fiscal_id_seq'),
    empresa_id integer,
    nombre varchar(40),
    clave varchar(5),
    tipo_persona varchar(2),
    estatus varchar(2)
);

create sequence if not exists tipos_contacto_tipo_contacto_id_seq;
create table if not exists tipos_contacto (
    tipo_contacto_id integer primary key default nextval('tipos_contacto_tipo_contacto_id_seq'),
    empresa_id integer,
    clave varchar(10),
    descripcion varchar(60),
    estatus varchar(2)
);

create sequence if not exists tipos_envio_tipo_envio_id_seq;
create table if not exists tipos_envio (
    tipo_envio_id integer primary key default nextval('tipos_envio_tipo_envio_id_seq'),
    empresa_id integer,
    clave integer,
    descripcion varchar(60),
    estatus varchar(2)
);

create sequence if not exists agrupadores_tipos_agrupador_tipo_id_seq;
create table if not exists agrupadores_tipos (
    agrupador_tipo_id integer primary key default nextval('agrupadores_tipos_agrupador_tipo_id_seq'),
    empresa_id integer,
    descripcion varchar(15),
    estatus varchar(2)
);

-- Payment methods keep the sequence of the table's older name.
create sequence if not exists metodos_pago_metodo_pago_id_seq;
create table if not exists formas_pago (
    forma_pago_id integer primary key default nextval('metodos_pago_metodo_pago_id_seq'),
    empresa_id integer,
    clave varchar(5),
    descripcion varchar(60),
    estatus varchar(2)
);

create sequence if not exists depositos_tipos_tipo_deposito_id_seq;
create table if not exists depositos_tipos (
    tipo_deposito_id integer primary key default nextval('depositos_tipos_tipo_deposito_id_seq'),
    empresa_id integer,
    clave integer,
    descripcion varchar(60),
    estatus varchar(2),
    usuario_id integer,
    momento timestamp
);

create sequence if not exists conceptos_credito_concepto_credito_id_seq;
create table if not exists conceptos_credito (
    concepto_credito_id integer primary key default nextval('conceptos_credito_concepto_credito_id_seq'),
    empresa_id integer,
    clave integer,
    concepto varchar(3),
    descripcion varchar(30),
    tipo varchar(1),
    es_capturable boolean,
    facturable boolean,
    requiere_cuenta_bancaria boolean,
    es_modificable boolean,
    genera_comp_pago boolean,
    requiere_comp_fiscal boolean,
    exporta_tnvl boolean,
    concepto_poliza_cxc varchar(3),
    estatus varchar(2)
);

create sequence if not exists pagos_conceptos_concepto_id_seq;
create table if not exists pagos_conceptos (
    pago_concepto_id integer primary key default nextval('pagos_conceptos_concepto_id_seq'),
    empresa_id integer,
    clave integer,
    clave_alf varchar(10),
    descripcion varchar(60),
    condicion_pago varchar(4),
    concepto_credito_id integer
        references conceptos_credito (concepto_credito_id) deferrable initially immediate,
    estatus varchar(2)
);

create sequence if not exists pagos_tipos_tipo_id_seq;
create table if not exists pagos_tipos (
    pago_tipo_id integer primary key default nextval('pagos_tipos_tipo_id_seq'),
    empresa_id integer,
    clave integer,
    descripcion varchar(60),
    traspasable boolean,
    tarjetacredito boolean,
    estatus varchar(2)
);

create sequence if not exists tipos_cartera_tipo_cartera_id_seq;
create table if not exists tipos_cartera (
    tipo_cartera_id integer primary key default nextval('tipos_cartera_tipo_cartera_id_seq'),
    empresa_id integer,
    clave integer,
    descripcion varchar(60),
    estatus varchar(2),
    cuenta_contable varchar(30),
    modificable varchar(2)
);

create sequence if not exists bancos_banco_id_seq;
create table if not exists bancos (
    banco_id integer primary key default nextval('bancos_banco_id_seq'),
    empresa_id integer,
    clave integer,
    descripcion varchar(60),
    usuario_id integer,
    momento timestamp,
    estatus varchar(2)
);

create sequence if not exists cuentas_bancarias_cuenta_bancaria_id_seq;
create table if not exists cuentas_bancarias (
    cuenta_bancaria_id integer primary key default nextval('cuentas_bancarias_cuenta_bancaria_id_seq'),
    empresa_id integer,
    descripcion varchar(100),
    banco_id integer
);

create sequence if not exists unidades_medida_unidad_medida_id_seq;
create table if not exists unidades_medida (
    unidad_medida_id integer primary key default nextval('unidades_medida_unidad_medida_id_seq'),
    empresa_id integer,
    clave integer,
    descripcion varchar(60),
    abreviatura varchar(10),
    claveunidadmedida varchar(10),
    estatus varchar(2),
    momento timestamp
);

create sequence if not exists productos_producto_id_seq;
create table if not exists productos (
    producto_id integer primary key default nextval('productos_producto_id_seq'),
    empresa_id integer,
    clave integer,
    descripcion varchar(60),
    unidad_medida_id integer
        references unidades_medida (unidad_medida_id) deferrable initially immediate,
    precio_vigente numeric(18,7),
    ieps numeric(18,7),
    claveprodserv varchar(10),
    estatus varchar(2),
    momento timestamp
);

create sequence if not exists facturas_conceptos_factura_concepto_id_seq;
create table if not exists facturas_conceptos (
    factura_concepto_id integer primary key default nextval('facturas_conceptos_factura_concepto_id_seq'),
    empresa_id integer,
    clave integer,
    descripcion varchar(100),
    producto_id integer,
    tipo varchar(1),
    estatus varchar(2)
);

-- Payables concepts keep the sequence of the table's older name.
create sequence if not exists cxp_conceptos_concepto_cxp_id_seq;
create table if not exists emb_conceptos (
    concepto_cxp_id integer primary key default nextval('cxp_conceptos_concepto_cxp_id_seq'),
    empresa_id integer,
    clave integer,
    concepto varchar(3),
    descripcion varchar(60),
    naturaleza varchar(1),
    es_capturable boolean,
    estatus varchar(2)
);
