// The jq library, loaded when a filter is first compiled (base/library.h):
// these definitions stand in for the library's own and forward every call,
// so only a run given --jq loads it (and the regular expression library it
// brings).
extern "C" {
#include <jq.h>
#include <jv.h>
}

#include "base/library.h"

namespace {

tr::Library jq(TESSARUNE_JQ_SONAME);

}  // namespace

extern "C" {

jq_state* jq_init(void) { return TR_LOADED(jq, jq_init)(); }
void jq_teardown(jq_state** state) { TR_LOADED(jq, jq_teardown)(state); }
void jq_set_error_cb(jq_state* state, jq_msg_cb cb, void* user) {
  TR_LOADED(jq, jq_set_error_cb)(state, cb, user);
}
void jq_set_debug_cb(jq_state* state, jq_msg_cb cb, void* user) {
  TR_LOADED(jq, jq_set_debug_cb)(state, cb, user);
}
void jq_set_input_cb(jq_state* state, jq_input_cb cb, void* user) {
  TR_LOADED(jq, jq_set_input_cb)(state, cb, user);
}
int jq_compile(jq_state* state, const char* program) {
  return TR_LOADED(jq, jq_compile)(state, program);
}
void jq_start(jq_state* state, jv value, int flags) { TR_LOADED(jq, jq_start)(state, value, flags); }
jv jq_next(jq_state* state) { return TR_LOADED(jq, jq_next)(state); }
int jq_halted(jq_state* state) { return TR_LOADED(jq, jq_halted)(state); }
jv jq_get_error_message(jq_state* state) { return TR_LOADED(jq, jq_get_error_message)(state); }

jv_kind jv_get_kind(jv v) { return TR_LOADED(jq, jv_get_kind)(v); }
jv jv_copy(jv v) { return TR_LOADED(jq, jv_copy)(v); }
void jv_free(jv v) { TR_LOADED(jq, jv_free)(v); }
jv jv_invalid_with_msg(jv v) { return TR_LOADED(jq, jv_invalid_with_msg)(v); }
jv jv_invalid_get_msg(jv v) { return TR_LOADED(jq, jv_invalid_get_msg)(v); }
int jv_invalid_has_msg(jv v) { return TR_LOADED(jq, jv_invalid_has_msg)(v); }
jv jv_string(const char* text) { return TR_LOADED(jq, jv_string)(text); }
int jv_string_length_bytes(jv v) { return TR_LOADED(jq, jv_string_length_bytes)(v); }
const char* jv_string_value(jv v) { return TR_LOADED(jq, jv_string_value)(v); }
jv jv_dump_string(jv v, int flags) { return TR_LOADED(jq, jv_dump_string)(v, flags); }
jv jv_parse_sized(const char* text, int length) { return TR_LOADED(jq, jv_parse_sized)(text, length); }

}  // extern "C"
