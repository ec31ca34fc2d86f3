-- Schemas of the system; each area's file creates its own tables.
create schema if not exists inventarios;
create schema if not exists catalogossat;
create schema if not exists seguridad;
create schema if not exists aplicaciones;
create schema if not exists orvantis;
create schema if not exists logs;
create schema if not exists adjuntos;

-- A foreign key a table gained after databases were made with it: a fresh database gets it from the
-- table's create, a database made before from this, added unchecked, so rows it already holds do not stop
-- the start, and checked as soon as every row satisfies it; until then each start warns of it.
create or replace function asegura_llave_foranea(p_tabla regclass, p_nombre text, p_definicion text)
returns void language plpgsql as $$
begin
    if not exists (select from pg_constraint where conrelid = p_tabla and conname = p_nombre) then
        execute format('alter table %s add constraint %I %s not valid', p_tabla, p_nombre, p_definicion);
    end if;
    if exists (select from pg_constraint where conrelid = p_tabla and conname = p_nombre and not convalidated) then
        begin
            execute format('alter table %s validate constraint %I', p_tabla, p_nombre);
        exception when foreign_key_violation then
            raise warning 'La llave % de % queda sin comprobar: hay renglones que apuntan a registros que no existen.',
                p_nombre, p_tabla;
        end;
    end if;
end
$$;
