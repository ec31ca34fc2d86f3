-- Organisation: parameters, workflow, action log, companies, branches, groups, mail, attachments, settings.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == parametros (TdmSParametros) ==

-- == so_parametros (TdmSParametrosSO) ==
create table if not exists so_parametros (
    empresa_id integer not null,
    sucursal_id integer not null,
    descripcion_so text,
    clave text not null,
    valor text
);
create index if not exists so_parametros_sucursal_idx on so_parametros (empresa_id, sucursal_id, clave);

-- == workflow (TdmProcesos) ==
create table if not exists estatus (
    estatus_id text not null,
    descripcion text
);

-- == bitacora and logs.log_server ==

-- == inventory flows (TdmConfiguracionFlujos) ==

-- == sucursales (TdmSucursales, TdmCapacidadesSucursales) ==
create table if not exists sucursales (
    sucursal_id serial primary key,
    empresa_id integer not null,
    clave integer,
    nombre text,
    municipio_id integer,
    entidad_federativa_id integer,
    estatus text not null default 'AC',
    sucursal_equivalencia integer
);
create index if not exists sucursales_empresa_idx on sucursales (empresa_id);

-- == company groups (TtdGrupoEmpresas) ==
create table if not exists empresas_grupos (
    empresa_grupo_id serial primary key,
    nombre text
);

-- == empresas (TdmEmpresas) ==
create table if not exists empresas (
    empresa_id serial primary key,
    razon_social text,
    nombre_comercial text,
    clave integer,
    caption_sucursal text,
    caption_sucursal_plural text,
    estatus text not null default 'AC',
    rfc text,
    grupo_empresa_id integer
);

-- == invoicing settings, pacs, series ==

-- == company copy, replication, initial population ==

-- == mail and attachments (TdmSendMail, TdmAdjuntos) ==

-- == key formats, styles, notifications, alerts ==
