-- Organisation: parameters, workflow, action log, companies, branches, groups, mail, attachments, settings.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == parametros (TdmSParametros) ==
-- Company rows (empresa_id) and general rows (empresa_id null); every value is text.
create table if not exists parametros (
    empresa_id integer,
    modulo_id varchar(5),
    clave varchar(5) not null,
    descripcion varchar(200),
    tipo varchar(100),
    valor varchar(1000)
);
-- Two seedings at once cannot insert a key twice.
create unique index if not exists parametros_empresa_modulo_clave_key
    on parametros (empresa_id, modulo_id, clave);
create index if not exists parametros_clave_idx on parametros (clave, empresa_id);

create table if not exists parametros_sucursales (
    empresa_id integer not null,
    sucursal_id integer not null,
    modulo_id varchar(5),
    clave varchar(5) not null,
    descripcion varchar(200),
    tipo varchar(100),
    valor varchar(1000)
);
create unique index if not exists parametros_sucursales_key
    on parametros_sucursales (empresa_id, sucursal_id, modulo_id, clave);

-- Log of period closings and openings, and of changes of the kardex closing type.
create table if not exists bitacora_cierres (
    modulo_id varchar(5),
    periodo varchar(20),
    empresa_id integer,
    estatus_actual varchar(20),
    usuario_id integer,
    fechasis timestamp,
    observaciones varchar(500)
);
create index if not exists bitacora_cierres_empresa_idx on bitacora_cierres (empresa_id, modulo_id, fechasis);

-- == so_parametros (TdmSParametrosSO) ==
-- Settings of a branch's station system; descripcion_so '' applies whatever system the branch runs.
create table if not exists so_parametros (
    empresa_id integer not null,
    sucursal_id integer not null,
    descripcion_so varchar(50),
    descripcion_parametro varchar(200),
    clave varchar(5) not null,
    valor varchar(500)
);
-- The save finds a row by these four; two seedings at once cannot insert a key twice.
create unique index if not exists so_parametros_key
    on so_parametros (empresa_id, sucursal_id, clave, descripcion_so);

-- == workflow (TdmProcesos) ==
-- Application modules of the client applications ("JX": shared by all); reference data.
create table if not exists aplicaciones.apl_modulos (
    modulo_id varchar(5) not null,
    descripcion varchar(100),
    aplicacion_id varchar(2)
);

create table if not exists modulos_procesos (
    modulo_id varchar(3) primary key,
    descripcion varchar(100),
    estatus varchar(2) not null default 'AC',
    modulo_aplicacion_id varchar(5),
    es_flujo boolean not null default false
);

create table if not exists procesos (
    proceso_id varchar(3) not null,
    modulo_id varchar(3) not null,
    descripcion varchar(100),
    estatus varchar(2) not null default 'AC',
    estatus_salida varchar(3),
    primary key (modulo_id, proceso_id)
);

create table if not exists subprocesos (
    subproceso_id varchar(3) not null,
    modulo_id varchar(3) not null,
    descripcion varchar(100),
    estatus varchar(2) not null default 'AC',
    proceso_id varchar(3) not null,
    primary key (modulo_id, proceso_id, subproceso_id)
);

-- A status code is defined per module: "CAP" of one module is not "CAP" of another.
create table if not exists estatus (
    estatus_id varchar(3) not null,
    descripcion varchar(100),
    estatus varchar(2) not null default 'AC',
    modulo_id varchar(3) not null,
    primary key (modulo_id, estatus_id)
);

-- A company's transitions: the status a document needs for a step and the one it then gets.
create table if not exists configuracion_procesos (
    modulo_id varchar(3) not null,
    empresa_id integer not null,
    proceso_id varchar(3) not null,
    subproceso_id varchar(3) not null,
    estatus_actual varchar(3) not null default '',
    estatus_siguiente varchar(3),
    activo boolean not null default true,
    modificable boolean not null default false,
    orden integer,
    protegido boolean not null default false,
    primary key (empresa_id, modulo_id, proceso_id, subproceso_id)
);

