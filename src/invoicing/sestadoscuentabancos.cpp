/*
 * Keeps the payment lines of bank statements in edocta_pagos from loading to invoicing.
 * registraEDC stores them as active ('AC'), actualizaMovtoEDC gives them a customer, and
 * divideMovtoEDC or actualizaFormaDeDespachoMovtoEDC sets the TAG and VALES flags, after which
 * obtenerEDCPagosAFacturar can list them. Two free functions move a line to 'FA' and back inside
 * the caller's transaction and raise on failure; the public methods run through sinExcepcion and
 * report in DescError. While a line is 'FA', the methods here neither change nor delete it.
 */
#include "invoicing/sestadoscuentabancos.h"

#include "core/error.h"
#include "db/insert.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::invoicing {

namespace {

// Shared by the marking function and by the refusals below: as a Rechazo it reaches the client
// alone, from marcaFacturadoMovtoEDC it follows that function's prefix.
const char* const kFacturado = "El movimiento ya se encuentra facturado, no es posible modificarlo.";
// Ends in a carriage return because the callers append a second line naming the method, and the
// cause comes after that.
const char* const kErrorCarga = "Ocurrió un error inesperado al cargar movimientos de Estados de Cuenta.\r";
const char* const kErrorModifica =
    "Ocurrió un error inesperado al intentar modificar movimiento de Estados de Cuenta.\r";

// A refusal the method answers with, not an unexpected error.
struct Rechazo : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// These methods never raise: the result says failure and DescError why. A refusal is the text alone;
// anything else comes after the method's prefix.
template <class R, class F>
R sinExcepcion(db::Connection& c, std::string& DescError, const std::string& prefijo, R fallo, F&& body) {
    // Cleared first, so a string the caller reuses from an earlier failure does not make a success
    // look like an error.
    DescError.clear();
    try {
        // A success leaves here; the return at the bottom is reached only after one of the
        // handlers.
        return body();
    } catch (const Rechazo& e) {
        // This handler must stay ahead of the general one: Rechazo is itself a std::exception, and
        // in the other order its text would get the prefix. The rollback drops whatever the body
        // left undone.
        c.rollback();
        DescError = e.what();
    } catch (const std::exception& e) {
        c.rollback();
        // Causes nest. A sequence failure during registraEDC reads as registraEDC's prefix, then
        // the one of Obtiene_NextVal, then the database's message.
        DescError = prefijo + e.what();
    }
    return fallo;
}

// The calendar month of `d`, as the bounds of a half-open range.
std::string delMes(const std::string& columna) {
    // The period is fixed as $2, so every statement using this must bind it second. A period of 15
    // March 10:30 gives 1 March 00:00 up to, but not including, 1 April 00:00, which keeps the
    // late hours of the 31st.
    return columna + " >= date_trunc('month', $2::timestamp) and " + columna +
           " < date_trunc('month', $2::timestamp) + interval '1 month'";
}

}  // namespace

void marcaFacturadoMovtoEDC(db::Connection& c, int empresa, int id_movto, int factura_id, const Date& fecha_facturacion,
                            const DateTime& hora_facturacion) {
    try {
        // Test and mark are one statement, so of two invoices racing for the same line only one
        // finds it still 'AC'. No row updated covers an unknown line and one of another company as
        // well as an invoiced one; all three raise the same text.
        if (c.exec(R"(
                update edocta_pagos
                   set edcp_estatus = 'FA', edcp_factura_id = $3, edcp_fecha_facturacion = $4,
                       edcp_hora_facturacion = $5::timestamp::time
                 where edcp_movto_id = $1 and edcp_empresa_id = $2 and edcp_estatus = 'AC')",
                   id_movto, empresa, factura_id, fecha_facturacion, hora_facturacion) == 0)
            throw Error(kFacturado);
    } catch (const std::exception& e) {
        // The Error thrown just above is caught here as well, so the caller reads the function's
        // name first and the refusal after it.
        throw Error(std::string("Error en TdmSEstadosCuentaBancos.marcaFacturadoMovtoEDC.\r") + e.what());
    }
}

