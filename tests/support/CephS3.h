#pragma once
// The local S3 store of scripts/ceph-s3: its address, keys and buckets as the script wrote them to
// $VELTO_CEPH_DIR/s3.env (default /var/tmp/velto-ceph-s3), for the tests of the copy off the server.

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "platform/TextoSistema.h"
#include "support/TestSupport.h"

namespace velto::test {

// VELTO_S3_URL, VELTO_S3_REGIAO, VELTO_S3_CHAVE_ACESSO, VELTO_S3_CHAVE_SECRETA, VELTO_S3_BUCKET (with
// Object Lock), VELTO_S3_BUCKET_SEM_BLOQUEIO; empty when the store is not running.
inline std::map<std::string, std::string> ambienteCephS3() {
  const char* pasta = std::getenv("VELTO_CEPH_DIR");
  std::ifstream in(platform::pathFromUtf8(pasta ? pasta : "/var/tmp/velto-ceph-s3") / "s3.env");
  std::map<std::string, std::string> valores;
  std::string linha;
  while (std::getline(in, linha)) {
    const std::size_t igual = linha.find('=');
    if (igual != std::string::npos) valores[linha.substr(0, igual)] = linha.substr(igual + 1);
  }
  if (valores.empty() || runShell("curl -s -o /dev/null --max-time 3 " + shellQuote(valores["VELTO_S3_URL"])) != 0)
    return {};
  return valores;
}

inline constexpr const char* kSemCephS3 =
    "the local S3 store is not running: scripts/ceph-s3 start (scripts/test starts it)";

}  // namespace velto::test