-- Modules whose documents produce journal entries; reference data.
create table if not exists modulos_polizas (
    modulo_id varchar(3) not null,
    descripcion varchar(100),
    modulo_aplicacion_id varchar(5)
);

-- == bitacora and logs.log_server ==
-- One row per status change of a document; observaciones keeps the ERP's whole answers.
create sequence if not exists bitacora_movimiento_id_seq;
create table if not exists bitacora (
    movimiento_id bigint primary key default nextval('bitacora_movimiento_id_seq'),
    empresa_id integer,
    sucursal_id integer,
    modulo_id varchar(3),
    documento_id integer,
    estatus_anterior varchar(3),
    estatus_actual varchar(3),
    usuario_id integer,
    fechasis timestamp,
    observaciones text,
    fecha_movimiento timestamp
);
alter sequence bitacora_movimiento_id_seq owned by bitacora.movimiento_id;
create index if not exists bitacora_documento_idx on bitacora (empresa_id, modulo_id, documento_id);

create sequence if not exists logs.log_server_log_server_id_seq;
create table if not exists logs.log_server (
    log_server_id integer primary key default nextval('logs.log_server_log_server_id_seq'),
    estatus varchar(20),
    proceso varchar(200),
    mensaje text,
    usuario_id integer,
    fechra timestamp
);
-- Errors of notifications (mail notices); read whole, newest first (docs/schema.md).
create sequence if not exists logs.log_notificaciones_log_notificacion_id_seq;
create table if not exists logs.log_notificaciones (
    log_notificacion_id integer primary key default nextval('logs.log_notificaciones_log_notificacion_id_seq'),
    momento timestamp default now(),
    empresa_id integer,
    proceso varchar(200),
    destinatario varchar(255),
    error text
);
alter sequence logs.log_notificaciones_log_notificacion_id_seq owned by logs.log_notificaciones.log_notificacion_id;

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
    estatus varchar(2) default 'AC',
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
    estatus varchar(2) default 'AC',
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

-- The SAT master lists (loaded outside the system, only read) and each company's selection of them.
create table if not exists catalogossat.claveprodserv (
    claveprodserv text primary key,
    nombre text,
    fechainicio date,
    fechafinal date,
    incluirivatraslado text,
    incluiriepstraslado text,
    complemento text,
    estatus text
);
create table if not exists catalogossat.sat_claveprodservxempresa (
    idempresa integer not null,
    claveprodserv text not null,
    nombre text,
    fechainicio date,
    fechafinal date,
    incluirivatraslado text,
    incluiriepstraslado text,
    complemento text,
    estatus text
);

create table if not exists catalogossat.claveunidad (
    claveunidadmedida text primary key,
    nombre text,
    descripcion text,
    nota text,
    simbolo text,
    fechainicio date,
    fechafinal date,
    estatus text
);
create table if not exists catalogossat.sat_claveunidad (
    empresa_id integer not null,
    claveunidadmedida text not null,
    nombre text,
    descripcion text,
    nota text,
    simbolo text,
    fechainicio date,
    fechafinal date,
    estatus text
);

create table if not exists catalogossat.metodopago (
    clavemetodopago text primary key,
    nombre text,
    fechainicio date,
    fechafinal date,
    estatus text
);
create table if not exists catalogossat.sat_metodopago (
    empresa_id integer not null,
    clavemetodopago text not null,
    nombre text,
    fechainicio date,
    fechafinal date,
    estatus text
);

create table if not exists catalogossat.regimenfiscal (
    claveregimen text primary key,
    nombre text,
    aplicafisica text,
    aplicamoral text,
    fechainicio date,
    fechafinal date,
    estatus text
);
create table if not exists catalogossat.sat_regimenfiscal (
    empresa_id integer not null,
    claveregimen text not null,
    nombre text,
    aplicafisica text,
    aplicamoral text,
    fechainicio date,
    fechafinal date,
    estatus text
);

