-- Security: users, profiles, permissions, menus and data profiles.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == usuarios (TdmUsuarios) ==

create sequence if not exists usuarios_usuario_id_seq;
create table if not exists usuarios (
    usuario_id integer primary key default nextval('usuarios_usuario_id_seq'),
    clave varchar(50),
    nombre varchar(100)
);
create table if not exists usuarios_sucursales (
    usuario_id integer,
    empresa_id integer,
    sucursal_id integer,
    aplicacion_id varchar(2)
);


-- == profiles and permissions ==

create table if not exists seguridad.ss_usuarios_permisos (
    usuario_id integer,
    empresa_id integer,
    perfil_id integer,
    modulo text,
    forma text,
    accion text,
    operador text,
    aplicacion_id text
);
create table if not exists seguridad.ss_perfiles_acciones (
    perfil_id integer,
    empresa_id integer,
    aplicacion_id text,
    modulo text,
    forma text,
    accion text
);
create table if not exists aplicaciones.apl_modulos_rel (
    modulo_id text not null,
    modulo_rel_id text
);


-- == menus and actions (TdmSeguridad) ==

create table if not exists seguridad.ss_acciones (
    aplicacion_id text,
    modulo text,
    forma_nombre text,
    accion_nombre text,
    bpl text
);
create table if not exists aplicaciones.apl_paquetes (
    sispa_paquete text,
    sispa_aplicacion_id text,
    sispa_modulo text
);


-- == data profiles (TdmPerfilDatos) ==

-- == legacy permissions ==
