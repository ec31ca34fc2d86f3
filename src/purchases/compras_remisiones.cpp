// TdmCompras: the relation of supplier invoices and delivery notes, and its undoing.
#include "organisation/procesos.h"
#include "purchases/compras.h"

namespace zf::purchases {

namespace {

// The relation's refusals name the document and end the line, as the client lists them.
std::string cambioAlRelacionar(const char* documento, int id) {
    // The caller's text must end with a space, since the id is joined straight on: "La factura con
    // ID " and 57 give "La factura con ID 57 ha cambiado de estatus...". The closing \r\n lets
    // several refusals be joined, one to a line.
    return std::string(documento) + std::to_string(id) +
           " ha cambiado de estatus y no se relacionó. (Volver a ejecutar la consulta para ver los registros "
           "actualizados)\r\n";
}

// Reads row 0 only, so the dataset must hold its record there. A null amount becomes a default
// Currency, which lets the caller add and pass amounts without testing each one.
Currency monedaDe(const DataSource& d, const char* col) {
    Value v = d.cell(0, col);
    return v.isNull() ? Currency() : v.asCurrency();
}

// The same rule for dates: a null in row 0 becomes a default DateTime instead of being converted.
DateTime fechaDe(const DataSource& d, const char* col) {
    Value v = d.cell(0, col);
    return v.isNull() ? DateTime() : v.asDateTime();
}

// One relation is meant to give one line: the invoice detail is held to renglon 1, and the lateral
// join takes the lowest renglon of the note whose factura_concepto_id is 1. The left joins keep a
// relation whose branch, product, note or document is absent, with nulls in those columns.
// relacionado is 'S' when the relation carries no remarks and 'P' when it has some. A branch of 0
// or less lifts the branch filter, and both end dates count.
const std::string kFacturasRemisionesValidadas = R"(
    select s.nombre as sucursal, f.factura_id, f.tipo as tipo_fac, f.referencia as referencia_fac,
           f.fecha_factura as fecha_fac, f.total as importe_fac, d1.m3 as m3_fac, p.descripcion as producto_fac,
           p.descripcion as producto_descripcion, f.estatus as estatus_factura,
           (case when coalesce(fr.observaciones, '') = '' then 'S' else 'P' end)::varchar(1) as relacionado,
           fr.observaciones, fr.remision_id, n.tipo as tipo_rem, n.referencia as referencia_rem,
           n.fecha_entrega as fecha_rem, n.total as importe_rem, n.m3 as m3_rem, nd.concepto_descripcion as producto_rem,
           d.estatus as estatus_documento
      from facturas_remisiones fr
      join facturas_compras f on f.factura_id = fr.factura_id
      left join sucursales s on s.empresa_id = f.empresa_id and s.sucursal_id = f.sucursal_id
      left join facturas_compras_det d1 on d1.factura_id = f.factura_id and d1.renglon = 1
      left join productos p on p.empresa_id = f.empresa_id and p.producto_id = f.producto_id
      left join remisiones_compras n on n.remision_id = fr.remision_id and n.empresa_id = f.empresa_id
      left join lateral (
          select x.concepto_descripcion from remisiones_compras_det x
           where x.remision_id = fr.remision_id and x.factura_concepto_id = 1
           order by x.renglon
           limit 1) nd on true
      left join emb_documentos d on d.empresa_id = f.empresa_id and d.referencia_id = f.factura_id
     where fr.estatus = 'AC' and f.empresa_id = $1 and ($2 <= 0 or f.sucursal_id = $2)
       and f.fecha_factura between $3::date and $4::date)";

}  // namespace

