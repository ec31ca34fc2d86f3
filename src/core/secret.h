// Secrets the server must keep and later send on (providers' passwords): sealed at rest with the
// installation's key, AES-256-GCM, so a copy of the database does not give them away.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "core/dataset.h"
#include "core/settings.h"

namespace zf {

// "zfs1:" and the base64 of nonce, ciphertext and tag. Raises when the installation has no valid
// key ([installation] secrets_key, 64 hexadecimal digits). An empty secret stays empty.
std::string sealSecret(const Settings& s, std::string_view plain);
// The plain text of a sealed value; a value stored before sealing (no prefix) comes back as it is.
std::string openSecret(const Settings& s, std::string_view stored);

// Whether a stored value is sealed (a value stored before sealing is not).
bool isSealed(std::string_view stored);

// What lists show in place of a stored secret; a save that sends it back keeps the stored one.
inline constexpr std::string_view kSecretMask = "********";

// A stored secret as a client sees it: empty stays empty (nothing is set), anything else is the mask.
inline std::string maskSecret(std::string_view stored) { return stored.empty() ? "" : std::string(kSecretMask); }

// A copy of a list with the cells of `column` masked in the rows `secret` picks (every row without it).
TablePtr maskColumn(const DataSource& rows, std::string_view column,
                    const std::function<bool(const DataSource&, size_t)>& secret = {});

}  // namespace zf
