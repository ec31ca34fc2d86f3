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

-- == menus and actions (TdmSeguridad) ==

-- == data profiles (TdmPerfilDatos) ==

-- == legacy permissions ==