// Invoice, then note, are re-read under row locks within the company, so two users cannot relate
// either twice; a document of another company is refused like a changed one.
std::string TdmCompras::validarFacturasRemisiones(int factura, int remision, int empresa, int usuario,
                                                  const std::string& estatusAntFac, const std::string& estatusActFac,
                                                  const std::string& estatusAntRem, const std::string& estatusActRem,
                                                  const std::string& observaciones, const DateTime& FechaTrabajo,
                                                  const std::string& conceptoCxP, int producto_Id,
                                                  const std::string& tipoRem) {
    // The lambda returns an empty string when the relation is made. A refusal leaves it as an
    // Error before the commit, so the caller must not take a non-empty text for success.
    return logged("validarFacturasRemisiones", usuario,
                  "Ocurrieron errores durante la relación de las facturas/remisiones.\r\n", [&] {
        db::Transaction tx(db());
        // The status read under the lock must equal the one the client last saw. If two users
        // relate the same invoice, the second waits here for the first to finish and then reads
        // the new status, which no longer matches estatusAntFac. The invoice is locked before the
        // note, the order InvalidarFacturaRemision also uses; keep both alike, or the two could
        // wait on each other.
        if (estatusFacturaBloqueada(empresa, factura) != estatusAntFac)
            throw Error(cambioAlRelacionar("La factura con ID ", factura));
        if (estatusRemisionBloqueada(empresa, remision) != estatusAntRem)
            throw Error(cambioAlRelacionar("La remisión con ID ", remision));
        // Only a note of type "RS" puts its product on the invoice; for other types the case
        // expression writes back the product already there. This has to run before obtenerFactura,
        // so that the charge is built from the invoice as it now stands.
        db().exec(R"(
            update facturas_compras set estatus = $3, producto_id = case when $4 then $5 else producto_id end
             where factura_id = $1 and empresa_id = $2)",
                  factura, empresa, estatusActFac, tipoRem == "RS", producto_Id);
        db().exec("update remisiones_compras set estatus = $3 where remision_id = $1 and empresa_id = $2", remision,
                  empresa, estatusActRem);

        // These keep 0, an empty text and 0 unless obtenerFactura fills them; the charge below
        // takes its product and IEPS from them, not from producto_Id.
        int productoId = 0;
        std::string productoDescripcion;
        double ieps = 0;
        Dataset fd = obtenerFactura(factura, empresa, productoId, productoDescripcion, ieps);
        // A reference into what fd holds, so fd has to stay alive until the charge has been built.
        const DataSource& f = *fd;
        // The charge carries one VAT figure, so that of the products and that of the freight are
        // added: 160.00 and 16.00 give 176.00. The sum is made on Currency units, with no passage
        // through double.
        Currency iva = Currency::fromUnits(monedaDe(f, "iva_productos").units() + monedaDe(f, "iva_flete").units());
        Value proveedor = f.cell(0, "proveedor_id"), sucursal = f.cell(0, "sucursal_id");
        // The fixed marks are what the undoing later relies on. InvalidarFacturaRemision finds the
        // charge by origin "TRASP" and the invoice id, AccionCambioEstatus needs "VALFR" together
        // with "TRASP", and ValidarDocumentoCancelacion accepts only state "CAP". Changing one
        // here means changing its reader too. A null supplier or branch goes in as 0.
        int documento = InsertaDocumentoCxP(
            f.cell(0, "serie").asString(), f.cell(0, "folio").asString(), proveedor.isNull() ? 0 : proveedor.asInt(),
            empresa, sucursal.isNull() ? 0 : sucursal.asInt(), fechaDe(f, "fecha_factura"),
            fechaDe(f, "fecha_vencimiento"), f.cell(0, "referencia").asString(), f.cell(0, "descripcion").asString(),
            conceptoCxP, monedaDe(f, "subtotal"), iva, monedaDe(f, "retencion_flete"), Currency::fromDouble(ieps),
            monedaDe(f, "total"), monedaDe(f, "total"), "TRASP", "VALFR", factura, "CAP", productoId, productoDescripcion,
            true, usuario, FechaTrabajo);
        // The two log rows cross-refer: the invoice's names the charge just made, so it must
        // follow InsertaDocumentoCxP, and the note's names the invoice.
        RegistraBitacora("FAC", empresa, Value(), factura, estatusAntFac, estatusActFac, usuario,
                         "Documento: " + textoId(documento));
        RegistraBitacora("REM", empresa, Value(), remision, estatusAntRem, estatusActRem, usuario,
                         "Factura Relacionada: " + textoId(factura));
        // No estatus is given, so the row takes the column's default. The list of relations and
        // both undoing steps look for 'AC', and find the relation only while it has that state.
        db().exec(R"(
            insert into facturas_remisiones (factura_id, remision_id, observaciones, fecha_relacion)
            values ($1, $2, $3, $4::date))",
                  factura, remision, observaciones, FechaTrabajo);
        // Both statuses, the charge, the log rows and the relation become lasting together here;
        // an exception at an earlier step leaves none of them committed.
        tx.commit();
        return std::string();
    });
}

