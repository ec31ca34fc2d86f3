/*
 * Saves, lists and edits the attachments of a document through the TdmAdjuntos calls and checks
 * the effect in the adjuntos table. Earlier rows are inserted directly, bypassing the module, so a
 * test can see which ones a save removes and which it leaves alone. A set travels as a table
 * serialised to JSON, and the result is read back with plain SQL instead of the module's own
 * listing. Failing saves are checked twice, for their message and for the rows they must leave
 * untouched.
 */
#include "core/wire.h"
#include "links.h"
#include "testing.h"

namespace zf {
namespace {

// The Value members allow a null to be sent, which plain strings and integers could not express.
// In paraBorrar a capital S marks the row for removal; "s", "N" and an empty text keep it.
struct Adjunto {
    Value id;
    Value tipo;
    Value md5;
    std::string paraBorrar;
};

// The attachment set as a client sends it, with a field the module ignores.
Json attachmentSet(const std::vector<Adjunto>& rows) {
    Table t({{"id_adjunto", FieldKind::Integer}, {"tipo", FieldKind::String, 10}, {"ruta_almacen", FieldKind::String, 200},
             {"md5", FieldKind::String, 32}, {"para_borrar", FieldKind::String, 1}, {"nombre", FieldKind::String, 60}});
    for (const Adjunto& a : rows)
        t.appendRow({a.id, a.tipo, "/adjuntos/" + a.id.asString(), a.md5, a.paraBorrar, "ignorado"});
    return Json::parse(tableToStream(t));
}

// The document's rows as "adjunto_id nombre_archivo tipo md5 ruta_almacen", in id order.
std::vector<std::string> stored(int empresa, const std::string& modulo, int documento) {
    // Concatenating a null in SQL makes the whole text null, hence the coalesce. The visible
    // <null> also separates a null type from an empty one, which appears as two spaces in a row.
    auto r = test::sql().query(
        "select adjunto_id || ' ' || nombre_archivo || ' ' || coalesce(tipo, '<null>') || ' ' || coalesce(md5, '<null>') || ' ' || "
        "ruta_almacen from adjuntos.adjuntos where empresa_id = $1 and modulo = $2 and documento_id = $3 "
        "order by adjunto_id",
        empresa, modulo, documento);
    std::vector<std::string> v;
    for (size_t i = 0; i < r.rowCount(); ++i) v.push_back(r.get<std::string>(i, 0));
    return v;
}

// Leaves md5 unset, so such a row reads back as "9 previo.txt txt <null> previa", the text that
// the failure tests look for.
void insertRow(int empresa, const std::string& modulo, int documento, int adjunto) {
    test::sql().exec(
        "insert into adjuntos.adjuntos (empresa_id, modulo, documento_id, adjunto_id, ruta_almacen, nombre_archivo, tipo) "
        "values ($1, $2, $3, $4, 'previa', 'previo.txt', 'txt')",
        empresa, modulo, documento, adjunto);
}

// Logs in on construction, since these are plain tests without a fixture to do it.
struct Logged : test::Calls {
    Logged() { loginAs(1); test::linkCompanies(1, {1}); }
};

TEST(GuardaAdjuntosTest, ReplacesTheDocumentsSetWithTheRowsNotMarkedForRemoval) {
    Logged calls;
    // Row 9 is the old set that must vanish. The next three differ from the saved document in one
    // key part each, document, module and company, so a delete with a missing condition would be
    // noticed.
    insertRow(1, "INVEN", 250, 9);
    insertRow(1, "INVEN", 251, 1);
    insertRow(1, "INVPE", 250, 1);
    insertRow(2, "INVEN", 250, 1);
    Json set = attachmentSet({{3, "PDF", "d41d8cd98f00b204e9800998ecf8427e", ""},
                              {4, "xml", nullptr, "s"},
                              {5, "Jpg", "ab", "N"},
                              {6, "pdf", "cd", "S"},
                              {1000000, "txt", "ef", ""}});
    // The second round saves over its own result. Without clearing the old rows first, the
    // repeated ids would break the primary key.
    for (int round = 0; round < 2; ++round) {
        calls.result("TdmAdjuntos.GuardaAdjuntos", {1, "INVEN", 250, set});
        // The file name is built from module, company, document, id and the type in lower case,
        // while the type column keeps the letters as sent: PDF gives INVEN_1_250_3.pdf. The id
        // 1000000 must appear with plain digits, without separators or an exponent.
        EXPECT_EQ(stored(1, "INVEN", 250),
                  (std::vector<std::string>{"3 INVEN_1_250_3.pdf PDF d41d8cd98f00b204e9800998ecf8427e /adjuntos/3",
                                            "4 INVEN_1_250_4.xml xml <null> /adjuntos/4",
                                            "5 INVEN_1_250_5.jpg Jpg ab /adjuntos/5",
                                            "1000000 INVEN_1_250_1000000.txt txt ef /adjuntos/1000000"}))
            << "round " << round;
    }
    for (auto [e, m, d] : {std::tuple{1, "INVEN", 251}, {1, "INVPE", 250}, {2, "INVEN", 250}})
        EXPECT_EQ(stored(e, m, d).size(), 1u) << "other documents keep their rows: " << e << " " << m << " " << d;
}

// The pattern names the file whatever its type: none, or a dotted multi-part extension.
TEST(GuardaAdjuntosTest, FilesWithoutExtensionOrWithDottedOnesAreStored) {
    Logged calls;
    calls.result("TdmAdjuntos.GuardaAdjuntos",
                 {1, "INVSA", 7,
                  attachmentSet({{1, "", nullptr, ""}, {2, "TAR.GZ", "ab", ""}, {3, "tar.gz", nullptr, ""},
                                 {4, nullptr, nullptr, ""}})});
    // The dot is written even when there is no type, so an empty and a null one both give a name
    // ending in a dot. They still differ in the type column.
    EXPECT_EQ(stored(1, "INVSA", 7), (std::vector<std::string>{"1 INVSA_1_7_1.  <null> /adjuntos/1",
                                                               "2 INVSA_1_7_2.tar.gz TAR.GZ ab /adjuntos/2",
                                                               "3 INVSA_1_7_3.tar.gz tar.gz <null> /adjuntos/3",
                                                               "4 INVSA_1_7_4. <null> <null> /adjuntos/4"}))
        << "the type as sent, a null one kept";
}

TEST(GuardaAdjuntosTest, AnEmptySetOrOneWhollyMarkedRemovesEverything) {
    Logged calls;
    // Both forms leave nothing to insert, but the delete must still happen. A row is put in before
    // each save, or an empty result would prove nothing.
    for (const Json& set : {attachmentSet({}), attachmentSet({{1, "pdf", nullptr, "S"}, {2, "pdf", nullptr, "S"}})}) {
        insertRow(1, "INVEN", 250, 1);
        calls.result("TdmAdjuntos.GuardaAdjuntos", {1, "INVEN", 250, set});
        EXPECT_TRUE(stored(1, "INVEN", 250).empty());
    }
}

TEST(GuardaAdjuntosTest, AFailureKeepsThePreviousRows) {
    Logged calls;
    struct Case {
        std::string modulo;
        Json set;
        std::string cause;
    };
    const std::string codeRule = " debe ser una clave de hasta 10 letras o dígitos";
    const std::string typeRule = " no puede llevar /, \\, .., caracteres nulos ni empezar con punto";
    // The repeated id is caught by the table's primary key and the other cases by the module's own
    // checks. A missing id is reported by row position counted from 1, whereas a bad type is
    // reported by attachment id: the one-row set with a/b still says 2.
    const Case cases[] = {
        {"INVEN", attachmentSet({{1, "pdf", nullptr, ""}, {1, "xml", nullptr, ""}}), "adjuntos_pkey"},
        {"INVEN", attachmentSet({{nullptr, "pdf", nullptr, ""}}), "El adjunto del renglón 1 no tiene id_adjunto"},
        {"INVEN", attachmentSet({{1, "pdf", nullptr, ""}, {2, "/../../etc", nullptr, ""}}),
         "El tipo del adjunto 2" + typeRule},
        {"INVEN", attachmentSet({{1, "pdf", nullptr, ""}, {2, "../x", nullptr, ""}}), "El tipo del adjunto 2" + typeRule},
        {"INVEN", attachmentSet({{2, "a/b", nullptr, ""}}), "El tipo del adjunto 2" + typeRule},
        {"INVEN", attachmentSet({{2, "a\\b", nullptr, ""}}), "El tipo del adjunto 2" + typeRule},
        {"INVEN", attachmentSet({{2, "tar..gz", nullptr, ""}}), "El tipo del adjunto 2" + typeRule},
        {"INVEN", attachmentSet({{2, ".pdf", nullptr, ""}}), "El tipo del adjunto 2" + typeRule},
        {"../INVEN", attachmentSet({{1, "pdf", nullptr, ""}}), "El módulo del documento" + codeRule},
        {"INV/EN", attachmentSet({}), "El módulo del documento" + codeRule},
    };
    for (const Case& c : cases) {
        // Inserted directly, so it can sit under a module code that the save itself refuses.
        insertRow(1, c.modulo, 250, 9);
        std::string e = calls.error("TdmAdjuntos.GuardaAdjuntos", {1, c.modulo, 250, c.set});
        EXPECT_EQ(e.rfind("Error en TdmAdjuntos.GuardaAdjuntos. ", 0), 0u) << e;
        EXPECT_NE(e.find(c.cause), std::string::npos) << e;
        // Nothing of the failed save may remain, neither the removal of row 9 nor a valid row that
        // came before the bad one.
        EXPECT_EQ(stored(1, c.modulo, 250), std::vector<std::string>{"9 previo.txt txt <null> previa"}) << c.cause;
        // Clears row 9, since the next case can insert the same key again.
        test::sql().exec("delete from adjuntos.adjuntos");
    }
    // A NUL never reaches a stored name, whichever layer refuses it.
    insertRow(1, "INVEN", 250, 9);
    // The explicit length of 4 keeps the NUL and the f after it; a string built from the bare
    // literal would stop at "pd".
    calls.error("TdmAdjuntos.GuardaAdjuntos",
                {1, "INVEN", 250, attachmentSet({{2, std::string("pd\0f", 4), nullptr, ""}})});
    EXPECT_EQ(stored(1, "INVEN", 250), std::vector<std::string>{"9 previo.txt txt <null> previa"});
    test::sql().exec("delete from adjuntos.adjuntos");

    // A row the user removed is not named, so its type does not matter.
    calls.result("TdmAdjuntos.GuardaAdjuntos",
                 {1, "INVEN", 250, attachmentSet({{1, "../x", nullptr, "S"}, {2, "pdf", nullptr, ""}})});
    EXPECT_EQ(stored(1, "INVEN", 250).size(), 1u);
}

TEST(ObtenerAdjuntosTest, ListsOneDocumentOrSeveralInAttachmentOrder) {
    Logged calls;
    // Ids are inserted out of order and interleaved between documents, so the sorted results
    // cannot come from insertion order. Document 12, the other module and the other company must
    // stay out.
    for (auto [doc, id] : {std::pair{10, 3}, {11, 1}, {10, 2}, {11, 4}, {12, 0}}) insertRow(1, "INVEN", doc, id);
    insertRow(1, "INVPE", 10, 0);
    insertRow(2, "INVEN", 10, 0);

    auto one = test::table(calls.result("TdmAdjuntos.obtenerAdjuntos", {1, "INVEN", 10})[0]);
    ASSERT_EQ(one->rowCount(), 2u);
    EXPECT_EQ(one->cell(0, "adjunto_id").asInt(), 2);
    EXPECT_EQ(one->cell(1, "adjunto_id").asInt(), 3);
    EXPECT_GE(one->findColumn("ruta_almacen"), 0);

    // Spaces around the pieces are ignored, so both texts name documents 10 and 11.
    for (std::string list : {"10,11", " 10 , 11 "}) {
        auto grid = test::table(calls.result("TdmAdjuntos.obtenerAdjuntosGrid", {1, "INVEN", list})[0]);
        ASSERT_EQ(grid->rowCount(), 4u) << list;
        std::vector<std::pair<int, int>> got;
        for (size_t i = 0; i < grid->rowCount(); ++i)
            got.push_back({grid->cell(i, "documento_id").asInt(), grid->cell(i, "adjunto_id").asInt()});
        // The order runs by attachment id across documents and does not group by document: 11
        // comes first with id 1, then 10 with 2 and 3, then 11 again with 4.
        EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{11, 1}, {10, 2}, {10, 3}, {11, 4}}));
    }
}

