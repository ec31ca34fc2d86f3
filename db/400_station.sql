-- Station operations: settlements, cuts, closings, deposits, inventories, validity periods.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == tables other areas rely on ==
create table if not exists cierres (
    empresa_id integer,
    sucursal_id integer,
    modulo varchar(3),
    fecha date
);
create table if not exists inventarios (
    empresa_id integer,
    sucursal_id integer,
    producto_id integer
);