void marcaCancelaFacturacionMovtoEDC(db::Connection& c, int empresa, int factura_id) {
    try {
        // Finding no line is not an error, since an invoice need not come from a bank statement.
        // Clearing the invoice, date and time together with the status leaves no trace of the
        // cancelled invoice on the line and lets it be invoiced again.
        c.exec(R"(
            update edocta_pagos
               set edcp_estatus = 'AC', edcp_factura_id = null, edcp_fecha_facturacion = null,
                   edcp_hora_facturacion = null
             where edcp_factura_id = $2 and edcp_empresa_id = $1)", empresa, factura_id);
    } catch (const std::exception& e) {
        throw Error(std::string("Error en TdmSEstadosCuentaBancos.marcaCancelaFacturacionMovtoEDC.\r") + e.what());
    }
}

int TdmSEstadosCuentaBancos::Obtiene_NextVal(const std::string& secuencia) {
    try {
        // The regclass cast makes an unknown sequence name fail instead of returning something,
        // and the integer cast fails once the sequence passes 2147483647. A value drawn here is
        // not given back by a rollback.
        return db().value<int32_t>("select nextval($1::regclass)::integer as valor", secuencia);
    } catch (const std::exception& e) {
        throw Error(std::string("Error en TdmSEstadosCuentaBancos.Obtiene_NextVal.\r") + e.what());
    }
}

// Called after an update or delete that touched no row, to tell an invoiced line (above 0) from
// one that is missing or was left out by another condition (0).
int TdmSEstadosCuentaBancos::validaSiMovimientoEDCFacturado(int id_movto) {
    try {
        return db().value<int32_t>(
            "select count(*)::integer from edocta_pagos where edcp_movto_id = $1 and edcp_estatus = 'FA'", id_movto);
    } catch (const std::exception& e) {
        throw Error(std::string("Error en TdmSEstadosCuentaBancos.validaSiMovimientoEDCFacturado.\r") + e.what());
    }
}

bool TdmSEstadosCuentaBancos::validaSiClienteAsignadoMovimientoEDC(int id_movto) {
    try {
        return db().query("select 1 from edocta_pagos where edcp_movto_id = $1 and edcp_cliente_id is not null",
                          id_movto)
                   .rowCount() > 0;
    } catch (const std::exception& e) {
        throw Error(std::string("Error en TdmSEstadosCuentaBancos.validaSiClienteAsignadoMovimientoEDC.\r") + e.what());
    }
}

Dataset TdmSEstadosCuentaBancos::obtenerEDCPagos(const DateTime& fecini, const DateTime& fecfin, int id_empresa,
                                                 int id_cta_bancaria, std::string& DescError) {
    return sinExcepcion<Dataset>(
        db(), DescError, std::string(kErrorCarga) + "Error en TdmSEstadosCuentaBancos.obtenerEDCPagos.\r", nullptr,
        [&] {
            // Both ends of the date range are inclusive as date-times, so fecfin must carry the
            // end of the day to take in that day's later lines. The left joins keep lines without
            // customer or invoice. to_char pads the folio to six places: series A with folio 123
            // gives A, three spaces and 123; without an invoice cod_factura is null.
            return dataset(R"(
                select p.*, c.rfc, c.nombre_comercial, c.tipo_cartera_id, t.clave as clave_tipo_cartera,
                       t.descripcion as descripcion_tipo_cartera,
                       (f.serie || to_char(f.folio, '99999'))::varchar(15) as cod_factura
                  from edocta_pagos p
                  left join clientes c on c.cliente_id = p.edcp_cliente_id and c.empresa_id = p.edcp_empresa_id
                  left join tipos_cartera t on t.tipo_cartera_id = c.tipo_cartera_id
                       and t.empresa_id = c.empresa_id and t.estatus = 'AC'
                  left join facturas_general f on f.factura_general_id = p.edcp_factura_id
                       and f.empresa_id = p.edcp_empresa_id
                 where p.edcp_empresa_id = $3 and p.edcp_cuenta_bancaria_id = $4
                   and p.edcp_fecha between $1 and $2
                 order by p.edcp_fecha_carga, p.edcp_hora_carga, p.edcp_fecha, c.rfc)",
                           fecini, fecfin, id_empresa, id_cta_bancaria);
        });
}

