-- Security: users, profiles, permissions, menus and data profiles.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == usuarios (TdmUsuarios) ==
create sequence if not exists usuarios_usuario_id_seq;
create table if not exists usuarios (
    usuario_id integer primary key default nextval('usuarios_usuario_id_seq'),
    clave varchar(50)
);
create table if not exists usuarios_empresas (
    usuario_id integer,
    empresa_id integer,
    aplicacion_id varchar(2)
);
create table if not exists usuarios_sucursales (
    usuario_id integer,
    empresa_id integer,
    sucursal_id integer,
    aplicacion_id varchar(2)
);
create table if not exists usuarios_grupos_empresas (
    usuario_id integer,
    empresa_grupo_id integer,
    activo boolean,
    aplicacion_id varchar(2)
);

-- == profiles and permissions ==
create table if not exists seguridad.ss_perfiles (
    perfil_id serial primary key,
    empresa_id integer,
    aplicacion_id varchar(2),
    abreviatura varchar(10),
    descripcion varchar(100),
    estatus varchar(2)
);
create table if not exists seguridad.ss_perfiles_acciones (
    perfil_id integer,
    empresa_id integer,
    aplicacion_id varchar(2),
    modulo varchar(50),
    forma varchar(100),
    accion varchar(100)
);

-- == menus and actions (TdmSeguridad) ==

-- == data profiles (TdmPerfilDatos) ==
create table if not exists seguridad.ss_perfildatos (
    perfildat_id serial primary key,
    empresa_id integer,
    sucursal_id integer
);

-- == legacy permissions ==
create table if not exists perfiles (
    empresa_id integer
);
create table if not exists usuarios_perfiles (
    perfil_id integer,
    usuario_id integer,
    empresa_id integer
);
