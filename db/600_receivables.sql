-- Accounts receivable.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == tables other areas rely on ==
-- == corrections of credit-sale notes (TdmTraspasosCredito) ==
-- The transfer copies the client's corrections; the module assigns no key.
create sequence if not exists ajustes_ajuste_id_seq;
create table if not exists ajustes (
    ajuste_id integer primary key default nextval('ajustes_ajuste_id_seq'),
    empresa_id integer,
    cliente_id integer,
    sucursal_cliente_id integer,
    liquidacion_id integer,
    renglon integer,
    fecha date,
    serie varchar(2),
    folio varchar(40),
    tipo varchar(10),
    cantidad numeric(19,4),
    importe numeric(19,4),
    estatus varchar(3),
    sucursal_id integer,
    precio_unitario numeric(19,4),
    producto_id integer,
    otro_producto_id integer,
    documento_cxc_id integer
);
alter sequence ajustes_ajuste_id_seq owned by ajustes.ajuste_id;
create index if not exists ajustes_liquidacion_idx on ajustes (liquidacion_id, renglon);
create index if not exists ajustes_documento_idx on ajustes (documento_cxc_id);
-- Charges and credits of a customer by month and branch (docs/schema.md).
create table if not exists clientes_saldos (
    empresa_id integer,
    sucursal_id integer,
    cliente_id integer,
    cliente_sucursal_id integer,
    anio integer,
    mes integer,
    cargos numeric(15,2),
    abonos numeric(15,2),
    acumulado varchar(1)
);
create index if not exists clientes_saldos_cliente_periodo_idx on clientes_saldos (empresa_id, cliente_id, anio, mes);
-- One row per company, station branch, customer, month, kind and customer branch (null kept).
create unique index if not exists clientes_saldos_renglon_idx
    on clientes_saldos (empresa_id, sucursal_id, cliente_id, anio, mes, acumulado, cliente_sucursal_id)
    nulls not distinct;

-- == applications (TdmSMovimientosCredito) ==
create sequence if not exists aplicaciones_aplicacion_id_seq;
create table if not exists aplicaciones (
    aplicacion_id integer primary key default nextval('aplicaciones_aplicacion_id_seq'),
    empresa_id integer,
    sucursal_id integer,
    cliente_id integer,
    fecha_aplicacion date,
    origen varchar(10),
    tipo_aplicacion varchar(3) default 'CXC'
);
alter sequence aplicaciones_aplicacion_id_seq owned by aplicaciones.aplicacion_id;
create index if not exists aplicaciones_empresa_cliente_idx on aplicaciones (empresa_id, cliente_id);
create index if not exists aplicaciones_fecha_idx on aplicaciones (fecha_aplicacion);
create index if not exists aplicaciones_empresa_fecha_idx on aplicaciones (empresa_id, fecha_aplicacion);
-- One row per document an application touched; part payments carry exact VAT and IEPS shares (four and
-- seven decimals). An application deleted, by its undoing or by the company copy, takes its rows along.
create table if not exists aplicaciones_documentos (
    aplicacion_id integer not null references aplicaciones (aplicacion_id) on delete cascade
        deferrable initially immediate,
    documento_cxc_id integer not null,
    aplicado numeric(15,2),
    naturaleza varchar(1),
    iva numeric(19,4),
    ieps numeric(19,7)
);
create index if not exists aplicaciones_documentos_aplicacion_idx on aplicaciones_documentos (aplicacion_id);
create index if not exists aplicaciones_documentos_documento_idx on aplicaciones_documentos (documento_cxc_id);
select asegura_llave_foranea('aplicaciones_documentos', 'aplicaciones_documentos_aplicacion_id_fkey',
    'foreign key (aplicacion_id) references aplicaciones (aplicacion_id) on delete cascade deferrable initially immediate');

