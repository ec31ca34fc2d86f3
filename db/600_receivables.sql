-- Accounts receivable.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == tables other areas rely on ==
create table if not exists ajustes (
    empresa_id integer
);
create table if not exists aplicaciones (
    empresa_id integer
);
create table if not exists clientes_saldos (
    empresa_id integer
);

-- == applications (TdmSMovimientosCredito) ==
-- One row per document an application touched.
create table if not exists aplicaciones_documentos (
    aplicacion_id integer not null,
    documento_cxc_id integer not null,
    aplicado numeric(15,2),
    naturaleza varchar(1),
    iva numeric(15,2),
    ieps numeric(15,2)
);
create index if not exists aplicaciones_documentos_aplicacion_idx on aplicaciones_documentos (aplicacion_id);
create index if not exists aplicaciones_documentos_documento_idx on aplicaciones_documentos (documento_cxc_id);

-- == applications (TdmSMovimientosCredito): the header the journal providers read ==
create sequence if not exists aplicaciones_aplicacion_id_seq;
alter table aplicaciones add column if not exists aplicacion_id integer default nextval('aplicaciones_aplicacion_id_seq');
alter table aplicaciones add column if not exists sucursal_id integer;
alter table aplicaciones add column if not exists cliente_id integer;
alter table aplicaciones add column if not exists fecha_aplicacion date;
alter table aplicaciones add column if not exists origen varchar(10);
alter table aplicaciones add column if not exists tipo_aplicacion varchar(3);
create index if not exists aplicaciones_aplicacion_idx on aplicaciones (aplicacion_id);
create index if not exists aplicaciones_fecha_idx on aplicaciones (fecha_aplicacion);

-- == card-terminal refunds (TdmTPVReembolsos) ==
create sequence if not exists tpv_reembolsos_id_seq;
create table if not exists tpv_reembolsos (
    id integer primary key default nextval('tpv_reembolsos_id_seq'),
    empresa_id integer,
    cliente_id integer,
    serie varchar(10),
    folio varchar(40),
    reembolso varchar(60),
    comision numeric(19,4),
    abono_banco numeric(19,4),
    fecha date,
    transaccion varchar(60),
    monto numeric(19,4),
    estatus varchar(3)
);
create index if not exists tpv_reembolsos_empresa_fecha_idx on tpv_reembolsos (empresa_id, fecha);
