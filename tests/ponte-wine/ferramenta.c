/* A Windows program under wine that runs the Linux tool FERRAMENTA (gbak, isql-fb, 7z) of this machine in
 * its place: Windows paths among its arguments become Linux paths, ISC_USER and ISC_PASSWORD set by the
 * Windows parent go across, what the tool writes goes to this program's Windows standard output, and it
 * ends with the tool's exit code. A Linux program started by a Windows one gets neither its handles nor
 * its environment, hence this program in between. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "caminhos.h"

#include <shellapi.h>

extern char** environ;

/* `nome`=value from the Windows environment, in UTF-8, in memory of malloc; NULL when not set. */
static char* variavelWindows(const WCHAR* nomeLargo, const char* nome) {
  WCHAR valor[4096];
  const DWORD n = GetEnvironmentVariableW(nomeLargo, valor, sizeof valor / sizeof valor[0]);
  if (n == 0 || n >= sizeof valor / sizeof valor[0]) return NULL;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, valor, -1, NULL, 0, NULL, NULL);
  char* texto = malloc(strlen(nome) + 1 + (size_t)bytes);
  strcpy(texto, nome);
  strcat(texto, "=");
  WideCharToMultiByte(CP_UTF8, 0, valor, -1, texto + strlen(texto), bytes, NULL, NULL);
  return texto;
}

static void escrever(HANDLE h, const char* texto, DWORD tamanho) {
  while (tamanho > 0) {
    DWORD escrito = 0;
    if (!WriteFile(h, texto, tamanho, &escrito, NULL) || escrito == 0) return;
    texto += escrito;
    tamanho -= escrito;
  }
}

int main(void) {
  const HANDLE saida = GetStdHandle(STD_OUTPUT_HANDLE);
  int argc = 0;
  WCHAR** argvLargo = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argvLargo) return 127;
  char** argv = calloc((size_t)argc + 1, sizeof(char*));
  argv[0] = (char*)FERRAMENTA;
  for (int i = 1; i < argc; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, argvLargo[i], -1, NULL, 0, NULL, NULL);
    char* texto = malloc((size_t)bytes);
    WideCharToMultiByte(CP_UTF8, 0, argvLargo[i], -1, texto, bytes, NULL, NULL);
    argv[i] = traduzirCaminho(texto);
    free(texto);
  }

  /* The Linux environment wine started with, less the two variables, and those of the Windows parent. */
  size_t quantas = 0;
  while (environ[quantas]) ++quantas;
  char** ambiente = calloc(quantas + 3, sizeof(char*));
  size_t n = 0;
  for (size_t i = 0; i < quantas; ++i)
    if (strncmp(environ[i], "ISC_USER=", 9) != 0 && strncmp(environ[i], "ISC_PASSWORD=", 13) != 0)
      ambiente[n++] = environ[i];
  char* usuario = variavelWindows(L"ISC_USER", "ISC_USER");
  char* senha = variavelWindows(L"ISC_PASSWORD", "ISC_PASSWORD");
  if (usuario) ambiente[n++] = usuario;
  if (senha) ambiente[n++] = senha;

  int tubo[2];
  if (pipe2(tubo, O_CLOEXEC) != 0) return 127;
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acoes, tubo[1], 1);
  posix_spawn_file_actions_adddup2(&acoes, tubo[1], 2);
  /* Wine blocks some signals in its threads; the tool starts with none blocked and default actions. */
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  sigset_t nenhum, todos;
  sigemptyset(&nenhum);
  sigfillset(&todos);
  posix_spawnattr_setsigmask(&atributos, &nenhum);
  posix_spawnattr_setsigdefault(&atributos, &todos);
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int erro = posix_spawn(&pid, FERRAMENTA, &acoes, &atributos, argv, ambiente);
  posix_spawn_file_actions_destroy(&acoes);
  posix_spawnattr_destroy(&atributos);
  close(tubo[1]);
  if (erro != 0) {
    static const char texto[] = "cannot start " FERRAMENTA "\n";
    escrever(saida, texto, sizeof texto - 1);
    return 127;
  }

  /* Standard output and error in one stream, in the order the tool wrote them. */
  char bloco[65536];
  for (;;) {
    const ssize_t lidos = read(tubo[0], bloco, sizeof bloco);
    if (lidos > 0) escrever(saida, bloco, (DWORD)lidos);
    else if (lidos == 0 || errno != EINTR) break;
  }
  close(tubo[0]);
  int estado = 0;
  while (waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + (WIFSIGNALED(estado) ? WTERMSIG(estado) : 0);
}