// The charge is the invoice's own (origin "TRASP", referencia_id the invoice), never another invoice's
// of the same reference.
void TdmCompras::InvalidarFacturaRemision(int factura, int remision, int empresa, int usuario,
                                          const std::string& estatusAntFac, const std::string& estatusActFac,
                                          const std::string& estatusAntRem, const std::string& estatusActRem,
                                          const DateTime& FechaTrabajo) {
    logged("InvalidarFacturaRemision", usuario, "TdmCompras.InvalidarFacturaRemision ", [&] {
        // When the call comes from CancelarDocumentoTrasp, that method's transaction is still open
        // around this one, so its own commit comes after the commit below.
        db::Transaction tx(db());
        // A missing invoice is refused here as well, because estatusFacturaBloqueada then returns
        // a mark that no ordinary status equals.
        if (estatusFacturaBloqueada(empresa, factura) != estatusAntFac)
            throw Error("La factura ha cambiado de estatus. (Volver a ejecutar la consulta para ver los registros "
                        "actualizados)");
        if (estatusRemisionBloqueada(empresa, remision) != estatusAntRem)
            throw Error("La remisión ha cambiado de estatus. (Volver a ejecutar la consulta para ver los registros "
                        "actualizados)");
        db().exec("update facturas_compras set estatus = $3 where factura_id = $1 and empresa_id = $2", factura,
                  empresa, estatusActFac);
        db().exec("update remisiones_compras set estatus = $3 where remision_id = $1 and empresa_id = $2", remision,
                  empresa, estatusActRem);
        RegistraBitacora("FAC", empresa, Value(), factura, estatusAntFac, estatusActFac, usuario, "Invalidación");
        RegistraBitacora("REM", empresa, Value(), remision, estatusAntRem, estatusActRem, usuario, "Invalidación");
        // The relation is marked 'CA' and kept as history, and kFacturasRemisionesValidadas stops
        // listing it. The test on 'AC' leaves alone rows of the same pair that were cancelled
        // earlier.
        db().exec(R"(
            update facturas_remisiones set estatus = 'CA'
             where factura_id = $1 and remision_id = $2 and estatus = 'AC')",
                  factura, remision);
        // Takes the live charge with the lowest id. A null estatus counts as live: without the
        // coalesce the comparison would yield null and drop the row. The other coalesces let the
        // columns be read below as plain ints and strings, and the amount travels as text so that
        // Currency::parse reads it without passing through double.
        db::Result d = db().query(R"(
            select d.documento_cxp_id, coalesce(d.proveedor_id, 0), coalesce(d.sucursal_id, 0), coalesce(d.tipo, ''),
                   coalesce(c.concepto, ''), coalesce(d.origen, ''), coalesce(d.referencia, ''),
                   coalesce(d.importe, 0)::text, d.fecha
              from emb_documentos d
              left join emb_conceptos c on c.concepto_cxp_id = d.concepto_cxp_id
             where d.empresa_id = $1 and d.referencia_id = $2 and d.origen = 'TRASP'
               and coalesce(d.estatus, '') <> 'CAN'
             order by d.documento_cxp_id
             limit 1)",
                                  empresa, factura);
        // The statuses and the relation have already been changed at this point, but throwing
        // before the commit keeps those changes from lasting without a cancelled charge.
        if (d.rowCount() == 0) throw Error("No se ha encontrado el documento de embarque a cancelar");
        // The charge is cancelled with its own stored supplier, branch, amount and date. Only the
        // date can still be null here, and it then goes in as a default DateTime.
        CancelarDocumento(empresa, d.get<int>(0, 0), d.get<int>(0, 1), d.get<int>(0, 2), usuario,
                          d.get<std::string>(0, 3), d.get<std::string>(0, 4), d.get<std::string>(0, 5),
                          d.get<std::string>(0, 6), Currency::parse(d.get<std::string>(0, 7)),
                          d.isNull(0, 8) ? DateTime() : DateTime::fromDate(d.get<Date>(0, 8)), FechaTrabajo);
        tx.commit();
    });
}

