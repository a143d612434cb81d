#pragma once
// What the copy of a job's archive off the server needs: where it goes (S3-compatible object storage), under
// which key, and how long each object stays locked against deletion. Held by the job's surroundings only
// when the configuration's section is active.

#include <chrono>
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

}  // namespace velto
