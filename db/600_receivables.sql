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
-- One row per document an application touched; part payments carry exact VAT and IEPS shares (four and
-- seven decimals).
create table if not exists aplicaciones_documentos (
    aplicacion_id integer not null,
    documento_cxc_id integer not null,
    aplicado numeric(15,2),
    naturaleza varchar(1),
    iva numeric(19,4),
    ieps numeric(19,7)
);
create index if not exists aplicaciones_documentos_aplicacion_idx on aplicaciones_documentos (aplicacion_id);
create index if not exists aplicaciones_documentos_documento_idx on aplicaciones_documentos (documento_cxc_id);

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
create or replace function documentos_cxc_saldo_abierto(d documentos_cxc) returns numeric
language sql immutable as $$
    select case when coalesce(d.estatus, '') = 'CAN' or coalesce(d.docto_actual, 'S') = 'N' then 0
                when d.tipo = 'A' then -coalesce(d.saldo, 0)
                else coalesce(d.saldo, 0) end
$$;

create or replace function documentos_cxc_registra_movto() returns trigger
language plpgsql as $$
declare
    anterior numeric := 0;
    diferencia numeric;
begin
    if tg_op = 'UPDATE' then
        anterior := documentos_cxc_saldo_abierto(old);
    end if;
    diferencia := documentos_cxc_saldo_abierto(new) - anterior;
    if tg_op = 'UPDATE' and diferencia = 0 then
        return new;
    end if;
    insert into documentos_movtos (documento_cxc_id, cliente_id, cliente_sucursal_id, empresa_id, fecha, cargos,
                                   abonos, tipo_movto, saldo_documento, fecha_documento, sucursal_id, aplicacion_id,
                                   sucursal_sis)
    values (new.documento_cxc_id, new.cliente_id, new.cliente_sucursal_id, new.empresa_id,
            case when tg_op = 'INSERT' then coalesce(new.fecha, current_date)
                 else coalesce(new.fecha_movto, current_date) end,
            greatest(diferencia, 0), greatest(-diferencia, 0), new.tipo_movto, new.saldo,
            case when tg_op = 'INSERT' then coalesce(new.fecha, current_date)
                 else coalesce(new.fecha_movto, current_date) end,
            new.sucursal_id,
            case when new.tipo_movto in ('APLIC', 'APLDE') then new.ult_aplicacion_id end,
            new.sucursal_sis);
    return new;
end
$$;

create or replace trigger documentos_cxc_movtos after insert or update on documentos_cxc
    for each row execute function documentos_cxc_registra_movto();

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

-- Adds one movement to the "S" row and the "N" row of its month, or takes it off them (p_quita: a movement
-- changed or deleted; rows someone emptied meanwhile are left alone). A row left at zero is removed, as
-- a rebuild keeps no row without figures.
create or replace function clientes_saldos_suma(p_empresa integer, p_sucursal integer, p_cliente integer,
                                                p_cliente_sucursal integer, p_fecha date, p_cargos numeric,
                                                p_abonos numeric, p_quita boolean)
returns void language plpgsql as $$
declare
    v_anio integer := extract(year from p_fecha);
    v_mes integer := extract(month from p_fecha);
    v_cargos numeric := coalesce(p_cargos, 0);
    v_abonos numeric := coalesce(p_abonos, 0);
begin
    if p_fecha is null or (v_cargos = 0 and v_abonos = 0) then
        return;
    end if;
    perform clientes_saldos_bloqueo(p_empresa, p_cliente, false);
    if p_quita then
        update clientes_saldos s set cargos = s.cargos - v_cargos, abonos = s.abonos - v_abonos
         where s.empresa_id = p_empresa and s.sucursal_id is not distinct from p_sucursal
           and s.cliente_id = p_cliente and s.anio = v_anio and s.mes = v_mes
           and (s.acumulado = 'S' or s.cliente_sucursal_id is not distinct from p_cliente_sucursal);
    else
        insert into clientes_saldos as s (empresa_id, sucursal_id, cliente_id, cliente_sucursal_id, anio, mes, cargos,
                                          abonos, acumulado)
        values (p_empresa, p_sucursal, p_cliente, null, v_anio, v_mes, v_cargos, v_abonos, 'S'),
               (p_empresa, p_sucursal, p_cliente, p_cliente_sucursal, v_anio, v_mes, v_cargos, v_abonos, 'N')
        on conflict (empresa_id, sucursal_id, cliente_id, anio, mes, acumulado, cliente_sucursal_id)
        do update set cargos = s.cargos + excluded.cargos, abonos = s.abonos + excluded.abonos;
    end if;
    delete from clientes_saldos s
     where s.empresa_id = p_empresa and s.sucursal_id is not distinct from p_sucursal and s.cliente_id = p_cliente
       and s.anio = v_anio and s.mes = v_mes and s.cargos = 0 and s.abonos = 0
       and (s.acumulado = 'S' or s.cliente_sucursal_id is not distinct from p_cliente_sucursal);
end $$;

create or replace function documentos_movtos_saldos() returns trigger
language plpgsql as $$
begin
    if tg_op in ('UPDATE', 'DELETE') and clientes_saldos_cuenta(old.tipo_movto) then
        perform clientes_saldos_suma(old.empresa_id, old.sucursal_id, old.cliente_id, old.cliente_sucursal_id,
                                     coalesce(old.fecha_documento, old.fecha), old.cargos, old.abonos, true);
    end if;
    if tg_op in ('INSERT', 'UPDATE') and clientes_saldos_cuenta(new.tipo_movto) then
        perform clientes_saldos_suma(new.empresa_id, new.sucursal_id, new.cliente_id, new.cliente_sucursal_id,
                                     coalesce(new.fecha_documento, new.fecha), new.cargos, new.abonos, false);
    end if;
    return null;
end
$$;

create or replace trigger documentos_movtos_saldos after insert or update or delete on documentos_movtos
    for each row execute function documentos_movtos_saldos();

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
-- The refund's lines, numbered from 1 in the order they were sent.
create table if not exists tpv_reembolsos_detalle (
    id integer not null,
    renglon integer not null,
    producto_id integer,
    producto_descripcion varchar(100),
    fecha date,
    importe numeric(19,4),
    empresa_id integer,
    litros numeric(19,4),
    primary key (id, renglon)
);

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
