// TdmCompras: the files attached to supplier invoices.
#include "db/insert.h"
#include "purchases/compras.h"

namespace zf::purchases {

namespace {

// Bytes are read as unsigned so that UTF-8 accents (0x80 and up) pass. With a signed char they
// would be negative, fall below 0x20 and be refused.
bool tieneControl(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// The server builds the name the client stores the file under, so neither part may leave its folder.
void validaSerieFolio(const std::string& serie, const std::string& folio) {
    // An empty serie or folio passes. Two dots in a row are refused anywhere in the text, so
    // "A..1" fails while "A.1" is accepted.
    for (const std::string* s : {&serie, &folio})
        if (s->find_first_of("/\\:") != std::string::npos || s->find("..") != std::string::npos || tieneControl(*s))
            throw Error("La serie y el folio no pueden llevar \"/\", \"\\\", \":\", \"..\" ni caracteres de control.");
}

// The user's file name without its folders (after the last backslash or colon).
std::string nombreSinCarpetas(const std::string& ruta) {
    // "C:\docs\fac.pdf" and "C:fac.pdf" both give "fac.pdf"; a text with neither separator is kept
    // whole.
    size_t p = ruta.find_last_of("\\:");
    std::string nombre = p == std::string::npos ? ruta : ruta.substr(p + 1);
    // A path ending in a backslash leaves an empty name and is refused here. A forward slash is
    // refused, not cut as a folder.
    if (nombre.empty() || nombre == "." || nombre == ".." || nombre.find('/') != std::string::npos ||
        tieneControl(nombre))
        throw Error("El nombre del archivo " + nombre + " no es válido.");
    return nombre;
}

// The placeholders are fixed, so each statement using this filter must bind company, branch, serie
// and folio first, in that order. Further conditions start at $5.
constexpr const char* kDelAdjunto =
    "empresa_id = $1 and sucursal_id = $2 and serie = $3 and folio = $4";

}  // namespace

// The answer is one text: the row count, then name and folder of each row, each field closed by
// "|". Two files of company 1, branch 3 read "2|a.pdf|\1\3\|b.xml|\1\3\|".
std::string TdmCompras::archAdjuntoSEL(int peEmpresa, int peSucursal, const std::string& peSerie,
                                       const std::string& peFolio) {
    return guarded("TdmCompras.archAdjuntoSEL ", [&] {
        db::Result r = db().query(std::string("select usernombarchivo, servrutaarchivo from facturas_compras_adjuntos where ") +
                                      kDelAdjunto + " order by renglon",
                                  peEmpresa, peSucursal, peSerie, peFolio);
        // An invoice without attachments answers an empty text, not "0|".
        if (r.rowCount() == 0) return std::string();
        std::string texto = std::to_string(r.rowCount()) + "|";
        for (size_t i = 0; i < r.rowCount(); ++i)
            texto += r.get<std::string>(i, 0) + "|" + r.get<std::string>(i, 1) + "|";
        return texto;
    });
}

bool TdmCompras::archAdjuntoINS(int peEmpresa, int peSucursal, const std::string& peSerie, const std::string& peFolio,
                                const std::string& peNomArchivo, int peUsuarioId, const std::string& peFecha) {
    return guarded("TdmCompras.archAdjuntoINS ", [&] {
        // Both checks throw before the transaction opens, so a refused name writes nothing.
        validaSerieFolio(peSerie, peFolio);
        std::string nombre = nombreSinCarpetas(peNomArchivo);
        db::Transaction tx(db());
        // The filter limits the numbering to this invoice's rows; archAdjuntoSEL lists by this
        // number.
        int64_t renglon = db::nextCode(db(), "facturas_compras_adjuntos", "renglon", kDelAdjunto, peEmpresa, peSucursal,
                                       peSerie, peFolio);
        // For company 1, branch 3, serie A, folio 25 and "fac.pdf", the folder is "\1\3\" and the
        // server name "(A-25)fac.pdf".
        db::Insert("facturas_compras_adjuntos")
            .value("empresa_id", peEmpresa)
            .value("sucursal_id", peSucursal)
            .value("serie", peSerie)
            .value("folio", peFolio)
            .value("renglon", renglon)
            .value("servrutaarchivo", "\\" + std::to_string(peEmpresa) + "\\" + std::to_string(peSucursal) + "\\")
            .value("servnombarchivo", "(" + peSerie + "-" + peFolio + ")" + nombre)
            .value("usernombarchivo", nombre)
            .value("cargausuario", peUsuarioId)
            .value("cargafecha", peFecha)
            .exec(db());
        tx.commit();
        return true;
    });
}

std::string TdmCompras::archAdjuntoDEL(int peEmpresa, int peSucursal, const std::string& peSerie,
                                       const std::string& peFolio, const std::string& peNomArchivo) {
    return guarded("TdmCompras.archAdjuntoDEL ", [&] {
        db::Transaction tx(db());
        // The server name must be read before the delete removes its row. Rows that archAdjuntoINS
        // stored for one invoice under the same user name share one server name, so the first
        // speaks for all those deleted.
        std::string nombre = servidorDelAdjunto(peEmpresa, peSucursal, peSerie, peFolio, peNomArchivo);
        db().exec(std::string("delete from facturas_compras_adjuntos where ") + kDelAdjunto + " and usernombarchivo = $5",
                  peEmpresa, peSucursal, peSerie, peFolio, peNomArchivo);
        tx.commit();
        return nombre;
    });
}

std::string TdmCompras::archAdjuntoGET(int peEmpresa, int peSucursal, const std::string& peSerie,
                                       const std::string& peFolio, const std::string& peNomArchivo) {
    return guarded("TdmCompras.archAdjuntoGET ",
                   [&] { return servidorDelAdjunto(peEmpresa, peSucursal, peSerie, peFolio, peNomArchivo); });
}

std::string TdmCompras::servidorDelAdjunto(int empresa, int sucursal, const std::string& serie,
                                           const std::string& folio, const std::string& nombre) {
    // The name is compared as received, without cutting folders, so callers pass it as
    // archAdjuntoSEL lists it. A missing row and a null server name both end as "".
    return db()
        .value<std::optional<std::string>>(
            std::string("select coalesce(servnombarchivo, '') from facturas_compras_adjuntos where ") + kDelAdjunto +
                " and usernombarchivo = $5 order by renglon limit 1",
            empresa, sucursal, serie, folio, nombre)
        .value_or("");
}

}  // namespace zf::purchases