-- == payment receipts ==
-- xml and xml_cancelacion hold the stamped texts exactly as received (UTF-8).
create sequence if not exists comprobante_pago_comprobante_pago_id_seq;
create table if not exists comprobante_pago (
    comprobante_pago_id integer primary key default nextval('comprobante_pago_comprobante_pago_id_seq'),
    empresa_id integer,
    aplicacion_id integer,
    ab_documento_cxc_id integer,
    uuid varchar(38),
    xml text,
    estatus varchar(3),
    fecha date,
    sucursal_equivalencia integer,
    xml_cancelacion text,
    fecha_cancelacion date,
    sucursal_equivalencia_cancelacion integer
);
alter sequence comprobante_pago_comprobante_pago_id_seq owned by comprobante_pago.comprobante_pago_id;
create index if not exists comprobante_pago_abono_idx on comprobante_pago (ab_documento_cxc_id);
create index if not exists comprobante_pago_aplicacion_idx on comprobante_pago (aplicacion_id);
-- One row per related document of a receipt.
create table if not exists relacion_comprobante_cargos (
    comprobante_pago_id integer not null references comprobante_pago (comprobante_pago_id),
    documento_cxc_id integer not null,
    saldo_ini double precision,
    importe_aplicado double precision,
    saldo_fin double precision,
    parcialidad integer
);
create index if not exists relacion_comprobante_cargos_comprobante_idx
    on relacion_comprobante_cargos (comprobante_pago_id);
create index if not exists relacion_comprobante_cargos_documento_idx on relacion_comprobante_cargos (documento_cxc_id);

-- The client's equivalence lookups (TdmSMovimientosCredito.GetEquivalenciaXML) run under this role,
-- which reads only the equivalence and catalogue tables; where the installer may not create roles, a
-- DBA does it (docs/configuration.md).
do $$
begin
    begin
        if not exists (select from pg_roles where rolname = 'zf_equivalencias') then
            create role zf_equivalencias nologin;
        end if;
    exception when duplicate_object or insufficient_privilege or unique_violation then null;
    end;
    begin
        grant usage on schema catalogossat to zf_equivalencias;
        grant select on all tables in schema catalogossat to zf_equivalencias;
        grant select on so_equivalencias, productos, productos_otros, unidades_medida, formas_pago,
            conceptos_credito to zf_equivalencias;
        if not exists (select from pg_auth_members
                        where roleid = 'zf_equivalencias'::regrole and member = to_regrole(current_user)) then
            execute format('grant zf_equivalencias to %I', current_user);
        end if;
    exception when undefined_object or insufficient_privilege or invalid_grant_operation then null;
    end;
end
$$;

-- == movement history of receivable documents (docs/schema.md) ==
-- Each document's movements add up (cargos - abonos) to its signed open balance: saldo, negated for a
-- credit, while it is neither cancelled nor replaced, else 0.
create or replace function documentos_cxc_saldo_abierto(p_estatus text, p_docto_actual text, p_tipo text,
                                                        p_saldo numeric) returns numeric
language sql immutable as $$
    select case when coalesce(p_estatus, '') = 'CAN' or coalesce(p_docto_actual, 'S') = 'N' then 0
                when p_tipo = 'A' then -coalesce(p_saldo, 0)
                else coalesce(p_saldo, 0) end
$$;
create or replace function documentos_cxc_saldo_abierto(d documentos_cxc) returns numeric
language sql immutable as $$
    select documentos_cxc_saldo_abierto(d.estatus, d.docto_actual, d.tipo, d.saldo)
$$;

-- One movement per document a statement inserts, and per document whose open balance a statement
-- changes, all in one insert: the balances' triggers then sum the statement's movements once instead of
-- once per document.
-- Dropped only where a database made before has them, so that a fresh one gets no notice.
do $$
begin
    if exists (select from pg_trigger where tgname = 'documentos_cxc_movtos' and tgrelid = 'documentos_cxc'::regclass) then
        drop trigger documentos_cxc_movtos on documentos_cxc;
    end if;
    if to_regprocedure('documentos_cxc_registra_movto()') is not null then
        drop function documentos_cxc_registra_movto();
    end if;
