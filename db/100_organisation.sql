-- Organisation: parameters, workflow, action log, companies, branches, groups, mail, attachments, settings.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == parametros (TdmSParametros) ==

-- == so_parametros (TdmSParametrosSO) ==
create table if not exists so_parametros (
    empresa_id integer,
    sucursal_id integer,
    descripcion_so varchar(50),
    clave varchar(5),
    valor varchar(255)
);

-- == workflow (TdmProcesos) ==

-- == bitacora and logs.log_server ==

-- == inventory flows (TdmConfiguracionFlujos) ==

-- == sucursales (TdmSucursales, TdmCapacidadesSucursales) ==
-- One sequence for all companies: a branch id is unique over the installation.
create sequence if not exists sucursales_sucursal_id_seq;
create table if not exists sucursales (
    sucursal_id integer primary key default nextval('sucursales_sucursal_id_seq'),
    empresa_id integer not null,
    clave integer,
    nombre varchar(100),
    calle varchar(100),
    colonia varchar(100),
    numero_exterior varchar(20),
    numero_interior varchar(20),
    cp varchar(10),
    municipio_id integer,
    entidad_federativa_id integer,
    pais_id integer,
    telefono varchar(50),
    pemex_cve_cliente varchar(30),
    estacion varchar(30),
    estacion_nombre varchar(100),
    estacion_numero integer,
    momento timestamp,
    estatus varchar(2),
    sucursal_equivalencia integer
);
create index if not exists sucursales_empresa_idx on sucursales (empresa_id);

-- Tank capacity of one product at one branch, in litres.
create table if not exists sucursales_capacidades (
    empresa_id integer not null,
    sucursal_id integer not null
        references sucursales (sucursal_id) deferrable initially immediate,
    producto_id integer not null,
    capacidad numeric(15,3),
    capacidad_minima numeric(15,3),
    primary key (sucursal_id, producto_id)
);
create index if not exists sucursales_capacidades_empresa_idx on sucursales_capacidades (empresa_id);

-- == company groups (TtdGrupoEmpresas) ==
create sequence if not exists empresas_grupos_empresa_grupo_id_seq;
create table if not exists empresas_grupos (
    empresa_grupo_id integer primary key default nextval('empresas_grupos_empresa_grupo_id_seq'),
    nombre varchar(100),
    estatus varchar(2),
    momento date
);

-- == empresas (TdmEmpresas) ==
create sequence if not exists empresas_empresa_id_seq;
create table if not exists empresas (
    empresa_id integer primary key default nextval('empresas_empresa_id_seq'),
    razon_social varchar(200),
    nombre_comercial varchar(200),
    clave integer,
    calle varchar(100),
    colonia varchar(100),
    numero_exterior varchar(20),
    numero_interior varchar(20),
    cp varchar(10),
    municipio_id integer,
    entidad_federativa_id integer,
    telefono varchar(50),
    permite_modificar_nota varchar(1),
    caption_sucursal varchar(50),
    pais_id integer,
    momento timestamp,
    estatus varchar(2),
    banco_id integer,
    banco_sucursal varchar(50),
    banco_clabe varchar(20),
    banco_plaza varchar(50),
    cuenta_bancaria_id integer,
    clave_transfer varchar(30),
    banco_clave_proveedor integer,
    rfc varchar(15),
    caption_sucursal_plural varchar(50),
    grupo_empresa_id integer,
    iva_default double precision,
    claveregimen varchar(5),
    email varchar(255)
);

-- == invoicing settings, pacs, series ==

-- == company copy, replication, initial population ==

-- == mail and attachments (TdmSendMail, TdmAdjuntos) ==

-- == key formats, styles, notifications, alerts ==
