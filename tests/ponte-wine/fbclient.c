/* fbclient.dll for the Windows tests under wine: each entry point the service calls, under its Windows
 * name and calling convention, handed on to the Linux client library (libfbclient.so.2) of this machine's
 * Firebird server. Status vectors, handles and XSQLDA have the same layout on both sides; only a database
 * named by a Windows path is turned into the Linux path the server knows it by. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>

#include "caminhos.h"

typedef intptr_t ISC_STATUS;
typedef unsigned int FB_API_HANDLE;
typedef int ISC_LONG;
typedef struct XSQLDA XSQLDA;

static void* cliente;

/* The Linux function `nome`; NULL when the library or the function is missing. */
static void* funcao(const char* nome) {
  if (!cliente) cliente = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL);
  return cliente ? dlsym(cliente, nome) : NULL;
}

/* A status vector that says "unavailable database" (isc_arg_gds, isc_unavailable), for a missing library. */
static ISC_STATUS semCliente(ISC_STATUS* status) {
  status[0] = 1;
  status[1] = 335544375;
  status[2] = 0;
  return status[1];
}

#define LINUX(tipo, nome, params, args)                                   \
  tipo WINAPI ponte_##nome params {                                       \
    static tipo (*f) params;                                              \
    if (!f) f = (tipo(*) params)funcao(#nome);                            \
    if (!f) return semCliente(status);                                    \
    return f args;                                                        \
  }

LINUX(ISC_STATUS, isc_detach_database, (ISC_STATUS* status, FB_API_HANDLE* db), (status, db))
LINUX(ISC_STATUS, isc_commit_transaction, (ISC_STATUS* status, FB_API_HANDLE* tr), (status, tr))
LINUX(ISC_STATUS, isc_rollback_transaction, (ISC_STATUS* status, FB_API_HANDLE* tr), (status, tr))
LINUX(ISC_STATUS, isc_dsql_execute_immediate,
      (ISC_STATUS* status, FB_API_HANDLE* db, FB_API_HANDLE* tr, unsigned short tamanho, const char* sql,
       unsigned short dialeto, const XSQLDA* sqlda),
      (status, db, tr, tamanho, sql, dialeto, sqlda))
LINUX(ISC_STATUS, isc_dsql_allocate_statement, (ISC_STATUS* status, FB_API_HANDLE* db, FB_API_HANDLE* stmt),
      (status, db, stmt))
LINUX(ISC_STATUS, isc_dsql_prepare,
      (ISC_STATUS* status, FB_API_HANDLE* tr, FB_API_HANDLE* stmt, unsigned short tamanho, const char* sql,
       unsigned short dialeto, XSQLDA* sqlda),
      (status, tr, stmt, tamanho, sql, dialeto, sqlda))
LINUX(ISC_STATUS, isc_dsql_execute,
      (ISC_STATUS* status, FB_API_HANDLE* tr, FB_API_HANDLE* stmt, unsigned short dialeto, const XSQLDA* sqlda),
      (status, tr, stmt, dialeto, sqlda))
LINUX(ISC_STATUS, isc_dsql_fetch,
      (ISC_STATUS* status, FB_API_HANDLE* stmt, unsigned short dialeto, const XSQLDA* sqlda),
      (status, stmt, dialeto, sqlda))
LINUX(ISC_STATUS, isc_dsql_free_statement, (ISC_STATUS* status, FB_API_HANDLE* stmt, unsigned short opcao),
      (status, stmt, opcao))

ISC_STATUS WINAPI ponte_isc_attach_database(ISC_STATUS* status, short tamanho, const char* nome, FB_API_HANDLE* db,
                                            short tamanhoDpb, const char* dpb) {
  static ISC_STATUS (*f)(ISC_STATUS*, short, const char*, FB_API_HANDLE*, short, const char*);
  if (!f) f = (ISC_STATUS(*)(ISC_STATUS*, short, const char*, FB_API_HANDLE*, short, const char*))funcao("isc_attach_database");
  if (!f) return semCliente(status);
  /* The name as the caller gave it: null-terminated, or of the length given. */
  char* texto = tamanho > 0 ? strndup(nome, (size_t)tamanho) : strdup(nome);
  char* doLinux = traduzirCaminho(texto);
  free(texto);
  const ISC_STATUS r = f(status, 0, doLinux, db, tamanhoDpb, dpb);
  free(doLinux);
  return r;
}

ISC_LONG WINAPI ponte_fb_interpret(char* texto, unsigned int tamanho, const ISC_STATUS** status) {
  static ISC_LONG (*f)(char*, unsigned int, const ISC_STATUS**);
  if (!f) f = (ISC_LONG(*)(char*, unsigned int, const ISC_STATUS**))funcao("fb_interpret");
  if (!f) {
    /* No Linux client: a text of the bridge's own, once. */
    if (!**status) return 0;
    lstrcpynA(texto, "libfbclient.so.2 could not be loaded", (int)tamanho);
    static const ISC_STATUS fim = 0;
    *status = &fim;
    return (ISC_LONG)strlen(texto);
  }
  return f(texto, tamanho, status);
}

/* One database of a transaction, as isc_start_multiple takes them. */
typedef struct {
  FB_API_HANDLE* db;
  int tamanhoTpb;
  const char* tpb;
} TTeb;

/* Windows' variable arguments (db handle, tpb length, tpb per database) read as Windows passes them, and
 * given to the Linux client as the array its isc_start_multiple takes. */
ISC_STATUS WINAPIV ponte_isc_start_transaction(ISC_STATUS* status, FB_API_HANDLE* tr, short quantos, ...) {
  static ISC_STATUS (*f)(ISC_STATUS*, FB_API_HANDLE*, short, void*);
  if (!f) f = (ISC_STATUS(*)(ISC_STATUS*, FB_API_HANDLE*, short, void*))funcao("isc_start_multiple");
  if (!f) return semCliente(status);
  TTeb* bancos = calloc(quantos > 0 ? (size_t)quantos : 1, sizeof(TTeb));
  __ms_va_list args;
  __ms_va_start(args, quantos);
  for (short i = 0; i < quantos; ++i) {
    bancos[i].db = va_arg(args, FB_API_HANDLE*);
    bancos[i].tamanhoTpb = (int)va_arg(args, long);
    bancos[i].tpb = va_arg(args, const char*);
  }
  __ms_va_end(args);
  const ISC_STATUS r = f(status, tr, quantos, bancos);
  free(bancos);
  return r;
}