end
$$;

create or replace function documentos_cxc_movtos_alta() returns trigger
language plpgsql as $$
begin
    insert into documentos_movtos (documento_cxc_id, cliente_id, cliente_sucursal_id, empresa_id, fecha, cargos,
                                   abonos, tipo_movto, saldo_documento, fecha_documento, sucursal_id, aplicacion_id,
                                   sucursal_sis)
    select n.documento_cxc_id, n.cliente_id, n.cliente_sucursal_id, n.empresa_id, coalesce(n.fecha, current_date),
           greatest(x.diferencia, 0), greatest(-x.diferencia, 0), n.tipo_movto, n.saldo,
           coalesce(n.fecha, current_date), n.sucursal_id,
           case when n.tipo_movto in ('APLIC', 'APLDE') then n.ult_aplicacion_id end, n.sucursal_sis
      from nuevos n
     cross join lateral (select documentos_cxc_saldo_abierto(n.estatus, n.docto_actual, n.tipo, n.saldo)
                                as diferencia) x;
    return null;
end
$$;

create or replace function documentos_cxc_movtos_cambio() returns trigger
language plpgsql as $$
begin
    insert into documentos_movtos (documento_cxc_id, cliente_id, cliente_sucursal_id, empresa_id, fecha, cargos,
                                   abonos, tipo_movto, saldo_documento, fecha_documento, sucursal_id, aplicacion_id,
                                   sucursal_sis)
    select n.documento_cxc_id, n.cliente_id, n.cliente_sucursal_id, n.empresa_id, coalesce(n.fecha_movto, current_date),
           greatest(x.diferencia, 0), greatest(-x.diferencia, 0), n.tipo_movto, n.saldo,
           coalesce(n.fecha_movto, current_date), n.sucursal_id,
           case when n.tipo_movto in ('APLIC', 'APLDE') then n.ult_aplicacion_id end, n.sucursal_sis
      from nuevos n
      join viejos o on o.documento_cxc_id = n.documento_cxc_id
     cross join lateral (select documentos_cxc_saldo_abierto(n.estatus, n.docto_actual, n.tipo, n.saldo)
                                - documentos_cxc_saldo_abierto(o.estatus, o.docto_actual, o.tipo, o.saldo)
                                as diferencia) x
     where x.diferencia <> 0;
    return null;
end
$$;

create or replace trigger documentos_cxc_movtos_alta after insert on documentos_cxc
    referencing new table as nuevos for each statement execute function documentos_cxc_movtos_alta();
create or replace trigger documentos_cxc_movtos_cambio after update on documentos_cxc
    referencing old table as viejos new table as nuevos for each statement
    execute function documentos_cxc_movtos_cambio();

-- == monthly balances kept from the movements (docs/schema.md) ==
-- The movements that count in a month's charges and credits: applications only move balance between
-- two documents of one customer, and error rows are not movements.
create or replace function clientes_saldos_cuenta(tipo_movto text) returns boolean
language sql immutable as $$
    select coalesce(tipo_movto, '') not in ('APLIC', 'APLDE', 'ERROR')
$$;

-- The lock that orders writers of one company's and customer's balances: movements take it shared,
-- a rebuild exclusively, so a rebuild never races a movement of the same customer.
create or replace function clientes_saldos_bloqueo(p_empresa integer, p_cliente integer, p_exclusivo boolean)
returns void language plpgsql as $$
begin
    if p_exclusivo then
        perform pg_advisory_xact_lock(hashtext('clientes_saldos'), hashtext(concat_ws('/', p_empresa, p_cliente)));
    else
        perform pg_advisory_xact_lock_shared(hashtext('clientes_saldos'),
                                             hashtext(concat_ws('/', p_empresa, p_cliente)));
    end if;
end $$;