Dataset TdmSEstadosCuentaBancos::obtenerEDCPagosAFacturar(int id_empresa, std::string& DescError) {
    return sinExcepcion<Dataset>(
        db(), DescError, std::string(kErrorCarga) + "Error en TdmSEstadosCuentaBancos.obtenerEDCPagosAFacturar.\r",
        nullptr, [&] {
            // A line qualifies only when exactly one of the TAG and VALES flags is true, so a
            // freshly loaded line, with both false, stays out until a method sets them. The inner
            // join demands a customer of the same company, and its RFC must not be blank. Branch 1
            // of the customer is offered as the receiving branch; without it those two columns are
            // null.
            return dataset(R"(
                select p.*, c.rfc, c.nombre_comercial,
                       left(coalesce(c.razon_social, '') || ' ' || coalesce(c.apellido_paterno, '') || ' ' ||
                            coalesce(c.apellido_materno, ''), 260) as socio,
                       c.tipo_cartera_id, t.clave as clave_tipo_cartera, t.descripcion as descripcion_tipo_cartera,
                       s.sucursal_id as cliente_sucursal_id, s.nombre as sucursal_de_socio
                  from edocta_pagos p
                  join clientes c on c.cliente_id = p.edcp_cliente_id and c.empresa_id = p.edcp_empresa_id
                  left join tipos_cartera t on t.tipo_cartera_id = c.tipo_cartera_id
                       and t.empresa_id = c.empresa_id and t.estatus = 'AC'
                  left join clientes_sucursales s on s.cliente_id = c.cliente_id and s.sucursal_id = 1
                 where p.edcp_empresa_id = $1 and p.edcp_estatus = 'AC' and coalesce(trim(c.rfc), '') <> ''
                   and p.edcp_paga_con_tag <> p.edcp_paga_con_vales
                 order by p.edcp_fecha desc)",
                           id_empresa);
        });
}

