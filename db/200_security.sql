-- Security: users, profiles, permissions, menus and data profiles.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == usuarios (TdmUsuarios) ==
create table if not exists usuarios (
    usuario_id serial primary key,
    nombre text,
    clave text not null,
    contrasenia text,
    estatus text not null default 'AC',
    rol text,
    clasificacion text,
    abreviatura text,
    correo_electronico text,
    codigo_barras varchar(30)
);
-- One row per key: a second "SUPERUSER" would be a second superuser for every visibility rule.
create unique index if not exists usuarios_clave_key on usuarios (clave);

create table if not exists usuarios_empresas (
    usuario_id integer not null,
    empresa_id integer not null,
    aplicacion_id text not null
);
create index if not exists usuarios_empresas_usuario_idx on usuarios_empresas (usuario_id, aplicacion_id);

create table if not exists usuarios_sucursales (
    usuario_id integer not null,
    empresa_id integer not null,
    sucursal_id integer not null,
    aplicacion_id text not null
);
create index if not exists usuarios_sucursales_usuario_idx
    on usuarios_sucursales (usuario_id, empresa_id, aplicacion_id);

create table if not exists usuarios_grupos_empresas (
    usuario_id integer not null,
    empresa_grupo_id integer not null,
    activo boolean not null default true,
    aplicacion_id text not null
);
create index if not exists usuarios_grupos_empresas_usuario_idx
    on usuarios_grupos_empresas (usuario_id, empresa_grupo_id);

create table if not exists usuarios_firmas (
    id_usuario integer primary key,
    firma bytea
);

create table if not exists seguridad.ss_usuarios_permisos (
    usuario_id integer not null,
    empresa_id integer not null,
    perfil_id integer,
    modulo text,
    forma text,
    accion text,
    operador text not null,
    aplicacion_id text not null
);
create index if not exists ss_usuarios_permisos_usuario_idx
    on seguridad.ss_usuarios_permisos (usuario_id, aplicacion_id, empresa_id);

-- == profiles and permissions ==
create table if not exists seguridad.ss_perfiles (
    perfil_id serial primary key,
    empresa_id integer not null,
    aplicacion_id text not null,
    abreviatura text,
    descripcion text,
    estatus text not null default 'AC'
);

-- A profile deleted takes its actions along.
create table if not exists seguridad.ss_perfiles_acciones (
    perfil_id integer not null references seguridad.ss_perfiles (perfil_id) on delete cascade,
    empresa_id integer not null,
    aplicacion_id text not null,
    modulo text,
    forma text,
    accion text
);
create index if not exists ss_perfiles_acciones_perfil_idx
    on seguridad.ss_perfiles_acciones (perfil_id, empresa_id, aplicacion_id);
select asegura_llave_foranea('seguridad.ss_perfiles_acciones', 'ss_perfiles_acciones_perfil_id_fkey',
    'foreign key (perfil_id) references seguridad.ss_perfiles (perfil_id) on delete cascade');

-- Form of each single action, for the notice recipients; filled outside the system.
create table if not exists seguridad.ss_usuarios_acciones (
    accion text,
    forma text
);

-- Related-module code of each application module; reference data filled outside the system.
create table if not exists aplicaciones.apl_modulos_rel (
    modulo_id text not null,
    modulo_rel_id text
);

-- == menus and actions (TdmSeguridad) ==
-- The actions each client application offers; es_forma 1 marks the action that opens a whole form.
create table if not exists seguridad.ss_acciones (
    aplicacion_id varchar(2) not null,
    modulo varchar(60),
    forma_nombre varchar(60),
    forma_caption varchar(150),
    accion_nombre varchar(60),
    accion_caption varchar(150),
    es_forma integer not null default 0,
    bpl varchar(60)
);
create index if not exists ss_acciones_aplicacion on seguridad.ss_acciones (aplicacion_id, accion_nombre);

-- The menu design of each application; the entry that opens a form is named "actT" + the form's name.
create table if not exists seguridad.ss_menu (
    aplicacion_id varchar(2) not null,
    modulo varchar(60),
    grupo varchar(60),
    seccion varchar(60),
    accion varchar(60),
    accion_nombre varchar(60),
    image_index integer,
    orden_modulo integer,
    orden_grupo integer,
    orden_seccion integer,
    orden_accion integer
);
create index if not exists ss_menu_aplicacion on seguridad.ss_menu (aplicacion_id, accion_nombre);

-- Client packages of each application: reference data, loaded outside the system.
create table if not exists aplicaciones.apl_paquetes (
    sispa_paquete varchar(60) not null,
    sispa_aplicacion_id varchar(2) not null,
    sispa_modulo varchar(20),
    sispa_estatus varchar(1) not null default 'A'
);

-- == data profiles (TdmPerfilDatos) ==
create table if not exists seguridad.ss_perfildatos (
    perfildat_id serial primary key,
    empresa_id integer not null,
    sucursal_id integer not null,
    descripcion text,
    estatus text not null default 'AC'
);

create table if not exists seguridad.ss_perfildatos_usuarios (
    perfildat_id integer not null references seguridad.ss_perfildatos (perfildat_id) on delete cascade,
    usuario_id integer not null,
    primary key (perfildat_id, usuario_id)
);
select asegura_llave_foranea('seguridad.ss_perfildatos_usuarios', 'ss_perfildatos_usuarios_perfildat_id_fkey',
    'foreign key (perfildat_id) references seguridad.ss_perfildatos (perfildat_id) on delete cascade');

-- A newly associated warehouse applies to both until the profile editor clears a flag.
create table if not exists seguridad.ss_perfildatos_almacenes (
    perfildat_id integer not null references seguridad.ss_perfildatos (perfildat_id) on delete cascade,
    almacen_id integer not null,
    aplica_requisiciones boolean not null default true,
    aplica_movimientos boolean not null default true,
    primary key (perfildat_id, almacen_id)
);
select asegura_llave_foranea('seguridad.ss_perfildatos_almacenes', 'ss_perfildatos_almacenes_perfildat_id_fkey',
    'foreign key (perfildat_id) references seguridad.ss_perfildatos (perfildat_id) on delete cascade');

create table if not exists seguridad.ss_perfildatos_centros_consumo (
    perfildat_id integer not null references seguridad.ss_perfildatos (perfildat_id) on delete cascade,
    centro_consumo_id integer not null,
    primary key (perfildat_id, centro_consumo_id)
);
select asegura_llave_foranea('seguridad.ss_perfildatos_centros_consumo', 'ss_perfildatos_centros_consumo_perfildat_id_fkey',
    'foreign key (perfildat_id) references seguridad.ss_perfildatos (perfildat_id) on delete cascade');

-- == legacy permissions ==
create table if not exists permisos (
    perfil_id integer,
    permiso boolean
);
-- The company copy empties both tables by company.
create table if not exists usuarios_perfiles (
    perfil_id integer,
    usuario_id integer,
    empresa_id integer
);
create table if not exists perfiles (
    empresa_id integer
);
