-- Database routines the modules call.
-- Every statement here can run again without changing anything (docs/schema.md).

-- == routines ==

-- Copies into company p_destino the rows of company p_origen in table p_tabla whose natural key
-- (p_naturales) the destination does not hold yet; the destination's own rows are left as they are.
-- The surrogate key p_llave (null: none) takes its column default. Returns the rows copied.
create or replace function replica_tabla(p_tabla text, p_llave text, p_naturales text[], p_origen integer,
                                         p_destino integer, p_filtro text default 'true')
returns bigint language plpgsql as $$
declare
    v_tabla regclass := p_tabla::regclass;
    v_columnas text;
    v_origen text;
    v_iguales text;
    v_filas bigint;
begin
    select coalesce(string_agg(', ' || quote_ident(a.attname), '' order by a.attnum), ''),
           coalesce(string_agg(', o.' || quote_ident(a.attname), '' order by a.attnum), '')
      into v_columnas, v_origen
      from pg_attribute a
     where a.attrelid = v_tabla and a.attnum > 0 and not a.attisdropped and a.attgenerated = ''
       and a.attname <> 'empresa_id' and a.attname is distinct from p_llave;
    select string_agg(format('d.%1$I is not distinct from o.%1$I', n), ' and ')
      into v_iguales
      from unnest(p_naturales) n;
    execute format('insert into %s (empresa_id%s) select $2%s from %s o where o.empresa_id = $1 and (%s) '
                   'and not exists (select 1 from %s d where d.empresa_id = $2 and %s)',
                   v_tabla, v_columnas, v_origen, v_tabla, p_filtro, v_tabla, v_iguales)
      using p_origen, p_destino;
    get diagnostics v_filas = row_count;
    return v_filas;
end $$;

-- Replicates the set-up of company origen into company destino (docs/replication.md).
create or replace function replica_empresa(origen integer, destino integer)
returns void language plpgsql as $$
declare
    v_perfiles integer[];
begin
    if origen is null or destino is null or origen = destino then
        raise exception 'La empresa origen y la empresa destino deben ser dos empresas distintas';
    end if;
    if not exists (select 1 from empresas where empresa_id = destino) then
        raise exception 'No existe la empresa destino %', destino;
    end if;

    perform replica_tabla('aplicaciones.apl_claves_config', null, array['modulo', 'clave'], origen, destino);
    perform replica_tabla('parametros', null, array['clave'], origen, destino);
    perform replica_tabla('jx_ivas', null, array['iva'], origen, destino);
    perform replica_tabla('jx_monedas_tipo', 'tipo_moneda_id', array['clave'], origen, destino);
    perform replica_tabla('configuracion_procesos', null, array['modulo_id', 'proceso_id', 'subproceso_id'],
                          origen, destino,
                          'o.modulo_id in (select modulo_id from modulos_procesos where modulo_aplicacion_id = ''JXINV'')');

    -- Profiles the destination already has keep their own actions; new ones get the source's.
    v_perfiles := array(select perfil_id from seguridad.ss_perfiles where empresa_id = destino);
    perform replica_tabla('seguridad.ss_perfiles', 'perfil_id', array['aplicacion_id', 'abreviatura'], origen, destino);
    insert into seguridad.ss_perfiles_acciones (perfil_id, empresa_id, aplicacion_id, modulo, forma, accion)
    select pd.perfil_id, destino, a.aplicacion_id, a.modulo, a.forma, a.accion
      from seguridad.ss_perfiles_acciones a
      join seguridad.ss_perfiles po on po.perfil_id = a.perfil_id and po.empresa_id = origen
      join seguridad.ss_perfiles pd
        on pd.empresa_id = destino and pd.aplicacion_id is not distinct from po.aplicacion_id
       and pd.abreviatura is not distinct from po.abreviatura
     where pd.perfil_id <> all (v_perfiles);

    perform replica_tabla('formas_pago', 'forma_pago_id', array['clave'], origen, destino);
    perform replica_tabla('tipos_cartera', 'tipo_cartera_id', array['clave'], origen, destino);
    perform replica_tabla('empleados', 'empleado_id', array['clave'], origen, destino);
    perform replica_tabla('bancos', 'banco_id', array['clave'], origen, destino);
end $$;

-- Undoes the transfer of a settlement's credit-sale notes to receivables: unless one of the documents
-- made from them is applied, partly applied or invoiced, cancels those documents and returns the notes
-- to "PTR". Answers one row: 'TRASPASO CANCELADO' (more than ten characters) when it did, else a
-- shorter text that says why not.
create or replace function proc_cancela_traspaso(p_empresa integer, p_sucursal integer, p_liquidacion integer)
returns table (resultado text) language plpgsql as $$
begin
    if exists (select 1
                 from documentos_cxc d
                where d.empresa_id = p_empresa and d.liquidacion_id = p_liquidacion and d.estatus <> 'CAN'
                  and (d.estatus in ('APL', 'PAR', 'FAC')
                       or exists (select 1 from aplicaciones_documentos a
                                   where a.documento_cxc_id = d.documento_cxc_id))) then
        return query select 'APLICADA'::text;
        return;
    end if;
    update documentos_cxc
       set estatus = 'CAN', tipo_movto = 'DOCCA', fecha_cancelacion = current_date, fecha_movto = current_date
     where empresa_id = p_empresa and liquidacion_id = p_liquidacion and estatus <> 'CAN';
    update liquidaciones_ventas
       set estatuscxc = 'PTR', estatusdocto = 'APL', documento_cxc = null, serie = null
     where empresa_id = p_empresa and sucursal_id = p_sucursal and liquidacion_id = p_liquidacion
       and estatuscxc = 'TRA';
    return query select 'TRASPASO CANCELADO'::text;
