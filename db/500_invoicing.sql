-- Electronic invoicing.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == tables other areas rely on ==
create table if not exists documentos_cxc (
    empresa_id integer
);
create table if not exists documentos_movtos (
    empresa_id integer
);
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
