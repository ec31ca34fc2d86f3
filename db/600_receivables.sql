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