end $$;

-- Runs after a settlement is set to "CAN": cancels the receivable documents made from it that are
-- still open (neither cancelled, applied, partly applied nor invoiced, and without applications).
-- Answers one row, 'LIQUIDACION CANCELADA'; the server ignores it.
create or replace function proc_cancela_liquidacion(p_empresa integer, p_sucursal integer, p_liquidacion integer)
returns table (resultado text) language plpgsql as $$
begin
    update documentos_cxc d
       set estatus = 'CAN', tipo_movto = 'DOCCA', fecha_cancelacion = current_date, fecha_movto = current_date
     where d.empresa_id = p_empresa and d.liquidacion_id = p_liquidacion
       and d.estatus not in ('CAN', 'APL', 'PAR', 'FAC')
       and not exists (select 1 from aplicaciones_documentos a where a.documento_cxc_id = d.documento_cxc_id);
    return query select 'LIQUIDACION CANCELADA'::text;
end $$;

-- An amount in the four-decimal money type: to the nearest ten-thousandth, ties to even.
create or replace function redondea_moneda(p numeric) returns numeric language sql immutable as $$
    select case when abs(p * 10000 - trunc(p * 10000)) = 0.5
                then (trunc(p * 10000) + case when mod(trunc(p * 10000), 2) = 0 then 0 else sign(p) end) / 10000
                else round(p, 4) end
$$;

-- The station system's id of this system's row p_zentrafil_id of catalog p_tabla for a company and
-- branch, as text; null when it has none. Of several mappings the smallest id is taken, so a
-- partner mapped on several of its own branches always gives the same answer.
create or replace function obtener_equivalenciasSO(p_empresa integer, p_sucursal integer,
                                                   p_zentrafil_id integer, p_tabla text)
returns text language plpgsql stable as $$
begin
    return (select min(e.sistema_operacion_id::text)
              from so_equivalencias e
             where e.empresa_id = p_empresa and e.sucursal_id = p_sucursal
               and e.zentrafil_id = p_zentrafil_id and e.tabla = p_tabla);
end $$;

-- Rebuilds one company's, customer's and month's balance rows from its movements, limited to station
-- branch p_sucursal when p_por_sucursal (docs/schema.md): per station branch one "S" row and one "N" row
-- per customer branch (null kept) with the sums of the counted movements by fecha_documento. A row
-- without figures is not kept, so a second run, or a run after the movements' trigger, changes nothing.
create or replace function clientes_saldos_recrea(p_empresa integer, p_cliente integer, p_anio integer,
                                                  p_mes integer, p_sucursal integer, p_por_sucursal boolean)
returns void language plpgsql as $$
declare
    v_desde date := make_date(p_anio, p_mes, 1);
begin
    perform clientes_saldos_bloqueo(p_empresa, p_cliente, true);
    delete from clientes_saldos s
     where s.empresa_id = p_empresa and s.cliente_id = p_cliente and s.anio = p_anio and s.mes = p_mes
       and (not p_por_sucursal or s.sucursal_id is not distinct from p_sucursal);
    insert into clientes_saldos (empresa_id, sucursal_id, cliente_id, cliente_sucursal_id, anio, mes, cargos, abonos,
                                 acumulado)
    select p_empresa, m.sucursal_id, p_cliente,
           case when grouping(m.cliente_sucursal_id) = 0 then m.cliente_sucursal_id end, p_anio, p_mes,
           sum(coalesce(m.cargos, 0)), sum(coalesce(m.abonos, 0)),
           case when grouping(m.cliente_sucursal_id) = 1 then 'S' else 'N' end
      from documentos_movtos m
     where m.empresa_id = p_empresa and m.cliente_id = p_cliente
       and (not p_por_sucursal or m.sucursal_id is not distinct from p_sucursal)
       and coalesce(m.fecha_documento, m.fecha) >= v_desde
       and coalesce(m.fecha_documento, m.fecha) < v_desde + interval '1 month'
       and clientes_saldos_cuenta(m.tipo_movto)
     group by grouping sets ((m.sucursal_id), (m.sucursal_id, m.cliente_sucursal_id))
    having sum(coalesce(m.cargos, 0)) <> 0 or sum(coalesce(m.abonos, 0)) <> 0;
end $$;

create or replace function recrear_saldos(p_empresa integer, p_cliente integer, p_anio integer, p_mes integer)
returns void language sql as $$
    select clientes_saldos_recrea(p_empresa, p_cliente, p_anio, p_mes, null, false)
$$;

create or replace function recreacion_saldos_cliente_periodo_sucursal(p_empresa integer, p_cliente integer,
                                                                     p_anio integer, p_mes integer,
                                                                     p_sucursal integer)
returns void language sql as $$
    select clientes_saldos_recrea(p_empresa, p_cliente, p_anio, p_mes, p_sucursal, true)
$$;

-- p rounded to n decimals, ties to the even neighbour.
create or replace function redondea_par(p numeric, n integer) returns numeric language sql immutable as $$
    select case when abs(s.x - trunc(s.x)) = 0.5
                then round((trunc(s.x) + case when mod(trunc(s.x), 2) = 0 then 0 else sign(s.x) end) / s.f, greatest(n, 0))
                else round(p, n) end
      from (select p * power(10::numeric, n) as x, power(10::numeric, n) as f) s
$$;
