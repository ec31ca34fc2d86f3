// Login names as a person reads them: two keys that look alike must not name two users.
#pragma once
#include <string>
#include <string_view>

namespace zf::security {

// The key's confusable skeleton (Unicode's security mechanisms) after NFKC case folding, with what renders
// as nothing dropped: default-ignorable, unassigned, format and blank code points, white space. Keys with
// one skeleton read alike ("SUPERUSER", "superuser ", "SUPERUSER" in Cyrillic letters).
std::string esqueletoClave(std::string_view clave);

}  // namespace zf::security
