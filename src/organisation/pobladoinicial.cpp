// TdmPobladoInicial: a company's starting catalogs, emptied and seeded again in one run, and the copy of
// customers between companies.
#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>

#include "core/generalutils.h"
#include "db/insert.h"
#include "organisation/progreso.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::organisation {

namespace {

// The catalogs of the run in the order they are emptied: rows that point to others go first.
const char* const kBorrado[] = {"bancos",           "productos",    "productos_otros", "pagos_conceptos",
                                "conceptos_credito", "depositos_tipos", "estatus_cfdi", "formas_pago",
                                "pagos_tipos",       "regimenes_fiscales", "tipos_contacto", "tipos_envio",
                                "turnos",            "unidades_medida"};

// The other products: (clave, descripcion, precio, unidad) in clave order.
constexpr const char* kOtrosProductos = R"(
    (1, 'ACEITE ATF III AKR', 70, 'LITROS'), (2, 'ADITIVO P/GASOLINA 250 ML AKR', 34, 'LITROS'),
    (3, 'LIMP DE INYECTORES 250 ML AKR', 51, 'LITROS'), (4, 'LIQ FRENOS 250 ML AKR', 34, 'LITROS'),
    (5, 'ANTICONGELANTE AKR', 45, 'LITROS'), (6, 'AGUA P/BATERIA AKR', 13, 'LITROS'),
    (7, 'ACEITE MOTOS AKR', 27, 'LITROS'), (8, 'DIFERENCIADO MONOGRADO AKR', 66, 'LITROS'),
    (9, 'DIFERENCIADO MULTIGRADO AKR', 73, 'LITROS'), (10, 'ADITIVO  1 450 ML. BHL', 58, 'LITROS'),
    (11, 'ADITIVO 2 450 ML. BHL', 58, 'LITROS'), (12, 'ADITIVO BITAL 500 ML BHL', 58, 'LITROS'),
    (13, 'ADITIVO TOP OIL 250 ML BHL', 37, 'LITROS'), (14, 'ADITIVO LIM INYECTO 300 ML BHL', 56, 'LITROS'),
    (15, 'ADITIVO OCTAN BOSTAR BHL', 54, 'LITROS'), (16, 'ADITIVO MOTOS 250 ML. BHL', 26, 'LITROS'),
    (17, 'ACEITE  MULTIGRADO MOTOR BHL', 65, 'LITROS'), (18, 'ADITIVO ANTICONGELANTE 1 L BHL', 37, 'LITROS'),
    (19, 'ADITIVO DE PRUEBA', 1, 'LITROS'), (20, 'ADITIVO DIREC. HIDRAULICA BHL.', 31, 'LITROS'),
    (21, 'LIMPIA PARABRISAS BHL', 33, 'LITROS'), (22, 'ACEITE MONOGRADO MOTOR BHL', 65, 'LITROS'),
    (23, 'LIQUIDO DE FRENOS  350 BHL', 31, 'LITROS'), (24, 'ACEITE ATF TRANS. AUTOMA. BHL', 54, 'LITROS'),
    (25, 'ACEITE TRAT. PARA TRANSM. BHL', 66, 'LITROS'), (26, 'ADITIVO FLUIDO DIR. HIDRA. KSH', 25, 'LITROS'),
    (27, 'ADITIVO DIESEL FC 350 ML BHL', 47, 'PIEZA'), (28, 'ADITIVO ARRANCADOR BHL', 58, 'PIEZA'),
    (29, 'ADITIVO DIESEL FC 950 ML BHL', 120, 'PIEZA'), (30, 'ADITIVO TOP OIL PREMIUM BHL', 158, 'PIEZA'),
    (31, 'ADITIVO ECOSAVER 0 BHL', 120, 'LITROS'), (32, 'ADITVO DIESEL OIL SAE 40 BHL', 56, 'PIEZA'),
    (33, 'TRATAMIENTO P/GASOLINA 250 KSH', 27, 'PIEZA'), (34, 'LIMPIA INYECTORES S250 KSH', 43, 'PIEZA'),
    (35, 'LIQUIDO FRENOS DOOT 3 250 KSH', 34, 'PIEZA'), (36, 'ADITIVO PRONO 2 TIEMPOS KSH', 23, 'PIEZA'),
    (37, 'RESTORE 2 EN 1  KSH', 140, 'PIEZA'), (38, 'KIT DE LIMPIEZA AKRON', 150, 'PIEZA'),
    (39, 'ANTICONGELANTE B1 KSH', 34, 'PIEZA'), (40, 'LIMPIA INYECTORES LIBRAMIENTO', 56, 'PIEZA'),
    (41, 'MONOGRADO SAE LIBRAMIENTO', 65, 'PIEZA'), (42, 'MULTIGRADO SAE LIBRAMIENTO', 65, 'PIEZA'),
    (43, 'DIRECCION HIDRAULICA LIBRAMIEN', 31, 'PIEZA'), (44, 'LIQUIDO DE FRENOS LIBRAMIENTO', 31, 'PIEZA'),
    (45, 'OCTANE BOOSTER LIBRAMIENTO', 54, 'PIEZA'), (46, 'COOLANT REFRIGERANTE LIBRAMIEN', 37, 'PIEZA'),
    (47, 'MOTOS AKRON LIBRAMIENTO', 27, 'PIEZA'), (48, 'DIFERENCIADO LIBRAMIENTO', 73, 'PIEZA'),
    (49, 'ATF TRANSMISICION LIBRAMIENTO', 54, 'PIEZA'), (50, 'ARRANCADOR LIBRAMIENTO', 58, 'PIEZA'),
    (51, 'TOP IOL BARDHAL LIBRAMIENTO', 37, 'PIEZA'), (52, 'BARDHAL 2 LIBRAMIENTO', 58, 'PIEZA'),
    (53, 'DIESEL SAE BARDHAL LIBRAMIENTO', 56, 'PIEZA'), (54, 'DIFERENCIADO MONOGRADO LIBRAMI', 66, 'PIEZA'))";