-- The row-at-a-time form of the balances, replaced by the statement-level one below.
-- Dropped only where a database made before has them, so that a fresh one gets no notice.
do $$
begin
    if exists (select from pg_trigger where tgname = 'documentos_movtos_saldos' and tgrelid = 'documentos_movtos'::regclass) then
        drop trigger documentos_movtos_saldos on documentos_movtos;
    end if;
    if to_regprocedure('documentos_movtos_saldos()') is not null then
        drop function documentos_movtos_saldos();
    end if;
    if to_regprocedure('clientes_saldos_suma(integer, integer, integer, integer, date, numeric, numeric, boolean)') is not null then
        drop function clientes_saldos_suma(integer, integer, integer, integer, date, numeric, numeric, boolean);
    end if;
end
$$;

-- The balance rows one statement's movements touch: its sums by company, station branch, customer, customer
-- branch, month and whether they are taken off, as one "S" row per station branch and one "N" row per
-- customer branch.
create or replace function clientes_saldos_renglones(p_empresa integer[], p_sucursal integer[], p_cliente integer[],
                                                     p_cliente_sucursal integer[], p_anio integer[], p_mes integer[],
                                                     p_cargos numeric[], p_abonos numeric[], p_quita boolean[])
returns table (empresa_id integer, sucursal_id integer, cliente_id integer, cliente_sucursal_id integer, anio integer,
               mes integer, acumulado varchar, cargos numeric, abonos numeric, quita boolean)
language sql immutable as $$
    select u.e, u.s, u.c, null::integer, u.a, u.m, 'S'::varchar, sum(u.car), sum(u.abo), u.q
      from unnest(p_empresa, p_sucursal, p_cliente, p_anio, p_mes, p_cargos, p_abonos, p_quita)
           u(e, s, c, a, m, car, abo, q)
     group by u.e, u.s, u.c, u.a, u.m, u.q
    union all
    select u.e, u.s, u.c, u.cs, u.a, u.m, 'N'::varchar, u.car, u.abo, u.q
      from unnest(p_empresa, p_sucursal, p_cliente, p_cliente_sucursal, p_anio, p_mes, p_cargos, p_abonos, p_quita)
           u(e, s, c, cs, a, m, car, abo, q)
$$;

-- Applies one statement's movements, summed as above (the arrays hold one entry per customer branch and
-- month), to the balance rows: first what the statement took off (changed or deleted movements; rows
-- someone emptied meanwhile are left alone), then what it added. A row left at zero is removed, as a
-- rebuild keeps no row without figures. The customers' locks are taken first, in ascending order. Each
-- balance row is written once per pass whatever the size of the statement: updating a row once per
-- movement made a large statement's cost grow with the square of its movements (every update of a row
-- within one transaction walks the row's earlier versions).
create or replace function clientes_saldos_aplica(p_empresa integer[], p_sucursal integer[], p_cliente integer[],
                                                  p_cliente_sucursal integer[], p_anio integer[], p_mes integer[],
                                                  p_cargos numeric[], p_abonos numeric[], p_quita boolean[])
returns void language plpgsql as $$
declare
    k record;