bool TdmSEstadosCuentaBancos::registraEDC(int id_empresa, int id_cta_bancaria, const Dataset& dsListadoEDC,
                                          std::string& DescError) {
    return sinExcepcion<bool>(db(), DescError, "TdmSEstadosCuentaBancos.registraEDC.\r", false, [&] {
        // Numbers this load: every line stored below carries it. It is drawn before the
        // transaction and even for an empty list, so gaps between load numbers are normal.
        const int carga = Obtiene_NextVal("seq_cxc_edocta_pagos");
        // Nothing to store counts as success, for a null dataset as for one without rows.
        if (!dsListadoEDC || dsListadoEDC->empty()) return true;
        const DataSource& ds = *dsListadoEDC;
        // Positions are looked up once, before the transaction opens, rather than for each row.
        const size_t fecha = ds.columnIndex("edcp_fecha"), referencia = ds.columnIndex("edcp_referencia"),
                     observaciones = ds.columnIndex("edcp_observaciones"), importe = ds.columnIndex("edcp_importe");
        // The lock taken next lasts until this transaction ends, so it needs no release of its
        // own. For company 7 and account 12 its second key is the hash of '7/12'; loads of other
        // accounts normally do not wait.
        db::Transaction tx(db());
        // One loader of a company's account at a time, so a statement sent twice is stored once.
        db().exec("select pg_advisory_xact_lock(hashtext('edocta_pagos'), hashtext($1::text || '/' || $2::text))",
                  id_empresa, id_cta_bancaria);
        for (size_t i = 0; i < ds.rowCount(); ++i) {
            // The same four values are stored and compared, and the placeholders of the condition
            // are filled in order, so their list must match it. Rows of this very load are left
            // out of the comparison: two equal payments of 100.00 in one file are both stored,
            // while sending the file again stores neither. Nulls count as equal and amounts are
            // compared at two decimals.
            const Value f = ds.cell(i, fecha), ref = ds.cell(i, referencia), obs = ds.cell(i, observaciones),
                        imp = ds.cell(i, importe);
            // A line already loaded from another file of the same account is not loaded again.
            db::Insert("edocta_pagos")
                .value("edcp_edc_id", carga)
                .value("edcp_empresa_id", id_empresa)
                .value("edcp_cuenta_bancaria_id", id_cta_bancaria)
                .value("edcp_fecha", f, "timestamp")
                .value("edcp_referencia", ref, "text")
                .value("edcp_observaciones", obs, "text")
                .value("edcp_importe", imp, "float8")
                .expr("edcp_cliente_id", "null")
                .expr("edcp_estatus", "'AC'")
                .expr("edcp_paga_con_tag", "false")
                .expr("edcp_paga_con_vales", "false")
                .expr("edcp_fecha_carga", "current_date")
                .expr("edcp_hora_carga", "localtime(0)")
                .where(R"(not exists (
                       select 1 from edocta_pagos e
                        where e.edcp_empresa_id = {} and e.edcp_cuenta_bancaria_id = {} and e.edcp_edc_id <> {}
                          and e.edcp_fecha is not distinct from {}::timestamp
                          and e.edcp_referencia is not distinct from {}::text
                          and e.edcp_observaciones is not distinct from {}::text
                          and round(e.edcp_importe::numeric, 2) is not distinct from round({}::float8::numeric, 2)))",
                       id_empresa, id_cta_bancaria, carga, f, ref, obs, imp)
                .exec(db());
        }
        // All lines of the load become visible together; a failure on one of them leaves none
        // stored. current_date and localtime are fixed for the transaction, so they all carry the
        // same load date and time, which obtenerEDCPagos sorts by.
        tx.commit();
        return true;
    });
}

