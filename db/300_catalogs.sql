-- Master-data catalogs, customers, suppliers and equivalences.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == catalogs ==
create table if not exists entidades_federativas (
    entidad_federativa_id integer not null,
    nombre text
);
create table if not exists municipios (
    municipio_id integer not null,
    entidad_federativa_id integer not null,
    nombre text
);
