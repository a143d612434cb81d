/* Windows paths of wine's drives turned into the Linux paths they stand for, for the Linux Firebird
 * server and tools that the bridges beside it hand them to. */
#ifndef PONTE_WINE_CAMINHOS_H
#define PONTE_WINE_CAMINHOS_H

#include <windows.h>

#include <stdlib.h>
#include <string.h>

typedef char*(CDECL* TUnixFileName)(const WCHAR*);

/* "X:\..." or "X:/..." from the start of `texto`. */
static int ehCaminhoWindows(const char* texto) {
  return ((texto[0] >= 'A' && texto[0] <= 'Z') || (texto[0] >= 'a' && texto[0] <= 'z')) && texto[1] == ':' &&
         (texto[2] == '\\' || texto[2] == '/');
}

/* The Linux path of the Windows path `utf8`, in memory of malloc; NULL when wine has none. */
static char* caminhoUnixDe(const char* utf8) {
  static TUnixFileName unixFileName;
  if (!unixFileName)
    unixFileName = (TUnixFileName)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  if (!unixFileName) return NULL;
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
  if (n <= 0) return NULL;
  WCHAR* largo = malloc(sizeof(WCHAR) * (size_t)n);
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, largo, n);
  char* doWine = unixFileName(largo);
  free(largo);
  if (!doWine) return NULL;
  char* resultado = strdup(doWine);
  HeapFree(GetProcessHeap(), 0, doWine);
  return resultado;
}

/* `texto` with the Windows path in it made a Linux one: the whole text ("X:\dados\a.fdb") or what follows
 * a server's name ("127.0.0.1:X:\dados\a.fdb", "localhost/3050:X:\..."). Anything else comes back as a
 * copy. In memory of malloc. */
static char* traduzirCaminho(const char* texto) {
  if (ehCaminhoWindows(texto)) {
    char* unixPath = caminhoUnixDe(texto);
    return unixPath ? unixPath : strdup(texto);
  }
  const char* doisPontos = strchr(texto, ':');
  if (doisPontos && doisPontos > texto && ehCaminhoWindows(doisPontos + 1) &&
      !memchr(texto, '\\', (size_t)(doisPontos - texto))) {
    char* unixPath = caminhoUnixDe(doisPontos + 1);
    if (!unixPath) return strdup(texto);
    const size_t servidor = (size_t)(doisPontos - texto) + 1;
    char* resultado = malloc(servidor + strlen(unixPath) + 1);
    memcpy(resultado, texto, servidor);
    strcpy(resultado + servidor, unixPath);
    free(unixPath);
    return resultado;
  }
  return strdup(texto);
}

#endif
