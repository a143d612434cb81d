#pragma once
// What the copy of a job's archive off the server needs: where it goes (S3-compatible object storage), under
// which key, and how long each object stays locked against deletion. Held by the job's surroundings only
// when the configuration's section is active.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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
};
using TConfiguracaoCopiaExternaPtr = std::shared_ptr<const TConfiguracaoCopiaExterna>;

// Why `nome` cannot name a copy to fetch (a folder separator, "..", a control character, empty), or empty
// when it can.
std::string nomeCopiaInvalido(const std::string& nome);

// Fetches the copy of the file `nome` from the store into the folder `pasta`: written under a temporary
// name, checked against the object's size and, when the store keeps one that tells, its MD5 (the ETag of
// an object sent in one piece, or of one sent in parts of the configured size); flushed and given its name,
// never over an existing file. Returns the file's path; throws std::runtime_error (EErroS3 from the store)
// saying why, and then leaves nothing behind.
std::filesystem::path restaurarCopiaExterna(const TConfiguracaoCopiaExterna& configuracao, const std::string& nome,
                                            const std::filesystem::path& pasta);

}  // namespace velto
