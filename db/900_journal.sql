-- Journal-entry configuration and sources.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == TdmPolizas ==
-- Model journal-entry concepts, numbered per company.
create table if not exists conceptos_poliza (
    empresa_id integer not null,
    concepto_poliza_id integer not null,
    descripcion_concepto_poliza varchar(120),
    cuenta_cuadre varchar(30),
    tipo_poliza_id integer,
    modulo_poliza varchar(3),
    primary key (empresa_id, concepto_poliza_id)
);

-- The ordered lines of a concept. No key points at the concept: its save writes the lines first.
create table if not exists subconceptos_configuracion (
    subconcepto_id integer not null,
    cuenta_origen varchar(40),
    descripcion varchar(120),
    referencia varchar(120),
    naturaleza varchar(1),
    orden integer,
    empresa_id integer not null,
    concepto_poliza_id integer not null,
    formula varchar(150),
    descripcion_concatena boolean default false,
    descripcion_reemplaza boolean default false,
    referencia_concatena boolean default false,
    referencia_reemplaza boolean default false,
    formula_conjunto_datos boolean default false,
    primary key (empresa_id, concepto_poliza_id, subconcepto_id),
    -- Deferred: the concept's save writes the lines before it writes the concept again, and a delta may
    -- delete a concept before its lines.
    constraint subconceptos_configuracion_concepto_fkey foreign key (empresa_id, concepto_poliza_id)
        references conceptos_poliza (empresa_id, concepto_poliza_id) deferrable initially deferred
);
select asegura_llave_foranea('subconceptos_configuracion', 'subconceptos_configuracion_concepto_fkey',
    'foreign key (empresa_id, concepto_poliza_id) references conceptos_poliza (empresa_id, concepto_poliza_id)
     deferrable initially deferred');

-- == TdmPolizasXProceso ==
-- The model concept of each process of a company (null branch) or of a branch.
create table if not exists polizas_x_proceso (
    proceso_id integer not null,
    empresa_id integer not null,
    sucursal_id integer,
    concepto_poliza_id integer,
    descripcion_proceso varchar(100),
    modulo varchar(5)
);
create index if not exists polizas_x_proceso_empresa_idx on polizas_x_proceso (empresa_id, proceso_id);
