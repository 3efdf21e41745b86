// The HTTP stack and the TLS library, loaded when the run first calls into
// them (base/library.h): these definitions stand in for the libraries' own
// and forward every call, so a run that makes no request loads neither, and
// one that makes requests pays the load once. The functions of libcurl a
// client may use are all here (the easy, multi and URL interfaces), and the
// few of OpenSSL that the certificate authority file needs.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdarg>

#include "base/library.h"

namespace {

tr::Library curl(TESSARUNE_CURL_SONAME);
// The TLS library (its dependency, the cryptography library, is searched
// through it).
tr::Library tls(TESSARUNE_SSL_SONAME);

// forwardOption: real called with the one argument after a curl option, read as
// the type the option's number says it has (the ranges curl decodes it by).
template <typename Fn, typename Handle, typename Option>
auto forwardOption(Fn* real, Handle* handle, Option option, va_list args) {
  const long kind = static_cast<long>(option) / 10000 * 10000;
  if (kind == CURLOPTTYPE_LONG) return real(handle, option, va_arg(args, long));
  if (kind == CURLOPTTYPE_FUNCTIONPOINT) return real(handle, option, va_arg(args, void (*)()));
  if (kind == CURLOPTTYPE_OFF_T) return real(handle, option, va_arg(args, curl_off_t));
  return real(handle, option, va_arg(args, void*));  // objects, texts, lists, blobs
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return TR_LOADED(curl, curl_global_init)(flags); }
void curl_global_cleanup(void) { TR_LOADED(curl, curl_global_cleanup)(); }
curl_version_info_data* curl_version_info(CURLversion v) {
  return TR_LOADED(curl, curl_version_info)(v);
}
char* curl_version(void) { return TR_LOADED(curl, curl_version)(); }
void curl_free(void* p) { TR_LOADED(curl, curl_free)(p); }
struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  return TR_LOADED(curl, curl_slist_append)(list, text);
}
void curl_slist_free_all(struct curl_slist* list) { TR_LOADED(curl, curl_slist_free_all)(list); }
const char* curl_easy_strerror(CURLcode c) { return TR_LOADED(curl, curl_easy_strerror)(c); }
const char* curl_multi_strerror(CURLMcode c) { return TR_LOADED(curl, curl_multi_strerror)(c); }
const char* curl_url_strerror(CURLUcode c) { return TR_LOADED(curl, curl_url_strerror)(c); }

CURL* curl_easy_init(void) { return TR_LOADED(curl, curl_easy_init)(); }
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  CURLcode rc = forwardOption(TR_LOADED(curl, curl_easy_setopt), easy, option, args);
  va_end(args);
  return rc;
}
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);  // every answer is written through a pointer
  va_end(args);
  return TR_LOADED(curl, curl_easy_getinfo)(easy, info, out);
}
CURLcode curl_easy_perform(CURL* easy) { return TR_LOADED(curl, curl_easy_perform)(easy); }
void curl_easy_reset(CURL* easy) { TR_LOADED(curl, curl_easy_reset)(easy); }
void curl_easy_cleanup(CURL* easy) { TR_LOADED(curl, curl_easy_cleanup)(easy); }
CURL* curl_easy_duphandle(CURL* easy) { return TR_LOADED(curl, curl_easy_duphandle)(easy); }
CURLcode curl_easy_pause(CURL* easy, int bitmask) {
  return TR_LOADED(curl, curl_easy_pause)(easy, bitmask);
}

CURLM* curl_multi_init(void) { return TR_LOADED(curl, curl_multi_init)(); }
CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  va_list args;
  va_start(args, option);
  CURLMcode rc = forwardOption(TR_LOADED(curl, curl_multi_setopt), multi, option, args);
  va_end(args);
  return rc;
}
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  return TR_LOADED(curl, curl_multi_add_handle)(multi, easy);
}
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  return TR_LOADED(curl, curl_multi_remove_handle)(multi, easy);
}
CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return TR_LOADED(curl, curl_multi_perform)(multi, running);
}
CURLMcode curl_multi_wait(CURLM* multi, struct curl_waitfd extra[], unsigned int count,
                          int timeoutMs, int* ready) {
  return TR_LOADED(curl, curl_multi_wait)(multi, extra, count, timeoutMs, ready);
}
CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count,
                          int timeoutMs, int* ready) {
  return TR_LOADED(curl, curl_multi_poll)(multi, extra, count, timeoutMs, ready);
}
CURLMcode curl_multi_wakeup(CURLM* multi) { return TR_LOADED(curl, curl_multi_wakeup)(multi); }
CURLMcode curl_multi_timeout(CURLM* multi, long* timeoutMs) {
  return TR_LOADED(curl, curl_multi_timeout)(multi, timeoutMs);
}
CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  return TR_LOADED(curl, curl_multi_info_read)(multi, left);
}
CURLMcode curl_multi_cleanup(CURLM* multi) { return TR_LOADED(curl, curl_multi_cleanup)(multi); }

CURLU* curl_url(void) { return TR_LOADED(curl, curl_url)(); }
void curl_url_cleanup(CURLU* url) { TR_LOADED(curl, curl_url_cleanup)(url); }
CURLU* curl_url_dup(CURLU* url) { return TR_LOADED(curl, curl_url_dup)(url); }
CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** out, unsigned int flags) {
  return TR_LOADED(curl, curl_url_get)(url, part, out, flags);
}
CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  return TR_LOADED(curl, curl_url_set)(url, part, text, flags);
}

int OPENSSL_init_crypto(uint64_t options, const OPENSSL_INIT_SETTINGS* settings) {
  return TR_LOADED(tls, OPENSSL_init_crypto)(options, settings);
}
BIO* BIO_new_mem_buf(const void* data, int len) { return TR_LOADED(tls, BIO_new_mem_buf)(data, len); }
int BIO_free(BIO* bio) { return TR_LOADED(tls, BIO_free)(bio); }
X509* PEM_read_bio_X509(BIO* bio, X509** out, pem_password_cb* cb, void* user) {
  return TR_LOADED(tls, PEM_read_bio_X509)(bio, out, cb, user);
}
void X509_free(X509* cert) { TR_LOADED(tls, X509_free)(cert); }
int X509_STORE_add_cert(X509_STORE* store, X509* cert) {
  return TR_LOADED(tls, X509_STORE_add_cert)(store, cert);
}
X509_STORE* SSL_CTX_get_cert_store(const SSL_CTX* ctx) {
  return TR_LOADED(tls, SSL_CTX_get_cert_store)(ctx);
}
void ERR_clear_error(void) { TR_LOADED(tls, ERR_clear_error)(); }
unsigned long ERR_peek_last_error(void) { return TR_LOADED(tls, ERR_peek_last_error)(); }

}  // extern "C"
