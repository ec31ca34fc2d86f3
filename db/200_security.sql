-- Security: users, profiles, permissions, menus and data profiles.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == usuarios (TdmUsuarios) ==
create table if not exists usuarios (
    usuario_id integer primary key,
    clave text,
    contrasenia text,
    abreviatura text
);

create table if not exists seguridad.ss_usuarios_permisos (
    usuario_id integer not null,
    empresa_id integer not null,
    perfil_id integer,
    modulo text,
    forma text,
    accion text,
    operador text,
    aplicacion_id text
);

-- == profiles and permissions ==
create table if not exists seguridad.ss_perfiles (
    perfil_id serial primary key,
    aplicacion_id text,
    estatus text
);

create table if not exists seguridad.ss_perfiles_acciones (
    perfil_id integer not null,
    empresa_id integer not null,
    aplicacion_id text,
    modulo text,
    forma text,
    accion text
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
    sispa_modulo varchar(5),
    sispa_estatus varchar(1) not null default 'A'
);

-- == data profiles (TdmPerfilDatos) ==

-- == legacy permissions ==
