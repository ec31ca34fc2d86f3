#include "security/claves.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <memory>

#include "core/error.h"

namespace zf::security {

namespace {

// Letters and signs that render as an empty cell although they are neither blank nor ignorable.
bool rendersBlank(UChar32 c) { return c == 0x2800 || c == 0x3164 || c == 0xFFA0 || c == 0x115F || c == 0x1160; }

bool dropped(UChar32 c) {
    const int8_t type = u_charType(c);
    return type == U_UNASSIGNED || type == U_FORMAT_CHAR || type == U_CONTROL_CHAR || type == U_SPACE_SEPARATOR ||
           type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR || u_isUWhiteSpace(c) ||
           u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || rendersBlank(c);
}

struct SpoofCloser {
    void operator()(USpoofChecker* s) const { uspoof_close(s); }
};

void check(UErrorCode e, const char* what) {
    if (U_FAILURE(e)) throw Error(std::string("No se pudo comparar la clave (") + what + ": " + u_errorName(e) + ").");
}

}  // namespace

std::string esqueletoClave(std::string_view clave) {
    UErrorCode e = U_ZERO_ERROR;
    const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(e);
    check(e, "NFKC");
    icu::UnicodeString folded = fold->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(clave.data(), int32_t(clave.size()))), e);
    check(e, "NFKC");
    icu::UnicodeString kept;
    for (int32_t i = 0; i < folded.length();) {
        UChar32 c = folded.char32At(i);
        i += U16_LENGTH(c);
        if (!dropped(c)) kept.append(c);
    }
    std::unique_ptr<USpoofChecker, SpoofCloser> spoof(uspoof_open(&e));
    check(e, "uspoof_open");
    icu::UnicodeString skeleton;
    uspoof_getSkeletonUnicodeString(spoof.get(), 0, kept, skeleton, &e);
    check(e, "skeleton");
    // The skeleton of a folded key may fold again (a confusable that maps to a capital): once more, alike.
    icu::UnicodeString again = fold->normalize(skeleton, e);
    check(e, "NFKC");
    std::string out;
    again.toUTF8String(out);
    return out;
}

}  // namespace zf::security
