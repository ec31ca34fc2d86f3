-- Organisation: parameters, workflow, action log, companies, branches, groups, mail, attachments, settings.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == parametros (TdmSParametros) ==
create table if not exists parametros (
    empresa_id integer,
    modulo_id varchar(5),
    clave varchar(5),
    descripcion varchar(200),
    tipo varchar(50),
    valor varchar(500)
);

-- == so_parametros (TdmSParametrosSO) ==
create table if not exists so_parametros (
    empresa_id integer,
    sucursal_id integer,
    descripcion_so varchar(50),
    clave varchar(5),
    valor varchar(255)
);

-- == workflow (TdmProcesos) ==
create table if not exists modulos_procesos (
    modulo_id varchar(3),
    modulo_aplicacion_id varchar(5)
);
create table if not exists configuracion_procesos (
    modulo_id varchar(3),
    empresa_id integer,
    proceso_id varchar(3),
    subproceso_id varchar(3)
);

-- == bitacora and logs.log_server ==
create table if not exists bitacora (
    empresa_id integer
);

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

-- CFDI statuses of credit documents, per company.
create sequence if not exists estatus_cfdi_estatus_cfdi_id_seq;
create table if not exists estatus_cfdi (
    estatus_cfdi_id integer primary key default nextval('estatus_cfdi_estatus_cfdi_id_seq'),
    empresa_id integer,
    clave varchar(5),
    descripcion varchar(60),
    tipo varchar(3),
    estatus varchar(2)
);

-- The tax authority's master lists, loaded outside the system, and each company's selection of them.
create table if not exists catalogossat.claveprodserv (
    claveprodserv varchar(10),
    nombre varchar(500),
    fechainicio date,
    fechafinal date,
    incluirivatraslado varchar(10),
    incluiriepstraslado varchar(10),
    complemento varchar(100),
    estatus varchar(2)
);
create table if not exists catalogossat.sat_claveprodservxempresa (
    idempresa integer,
    claveprodserv varchar(10),
    nombre varchar(500),
    fechainicio date,
    fechafinal date,
    incluirivatraslado varchar(10),
    incluiriepstraslado varchar(10),
    complemento varchar(100),
    estatus varchar(2)
);
create table if not exists catalogossat.claveunidad (
    claveunidadmedida varchar(10),
    nombre varchar(200),
    descripcion varchar(1000),
    nota varchar(1000),
    simbolo varchar(50),
    fechainicio date,
    fechafinal date,
    estatus varchar(2)
);
create table if not exists catalogossat.sat_claveunidad (
    empresa_id integer,
    claveunidadmedida varchar(10),
    nombre varchar(200),
    descripcion varchar(1000),
    nota varchar(1000),
    simbolo varchar(50),
    fechainicio date,
    fechafinal date,
    estatus varchar(2)
);
create table if not exists catalogossat.metodopago (
    clavemetodopago varchar(10),
    nombre varchar(200),
    fechainicio date,
    fechafinal date,
    estatus varchar(2)
);
create table if not exists catalogossat.sat_metodopago (
    empresa_id integer,
    clavemetodopago varchar(10),
    nombre varchar(200),
    fechainicio date,
    fechafinal date,
    estatus varchar(2)
);
create table if not exists catalogossat.regimenfiscal (
    claveregimen varchar(5),
    nombre varchar(200),
    aplicafisica varchar(2),
    aplicamoral varchar(2),
    fechainicio date,
    fechafinal date,
    estatus varchar(2)
);
create table if not exists catalogossat.sat_regimenfiscal (
    empresa_id integer,
    claveregimen varchar(5),
    nombre varchar(200),
    aplicafisica varchar(2),
    aplicamoral varchar(2),
    fechainicio date,
    fechafinal date,
    estatus varchar(2)
);
create table if not exists catalogossat.usocfdi (
    claveuso varchar(8),
    nombre varchar(200),
    aplicafisica varchar(2),
    aplicamoral varchar(2),
    fechainicio date,
    fechafinal date,
    estatus varchar(2)
);
create table if not exists catalogossat.sat_usocfdi (
    empresa_id integer,
    claveuso varchar(8),
    nombre varchar(200),
    aplicafisica varchar(2),
    aplicamoral varchar(2),
    fechainicio date,
    fechafinal date,
    estatus varchar(2)
);

-- == invoicing settings, pacs, series ==
-- One settings row per company.
create table if not exists empresas_facturacion_config (
    empresa_id integer primary key,
    host_fact_ventas varchar(255),
    usuario_emision_cfdi varchar(100),
    contrasenia_emision_cfdi varchar(500),
    pac varchar(50)
);
create table if not exists empresas_series (
    empresa_id integer not null,
    serie varchar(10),
    predeterminada boolean
);
create index if not exists empresas_series_empresa_idx on empresas_series (empresa_id);

-- The providers as the stamping gateway numbers them, one list for the installation.
create table if not exists pacs (
    pac_id integer primary key,
    nombre varchar(100)
);
create table if not exists empresas_pacs (
    empresa_id integer not null,
    pac_id integer not null,
    usuario varchar(100),
    password varchar(500),
    es_favorito boolean
);
create index if not exists empresas_pacs_empresa_idx on empresas_pacs (empresa_id);
create table if not exists empresas_pacs_series (
    empresa_id integer not null,
    pac_id integer not null,
    serie varchar(10),
    predeterminada boolean,
    fav_facf boolean,
    fav_facc boolean,
    fav_fglf boolean,
    fav_fglc boolean,
    fav_pag boolean,
    fav_ncr boolean
);
create index if not exists empresas_pacs_series_empresa_idx on empresas_pacs_series (empresa_id, pac_id);

-- == company copy, replication, initial population ==

-- == mail and attachments (TdmSendMail, TdmAdjuntos) ==
create table if not exists adjuntos (
    empresa_id integer
);

-- == key formats, styles, notifications, alerts ==
create table if not exists aplicaciones.apl_claves_config (
    clave varchar(20),
    modulo varchar(5),
    empresa_id integer
);
