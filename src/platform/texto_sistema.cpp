// The C library's error numbers with the service's own texts, alike on every system: the library's texts
// come in English whatever the language of the machine ("No such file or directory").

#include <cerrno>
#include <string>
#include <utility>

#include "platform/TextoSistema.h"

namespace velto::platform {

namespace {

// The values a file, a folder, a lock, a process or a connection of the service can fail with.
const std::pair<int, const char*> kTextosErrno[] = {
    {EPERM, "operação não permitida"},
    {ENOENT, "arquivo ou pasta inexistente"},
    {ESRCH, "processo inexistente"},
    {EINTR, "chamada interrompida"},
    {EIO, "erro de entrada/saída"},
    {ENXIO, "dispositivo ou endereço inexistente"},
    {E2BIG, "lista de argumentos longa demais"},
    {ENOEXEC, "formato de executável inválido"},
    {EBADF, "descritor de arquivo inválido"},
    {ECHILD, "nenhum processo filho"},
    {EAGAIN, "recurso temporariamente indisponível"},
#if defined(EWOULDBLOCK)
    {EWOULDBLOCK, "recurso temporariamente indisponível"},
#endif
    {ENOMEM, "memória insuficiente"},
    {EACCES, "permissão negada"},
    {EFAULT, "endereço inválido"},
    {EBUSY, "dispositivo ou recurso ocupado"},
    {EEXIST, "o arquivo já existe"},
    {EXDEV, "origem e destino em sistemas de arquivos diferentes"},
    {ENODEV, "dispositivo inexistente"},
    {ENOTDIR, "não é uma pasta"},
    {EISDIR, "é uma pasta"},
    {EINVAL, "argumento inválido"},
    {ENFILE, "arquivos abertos demais no sistema"},
    {EMFILE, "arquivos abertos demais"},
    {ENOTTY, "não é um terminal"},
    {ETXTBSY, "arquivo executável em uso"},
    {EFBIG, "arquivo grande demais"},
    {ENOSPC, "não há espaço livre no dispositivo"},
    {ESPIPE, "posicionamento inválido"},
    {EROFS, "sistema de arquivos somente leitura"},
    {EMLINK, "links demais"},
    {EPIPE, "pipe quebrado"},
    {ERANGE, "resultado fora do intervalo"},
    {EDEADLK, "a trava causaria um impasse"},
    {ENAMETOOLONG, "nome de arquivo longo demais"},
    {ENOLCK, "não há travas disponíveis"},
    {ENOSYS, "função não implementada"},
    {ENOTEMPTY, "pasta não vazia"},
    {ELOOP, "links simbólicos demais, ou um link simbólico onde não se aceita link"},
    {EILSEQ, "sequência de bytes inválida"},
    {EOVERFLOW, "valor grande demais para o tipo de dado"},
    {ENOTSUP, "operação não suportada"},
#if defined(EOPNOTSUPP)
    {EOPNOTSUPP, "operação não suportada"},
#endif
    {ECANCELED, "operação cancelada"},
    {ETIMEDOUT, "tempo de conexão esgotado"},
    {ECONNREFUSED, "conexão recusada"},
    {ECONNRESET, "conexão fechada pela outra ponta"},
    {EADDRINUSE, "endereço já em uso"},
    {EHOSTUNREACH, "host inalcançável"},
    {ENETUNREACH, "rede inalcançável"},
#if defined(EDQUOT)
    {EDQUOT, "cota de disco excedida"},
#endif
#if defined(ESTALE)
    {ESTALE, "identificador de arquivo de rede obsoleto"},
#endif
};

class TErrnoCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "generic"; }
  std::string message(int code) const override { return errnoMessage(code); }
  // The same codes as std::generic_category(): `ec == std::errc::...` holds as for the library's own.
  std::error_condition default_error_condition(int code) const noexcept override {
    return {code, std::generic_category()};
  }
};

}  // namespace

std::string errnoMessage(int code) {
  for (const auto& [valor, texto] : kTextosErrno)
    if (valor == code) return texto;
  // A value the service never meets: the library's own text, with its number.
  return std::generic_category().message(code) + " (errno " + std::to_string(code) + ")";
}

const std::error_category& errnoCategory() {
  static const TErrnoCategory categoria;
  return categoria;
}

}  // namespace velto::platform
