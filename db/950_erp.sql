-- ERP interface.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == tables ==
-- The runs of the partner synchronisation with the ERP and one row per partner reported; both routes
-- (the ERP's database and its web service) write them with the ERP company number (docs/erp.md).
create sequence if not exists bitacora_sincronizacion_sincronizacion_id_seq;
create table if not exists bitacora_sincronizacion (
    sincronizacion_id integer primary key,
    empresa_id integer,
    usuariosis text,
    fechainiciosis timestamp,
    fechafinsis timestamp,
    tipo_sinc text
);
create index if not exists bitacora_sincronizacion_empresa_idx on bitacora_sincronizacion (empresa_id);

create table if not exists bitacora_sincronizacion_detalle (
    sincronizacion_id integer not null references bitacora_sincronizacion (sincronizacion_id) on delete cascade,
    empresa_id integer,
    socio_id integer,
    tipo_cambio text,
    aplicado boolean,
    errores text,
    fechasis timestamp,
    detalle_sincronizacion bytea
);
create index if not exists bitacora_sincronizacion_detalle_run_idx on bitacora_sincronizacion_detalle (sincronizacion_id);
create index if not exists bitacora_sincronizacion_detalle_socio_idx
    on bitacora_sincronizacion_detalle (empresa_id, socio_id);
