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
