/*
 * Seals secrets into prefixed text and opens them again with AES-256-GCM, under a key read from
 * the installation settings on each call. The prefix is what tells sealed values from plain ones,
 * so openSecret can pass older values through. Sealing and opening must agree on the byte layout:
 * nonce, ciphertext, tag.
 */
#include "core/secret.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "core/error.h"
#include "core/value.h"

namespace zf {

namespace {

constexpr std::string_view kPrefix = "zfs1:";
constexpr size_t kNonce = 12, kTag = 16;

std::string key(const Settings& s) {
    std::string hex = s.installation("secrets_key");
    auto hv = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string k;
    // A wrong length skips the loop and a bad digit breaks it; either way k falls short of 32
    // bytes and the check below raises.
    for (size_t i = 0; hex.size() == 64 && i < hex.size(); i += 2) {
        int a = hv(hex[i]), b = hv(hex[i + 1]);
        if (a < 0 || b < 0) break;
        k += char(a * 16 + b);
    }
    if (k.size() != 32)
        throw Error("La instalación no tiene una llave válida para guardar contraseñas "
                    "(secrets_key de [installation], 64 dígitos hexadecimales)");
    return k;
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
unsigned char* u(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

std::string sealSecret(const Settings& s, std::string_view plain) {
    if (plain.empty()) return "";
    std::string k = key(s);
    // A fresh random nonce for each sealing: GCM must not see the same nonce twice under one key.
    // It also makes equal secrets seal differently.
    std::string nonce(kNonce, '\0');
    if (RAND_bytes(u(nonce), int(kNonce)) != 1) throw Error("No se pudo cifrar la contraseña");
    std::string in(plain), out(in.size(), '\0'), tag(kTag, '\0');
    Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0, m = 0;
    // The tag exists only after the final step, so it is fetched last.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(k), u(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), u(out), &n, u(in), int(in.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), u(out) + n, &m) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTag), u(tag)) != 1)
        throw Error("No se pudo cifrar la contraseña");
    // An 8-byte password makes 12 + 8 + 16 = 36 bytes before base64.
    return std::string(kPrefix) + base64Encode(nonce + out + tag);
}

bool isSealed(std::string_view stored) { return stored.substr(0, kPrefix.size()) == kPrefix; }

TablePtr maskColumn(const DataSource& rows, std::string_view column,
                    const std::function<bool(const DataSource&, size_t)>& secret) {
    TablePtr t = toTable(rows);
    size_t c = t->columnIndex(column);
    // `secret` is asked about the source rows, not the copy, so it judges unmasked values. Null
    // cells stay null.
    for (size_t i = 0; i < t->rowCount(); ++i)
        if (!t->cell(i, c).isNull() && (!secret || secret(rows, i))) t->set(i, c, maskSecret(t->cell(i, c).asString()));
    return t;
}

std::string openSecret(const Settings& s, std::string_view stored) {
    if (!isSealed(stored)) return std::string(stored);
    std::string k = key(s);
    std::string raw = base64Decode(stored.substr(kPrefix.size()));
    // Anything under 28 bytes can't hold both nonce and tag, and the length subtraction below
    // would wrap.
    if (raw.size() < kNonce + kTag) throw Error("Contraseña guardada dañada");
    std::string nonce = raw.substr(0, kNonce), tag = raw.substr(raw.size() - kTag);
    std::string in = raw.substr(kNonce, raw.size() - kNonce - kTag), out(in.size(), '\0');
    Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0, m = 0;
    // The expected tag must be set before the final step, which compares it; a wrong key or
    // altered bytes fail there, so `out` is returned only after that.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(k), u(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), u(out), &n, u(in), int(in.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTag), u(tag)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), u(out) + n, &m) != 1)
        throw Error("La contraseña guardada no corresponde a la llave de la instalación");
    return out;
}

}  // namespace zf