-- Taxes, tax factors and rates of the fiscal fields of receivable documents.
create table if not exists catalogossat.sat_impuesto (
    empresa_id integer,
    estatus text
);
create table if not exists catalogossat.tipofactor (
    estatus text
);
create table if not exists catalogossat.tasaocuota (
    tasacuota_min numeric(19,6),
    tasacuota_max numeric(19,6),
    claveimpuesto text,
    factor text,
    traslado text,
    retencion text,
    rango text,
    estatus text
);

-- Its columns differ from those of formas_pago: the payment-form list shows both side by side.
create table if not exists catalogossat.sat_formas_pago (
    idforma_pagosat text primary key,
    nombre text,
    bancarizado text,
    fechainicio date,
    fechafinal date
);

create table if not exists catalogossat.usocfdi (
    claveuso text primary key,
    nombre text,
    aplicafisica text,
    aplicamoral text,
    fechainicio date,
    fechafinal date,
    estatus text
);
create table if not exists catalogossat.sat_usocfdi (
    empresa_id integer not null,
    claveuso text not null,
    nombre text,
    aplicafisica text,
    aplicamoral text,
    fechainicio date,
    fechafinal date,
    estatus text
);

-- Countries of the tax authority, for foreign customers.
create table if not exists catalogossat.pais (
    clavepais text primary key,
    pais text,
    formatorit text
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
-- The default-schema table of that name, which the company copy empties by company.
create table if not exists adjuntos (
    empresa_id integer
);

-- One row per file attached to a document; the file itself is in the clients' store.
create table if not exists adjuntos.adjuntos (
    empresa_id integer not null,
    modulo text not null,
    documento_id integer not null,
    adjunto_id integer not null,
    ruta_almacen text,
    nombre_archivo text,
    tipo text,
    md5 text,
    primary key (empresa_id, modulo, documento_id, adjunto_id)
);
create index if not exists adjuntos_documento_idx on adjuntos.adjuntos (documento_id, modulo);

-- == key formats, styles, notifications, alerts ==
create table if not exists aplicaciones.apl_claves_config (
    clave text not null,
    modulo text not null,
    empresa_id integer not null,
    descripcion text,
    campo text,
    longitud integer,
    tipo text,
    relleno text,
    numero_relleno integer,
    primary key (clave, modulo, empresa_id)
);

create table if not exists aplicaciones.apl_estilos_usuario (
    aplicacion_id text not null,
    usuario_id integer not null,
    esquemacoloresribbon text,
    colorborderdark text,
    colorborderlight text,
    colorcaptiondark text,
    colorcaptionlight text,
    colorselecciongrid text,
    colormarcargrid text,
    skingrid text,
    primary key (usuario_id, aplicacion_id)
);

create table if not exists notificaciones_vencimientos_config (
    notificacion_id serial primary key,
    grupo_id integer
);

create table if not exists alertas_miravento (
    alerta_id serial primary key,
    empresa_id integer not null,
    horario_envio text,
    estatus text,
    usuario_id integer
);
create index if not exists alertas_miravento_empresa_idx on alertas_miravento (empresa_id, horario_envio);

-- A new flag is raised: the station side looks for true flags.
create table if not exists alertas_modificaciones (
    empresa_id integer not null,
    sucursal_id integer not null,
    modificaciones boolean not null default true,
    primary key (empresa_id, sucursal_id)
);

-- == status catalogs (TdmEstatusCFDI) ==
-- CFDI statuses of credit documents, per company; the defaults are seeded by company set-up.
create table if not exists estatus_cfdi (
    estatus_cfdi_id serial primary key,
    empresa_id integer not null,
    clave varchar(10) not null,
    descripcion varchar(100),
    tipo varchar(5),
    estatus varchar(2) not null default 'AC'
);
create index if not exists estatus_cfdi_empresa on estatus_cfdi (empresa_id, clave);
