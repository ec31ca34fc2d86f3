/*
 * Seals texts under the key given in the settings and checks that they open only unaltered and
 * under that key, that a text never sealed reads back unchanged, and that sealing without a usable
 * key is refused.
 */
#include "core/secret.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace zf {
namespace {

Settings conLlave(const std::string& llave) {
    return Settings::fromIni(IniFile::parse("[installation]\nsecrets_key = " + llave + "\n"), "");
}

TEST(SecretTest, SealedValuesOpenOnlyUnderTheirKey) {
    Settings a = conLlave(std::string(64, 'a')), b = conLlave(std::string(64, 'b'));
    std::string sellado = sealSecret(a, "contraseña");
    EXPECT_EQ(sellado.rfind("zfs1:", 0), 0u);
    EXPECT_EQ(sellado.find("contraseña"), std::string::npos);
    EXPECT_NE(sellado, sealSecret(a, "contraseña")) << "a fresh nonce each time";
    EXPECT_EQ(openSecret(a, sellado), "contraseña");
    EXPECT_THROW(openSecret(b, sellado), Error);

    std::string alterado = sellado;
    // The new letter is chosen to differ from the one there, so the text is surely altered.
    alterado[alterado.size() - 3] = alterado[alterado.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_THROW(openSecret(a, alterado), Error);
}

TEST(SecretTest, PlainValuesStoredBeforeSealingReadBackAsTheyAre) {
    Settings a = conLlave(std::string(64, 'a'));
    EXPECT_EQ(openSecret(a, "vieja"), "vieja");
    EXPECT_EQ(openSecret(Settings{}, "vieja"), "vieja");
    EXPECT_EQ(sealSecret(Settings{}, ""), "");
}

TEST(SecretTest, AMissingOrMalformedKeyIsRefused) {
    EXPECT_THROW(sealSecret(Settings{}, "x"), Error);
    EXPECT_THROW(sealSecret(conLlave("abc"), "x"), Error);
    // The length is right here, but 'g' is no hexadecimal digit.
    EXPECT_THROW(sealSecret(conLlave(std::string(64, 'g')), "x"), Error);
}

}  // namespace
}  // namespace zf
