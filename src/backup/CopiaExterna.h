#pragma once
// What the copy of a job's archive off the server needs: where it goes (S3-compatible object storage), under
// which key, and how long each object stays locked against deletion. Held by the job's surroundings only
// when the configuration's section is active.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/ClienteS3.h"

namespace velto {

struct TConfiguracaoCopiaExterna {
  TDestinoS3 destino;
  std::string prefixo;
  std::string cnpj;
  int diasBloqueio = 0;  // 0: objects are not locked
  TAmbienteS3 ambiente;
  // The wall clock the lock's date counts from; empty: the system's.
  std::function<std::chrono::system_clock::time_point()> relogio;
  // The service's record of what it sent (see TCopiaRegistrada); empty: none is kept.
  std::filesystem::path arquivoRegistro;
};
using TConfiguracaoCopiaExternaPtr = std::shared_ptr<const TConfiguracaoCopiaExterna>;

// The instant each object sent now is locked until, `diasBloqueio` days from the configuration's clock;
// empty when objects are not locked. Exact for any count of days (a second's precision).
std::optional<std::chrono::sys_seconds> bloqueioDasCopias(const TConfiguracaoCopiaExterna& configuracao);

// Why `prefixo` cannot begin the objects' keys (a ".." segment, a leading "/", an empty segment, a control
// character), or empty when it can. One "/" at its end is allowed.
std::string prefixoInvalido(const std::string& prefixo);

// What the service recorded of an object it sent: the SHA-256 of its content (also written as the object's
// metadata kMetadadoSha256), its size and the version id the store gave it.
struct TCopiaRegistrada {
  std::string objeto;  // "<bucket>/<key>"
  std::string sha256;
  std::uint64_t tamanho = 0;
  std::string versao;  // empty without versions
};

// The file `kNomeRegistroCopias` in the log folder.
inline constexpr const char* kNomeRegistroCopias = "CopiaExterna.registro";

// The record of `objeto` in the file `arquivo`; empty when there is none (or no file, or one that cannot be
// read: never more than a few MB are read).
std::optional<TCopiaRegistrada> copiaRegistrada(const std::filesystem::path& arquivo, const std::string& objeto);
// Records `copia` (replacing an earlier record of its object), or forgets `objeto`, rewriting the file
// atomically. Nothing happens when `arquivo` is empty. Throws std::system_error when it cannot be written.
void registrarCopia(const std::filesystem::path& arquivo, const TCopiaRegistrada& copia);
void esquecerCopia(const std::filesystem::path& arquivo, const std::string& objeto);

// The SHA-256 of a file's content, in lower-case hexadecimal. Throws std::system_error.
std::string sha256DoArquivo(const std::filesystem::path& arquivo);

// The folder of the backup folder that RESTORE-COPY fetches into: retention never reads it.
inline constexpr const char* kPastaRestauradas = "restauradas";

struct TCopiaRestaurada {
  std::filesystem::path arquivo;
  std::uint64_t tamanho = 0;
  // Checked against the SHA-256 recorded at the upload; false for an object sent before the service recorded
  // one (then checked against the store's size and MD5).
  bool conferidaSha256 = false;
};

// Why `nome` cannot name a copy to fetch (a folder separator, "..", a control character, empty), or empty
// when it can.
std::string nomeCopiaInvalido(const std::string& nome);

// Fetches the copy of the file `nome` from the store into the folder kPastaRestauradas of the backup folder
// `pasta` (created when missing): the version the service sent, found by the SHA-256 recorded at the
// upload (in `arquivoRegistro`, else in the versions' metadata) even behind a delete marker or a newer
// version; written to a new private file beside the final name (never through a link), checked against
// that size and SHA-256, flushed and given its name, never over anything that exists. An object sent
// before digests were recorded is checked against its size and, when the store keeps one that tells, its
// MD5 (the ETag of an object sent in one piece, or in parts of the configured size). Throws
// std::runtime_error (EErroS3 from the store) saying why, and then leaves nothing behind.
TCopiaRestaurada restaurarCopiaExterna(const TConfiguracaoCopiaExterna& configuracao, const std::string& nome,
                                       const std::filesystem::path& pasta);

}  // namespace velto