begin
    if coalesce(cardinality(p_empresa), 0) = 0 then
        return;
    end if;
    for k in select distinct u.e, u.c from unnest(p_empresa, p_cliente) u(e, c) order by u.e, u.c loop
        perform clientes_saldos_bloqueo(k.e, k.c, false);
    end loop;
    if true = any(p_quita) then
        update clientes_saldos s set cargos = s.cargos - l.cargos, abonos = s.abonos - l.abonos
          from clientes_saldos_renglones(p_empresa, p_sucursal, p_cliente, p_cliente_sucursal, p_anio, p_mes,
                                         p_cargos, p_abonos, p_quita) l
         where l.quita and s.empresa_id = l.empresa_id and s.cliente_id = l.cliente_id and s.anio = l.anio
           and s.mes = l.mes and s.acumulado = l.acumulado and s.sucursal_id is not distinct from l.sucursal_id
           and s.cliente_sucursal_id is not distinct from l.cliente_sucursal_id;
    end if;
    if false = any(p_quita) then
        insert into clientes_saldos as s (empresa_id, sucursal_id, cliente_id, cliente_sucursal_id, anio, mes, cargos,
                                          abonos, acumulado)
        select l.empresa_id, l.sucursal_id, l.cliente_id, l.cliente_sucursal_id, l.anio, l.mes, l.cargos, l.abonos,
               l.acumulado
          from clientes_saldos_renglones(p_empresa, p_sucursal, p_cliente, p_cliente_sucursal, p_anio, p_mes,
                                         p_cargos, p_abonos, p_quita) l
         where not l.quita
        on conflict (empresa_id, sucursal_id, cliente_id, anio, mes, acumulado, cliente_sucursal_id)
        do update set cargos = s.cargos + excluded.cargos, abonos = s.abonos + excluded.abonos;
    end if;
    delete from clientes_saldos s
     using (select distinct l.empresa_id, l.sucursal_id, l.cliente_id, l.cliente_sucursal_id, l.anio, l.mes,
                   l.acumulado
              from clientes_saldos_renglones(p_empresa, p_sucursal, p_cliente, p_cliente_sucursal, p_anio, p_mes,
                                             p_cargos, p_abonos, p_quita) l) l
     where s.empresa_id = l.empresa_id and s.cliente_id = l.cliente_id and s.anio = l.anio and s.mes = l.mes
       and s.acumulado = l.acumulado and s.sucursal_id is not distinct from l.sucursal_id
       and s.cliente_sucursal_id is not distinct from l.cliente_sucursal_id and s.cargos = 0 and s.abonos = 0;
end $$;

-- One statement's movements summed by customer branch and month: an insert's added, a delete's taken off;
-- only counted movements with a date and a figure. Both triggers name their rows `movtos`.
-- Dropped only where a database made before has them, so that a fresh one gets no notice.
do $$
begin
    if to_regprocedure('documentos_movtos_saldos_alta()') is not null then
        drop function documentos_movtos_saldos_alta() cascade;
    end if;
    if to_regprocedure('documentos_movtos_saldos_baja()') is not null then
        drop function documentos_movtos_saldos_baja() cascade;
    end if;
end
$$;
create or replace function documentos_movtos_saldos_lote() returns trigger
language plpgsql as $$
begin
    perform clientes_saldos_aplica(array_agg(g.empresa_id), array_agg(g.sucursal_id), array_agg(g.cliente_id),
                                   array_agg(g.cliente_sucursal_id), array_agg(g.anio), array_agg(g.mes),
                                   array_agg(g.cargos), array_agg(g.abonos), array_agg(tg_op = 'DELETE'))
      from (select m.empresa_id, m.sucursal_id, m.cliente_id, m.cliente_sucursal_id,
                   extract(year from coalesce(m.fecha_documento, m.fecha))::integer as anio,
                   extract(month from coalesce(m.fecha_documento, m.fecha))::integer as mes,
                   sum(coalesce(m.cargos, 0)) as cargos, sum(coalesce(m.abonos, 0)) as abonos
              from movtos m
             where clientes_saldos_cuenta(m.tipo_movto) and coalesce(m.fecha_documento, m.fecha) is not null
               and (coalesce(m.cargos, 0) <> 0 or coalesce(m.abonos, 0) <> 0)
             group by 1, 2, 3, 4, 5, 6) g;
    return null;
end
$$;