bool TdmSEstadosCuentaBancos::divideMovtoEDC(int id_movto, double Importe_Tag, double Importe_Vales,
                                             std::string& DescError) {
    return sinExcepcion<bool>(db(), DescError, "TdmSEstadosCuentaBancos.divideMovtoEDC.\r", false, [&] {
        db::Transaction tx(db());
        // The row stays locked until commit, so it cannot be invoiced or split between these
        // checks and the writes. Each part is rounded before adding: 600.004 and 399.996 become
        // 600.00 and 400.00 and match a line of 1000.00.
        db::Result r = db().query(R"(
            select edcp_estatus, edcp_cliente_id is not null as asignado,
                   round(edcp_importe::numeric, 2) = round($2::numeric, 2) + round($3::numeric, 2) as cuadra
              from edocta_pagos where edcp_movto_id = $1 for update)", id_movto, Importe_Tag, Importe_Vales);
        // Checked before the customer and the amounts, so an invoiced line gets this answer
        // whatever else is wrong with the request.
        if (r.rowCount() && r.get<std::string>(0, 0) == "FA") throw Rechazo(kFacturado);
        // An unknown line ends here too, with the same text as one without a customer. The row
        // count must be tested first, because the next operand reads row 0.
        if (!r.rowCount() || !r.get<bool>(0, 1))
            throw Rechazo("El movimiento aún no se asigna a ningún cliente.\rEs necesario primeramente identificar "
                          "un cliente y posteriormente determinar su importe por TAG y VALES.");
        if (!r.get<bool>(0, 2))
            throw Rechazo("La suma de los importes por TAG y VALES debe ser igual al importe del movimiento.");
        // The TAG part becomes a new line that copies the old one's load, account, date, texts and
        // customer. Splitting 1000 into 600 and 400 gives a new TAG line of 600, while the
        // existing line keeps its id and becomes the VALES line of 400.
        db::Insert("edocta_pagos")
            .expr("edcp_edc_id", "edcp_edc_id")
            .expr("edcp_empresa_id", "edcp_empresa_id")
            .expr("edcp_fecha", "edcp_fecha")
            .expr("edcp_referencia", "edcp_referencia")
            .expr("edcp_observaciones", "edcp_observaciones")
            .expr("edcp_cliente_id", "edcp_cliente_id")
            .expr("edcp_cuenta_bancaria_id", "edcp_cuenta_bancaria_id")
            .expr("edcp_fecha_carga", "edcp_fecha_carga")
            .expr("edcp_hora_carga", "edcp_hora_carga")
            .value("edcp_importe", Importe_Tag)
            .expr("edcp_estatus", "'AC'")
            .expr("edcp_paga_con_tag", "true")
            .expr("edcp_paga_con_vales", "false")
            .from("edocta_pagos where edcp_movto_id = {}", id_movto)
            .exec(db());
        // Only an active line is turned into the VALES part. If none is, the refusal also undoes
        // the TAG line just inserted, so the total of both lines stays equal to the payment.
        if (db().exec(R"(
                update edocta_pagos set edcp_importe = $2, edcp_paga_con_tag = false, edcp_paga_con_vales = true
                 where edcp_movto_id = $1 and edcp_estatus = 'AC')", id_movto, Importe_Vales) == 0)
            throw Rechazo(kFacturado);
        tx.commit();
        return true;
    });
}

bool TdmSEstadosCuentaBancos::eliminaEDC(bool elimina_todo_el_EDC, const DateTime& Periodo, int id_movto,
                                         std::string& DescError) {
    return sinExcepcion<bool>(
        db(), DescError,
        "Ocurrió un error inesperado al intentar eliminar movimiento(s) de Estados de Cuenta.\rError en "
        "TdmSEstadosCuentaBancos.eliminaEDC. \r",
        false, [&] {
            // The session's companies alone, whatever line the call names; none for no limit.
            rpc::CompanyReach reach(*this);
            // Unset binds as null, which the statements read as no limit. A set but empty list is
            // different: any() over an empty array matches no row, so nothing is deleted.
            std::optional<std::vector<int32_t>> empresas;
            if (reach.restricted()) empresas = reach.companies();
            // Here id_movto only points out company and account; Periodo picks the month, which
            // need not be the line's own. Invoiced lines are skipped, and an unknown id_movto
            // matches nothing. The account comparison lets a null account match other null ones.
            if (elimina_todo_el_EDC) {
                // The month of the statement line `id_movto` belongs to: its company and bank account.
                db().exec(std::string(R"(
                    delete from edocta_pagos p using edocta_pagos l
                     where l.edcp_movto_id = $1 and p.edcp_empresa_id = l.edcp_empresa_id
                       and p.edcp_cuenta_bancaria_id is not distinct from l.edcp_cuenta_bancaria_id
                       and ($3::integer[] is null or p.edcp_empresa_id = any($3::integer[]))
                       and p.edcp_estatus <> 'FA' and )") + delMes("p.edcp_fecha"),
                          id_movto, Periodo, empresas);
                // Success does not depend on how many lines went; invoiced ones that stayed behind
                // are not reported.
                return true;
            }
            // The line must also fall in the month of Periodo. When nothing is deleted, only an
            // invoiced line is refused; a missing line, another month or another company still
            // answers true.
            if (db().exec(std::string("delete from edocta_pagos where edcp_movto_id = $1 and edcp_estatus <> 'FA' "
                                      "and ($3::integer[] is null or edcp_empresa_id = any($3::integer[])) and ") +
                              delMes("edcp_fecha"),
                          id_movto, Periodo, empresas) == 0 &&
                validaSiMovimientoEDCFacturado(id_movto) > 0)
                throw Rechazo(kFacturado);
            return true;
        });
}

bool TdmSEstadosCuentaBancos::actualizaMovtoEDC(int id_movto, int id_cliente, std::string& DescError) {
    return sinExcepcion<bool>(
        db(), DescError, std::string(kErrorModifica) + "Error en TdmSEstadosCuentaBancos.actualizaMovtoEDC.\r", false,
        [&] {
            // The customer must belong to the line's own company, and this is tested in the update
            // itself. No row touched can therefore mean three things, which the query below tells
            // apart.
            if (db().exec(R"(
                    update edocta_pagos p set edcp_cliente_id = $2
                     where p.edcp_movto_id = $1 and p.edcp_estatus <> 'FA'
                       and exists (select 1 from clientes c where c.cliente_id = $2 and c.empresa_id = p.edcp_empresa_id))",
                          id_movto, id_cliente) > 0)
                return true;
            db::Result r = db().query("select edcp_estatus from edocta_pagos where edcp_movto_id = $1", id_movto);
            // A line that does not exist is answered as success, as the other changing methods do
            // outside divideMovtoEDC.
            if (!r.rowCount()) return true;
            // The status was excluded by the update, so 'FA' explains the miss; with any other
            // status the customer is taken as the reason.
            if (r.get<std::string>(0, 0) == "FA") throw Rechazo(kFacturado);
            throw Rechazo("El cliente no pertenece a la empresa del movimiento.");
        });
}