// Equal dates ask for a single day. The arguments are bound by position as $1 to $4, so their
// order must follow the query.
Dataset TdmCompras::obtenerFacturasRemisionesValidadas(int empresa, int sucursal, const DateTime& FecInicial,
                                                       const DateTime& FecFinal) {
    return guarded("Error en TdmCompras.obtenerFacturasRemisionesValidadas ", [&] {
        return dataset(kFacturasRemisionesValidadas, empresa, sucursal, FecInicial, FecFinal);
    });
}

// Origin, process and invoice are the stored document's: the client's could undo another relation.
std::string TdmCompras::CancelarDocumentoTrasp(int empresaId, int doctoCxP, int proveedorId, int sucursalId,
                                               int usuario, int referenciaId, const std::string& tipo,
                                               const std::string& concepto, const std::string& origen,
                                               const std::string& referencia, const std::string& proceso,
                                               const Currency& Importe, const DateTime& fecha,
                                               const DateTime& FechaTrabajo) {
    (void)proveedorId, (void)sucursalId, (void)referenciaId, (void)tipo, (void)concepto, (void)origen,
        (void)referencia, (void)proceso, (void)Importe, (void)fecha;
    if (auto f = getFechaDocumento(empresaId, doctoCxP); f && *f > FechaTrabajo.date())
        throw Error("La fecha del documento debe ser mayor a la fecha de trabajo");
    return guarded("Error en TdmCompras.CancelarDocumentoTrasp. ", [&] {
        // This refusal is returned as text, while those raised further down the chain are thrown.
        // An empty string means the work was done.
        if (!ValidarDocumentoCancelacion(empresaId, doctoCxP)) return std::string("El documento no es válido para cancelación");
        db::Transaction tx(db());
        // The document row stays locked until the commit, so its process and origin cannot change
        // while the relation is being undone.
        db::Result d = db().query(R"(
            select coalesce(proceso, ''), coalesce(origen, ''), coalesce(referencia_id, 0) from emb_documentos
             where documento_cxp_id = $1 and empresa_id = $2
               for update)",
                                  doctoCxP, empresaId);
        // The row count is tested first because the columns can be read only when a row came back.
        // The document itself is cancelled at the end of the chain: EjecutarAccionPostCancelacion
        // finds the note, InvalidarFacturaRemision frees both papers and looks up the charge again
        // from the invoice, and CancelarDocumento closes it.
        if (d.rowCount() && AccionCambioEstatus(d.get<std::string>(0, 0), d.get<std::string>(0, 1)) == "IFC")
            EjecutarAccionPostCancelacion("IFC", empresaId, d.get<int>(0, 2), usuario, FechaTrabajo);
        tx.commit();
        return std::string();
    });
}

bool TdmCompras::ValidarDocumentoCancelacion(int empresa, int documento) {
    return guarded("Error en TdmCompras.ValidarDocumentoCancelacion. ", [&] {
        return db().value<bool>(R"(
            select exists (select 1 from emb_documentos
                            where empresa_id = $1 and documento_cxp_id = $2 and importe = saldo and estatus = 'CAP'))",
                                empresa, documento);
    });
}