TEST(ObtenerAdjuntosTest, AListWithAPieceThatIsNotAnIntegerIsRefused) {
    Logged calls;
    // An empty piece is an error and is not skipped, a semicolon does not separate, and
    // 99999999999 is refused because it exceeds a 32-bit integer. The message quotes the offending
    // piece, or the whole text when there is no comma.
    for (auto [list, piece] : {std::pair{"10,,11", "''"}, {"10,abc", "'abc'"}, {"10;11", "'10;11'"},
                               {"99999999999", "'99999999999'"}})
        EXPECT_EQ(calls.error("TdmAdjuntos.obtenerAdjuntosGrid", {1, "INVEN", list}),
                  std::string("Error en TdmAdjuntos.obtenerAdjuntosGrid. ") + piece + " no es un valor entero válido");
    // A stored row makes the empty list meaningful: it must select no document, not drop the
    // filter and return them all.
    insertRow(1, "INVEN", 10, 1);
    EXPECT_EQ(test::table(calls.result("TdmAdjuntos.obtenerAdjuntosGrid", {1, "INVEN", ""})[0])->rowCount(), 0u)
        << "an empty text is an empty list";
}

TEST(ObtenerAdjuntosTest, TheProviderEditsOneRowOfTheSchemaTable) {
    Logged calls;
    insertRow(1, "INVEN", 10, 1);
    Json key = {{"empresa_id", 1}, {"modulo", "INVEN"}, {"documento_id", 10}, {"adjunto_id", 1}};
    auto t = test::table(calls.result("TdmAdjuntos.AS_GetRecords", {"dspAdjuntos", key})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    Json old = key;
    // The old values complete the picture of the row as it was read. A null stays a JSON null,
    // because sending it as empty text would describe a different row.
    for (const char* c : {"ruta_almacen", "nombre_archivo", "tipo", "md5"}) old[c] = t->cell(0, c).isNull() ? Json() : Json(t->cell(0, c).asString());
    // The new part carries just the changed column; the row to change is identified by the old
    // part.
    Json r = calls.result("TdmAdjuntos.AS_ApplyUpdates",
                          {"dspAdjuntos", {{"rows", {{{"op", "update"}, {"old", old}, {"new", {{"ruta_almacen", "nueva"}}}}}}}, 0});
    EXPECT_EQ(r[0], 0) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select ruta_almacen from adjuntos.adjuntos"), "nueva");
}

TEST(ObtenerAdjuntosTest, ErrorsCarryEachMethodsPrefix) {
    Logged calls;
    // Without its table both calls fail in the database, which shows that each puts its own name
    // before the error. Only the start is compared, as the rest is the database's text.
    test::sql().exec("drop table adjuntos.adjuntos");
    std::string e = calls.error("TdmAdjuntos.obtenerAdjuntos", {1, "INVEN", 10});
    EXPECT_EQ(e.rfind("Error en TdmAdjuntos.obtenerAdjuntos. ", 0), 0u) << e;
    e = calls.error("TdmAdjuntos.obtenerAdjuntosGrid", {1, "INVEN", "10"});
    EXPECT_EQ(e.rfind("Error en TdmAdjuntos.obtenerAdjuntosGrid. ", 0), 0u) << e;
}

}  // namespace
}  // namespace zf