bool TdmSEstadosCuentaBancos::actualizaFormaDeDespachoMovtoEDC(int id_movto, bool PagaConTag, bool PagaConVales,
                                                               std::string& DescError) {
    return sinExcepcion<bool>(
        db(), DescError,
        std::string(kErrorModifica) + "Error en TdmSEstadosCuentaBancos.actualizaFormaDeDespachoMovtoEDC.\r", false,
        [&] {
            // Both flags are stored as given and the amount is left alone. Two equal flags are
            // accepted, but keep the line out of obtenerEDCPagosAFacturar.
            if (db().exec(R"(
                    update edocta_pagos set edcp_paga_con_tag = $2, edcp_paga_con_vales = $3
                     where edcp_movto_id = $1 and edcp_estatus <> 'FA')", id_movto, PagaConTag, PagaConVales) == 0 &&
                validaSiMovimientoEDCFacturado(id_movto) > 0)
                throw Rechazo(kFacturado);
            return true;
        });
}

Dataset TdmSEstadosCuentaBancos::validaDuplicidadMovtosEDCPagos(int id_empresa, const Dataset& dsListado,
                                                                std::string& DescError) {
    return sinExcepcion<Dataset>(
        db(), DescError, "TdmSEstadosCuentaBancos.validaDuplicidadMovtosEDCPagos.\r", nullptr, [&]() -> Dataset {
            // Raised as Error, not Rechazo, so the text comes after the method's prefix.
            // registraEDC, by contrast, accepts a null list.
            if (!dsListado) throw Error("No se recibió el listado del estado de cuenta.");
            // The answer is built on a table made from the list, which must already have an
            // estatus_importacion column to receive the mark. The database is only read, with one
            // query per row, and rows without a match keep the status they came with. The search
            // covers all accounts of the company, while registraEDC compares within one.
            TablePtr copia = toTable(*dsListado);
            const size_t fecha = copia->columnIndex("edcp_fecha"), referencia = copia->columnIndex("edcp_referencia"),
                         observaciones = copia->columnIndex("edcp_observaciones"),
                         importe = copia->columnIndex("edcp_importe"),
                         estatus = copia->columnIndex("estatus_importacion");
            // Typed comparisons: the date as a date-time, the amount at two decimals.
            for (size_t i = 0; i < copia->rowCount(); ++i)
                if (db().value<int64_t>(R"(
                        select count(*) from edocta_pagos
                         where edcp_empresa_id = $1 and edcp_fecha is not distinct from $2::timestamp
                           and edcp_referencia is not distinct from $3::text
                           and edcp_observaciones is not distinct from $4::text
                           and round(edcp_importe::numeric, 2) is not distinct from round($5::float8::numeric, 2))",
                                        id_empresa, copia->cell(i, fecha), copia->cell(i, referencia),
                                        copia->cell(i, observaciones), copia->cell(i, importe)) > 0)
                    copia->set(i, estatus, Value(std::string("IMPORTADO")));
            return copia;
        });
}

