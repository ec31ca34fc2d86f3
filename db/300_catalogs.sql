-- Master-data catalogs, customers, suppliers and equivalences.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == catalogs ==
-- Places are global; a state is keyed by id and country, a municipality by its three ids.
-- Rows added by the server always take country 1.
create table if not exists entidades_federativas (
    entidad_federativa_id integer not null,
    nombre text,
    pais_id integer not null default 1,
    fecha_modificacion timestamp,
    usuario integer,
    primary key (entidad_federativa_id, pais_id)
);
create table if not exists municipios (
    municipio_id integer not null,
    entidad_federativa_id integer not null,
    nombre text,
    pais_id integer not null default 1,
    fecha timestamp,
    usuario integer,
    primary key (municipio_id, entidad_federativa_id, pais_id)
);

create sequence if not exists regimenes_fiscales_regimen_fiscal_id_seq;
create table if not exists regimenes_fiscales (
    regimen_fiscal_id integer primary key default nextval('regimenes_fiscales_regimen_fiscal_id_seq'),
    empresa_id integer,
    nombre varchar(40),
    clave varchar(5),
    tipo_persona varchar(2),
    estatus varchar(2)
);

create sequence if not exists tipos_contacto_tipo_contacto_id_seq;
create table if not exists tipos_contacto (
    tipo_contacto_id integer primary key default nextval('tipos_contacto_tipo_contacto_id_seq'),
    empresa_id integer,
    clave varchar(10),
    descripcion varchar(60),
    estatus varchar(2)
);

create sequence if not exists tipos_envio_tipo_envio_id_seq;
create table if not exists tipos_envio (
    tipo_envio_id integer primary key default nextval('tipos_envio_tipo_envio_id_seq'),
    empresa_id integer,
    clave integer,
    descripcion varchar(60),
    estatus varchar(2)
);

create sequence if not exists agrupadores_tipos_agrupador_tipo_id_seq;
create table if not exists agrupadores_tipos (
    agrupador_tipo_id integer primary key default nextval('agrupadores_tipos_agrupador_tipo_id_seq'),
    empresa_id integer,
    descripcion varchar(15),
    estatus varchar(2)
);

-- Payment methods keep the sequence of the table's older name.
create sequence if not exists metodos_pago_metodo_pago_id_seq;
create table if not exists formas_pago (
    forma_pago_id integer primary key default nextval('metodos_pago_metodo_pago_id_seq'),
    empresa_id integer,
    clave varchar(5),
    descripcion varchar(60),
    estatus varchar(2)
);

create sequence if not exists depositos_tipos_tipo_deposito_id_seq;
create table if not exists depositos_tipos (
    tipo_deposito_id integer primary key default nextval('depositos_tipos_tipo_deposito_id_seq'),
    empresa_id integer,
    clave integer,
    descripcion varchar(60),
    estatus varchar(2),
    usuario_id integer,
    momento timestamp
);

create sequence if not exists conceptos_credito_concepto_credito_id_seq;
create table if not exists conceptos_credito (
    concepto_credito_id integer primary key default nextval('conceptos_credito_concepto_credito_id_seq'),
    empresa_id integer,
    clave integer,
    concepto varchar(3),
    descripcion varchar(30),
    tipo varchar(1),
    es_capturable boolean,
    facturable boolean,
    requiere_cuenta_bancaria boolean,
    es_modificable boolean,
    genera_comp_pago boolean,
    requiere_comp_fiscal boolean,
    exporta_tnvl boolean,
    concepto_poliza_cxc varchar(3),
    estatus varchar(2),
    -- Concepts created on demand are inserted on conflict of the code and read back.
    unique (empresa_id, concepto)
);

create sequence if not exists pagos_conceptos_concepto_id_seq;
create table if not exists pagos_conceptos (
    pago_concepto_id integer primary key default nextval('pagos_conceptos_concepto_id_seq'),
    empresa_id integer,
    clave integer,
    clave_alf varchar(10),
    descripcion varchar(60),
    condicion_pago varchar(4),
    concepto_credito_id integer
        references conceptos_credito (concepto_credito_id) deferrable initially immediate,
    estatus varchar(2),
    -- The default concepts are seeded on demand: two first lists at once must not seed twice.
    unique (empresa_id, clave)
);