-- A changed movement is taken off as it was and added as it is; one whose counted figures, customer,
-- branches and date stayed the same is left out of both.
create or replace function documentos_movtos_saldos_cambio() returns trigger
language plpgsql as $$
begin
    perform clientes_saldos_aplica(array_agg(g.empresa_id), array_agg(g.sucursal_id), array_agg(g.cliente_id),
                                   array_agg(g.cliente_sucursal_id), array_agg(g.anio), array_agg(g.mes),
                                   array_agg(g.cargos), array_agg(g.abonos), array_agg(g.quita))
      from (select m.empresa_id, m.sucursal_id, m.cliente_id, m.cliente_sucursal_id, m.anio, m.mes,
                   sum(m.cargos) as cargos, sum(m.abonos) as abonos, m.quita
              from (select o.docto_movto_id, o.empresa_id, o.sucursal_id, o.cliente_id, o.cliente_sucursal_id,
                           extract(year from coalesce(o.fecha_documento, o.fecha))::integer as anio,
                           extract(month from coalesce(o.fecha_documento, o.fecha))::integer as mes,
                           coalesce(o.cargos, 0) as cargos, coalesce(o.abonos, 0) as abonos,
                           clientes_saldos_cuenta(o.tipo_movto) as cuenta
                      from viejos o) o
              full join
                   (select n.docto_movto_id, n.empresa_id, n.sucursal_id, n.cliente_id, n.cliente_sucursal_id,
                           extract(year from coalesce(n.fecha_documento, n.fecha))::integer as anio,
                           extract(month from coalesce(n.fecha_documento, n.fecha))::integer as mes,
                           coalesce(n.cargos, 0) as cargos, coalesce(n.abonos, 0) as abonos,
                           clientes_saldos_cuenta(n.tipo_movto) as cuenta
                      from nuevos n) n on n.docto_movto_id = o.docto_movto_id
             cross join lateral (
                   values (true, o.empresa_id, o.sucursal_id, o.cliente_id, o.cliente_sucursal_id, o.anio, o.mes,
                           o.cargos, o.abonos, o.cuenta),
                          (false, n.empresa_id, n.sucursal_id, n.cliente_id, n.cliente_sucursal_id, n.anio, n.mes,
                           n.cargos, n.abonos, n.cuenta))
                   m(quita, empresa_id, sucursal_id, cliente_id, cliente_sucursal_id, anio, mes, cargos, abonos, cuenta)
             where m.cuenta and m.anio is not null and (m.cargos <> 0 or m.abonos <> 0)
               and not coalesce(o.cuenta and n.cuenta
                                and (o.empresa_id, o.sucursal_id, o.cliente_id, o.cliente_sucursal_id, o.anio, o.mes,
                                     o.cargos, o.abonos)
                                    is not distinct from
                                    (n.empresa_id, n.sucursal_id, n.cliente_id, n.cliente_sucursal_id, n.anio, n.mes,
                                     n.cargos, n.abonos), false)
             group by 1, 2, 3, 4, 5, 6, m.quita) g;
    return null;
end
$$;

create or replace trigger documentos_movtos_saldos_alta after insert on documentos_movtos
    referencing new table as movtos for each statement execute function documentos_movtos_saldos_lote();
create or replace trigger documentos_movtos_saldos_baja after delete on documentos_movtos
    referencing old table as movtos for each statement execute function documentos_movtos_saldos_lote();
create or replace trigger documentos_movtos_saldos_cambio after update on documentos_movtos
    referencing old table as viejos new table as nuevos for each statement
    execute function documentos_movtos_saldos_cambio();

-- == card-terminal refunds (TdmTPVReembolsos) ==
create sequence if not exists tpv_reembolsos_id_seq;
create table if not exists tpv_reembolsos (
    id integer primary key default nextval('tpv_reembolsos_id_seq'),
    empresa_id integer,
    cliente_id integer,
    serie varchar(10),
    folio varchar(40),
    reembolso varchar(60),
    comision numeric(19,4),
    abono_banco numeric(19,4),
    fecha date,
    transaccion varchar(60),
    monto numeric(19,4),
    estatus varchar(3)
);
create index if not exists tpv_reembolsos_empresa_fecha_idx on tpv_reembolsos (empresa_id, fecha);
create index if not exists tpv_reembolsos_cliente_transaccion_idx on tpv_reembolsos (cliente_id, transaccion);
-- The refund's lines, numbered from 1 in the order they were sent; deferred, as the save writes them
-- before the refund.
create table if not exists tpv_reembolsos_detalle (
    id integer not null references tpv_reembolsos (id) deferrable initially deferred,
    renglon integer not null,
    producto_id integer,
    producto_descripcion varchar(100),
    fecha date,
    importe numeric(19,4),
    empresa_id integer,
    litros numeric(19,4),
    primary key (id, renglon)
);
select asegura_llave_foranea('tpv_reembolsos_detalle', 'tpv_reembolsos_detalle_id_fkey',
    'foreign key (id) references tpv_reembolsos (id) deferrable initially deferred');