// One id of an id list: an integer, blanks around it allowed; anything else (an empty piece too) fails.
int idDeLista(const std::string& pieza) {
    // Comparing with the end of the text rejects trailing characters: " 15 " gives 15, but "15x"
    // stops after two digits and raises. A number beyond the range of int raises too. The message
    // shows the piece as received, before trim.
    std::string s = trim(pieza);
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size())
        throw Error("'" + pieza + "' no es un número de cliente");
    return v;
}

}  // namespace

// A seeder fills one table for one company through seed. All but pobladoPerfiles are also steps of
// pobladoInicial, which puts fourteen deletes and fourteen seeds into one transaction. Seeders
// only insert; emptying a table first is the work of Delete. copiarClientes has a transaction of
// its own.
class TdmPobladoInicial final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Success and failure are both told by the progress table; only a run that cannot start raises.
    Bytes pobladoInicial(int empresa, int usuario) {
        // An optional lets the transaction be opened inside guarded, where a failure raises with
        // the method's prefix, and still outlive that block. It also allows the rollback to be
        // forced before the last progress entry.
        std::optional<db::Transaction> tx;
        guarded("Error en TdmPobladoInicial.pobladoInicial. ", [&] {
            // Checked before the transaction and the first progress entry, so a refused caller
            // leaves neither.
            requireAdministrator(empresa);
            tx.emplace(db());
        });
        // Built without the run's transaction, since its entries are still needed after a
        // rollback. A full run records 30: the start, 14 deletes, 14 seeds and the commit.
        Progreso progreso;
        progreso.RegistraProgreso("", "Inicia transacción", "", "");
        // The order matters: unidades_medida comes before productos and productos_otros, which
        // look up their unit by description, and conceptos_credito before pagos_conceptos, which
        // looks up the NDV concept. The tables have just been emptied, so an earlier lookup would
        // find nothing. A catalog added here needs its name in kBorrado too, or a repeated run
        // would insert its rows on top of the old ones.
        const std::pair<const char*, std::function<void()>> poblado[] = {
            {"bancos", [&] { pobladoBancos(empresa, usuario); }},
            {"unidades_medida", [&] { pobladoUnidadesMedida(empresa); }},
            {"turnos", [&] { pobladoTurnos(empresa); }},
            {"productos", [&] { pobladoProductos(empresa); }},
            {"productos_otros", [&] { pobladoOtrosProductos(empresa); }},
            {"conceptos_credito", [&] { pobladoConceptosCredito(empresa); }},
            {"pagos_conceptos", [&] { pobladoPagosConceptos(empresa); }},
            {"depositos_tipos", [&] { pobladoDepositosTipos(empresa, usuario); }},
            {"estatus_cfdi", [&] { pobladoEstatusCfdi(empresa); }},
            {"formas_pago", [&] { pobladoMetodosPago(empresa); }},
            {"pagos_tipos", [&] { pobladoPagosTipos(empresa); }},
            {"regimenes_fiscales", [&] { pobladoRegimenesFiscales(empresa); }},
            {"tipos_contacto", [&] { pobladoTiposContacto(empresa); }},
            {"tipos_envio", [&] { pobladoTiposEnvio(empresa); }},
        };
        // Runs one step and turns its outcome into a progress entry and a flag. The exception
        // stops here, so the caller learns of it from the entry, whose text already has the table
        // name put in by Delete or seed.
        auto paso = [&](const char* tabla, const char* proceso, const std::function<void()>& f) {
            try {
                f();
            } catch (const std::exception& e) {
                progreso.RegistraProgreso(tabla, proceso, "ERROR", e.what());
                return false;
            }
            progreso.RegistraProgreso(tabla, proceso, "OK", "");
            return true;
        };
        bool bien = true;
        // After a failure the loops go on without calling anything, because PostgreSQL refuses
        // further statements in a failed transaction. If the third delete, productos_otros, fails,
        // the entries are the start, two OK, one ERROR and the rollback: five.
        for (const char* tabla : kBorrado)
            if (bien) bien = paso(tabla, "Borrado de datos", [&] { Delete(tabla, empresa); });
        for (const auto& [tabla, f] : poblado)
            if (bien) bien = paso(tabla, "Poblado de datos", f);
        if (bien) {
            try {
                // A commit can fail as well, for instance on a deferred constraint. That is
                // recorded, and control falls through to the rollback below.
                tx->commit();
                progreso.RegistraProgreso("", "Commit realizado", "", "");
                return progreso.stream();
            } catch (const std::exception& e) {
                progreso.RegistraProgreso("", "Commit", "ERROR", e.what());
            }
        }
        // Dropping the uncommitted transaction undoes the deletes along with the seeds, so the
        // company keeps its earlier catalogs. It comes before the entry that reports it.
        tx.reset();
        progreso.RegistraProgreso("", "Rollback realizado", "", "");
        return progreso.stream();
    }

    // The three products take the company's unit described as 'LITROS', so pobladoUnidadesMedida
    // must have run. Without that row the sub-select yields null; with two of them the statement
    // fails, since a scalar sub-select may return only one row.
    void pobladoProductos(int empresa) {
        seed("productos", R"(
            insert into productos (empresa_id, clave, descripcion, precio_vigente, estatus, momento, ieps, unidad_medida_id)
            select $1, v.clave, v.descripcion, v.precio, 'AC', statement_timestamp(), v.ieps,
                   (select unidad_medida_id from unidades_medida where empresa_id = $1 and descripcion = 'LITROS')
              from (values (1, 'MAGNA', 12.32, 0.1232), (2, 'PREMIUM', 12.90, 0.1233), (3, 'DIESEL', 12.73, 0.1233))
                   as v (clave, descripcion, precio, ieps) order by v.clave)",
             empresa);
    }

    // The SQL is joined from three pieces: text ending in "(values ", the rows of kOtrosProductos,
    // and text starting with ")" that names their four columns. The fourth is matched with the
    // descripcion of the company's units, so clave 1 gets the LITROS row and clave 27 the PIEZA
    // row. A unit with no match leaves unidad_medida_id null.
    void pobladoOtrosProductos(int empresa) {
        seed("productos_otros", std::string(R"(
            insert into productos_otros (empresa_id, clave, descripcion, precio_vigente, estatus, momento, unidad_medida_id)
            select $1, v.clave, v.descripcion, v.precio, 'AC', statement_timestamp(),
                   (select unidad_medida_id from unidades_medida where empresa_id = $1 and descripcion = v.unidad)
              from (values )") + kOtrosProductos + R"() as v (clave, descripcion, precio, unidad) order by v.clave)",
             empresa);
    }

    // v.* is spread by position, so the values must follow the column list from clave to
    // facturable. Only the first row is facturable and only the last is not capturable. The first
    // row's concepto, NDV, is the code pobladoPagosConceptos searches for, so changing it breaks
    // that link.
    void pobladoConceptosCredito(int empresa) {
        seed("conceptos_credito", R"(
            insert into conceptos_credito (empresa_id, clave, descripcion, es_capturable, tipo, concepto, facturable, estatus)
            select $1, v.*, 'AC' from (values
                (0, 'NOTA DE VENTA', true, 'C', 'NDV', true), (1, 'CHEQUE', true, 'A', 'CHE', false),
                (2, 'DEPOSITO DEL CLIENTE', true, 'A', 'DEP', false), (3, 'EFECTIVO', true, 'A', 'EFE', false),
                (4, 'NOTAS DE CARGO', true, 'C', 'NCA', false), (5, 'TARJETA DE CREDITO', true, 'A', 'TCR', false),
                (6, 'TRANSFERENCIA BANCARIA', true, 'A', 'TRB', false), (7, 'OTROS ABONOS', true, 'A', 'OAB', false),
                (8, 'OTROS CARGOS', true, 'C', 'OCA', false), (9, 'FACTURA', true, 'C', 'FAC', false),
                (10, 'CANCELACION POR FACTURACION', false, 'A', 'CPF', false)) as v)",
             empresa);
    }

    // $2 is the user stored on each of the three rows; the numbers follow the arguments given to
    // seed, not the column order.
    void pobladoDepositosTipos(int empresa, int usuario) {
        seed("depositos_tipos", R"(
            insert into depositos_tipos (empresa_id, clave, descripcion, estatus, usuario_id, momento)
            select $1, v.*, 'AC', $2, statement_timestamp()
              from (values (1, 'EFECTIVO'), (2, 'DPO'), (3, 'TDC')) as v)",
             empresa, usuario);
    }

    void pobladoEstatusCfdi(int empresa) {
        seed("estatus_cfdi", R"(
            insert into estatus_cfdi (empresa_id, clave, descripcion, tipo, estatus) values
                ($1, 'NL', 'NO LIBERADO', 'CRE', 'AC'), ($1, 'NP', 'NO PAGADO', 'CRE', 'AC'),
                ($1, 'P', 'PAGADO', 'CRE', 'AC'))",
             empresa);
    }

    // The rows go to formas_pago, and that is also the table named in progress entries and errors.
    // The codes are text, '1' to '9', where pagos_tipos has integers.
    void pobladoMetodosPago(int empresa) {
        seed("formas_pago", R"(
            insert into formas_pago (empresa_id, clave, descripcion, estatus)
            select $1, v.*, 'AC' from (values
                ('1', 'CHEQUE'), ('2', 'DEPOSITO EN CUENTA'), ('3', 'EFECTIVO'), ('4', 'NO IDENTIFICADO'),
                ('5', 'TARJETA DE CREDITO'), ('6', 'TARJETA DE DEBITO'), ('7', 'TRANSFERENCIA BANCARIA'),
                ('8', 'TRANSFE. ELECTRONICA DE FONDOS'), ('9', 'TRANSFERNCIA ELECTRONICA')) as v)",
             empresa);
    }

    // Every payment concept points to the company's "NOTA DE VENTA" receivable concept.
    void pobladoPagosConceptos(int empresa) {
        // Depends on the NDV row from pobladoConceptosCredito; without it concepto_credito_id is
        // null in all three rows. Claves 2 and 3 share the condition CRED, so that code does not
        // single out one concept.
        seed("pagos_conceptos", R"(
            insert into pagos_conceptos (empresa_id, clave, descripcion, condicion_pago, estatus, concepto_credito_id)
            select $1, v.*, 'AC',
                   (select concepto_credito_id from conceptos_credito where empresa_id = $1 and concepto = 'NDV')
              from (values (1, 'JARREO', 'JARR'), (2, 'CREDITO', 'CRED'), (3, 'VALES ACCORD', 'CRED')) as v)",
             empresa);
    }

    void pobladoPagosTipos(int empresa) {
        seed("pagos_tipos", R"(
            insert into pagos_tipos (empresa_id, clave, descripcion, estatus)
            select $1, v.*, 'AC' from (values
                (1, 'EFECTIVO'), (2, 'TARJETA DE CRED/DEB'), (3, 'CHEQUES'), (4, 'VALES'), (5, 'CREDITO')) as v)",
             empresa);
    }

    // copiarClientes pairs the regimes of two companies by clave, so PF, PFAE and PM must be the
    // same in both. tipo_persona cannot replace it there, as the first two rows share PF.
    void pobladoRegimenesFiscales(int empresa) {
        seed("regimenes_fiscales", R"(
            insert into regimenes_fiscales (empresa_id, nombre, clave, tipo_persona, estatus) values
                ($1, 'PERSONA FISICA', 'PF', 'PF', 'AC'),
                ($1, 'PERSONA FISICA CON ACTIVIDAD EMPRESARIAL', 'PFAE', 'PF', 'AC'),
                ($1, 'PERSONA MORAL', 'PM', 'PM', 'AC'))",
             empresa);
    }

    void pobladoTiposContacto(int empresa) {
        seed("tipos_contacto", R"(
            insert into tipos_contacto (empresa_id, clave, descripcion, estatus)
            select $1, v.*, 'AC' from (values
                ('1', 'COMPRAS'), ('2', 'VENTAS'), ('3', 'PAGOS'), ('4', 'BODEGA'), ('5', 'ENCARGADO'),
                ('6', 'DUEÑO')) as v)",
             empresa);
    }

    void pobladoTiposEnvio(int empresa) {
        seed("tipos_envio", R"(
            insert into tipos_envio (empresa_id, clave, descripcion, estatus)
            select $1, v.*, 'AC' from (values (1, 'PROPIO'), (2, 'VALORES'), (3, 'ELECTRONICO')) as v)",
             empresa);
    }

    // The first three shifts cover the day to the second: 06:00:00 to 13:59:59, 14:00:00 to
    // 21:59:59 and 22:00:00 to 05:59:59. The third passes midnight, so its inicia is later than
    // its termina and a plain range test between them matches nothing. Shifts 4 and 5 lie within
    // that night shift.
    void pobladoTurnos(int empresa) {
        seed("turnos", R"(
            insert into turnos (empresa_id, clave, descripcion, inicia, termina, estatus)
            select $1, v.*, 'AC' from (values
                (1, 'MATUTINO', '06:00:00', '13:59:59'), (2, 'VESPERTINO', '14:00:00', '21:59:59'),
                (3, 'NOCTURNO', '22:00:00', '05:59:59'), (4, 'ESPECIAL', '22:00:00', '23:59:59'),
                (5, 'CAMBIO DE PRECIO', '00:00:01', '05:59:59')) as v)",
             empresa);
    }

    // The product seeders find these rows by descripcion, so 'LITROS' and 'PIEZA' must match the
    // words in their SQL exactly; clave and abreviatura play no part in the lookup.
    void pobladoUnidadesMedida(int empresa) {
        seed("unidades_medida", R"(
            insert into unidades_medida (empresa_id, clave, descripcion, momento, estatus, abreviatura)
            select $1, v.clave, v.descripcion, statement_timestamp(), 'AC', v.abreviatura
              from (values (1, 'LITROS', 'LTS'), (2, 'PIEZA', 'PZA')) as v (clave, descripcion, abreviatura))",
             empresa);
    }

    void pobladoBancos(int empresa, int usuario) {
        seed("bancos", R"(
            insert into bancos (clave, descripcion, usuario_id, momento, estatus, empresa_id)
            select v.*, $2, statement_timestamp(), 'AC', $1
              from (values (1, 'BANORTE'), (2, 'BANCO DEL BAJIO'), (3, 'INBURSA')) as v)",
             empresa, usuario);
    }

    // A profile belongs to one client application: the calling one. The user is part of the call only.
    void pobladoPerfiles(int empresa, int usuario) {
        (void)usuario;
        // Inside prefixed, so a refusal names the table just as a failed insert does. No step of
        // the run calls this seeder and Delete refuses its table, so a repeated call tries to
        // insert the four profiles again.
        prefixed("Error en poblado de tabla perfiles ", [&] { requireAdministrator(empresa); });
        seed("perfiles", R"(
            insert into seguridad.ss_perfiles (empresa_id, abreviatura, descripcion, estatus, aplicacion_id)
            select $1, v.*, 'AC', $2 from (values
                ('ENC', 'ENCARGADO'), ('CXC', 'CUENTAS X COBRAR'), ('ADM', 'ADMINISTRADOR'), ('GTE', 'GERENTE')) as v)",
             empresa, session().aplicacion);
    }

    // Both a step of the run and a published call, hence its own administrator check. It removes
    // the given company's rows only, and finding none is no error.
    void Delete(const std::string& tabla, int empresa) {
        try {
            requireAdministrator(empresa);
            // A table name cannot be a bound parameter and has to be joined into the SQL, so it
            // must first equal a kBorrado entry exactly; "Bancos" with a capital is refused.
            // Thrown inside the try, the refusal gets the same prefix as a database error.
            if (std::find(std::begin(kBorrado), std::end(kBorrado), tabla) == std::end(kBorrado))
                throw Error("la tabla no es un catálogo del poblado inicial");
            db().exec("delete from " + tabla + " where empresa_id = $1", empresa);
        } catch (const std::exception& e) {
            throw Error("No se han podido borrar los datos de la tabla " + tabla + ". " + e.what());
        }
    }

    // Lists the origin's customers whose rfc the destination does not have yet. A null rfc equals
    // nothing in SQL, so customers without one stay in the list after being copied. sel is a
    // constant true on each row.
    Dataset obtenerClientesACopiar(int empresa_origen, int empresa_destino) {
        return guarded("Error en TdmPobladoInicial.obtenerClientesACopiar ", [&] {
            requireAdministrator(std::set<int>{empresa_origen, empresa_destino});
            return dataset(R"(
                select c.*, true as sel
                  from clientes c
                 where c.empresa_id = $1
                   and not exists (select 1 from clientes d where d.empresa_id = $2 and d.rfc = c.rfc))",
                           empresa_origen, empresa_destino);
        });
    }

    // The fiscal regime is mapped by its code to the destination's own, or left empty when it has none.
    void copiarClientes(const std::string& ids, int origen, int destino) {
        guarded("Error en TdmPobladoInicial.copiarClientes ", [&] {
            requireAdministrator(std::set<int>{origen, destino});
            // The whole list is parsed before the transaction opens, so one bad id raises with
            // nothing written: for "12,x,15" neither 12 nor 15 is copied.
            std::vector<std::string> piezas;
            ParseDelimited(piezas, ids, ",");
            std::vector<int> clientes;
            for (const auto& p : piezas) clientes.push_back(idDeLista(p));

            db::Transaction tx(db());
            // A destination without any clave starts at 0 instead of at the number nextCode
            // returns. With ids "12,15" and an empty destination, customer 12 gets clave 0 and
            // customer 15 gets clave 1.
            int64_t clave = db::nextCode(db(), "clientes", "clave", "empresa_id = $1", destino);
            if (!db().value<std::optional<int64_t>>("select max(clave) from clientes where empresa_id = $1", destino))
                clave = 0;
            for (int cliente : clientes) {
                // The new id is fetched before the insert because the contacts, branches and tax
                // treatments below must refer to it.
                int64_t nuevo = db::nextId(db(), "clientes", "cliente_id");
                // An insert fed by a select on the source row: value adds a constant, expr an SQL
                // expression over o. The source must match both the id and the origin, so an id of
                // another company gives 0 copied rows. A regime with clave PM becomes the
                // destination's PM, the lowest id if there are several.
                int64_t copiados = db::Insert("clientes")
                    .value("cliente_id", nuevo)
                    .value("empresa_id", destino)
                    .value("clave", clave)
                    .expr("rfc", "o.rfc")
                    .expr("razon_social", "o.razon_social")
                    .expr("direccion", "o.direccion")
                    .expr("estatus", "o.estatus")
                    .expr("nombre_comercial", "o.nombre_comercial")
                    .expr("numero_exterior", "o.numero_exterior")
                    .expr("numero_interior", "o.numero_interior")
                    .expr("colonia", "o.colonia")
                    .expr("codigo_postal", "o.codigo_postal")
                    .expr("municipio_id", "o.municipio_id")
                    .expr("entidad_federativa_id", "o.entidad_federativa_id")
                    .expr("pais_id", "o.pais_id")
                    .expr("calle", "o.calle")
                    .expr("regimen_fiscal_id", R"(
                        (select rd.regimen_fiscal_id from regimenes_fiscales ro
                           join regimenes_fiscales rd on rd.empresa_id = {} and rd.clave = ro.clave
                          where ro.regimen_fiscal_id = o.regimen_fiscal_id
                          order by rd.regimen_fiscal_id limit 1))", destino)
                    .expr("apellido_paterno", "o.apellido_paterno")
                    .expr("apellido_materno", "o.apellido_materno")
                    .expr("cc_cred_dias", "o.cc_cred_dias")
                    .expr("cc_cred_limite", "o.cc_cred_limite")
                    .expr("cc_cred_proc_bloqueo", "o.cc_cred_proc_bloqueo")
                    .expr("cc_desc_comercial", "o.cc_desc_comercial")
                    .expr("cc_desc_comercial_tipo", "o.cc_desc_comercial_tipo")
                    .expr("cc_desc_pronto_pago", "o.cc_desc_pronto_pago")
                    .expr("cc_dias_pronto_pago", "o.cc_dias_pronto_pago")
                    .expr("cc_observaciones", "o.cc_observaciones")
                    .expr("cc_capturo", "o.cc_capturo")
                    .expr("cc_autorizo", "o.cc_autorizo")
                    .expr("cc_a_partir_de", "o.cc_a_partir_de")
                    .expr("ciclo_revision", "o.ciclo_revision")
                    .expr("correo_destino_facturacion", "o.correo_destino_facturacion")
                    .expr("instruccion_facturacion", "o.instruccion_facturacion")
                    .expr("instruccion_cobranza", "o.instruccion_cobranza")
                    .from("clientes o where o.cliente_id = {} and o.empresa_id = {}", cliente, origen)
                    .exec(db());
                // The child copies below select by cliente_id alone and rely on the insert above
                // having proved that the customer belongs to the origin.
                if (copiados > 0) {
                    db().exec(R"(
                        insert into clientes_contactos (cliente_id, empresa_id, nombre, apellido_paterno,
                                                        apellido_materno, telefono, movil, correo, estatus)
                        select $1, $2, nombre, apellido_paterno, apellido_materno, telefono, movil, correo, estatus
                          from clientes_contactos where cliente_id = $3)",
                              nuevo, destino, cliente);
                    // sucursal_id is carried over unchanged, so the new cliente_id is what tells a
                    // copied branch from its source.
                    db::Insert("clientes_sucursales")
                        .value("cliente_id", nuevo)
                        .value("empresa_id", destino)
                        .expr("sucursal_id", "sucursal_id")
                        .expr("clave", "clave")
                        .expr("domicilio", "domicilio")
                        .expr("numero_exterior", "numero_exterior")
                        .expr("numero_interior", "numero_interior")
                        .expr("colonia", "colonia")
                        .expr("cp", "cp")
                        .expr("ciudad_id", "ciudad_id")
                        .expr("estado_id", "estado_id")
                        .expr("pais_id", "pais_id")
                        .expr("entre_calles", "entre_calles")
                        .expr("limite_de_credito", "limite_de_credito")
                        .expr("nombre", "nombre")
                        .expr("calle", "calle")
                        .expr("estatus", "estatus")
                        .expr("tipo_sucursal", "tipo_sucursal")
                        .from("clientes_sucursales where cliente_id = {}", cliente)
                        .exec(db());
                    // The treatment id is kept as it is, with no mapping by code like the one for
                    // the regime.
                    db().exec(R"(
                        insert into clientes_tratamientos_fiscales (cliente_id, empresa_id, tratamiento_fiscal_id)
                        select $1, $2, tratamiento_fiscal_id from clientes_tratamientos_fiscales where cliente_id = $3)",
                              nuevo, destino, cliente);
                }
                // Advances even when nothing was copied, so gaps can occur: if 12 is not in the
                // origin, 15 still gets clave 1.
                ++clave;
            }
            // One commit for the whole list: a failure at a later customer undoes those copied
            // before it.
            tx.commit();
        });
    }