create sequence if not exists pagos_tipos_tipo_id_seq;
create table if not exists pagos_tipos (
    pago_tipo_id integer primary key default nextval('pagos_tipos_tipo_id_seq'),
    empresa_id integer,
    clave integer,
    descripcion varchar(60),
    traspasable boolean,
    tarjetacredito boolean,
    estatus varchar(2)
);

create sequence if not exists tipos_cartera_tipo_cartera_id_seq;
create table if not exists tipos_cartera (
    tipo_cartera_id integer primary key default nextval('tipos_cartera_tipo_cartera_id_seq'),
    empresa_id integer,
    clave integer,
    descripcion varchar(60),
    estatus varchar(2),
    cuenta_contable varchar(30),
    modificable varchar(2)
);

create sequence if not exists bancos_banco_id_seq;
create table if not exists bancos (
    banco_id integer primary key default nextval('bancos_banco_id_seq'),
    empresa_id integer,
    clave integer,
    descripcion varchar(60),
    usuario_id integer,
    momento timestamp,
    estatus varchar(2)
);

create sequence if not exists cuentas_bancarias_cuenta_bancaria_id_seq;
create table if not exists cuentas_bancarias (
    cuenta_bancaria_id integer primary key default nextval('cuentas_bancarias_cuenta_bancaria_id_seq'),
    empresa_id integer,
    clave integer,
    clave_cuenta varchar(30),
    descripcion varchar(100),
    banco_id integer,
    cuenta_sucursal_id integer,
    cuenta_contable_id varchar(30),
    tipo_cuenta varchar(1),
    estatus varchar(2)
);

create sequence if not exists unidades_medida_unidad_medida_id_seq;
create table if not exists unidades_medida (
    unidad_medida_id integer primary key default nextval('unidades_medida_unidad_medida_id_seq'),
    empresa_id integer,
    clave integer,
    descripcion varchar(60),
    abreviatura varchar(10),
    claveunidadmedida varchar(10),
    estatus varchar(2),
    momento timestamp
);

create sequence if not exists productos_producto_id_seq;
create table if not exists productos (
    producto_id integer primary key default nextval('productos_producto_id_seq'),
    empresa_id integer,
    clave integer,
    descripcion varchar(60),
    unidad_medida_id integer
        references unidades_medida (unidad_medida_id) deferrable initially immediate,
    precio_vigente numeric(18,7),
    ieps numeric(18,7),
    claveprodserv varchar(10),
    estatus varchar(2),
    momento timestamp
);

create sequence if not exists facturas_conceptos_factura_concepto_id_seq;
-- Keyed within the company: a client may number a new concept as the company's largest id plus one.
create table if not exists facturas_conceptos (
    factura_concepto_id integer not null default nextval('facturas_conceptos_factura_concepto_id_seq'),
    empresa_id integer not null,
    clave integer,
    descripcion varchar(100),
    producto_id integer,
    tipo varchar(1),
    estatus varchar(2),
    ieps numeric(18,7),
    primary key (empresa_id, factura_concepto_id)
);

-- Payables concepts keep the sequence of the table's older name.
create sequence if not exists cxp_conceptos_concepto_cxp_id_seq;
create table if not exists emb_conceptos (
    concepto_cxp_id integer primary key default nextval('cxp_conceptos_concepto_cxp_id_seq'),
    empresa_id integer,
    clave integer,
    concepto varchar(3),
    descripcion varchar(60),
    naturaleza varchar(1),
    es_capturable boolean,
    estatus varchar(2)
);

create sequence if not exists turnos_turno_id_seq;
create table if not exists turnos (
    turno_id integer primary key default nextval('turnos_turno_id_seq'),
    empresa_id integer,
    clave integer,
    descripcion varchar(60),
    inicia varchar(8),
    termina varchar(8),
    estatus varchar(2)
);

