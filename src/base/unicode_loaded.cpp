// The Unicode library, loaded when the run first meets text beyond ASCII
// (base/library.h): these definitions stand in for the library's own and
// forward every call. Every caller takes ASCII by a quick road of its own,
// so a run whose names, answers and terminal text are ASCII never loads it.
#include <utf8proc.h>

#include "base/library.h"

namespace {

tr::Library unicode(TESSARUNE_UTF8PROC_SONAME);

}  // namespace

extern "C" {

utf8proc_ssize_t utf8proc_iterate(const utf8proc_uint8_t* str, utf8proc_ssize_t strlen,
                                  utf8proc_int32_t* codepoint_ref) {
  return TR_LOADED(unicode, utf8proc_iterate)(str, strlen, codepoint_ref);
}
utf8proc_ssize_t utf8proc_encode_char(utf8proc_int32_t codepoint, utf8proc_uint8_t* dst) {
  return TR_LOADED(unicode, utf8proc_encode_char)(codepoint, dst);
}
utf8proc_int32_t utf8proc_tolower(utf8proc_int32_t c) {
  return TR_LOADED(unicode, utf8proc_tolower)(c);
}
utf8proc_int32_t utf8proc_toupper(utf8proc_int32_t c) {
  return TR_LOADED(unicode, utf8proc_toupper)(c);
}
int utf8proc_charwidth(utf8proc_int32_t codepoint) {
  return TR_LOADED(unicode, utf8proc_charwidth)(codepoint);
}
utf8proc_category_t utf8proc_category(utf8proc_int32_t codepoint) {
  return TR_LOADED(unicode, utf8proc_category)(codepoint);
}

}  // extern "C"