-- Relations of refund lines with the notes they pay back; the transfer listing reads the active ones.
create sequence if not exists tpv_reembolsos_rel_id_relacion_seq;
create table if not exists tpv_reembolsos_rel (
    id_relacion integer primary key default nextval('tpv_reembolsos_rel_id_relacion_seq'),
    id integer,
    empresa_id integer,
    renglon integer,
    documento_cxc_id integer,
    fecha date,
    estatus varchar(2)
);
alter sequence tpv_reembolsos_rel_id_relacion_seq owned by tpv_reembolsos_rel.id_relacion;
create index if not exists tpv_reembolsos_rel_documento_idx on tpv_reembolsos_rel (documento_cxc_id);
create index if not exists tpv_reembolsos_rel_reembolso_idx on tpv_reembolsos_rel (id);

-- == export of credits and cancellations to the station system (TdmSMovimientosCredito) ==
-- One row per movement and send attempt; rows with enviado false are the queue.
create table if not exists envio_abonos (
    envio_abonos_id serial primary key,
    documento_cxc_id integer,
    empresa_id integer,
    cliente_id integer,
    sucursal_id integer,
    movimiento varchar(3),
    importe numeric(15,2),
    enviado boolean not null default false,
    fecha_envio timestamp,
    fecha timestamp
);
create index if not exists envio_abonos_documento_idx on envio_abonos (empresa_id, documento_cxc_id);
create index if not exists envio_abonos_sucursal_fecha_idx on envio_abonos (empresa_id, sucursal_id, fecha);

-- == sales summary configuration (TdmSReportesCxC) ==
-- The payment concepts (pagos_conceptos.pago_concepto_id) a company's monthly sales summary counts;
-- replaced as a whole on every save.
create table if not exists configuracion_resumen_ventas (
    id integer,
    empresa_id integer
);
create index if not exists configuracion_resumen_ventas_empresa_idx on configuracion_resumen_ventas (empresa_id);

-- == invoice payments spread over the notes the invoice covers (TdmSMovimientosCredito) ==
create sequence if not exists facturas_abonos_abono_factura_id_seq;
create table if not exists facturas_abonos (
    abono_factura_id integer primary key default nextval('facturas_abonos_abono_factura_id_seq'),
    documento_cxc_id integer,
    abono numeric(15,2),
    fecha date,
    estatus varchar(3),
    aplicacion_id integer,
    fecha_cancelacion date
);
alter sequence facturas_abonos_abono_factura_id_seq owned by facturas_abonos.abono_factura_id;
create index if not exists facturas_abonos_documento_idx on facturas_abonos (documento_cxc_id, estatus);
create index if not exists facturas_abonos_aplicacion_idx on facturas_abonos (aplicacion_id);

-- Credits that pay a card-terminal refund; the application engine reads the active ones.
create table if not exists tpv_reembolsos_abo (
    id integer,
    documento_cxc_id integer,
    estatus varchar(2),
    empresa_id integer
);
create index if not exists tpv_reembolsos_abo_reembolso_idx on tpv_reembolsos_abo (id);
create index if not exists tpv_reembolsos_abo_documento_idx on tpv_reembolsos_abo (documento_cxc_id);

-- == credit notes of receivables (TdmSMovimientosCredito.generarNotaCredito) ==
-- The advance of each advance-payment invoice, by company and UUID: what the advance's note consumes.
create or replace view anticipos as
    select empresa_id, uuid, documento_cxc_id from anticipos_clientes;