create sequence if not exists productos_otros_otro_producto_id_seq;
create table if not exists productos_otros (
    otro_producto_id integer primary key default nextval('productos_otros_otro_producto_id_seq'),
    empresa_id integer,
    clave integer,
    descripcion varchar(30),
    precio_vigente numeric(18,7),
    unidad_medida_id integer
        references unidades_medida (unidad_medida_id) deferrable initially immediate,
    estatus varchar(2),
    momento timestamp,
    claveprodserv varchar(10),
    recompensa_otro numeric(18,7)
);

create sequence if not exists empleados_empleado_id_seq;
create table if not exists empleados (
    empleado_id integer primary key default nextval('empleados_empleado_id_seq'),
    empresa_id integer,
    clave integer,
    abreviatura varchar(10),
    nombre varchar(100),
    estatus varchar(2)
);

create sequence if not exists addendas_addenda_id_seq;
create table if not exists addendas (
    addenda_id integer primary key default nextval('addendas_addenda_id_seq'),
    empresa_id integer,
    nombre varchar(100),
    abreviatura varchar(20),
    estatus varchar(2)
);

-- A rate is compared at two decimals, so it is stored at two: 16.004 and 16.00 are one key.
create table if not exists jx_ivas (
    empresa_id integer not null,
    iva numeric(5,2) not null,
    primary key (empresa_id, iva)
);

create sequence if not exists jx_monedas_tipo_tipo_moneda_id_seq;
create table if not exists jx_monedas_tipo (
    tipo_moneda_id integer primary key default nextval('jx_monedas_tipo_tipo_moneda_id_seq'),
    empresa_id integer,
    clave varchar(10),
    descripcion varchar(60),
    estatus varchar(2),
    momento timestamp
);

-- Journal-entry types: one list for every company.
create sequence if not exists tipos_poliza_tipo_poliza_id_seq;
create table if not exists tipos_poliza (
    tipo_poliza_id integer primary key default nextval('tipos_poliza_tipo_poliza_id_seq'),
    clave varchar(5),
    descripcion varchar(60),
    estatus varchar(2)
);

-- One configuration row per portfolio type; the save inserts the row of a type that has none.
create table if not exists tipos_cartera_config (
    tipo_cartera_id integer not null,
    empresa_id integer not null,
    tipo varchar(30),
    primary key (empresa_id, tipo_cartera_id)
);

-- Payment terms, not per company; the client takes the key from NextId.
create table if not exists condiciones_pago (
    condicion_pago_id integer primary key,
    clave varchar(10),
    descripcion varchar(60),
    dias integer,
    estatus varchar(2)
);

create sequence if not exists clientes_cliente_id_seq;
create table if not exists clientes (
    cliente_id integer primary key default nextval('clientes_cliente_id_seq'),
    clave integer,
    rfc varchar(15),
    razon_social varchar(100),
    direccion varchar(200),
    estatus varchar(4),
    nombre_comercial varchar(100),
    numero_exterior varchar(20),
    numero_interior varchar(20),
    colonia varchar(60),
    codigo_postal varchar(5),
    municipio_id integer,
    entidad_federativa_id integer,
    pais_id integer,
    calle varchar(60),
    regimen_fiscal_id integer,
    empresa_id integer,
    apellido_paterno varchar(80),
    apellido_materno varchar(80),
    ejecutivo_ventas integer,
    ejecutivo_cartera integer,
    cc_cred_dias smallint,
    cc_cred_limite numeric(15,2),
    cc_cred_proc_bloqueo numeric(5,2),
    cc_desc_comercial numeric(15,2),
    cc_desc_comercial_tipo varchar(4),
    cc_desc_pronto_pago numeric(15,2),
    cc_dias_pronto_pago smallint,
    cc_observaciones varchar(500),
    cc_capturo integer,
    cc_autorizo integer,
    cc_a_partir_de timestamp,
    ciclo_revision varchar(100),
    correo_destino_facturacion varchar(120),
    addenda_id smallint,
    instruccion_facturacion varchar(500),
    instruccion_cobranza varchar(500),
    forma_pago_id integer,
    agrupador1 integer,
    agrupador2 integer,
    agrupador3 integer,
    agrupador4 integer,
    agrupador5 integer,
    tipo_cartera_id integer,
    acreedor varchar(1),
    deudor varchar(1),
    cuenta_contable_id varchar(30),
    sincronizado boolean,
    cuentasbanc_sincronizado boolean,
    clavemetodopago varchar(15),
    claveuso varchar(8),
    extranjero boolean,
    clavepais varchar(8),
    registro_identificacion_fiscal varchar(50)
);
create index if not exists clientes_empresa_idx on clientes (empresa_id);

