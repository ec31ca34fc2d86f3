-- Journal-entry configuration and sources.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == tables other areas rely on ==
create table if not exists conceptos_poliza (
    empresa_id integer
);
create table if not exists polizas_x_proceso (
    empresa_id integer,
    modulo varchar(5)
);
create table if not exists subconceptos_configuracion (
    empresa_id integer
);
