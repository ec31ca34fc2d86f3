// Amounts that do not fit four exact decimals in 64 bits are refused, in words, naming where they came;
// nothing wraps round or is cut.
#include "core/wire.h"
#include "rpc/dispatcher.h"
#include "rpc/kinds.h"
#include "testing.h"

namespace zf {
namespace {

TEST(AmountTest, TextsThatDoNotFitAreRefused) {
    struct Case {
        const char* text;
        const char* fits;  // its exact form, or nullptr when refused
    } cases[] = {
        {"922337203685477.5807", "922337203685477.5807"},
        {"-922337203685477.5807", "-922337203685477.5807"},
        {"922337203685477.58074", "922337203685477.5807"},
        {"922337203685477.5808", nullptr},
        {"922337203685477.58075", nullptr},  // rounds up past the top
        {"1000000000000000", nullptr},
        {"-1000000000000000", nullptr},
        {"99999999999999999999999", nullptr},
        {"9e14", "900000000000000"},
        {"1e15", nullptr},
        {"1e400", nullptr},
    };
    for (const auto& k : cases) {
        if (k.fits) {
            EXPECT_EQ(Currency::parse(k.text).toString(), k.fits) << k.text;
            continue;
        }
        // Caught by hand so that the message can be compared, and so that a text wrongly accepted
        // is reported with the value it was read as.
        try {
            Currency c = Currency::parse(k.text);
            ADD_FAILURE() << k.text << " read as " << c.toString();
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Importe fuera de rango: ") + k.text);
        }
    }
}

// Returns its parameter as text, so the reply shows exactly what the dispatcher made of the JSON
// value.
class TdmImportes final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;
    std::string eco(Currency importe) { return importe.toString(); }
};

TEST(AmountTest, ParametersThatDoNotFitAreRefusedNamingTheParameter) {
    rpc::Registry r;
    // The module is registered as TdmBancos, and errors carry that name, not the name of the
    // class.
    r.module<TdmImportes>("TdmBancos").method("eco", &TdmImportes::eco, {"importe"});
    auto reg = std::make_shared<rpc::Registry>(std::move(r));
    rpc::Dispatcher d(reg, test::pool(), test::settings());
    auto session = std::make_shared<rpc::Session>();
    // Set directly, so the call needs no login first.
    session->authenticated = true;
    // Whole numbers are scaled too: 922337203685477 fits, but 922337203685478 times 10000 passes
    // the 64-bit top. The next two are the ends of the signed and unsigned 64-bit ranges, which
    // must not wrap round. A number in quotes follows the same rule, and 1e300 is refused without
    // repeating the value.
    struct Case {
        const char* param;  // as JSON
        const char* reply;  // the result, or the error
    } cases[] = {
        {"922337203685477", "922337203685477"},
        {"-922337203685477", "-922337203685477"},
        {"922337203685478", "Parámetro 1 (importe): Importe fuera de rango: 922337203685478"},
        {"-9223372036854775808", "Parámetro 1 (importe): Importe fuera de rango: -9223372036854775808"},
        {"18446744073709551615", "Parámetro 1 (importe): Importe fuera de rango: 18446744073709551615"},
        {"\"1000000000000000\"", "Parámetro 1 (importe): Importe fuera de rango: 1000000000000000"},
        {"1e300", "Parámetro 1 (importe): Importe fuera de rango"},
        {"12.5", "12.5"},
    };
    for (const auto& k : cases) {
        std::string out;
        // The dispatcher hands its reply to a callback, so the pieces are appended before the
        // whole is parsed.
        d.handle(std::string(R"({"id":1,"method":"TdmBancos.eco","params":[)") + k.param + "]}", session,
                 [&](std::string_view s) { out.append(s); });
        Json j = Json::parse(out);
        std::string got = j.contains("error") ? j["error"].get<std::string>() : j["result"][0].get<std::string>();
        // The table leaves out the method name; it is added only to replies that begin with
        // "Parámetro", the errors.
        EXPECT_EQ(got, std::string(k.reply).find("Parámetro") == 0 ? "TdmBancos.eco: " + std::string(k.reply) : k.reply)
            << k.param;
    }
}

TEST(AmountTest, DatasetCellsKeepEveryDigitOrAreRefusedNamingTheColumn) {
    // The two columns have different limits: the same 18446744073709551615 is kept by the decimal
    // one and refused by the currency one. 1e60 arrives as a floating-point number, so its text is
    // that number's exact expansion with eight decimals, not a one followed by zeros.
    Column money{"importe", FieldKind::Currency};
    Column decimal{"cantidad", FieldKind::FMTBCD, 0, 32, 8};
    struct Case {
        const Column* column;
        const char* cell;   // as JSON
        const char* value;  // the text kept, or the error
    } cases[] = {
        {&decimal, "18446744073709551615", "18446744073709551615"},
        {&decimal, "-9223372036854775808", "-9223372036854775808"},
        {&decimal, "1e60", "999999999999999949387135297074018866963645011013410073083904.00000000"},
        {&money, "922337203685477", "922337203685477"},
        {&money, "18446744073709551615", "Importe fuera de rango en el campo importe: 18446744073709551615"},
        {&money, "\"1000000000000000\"", "Importe fuera de rango en el campo importe: 1000000000000000"},
        {&money, "1e300", "Importe fuera de rango en el campo importe: "},
    };
    for (const auto& k : cases) {
        std::string got;
        // A value and an error end up in the same string, so each case needs just one expected
        // text.
        try {
            got = readCell(*k.column, Json::parse(k.cell)).asString();
        } catch (const Error& e) {
            got = e.what();
        }
        // Column errors are compared by their start, because the case for 1e300 leaves open what
        // follows the colon. Kept values must match in full.
        if (std::string(k.value).find("en el campo") != std::string::npos)
            EXPECT_EQ(got.rfind(k.value, 0), 0u) << k.cell << " → " << got;
        else
            EXPECT_EQ(got, k.value) << k.cell;
    }
}

}  // namespace
}  // namespace zf