create table if not exists clientes_sucursales (
    cliente_id integer,
    sucursal_id integer,
    clave varchar(20),
    domicilio varchar(200),
    numero_exterior varchar(20),
    numero_interior varchar(20),
    colonia varchar(60),
    cp varchar(5),
    entre_calles varchar(100),
    limite_de_credito numeric(15,2),
    nombre varchar(260),
    calle varchar(60),
    ciudad_id integer,
    estado_id integer,
    pais_id integer,
    estatus varchar(2),
    tipo_sucursal varchar(1),
    empresa_id integer,
    email varchar(255),
    primary key (cliente_id, sucursal_id)
);

create sequence if not exists clientes_contactos_cliente_contacto_id_seq;
create table if not exists clientes_contactos (
    cliente_id integer,
    empresa_id integer,
    nombre varchar(100),
    apellido_paterno varchar(80),
    apellido_materno varchar(80),
    telefono varchar(50),
    movil varchar(50),
    correo varchar(120),
    estatus varchar(2),
    cliente_contacto_id integer primary key default nextval('clientes_contactos_cliente_contacto_id_seq')
);

create table if not exists clientes_tratamientos_fiscales (
    cliente_id integer,
    tratamiento_fiscal_id integer,
    empresa_id integer,
    primary key (cliente_id, tratamiento_fiscal_id)
);

create sequence if not exists clientes_agrupadores_cliente_agrupador_id_seq;
create table if not exists clientes_agrupadores (
    cliente_agrupador_id integer primary key default nextval('clientes_agrupadores_cliente_agrupador_id_seq'),
    clave integer,
    empresa_id integer,
    agrupador_tipo_id integer,
    descripcion varchar(60),
    estatus varchar(2)
);
create index if not exists clientes_agrupadores_tipo_idx on clientes_agrupadores (empresa_id, agrupador_tipo_id);
create sequence if not exists condiciones_comerciales_condicion_comercial_id_seq;
create table if not exists condiciones_comerciales (
    condicion_comercial_id integer primary key
        default nextval('condiciones_comerciales_condicion_comercial_id_seq'),
    cliente_id integer,
    empresa_id integer,
    estatus varchar(2),
    momento timestamp,
    capturo integer,
    autorizo integer,
    momento_autorizacion timestamp,
    cred_dias_nvo smallint,
    cred_limite_nvo numeric(15,2),
    cred_porc_bloqueo_nvo numeric(5,2),
    desc_comercial_nvo numeric(15,2),
    desc_comercial_tipo_nvo varchar(4),
    desc_pronto_pago_nvo numeric(15,2),
    dias_pronto_pago_nvo smallint,
    tipo_cartera_id_ant integer,
    tipo_cartera_id_nvo integer,
    observaciones varchar(500)
);
create index if not exists condiciones_comerciales_cliente_idx on condiciones_comerciales (cliente_id, empresa_id);
create table if not exists cuentas_contables (
    empresa_id integer not null,
    cuenta_contable_id varchar(30) not null,
    cuenta_padre_id varchar(30),
    descripcion varchar(80),
    naturaleza varchar(1),
    nivel integer,
    ultimo_nivel varchar(1),
    importado varchar(1) default 'S',
    mas_niveles varchar(1),
    primary key (empresa_id, cuenta_contable_id)
);
create sequence if not exists despachadores_despachador_id_seq;
create table if not exists despachadores (
    despachador_id integer primary key default nextval('despachadores_despachador_id_seq'),
    empresa_id integer,
    clave integer,
    nombre varchar(40),
    apellido_paterno varchar(40),
    apellido_materno varchar(40),
    codigo_barras varchar(30),
    jefe_turno varchar(1),
    estatus varchar(2)
);
create index if not exists despachadores_empresa_idx on despachadores (empresa_id);
create sequence if not exists dias_festivos_dia_festivo_id_seq;
create table if not exists dias_festivos (
    dia_festivo_id integer primary key default nextval('dias_festivos_dia_festivo_id_seq'),
    empresa_id integer,
    fecha date,
    descripcion varchar(60),
    estatus varchar(2)
);
create table if not exists dispensarios (
    dispensario_id integer primary key,
    empresa_id integer,
    sucursal_id integer,
    clave integer,
    descripcion varchar(60),
    estatus varchar(2)
);
create index if not exists dispensarios_sucursal_idx on dispensarios (empresa_id, sucursal_id);
-- Fuel suppliers (TdmSProveedores).
create sequence if not exists proveedores_proveedor_id_seq;
create table if not exists proveedores (
    proveedor_id integer primary key default nextval('proveedores_proveedor_id_seq'),
    clave integer,
    empresa_id integer,
    descripcion varchar(150),
    rfc varchar(15),
    dias_credito integer,
    estatus varchar(2),
    razon_social varchar(150),
    calle varchar(150),
    num_ext varchar(5),
    num_int varchar(5),
    colonia varchar(150),
    cp varchar(5),
    ciudad_id integer,
    entidad_federativa_id integer,
    pais_id integer,
    desglosa_impuestos boolean,
    cuenta_contable_id varchar(30)
);
create index if not exists proveedores_empresa_idx on proveedores (empresa_id);