private:
    // A seeder writes its rows in one statement, so a failure leaves none of them; inside a run it joins the
    // run's transaction. `momento` is the time of that statement, not of the run's start.
    template <class... A>
    void seed(const char* tabla, const std::string& sql, const A&... args) {
        // The arguments are bound in order to $1, $2 and so on. tabla serves only the error text,
        // as the SQL names its own table, so the two must be kept in step by hand.
        try {
            db().exec(sql, args...);
        } catch (const std::exception& e) {
            throw Error(std::string("Error en poblado de tabla ") + tabla + " " + e.what());
        }
    }
};

// Each list names the parameters in the order of the C++ signature. The two customer methods work
// on two companies, so neither is bound with to::company; their own requireAdministrator over the
// pair is the check that must stay.
void publishPobladoInicial(rpc::Registry& r) {
    r.module<TdmPobladoInicial>("TdmPobladoInicial")
        .closeSessionOnCreate()
        .method("pobladoInicial", &TdmPobladoInicial::pobladoInicial, {to::company("empresa"), to::user("usuario")})
        .method("pobladoProductos", &TdmPobladoInicial::pobladoProductos, {to::company("empresa")})
        .method("pobladoOtrosProductos", &TdmPobladoInicial::pobladoOtrosProductos, {to::company("empresa")})
        .method("pobladoConceptosCredito", &TdmPobladoInicial::pobladoConceptosCredito, {to::company("empresa")})
        .method("pobladoDepositosTipos", &TdmPobladoInicial::pobladoDepositosTipos,
                {to::company("empresa"), to::user("usuario")})
        .method("pobladoEstatusCfdi", &TdmPobladoInicial::pobladoEstatusCfdi, {to::company("empresa")})
        .method("pobladoMetodosPago", &TdmPobladoInicial::pobladoMetodosPago, {to::company("empresa")})
        .method("pobladoPagosConceptos", &TdmPobladoInicial::pobladoPagosConceptos, {to::company("empresa")})
        .method("pobladoPagosTipos", &TdmPobladoInicial::pobladoPagosTipos, {to::company("empresa")})
        .method("pobladoRegimenesFiscales", &TdmPobladoInicial::pobladoRegimenesFiscales, {to::company("empresa")})
        .method("pobladoTiposContacto", &TdmPobladoInicial::pobladoTiposContacto, {to::company("empresa")})
        .method("pobladoTiposEnvio", &TdmPobladoInicial::pobladoTiposEnvio, {to::company("empresa")})
        .method("pobladoTurnos", &TdmPobladoInicial::pobladoTurnos, {to::company("empresa")})
        .method("pobladoUnidadesMedida", &TdmPobladoInicial::pobladoUnidadesMedida, {to::company("empresa")})
        .method("pobladoBancos", &TdmPobladoInicial::pobladoBancos, {to::company("empresa"), to::user("usuario")})
        .method("pobladoPerfiles", &TdmPobladoInicial::pobladoPerfiles, {to::company("empresa"), to::user("usuario")})
        .method("Delete", &TdmPobladoInicial::Delete, {to::nothing("tabla"), to::company("empresa")})
        .method("obtenerClientesACopiar", &TdmPobladoInicial::obtenerClientesACopiar,
                {to::nothing("empresa_origen"), to::nothing("empresa_destino")})
        .anyCompany("the customers a new company copies from another; the administrator of both reads them")
        .method("copiarClientes", &TdmPobladoInicial::copiarClientes,
                {to::nothing("ids"), to::nothing("origen"), to::nothing("destino")})
        .anyCompany("a new company copies another's customers; the administrator of both copies them");
}

}  // namespace zf::organisation