Dataset TdmSEstadosCuentaBancos::cargaLayoutEDCPagos(int id_empresa, int id_banco, std::string& DescError) {
    return sinExcepcion<Dataset>(db(), DescError, "TdmSEstadosCuentaBancos.cargaLayoutEDCPagos.\r", nullptr, [&] {
        // Gives one row per layout column, with the layout's own fields repeated on each. The
        // inner join means a layout without detail lines yields nothing. Sorting is by line number
        // alone, so lecm_id_layout tells several layouts of one bank apart.
        return dataset(R"(
            select m.lecm_empresa_id, m.lecm_id_layout, m.lecm_nombre, m.lecm_ren_ini, d.lecd_renglon,
                   d.lecd_concepto, d.lecd_num_col, d.lecd_tipo, d.lecd_conf, d.lecd_requerido
              from layout_edc_pagos m
              join layout_edc_pagos_det d on d.lecd_empresa_id = m.lecm_empresa_id and d.lecd_id_layout = m.lecm_id_layout
             where m.lecm_empresa_id = $1 and m.lecm_banco_id = $2
             order by d.lecd_renglon)",
                       id_empresa, id_banco);
    });
}

void publishSEstadosCuentaBancos(rpc::Registry& r) {
    using M = TdmSEstadosCuentaBancos;
    // A statement line: held to its company.
    const rpc::Arg kMovto = to::row("id_movto", "edocta_pagos", "edcp_movto_id");
    // The names follow the order of the C++ parameters, with DescError listed last like any other
    // argument although the methods write to it. kMovto is shared so that every method taking a
    // line id ties it to its row in the same way.
    r.module<M>("TdmSEstadosCuentaBancos")
        .method("obtenerEDCPagos", &M::obtenerEDCPagos,
                {"fecini", "fecfin", to::company("id_empresa"),
                 to::row("id_cta_bancaria", "cuentas_bancarias", "cuenta_bancaria_id"), "DescError"})
        .method("obtenerEDCPagosAFacturar", &M::obtenerEDCPagosAFacturar, {to::company("id_empresa"), "DescError"})
        .method("registraEDC", &M::registraEDC,
                {to::company("id_empresa"), to::row("id_cta_bancaria", "cuentas_bancarias", "cuenta_bancaria_id"),
                 to::nothing("dsListadoEDC"), "DescError"})
        .method("divideMovtoEDC", &M::divideMovtoEDC, {kMovto, "Importe_Tag", "Importe_Vales", "DescError"})
        .method("eliminaEDC", &M::eliminaEDC, {"elimina_todo_el_EDC", "Periodo", kMovto, "DescError"})
        .method("actualizaMovtoEDC", &M::actualizaMovtoEDC,
                {kMovto, to::row("id_cliente", "clientes", "cliente_id"), "DescError"})
        .method("actualizaFormaDeDespachoMovtoEDC", &M::actualizaFormaDeDespachoMovtoEDC,
                {kMovto, "PagaConTag", "PagaConVales", "DescError"})
        .method("validaDuplicidadMovtosEDCPagos", &M::validaDuplicidadMovtosEDCPagos,
                {to::company("id_empresa"), to::nothing("dsListado"), "DescError"})
        .method("cargaLayoutEDCPagos", &M::cargaLayoutEDCPagos,
                {to::company("id_empresa"), to::row("id_banco", "bancos", "banco_id"), "DescError"})
        .provider(rpc::Provider::inMemory("dspAux"));
}

}  // namespace zf::invoicing
