-- Master-data catalogs, customers, suppliers and equivalences.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == catalogs ==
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