// Both marks must match, as validarFacturasRemisiones writes them; another pair gives an empty
// string, meaning no follow-up action. Both parameters are strings, so a swapped call would
// compile and never match.
std::string TdmCompras::AccionCambioEstatus(const std::string& proceso, const std::string& origen) {
    return proceso == "VALFR" && origen == "TRASP" ? "IFC" : "";
}

void TdmCompras::EjecutarAccionPostCancelacion(const std::string& accion, int empresa, int factura, int usuario,
                                               const DateTime& FechaTrabajo) {
    if (accion != "IFC") return;
    guarded("Error. TdmCompras.EjecutarAccionPostCancelacion. ", [&] {
        // The left joins keep the two refusals apart. No row means the invoice is absent, belongs
        // to another company or is not in 'REL'; a row with a null remision_id means the invoice
        // is right but has no active relation. A note of another company comes back with an empty
        // status and is refused too.
        db::Result r = db().query(R"(
            select fr.remision_id, coalesce(n.estatus, '')
              from facturas_compras f
              left join facturas_remisiones fr on fr.factura_id = f.factura_id and fr.estatus = 'AC'
              left join remisiones_compras n on n.remision_id = fr.remision_id and n.empresa_id = f.empresa_id
             where f.factura_id = $1 and f.empresa_id = $2 and f.estatus = 'REL')",
                                  factura, empresa);
        if (r.rowCount() == 0)
            throw Error("El estatus de la factura relacionada al documento, no es válido para anular la relación, no "
                        "se puede continuar con el proceso.");
        if (r.isNull(0, 0) || r.get<std::string>(0, 1) != "REL")
            throw Error("El estatus de la remisión, no es válido para anular la relación, no se puede continuar con el "
                        "proceso.");
        int remision = r.get<int>(0, 0);
        std::string sigFac, actFac, sigRem, actRem;
        {
            // The module lives only inside this block and is released before the undoing starts.
            // For each paper it supplies the status to move to and the one to move from. A target
            // that is empty or only spaces counts as not configured, and stopping here avoids
            // writing a blank status.
            auto procesos = create<organisation::TdmProcesos>();
            procesos->ObtenerEstatusSubProcesos(empresa, "FAC", "CRE", "INV", sigFac, actFac);
            if (sigFac.find_first_not_of(' ') == std::string::npos)
                throw Error("No está configurado el subproceso (Facturas Compras.Invalidación)");
            procesos->ObtenerEstatusSubProcesos(empresa, "REM", "CRE", "INV", sigRem, actRem);
            if (sigRem.find_first_not_of(' ') == std::string::npos)
                throw Error("No está configurado el subproceso (Remisiones.Invalidación)");
        }
        // The lookup gives the next status before the current one, whereas this call wants the old
        // before the new, hence the crossed order. The old one is compared again under the lock,
        // so the configured status must equal the stored one.
        InvalidarFacturaRemision(factura, remision, empresa, usuario, actFac, sigFac, actRem, sigRem, FechaTrabajo);
    });
}

// Must be called inside a transaction, because the lock lasts only until that ends. A null status
// reads as an empty string, while an absent row reads as "\x01", so a caller that expects an empty
// status still does not match a missing invoice.
std::string TdmCompras::estatusFacturaBloqueada(int empresa, int factura) {
    return db()
        .value<std::optional<std::string>>(
            "select coalesce(estatus, '') from facturas_compras where factura_id = $1 and empresa_id = $2 for update",
            factura, empresa)
        .value_or("\x01");
}

// Works for notes as its twin does for invoices; callers take the invoice's lock first.
std::string TdmCompras::estatusRemisionBloqueada(int empresa, int remision) {
    return db()
        .value<std::optional<std::string>>(
            "select coalesce(estatus, '') from remisiones_compras where remision_id = $1 and empresa_id = $2 for update",
            remision, empresa)
        .value_or("\x01");
}

}  // namespace zf::purchases