-- Deferred, so that a delta deleting a supplier may name its contacts after it.
create sequence if not exists proveedores_contactos_proveedor_contacto_id_seq;
create table if not exists proveedores_contactos (
    proveedor_contacto_id integer primary key default nextval('proveedores_contactos_proveedor_contacto_id_seq'),
    proveedor_id integer references proveedores (proveedor_id) deferrable initially deferred,
    nombre varchar(40),
    primer_apellido varchar(40),
    segundo_apellido varchar(40),
    telefono varchar(15),
    movil varchar(15),
    correo varchar(40),
    tipo integer,
    estatus varchar(2),
    empresa_id integer
);
create index if not exists proveedores_contactos_proveedor_idx on proveedores_contactos (proveedor_id);
select asegura_llave_foranea('proveedores_contactos', 'proveedores_contactos_proveedor_id_fkey',
    'foreign key (proveedor_id) references proveedores (proveedor_id) deferrable initially deferred');

-- Columns in this order: rows are inserted by position.
create table if not exists proveedores_parametros (
    clave text not null,
    empresa_id integer not null,
    sucursal_id integer not null,
    proveedor_id integer not null,
    valor text,
    primary key (clave, empresa_id, sucursal_id, proveedor_id)
);
-- <table>_<key>_seq would be longer than a name may be: the sequence is named by the table alone.
-- A database made before has it under its first name, cut to 63 characters: renamed, it keeps its value.
do $$
begin
    if to_regclass('conceptos_credito_movimientos_concepto_credito_movimiento_id_se') is not null
       and to_regclass('conceptos_credito_movimientos_id_seq') is null then
        alter sequence conceptos_credito_movimientos_concepto_credito_movimiento_id_se
            rename to conceptos_credito_movimientos_id_seq;
    end if;
end
$$;
create sequence if not exists conceptos_credito_movimientos_id_seq;
create table if not exists conceptos_credito_movimientos (
    concepto_credito_movimiento_id integer primary key
        default nextval('conceptos_credito_movimientos_id_seq'),
    empresa_id integer,
    concepto_credito_id integer
        references conceptos_credito (concepto_credito_id) deferrable initially immediate,
    movimiento varchar(3),
    descripcion varchar(60),
    estatus varchar(2)
);

-- == fiscal treatments, countries, postal codes and the geographic change log ==
create sequence if not exists tratamientos_fiscales_tratamiento_fiscal_id_seq;
create table if not exists tratamientos_fiscales (
    tratamiento_fiscal_id integer primary key default nextval('tratamientos_fiscales_tratamiento_fiscal_id_seq'),
    clave varchar(10),
    descripcion varchar(100),
    estatus varchar(2)
);
create table if not exists paises (
    pais_id integer primary key,
    nombre text
);
-- One code may lie in several municipalities; the same place twice is one row, so an import sent
-- again adds nothing.
create table if not exists codigos_postales (
    codigo_postal varchar(5) not null,
    municipio_id integer,
    entidad_federativa_id integer,
    pais_id integer,
    fecha timestamp,
    usuario integer
);
create unique index if not exists codigos_postales_lugar_key
    on codigos_postales (codigo_postal, municipio_id, entidad_federativa_id, pais_id);
create sequence if not exists bitacora_geografico_bitacora_geografico_id_seq;
create table if not exists bitacora_geografico (
    bitacora_geografico_id integer primary key default nextval('bitacora_geografico_bitacora_geografico_id_seq'),
    clave integer,
    origen varchar(2),
    tipo varchar(1),
    usuario integer,
    fecha timestamp,
    observaciones text
);
create index if not exists bitacora_geografico_clave_idx on bitacora_geografico (origen, clave);

-- == customers: bank accounts, fuel distribution, partner parameters (TdmClientes) ==
create sequence if not exists clientes_cuentas_bancarias_cliente_cuenta_bancaria_id_seq;
create table if not exists clientes_cuentas_bancarias (
    cliente_cuenta_bancaria_id integer primary key
        default nextval('clientes_cuentas_bancarias_cliente_cuenta_bancaria_id_seq'),
    cliente_id integer,
    empresa_id integer,
    banco_id integer,
    cuenta_bancaria varchar(30),
    banco_sucursal varchar(50),
    banco_clabe varchar(20),
    banco_plaza varchar(50),
    banco_clave_proveedor integer,
    estatus varchar(2),
    cuenta_principal varchar(2)
);
create index if not exists clientes_cuentas_bancarias_cliente_idx on clientes_cuentas_bancarias (cliente_id, empresa_id);

-- One row per product of a partner: a product listed twice would spread its amount twice.
create table if not exists clientes_distribucion_combustible (
    cliente_id integer not null,
    empresa_id integer not null,
    producto_id integer not null,
    porcentaje numeric(12,2),
    primary key (empresa_id, cliente_id, producto_id)
);

-- Station parameters of partners (TdmZFSociosNegocio); the payment flags are kept outside this system.
create table if not exists zf_sociosnegocio_parametros (
    socio_negocio_id integer not null,
    empresa_id integer not null,
    redondear_a integer,
    tipo_tpv varchar(20),
    sucursal_recuperaprecios integer,
    paga_con_tag varchar(1),
    paga_con_vales varchar(1),
    primary key (socio_negocio_id, empresa_id)
);

-- Numbers of companies and branches in the administrative application and the ERP
-- (TdmEquivalenciasOrvantis, TdmEquivalenciasQ7).
create table if not exists orvantis.equivalencia_empresas (
    empresa_id integer primary key,
    empresa_ov integer
);
create table if not exists orvantis.equivalencia_sucursales (
    empresa_id integer not null,
    sucursal_id integer not null,
    empresa_ov integer,
    sucursal_ov integer,
    punto_venta integer,
    primary key (empresa_id, sucursal_id)
);

-- == station catalogs and purchase concepts ==
-- A pump belongs to its dispenser: it follows the dispenser's id and goes with it.
create sequence if not exists bombas_bomba_id_seq;
create table if not exists bombas (
    bomba_id integer primary key default nextval('bombas_bomba_id_seq'),
    dispensario_id integer not null
        references dispensarios (dispensario_id) on update cascade on delete cascade deferrable initially immediate,
    clave integer,
    descripcion varchar(60),
    estatus varchar(2)
);
create index if not exists bombas_dispensario_idx on bombas (dispensario_id);

create table if not exists facturas_conceptos_equivalencias (
    empresa_id integer not null,
    proveedor_id integer not null,
    factura_concepto_id integer not null,
    descripcion varchar(100),
    foreign key (empresa_id, factura_concepto_id) references facturas_conceptos (empresa_id, factura_concepto_id)
        on delete cascade deferrable initially immediate
);
create index if not exists facturas_conceptos_equivalencias_texto_idx
    on facturas_conceptos_equivalencias (empresa_id, proveedor_id, descripcion);
