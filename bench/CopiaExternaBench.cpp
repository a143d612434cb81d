// The copy off the server of a large archive to the local Ceph of scripts/ceph-s3, next to `aws s3 cp` of
// the same file: throughput of each, and this process's peak memory during its copy.
//
//   build/bin/copia_externa_bench [MB]      (default 300; scripts/ceph-s3 start first)

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "backup/AddLogBackup.h"
#include "backup/ClienteS3.h"
#include "platform/TextoSistema.h"

namespace {

// Reads s3.env from the folder in VELTO_CEPH_DIR, or /var/tmp/velto-ceph-s3 when that is unset.
// Each line is split at its first "=", so a value may itself hold "=", and a line without one is
// skipped. A missing file gives an empty map, which main takes to mean the store is not running.
std::map<std::string, std::string> ambiente() {
  const char* pasta = std::getenv("VELTO_CEPH_DIR");
  std::ifstream in(velto::platform::pathFromUtf8(pasta ? pasta : "/var/tmp/velto-ceph-s3") / "s3.env");
  std::map<std::string, std::string> v;
  for (std::string l; std::getline(in, l);)
    if (const auto i = l.find('='); i != std::string::npos) v[l.substr(0, i)] = l.substr(i + 1);
  return v;
}

// A high-water mark that never falls, so the two readings in main bound what the service's copy
// added.
long picoKiB() {
  rusage uso{};
  ::getrusage(RUSAGE_SELF, &uso);
  return uso.ru_maxrss;
}

double segundos(std::chrono::steady_clock::time_point desde) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - desde).count();
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument reads as 0 MB.
  const std::size_t mb = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 300;
  auto v = ambiente();
  if (v.empty()) {
    std::fprintf(stderr, "the local S3 store is not running: scripts/ceph-s3 start\n");
    return 2;
  }
  const std::string arquivo = "/var/tmp/velto-copia-bench.zip";
  {
    // The stream lives in its own block, so it is closed and the file complete before either copy
    // reads it.
    std::ofstream out(velto::platform::pathFromUtf8(arquivo), std::ios::binary | std::ios::trunc);
    // A fixed seed gives the same incompressible archive on every run.
    std::mt19937_64 g(1);
    // 1 << 17 words of 8 bytes make 1,048,576 bytes, so each round writes one MiB and the file
    // holds exactly `mb` MiB.
    std::vector<std::uint64_t> bloco(1 << 17);
    for (std::size_t i = 0; i < mb; ++i) {
      for (auto& x : bloco) x = g();
      out.write(reinterpret_cast<const char*>(bloco.data()), static_cast<std::streamsize>(bloco.size() * 8));
    }
  }
  // Comes before the first reading, so memory taken by the library set-up counts in the "before"
  // figure.
  velto::TAddLogBackup::inicializarHttp();
  const long antes = picoKiB();
  // Keys missing from s3.env read as empty strings.
  velto::TDestinoS3 d;
  d.url = v["VELTO_S3_URL"];
  d.regiao = v["VELTO_S3_REGIAO"];
  d.bucket = v["VELTO_S3_BUCKET_SEM_BLOQUEIO"];
  d.chaveAcesso = v["VELTO_S3_CHAVE_ACESSO"];
  d.chaveSecreta = v["VELTO_S3_CHAVE_SECRETA"];
  auto inicio = std::chrono::steady_clock::now();
  const auto envio = velto::TClienteS3(d).enviarArquivo(velto::platform::pathFromUtf8(arquivo), "bench/servico.zip");
  const double tServico = segundos(inicio);
  // Read before aws runs: the child process's memory never counts in RUSAGE_SELF.
  const long pico = picoKiB();

  // An empty config file keeps the user's aws profile out, and --only-show-errors keeps its
  // progress bar out of the report.
  const std::string aws =
      "AWS_ACCESS_KEY_ID=" + v["VELTO_S3_CHAVE_ACESSO"] + " AWS_SECRET_ACCESS_KEY=" + v["VELTO_S3_CHAVE_SECRETA"] +
      " AWS_DEFAULT_REGION=default AWS_CONFIG_FILE=/dev/null /usr/bin/aws --endpoint-url " + v["VELTO_S3_URL"] +
      " s3 cp --only-show-errors " + arquivo + " s3://" + d.bucket + "/bench/aws.zip";
  inicio = std::chrono::steady_clock::now();
  // Runs through the shell; any non-zero wait status marks the aws copy as failed.
  const int rc = std::system(aws.c_str());
  const double tAws = segundos(inicio);
  // Only the local archive is deleted; both uploaded objects stay in the bucket.
  std::remove(arquivo.c_str());
  std::printf("archive                      : %zu MB (%d parts)\n", mb, envio.partes);
  std::printf("service's copy               : %.1f s, %.1f MB/s\n", tServico, static_cast<double>(mb) / tServico);
  std::printf("aws s3 cp                    : %.1f s, %.1f MB/s%s\n", tAws, static_cast<double>(mb) / tAws,
              rc == 0 ? "" : " (FAILED)");
  // Above 1 means the service was faster: 6 s against aws's 9 s prints 1.50.
  std::printf("ratio service / aws          : %.2f\n", tAws / tServico);
  std::printf("peak memory (RSS)            : %ld KiB before the copy, %ld KiB after it\n", antes, pico);
  // The exit status follows aws alone.
  return rc == 0 ? 0 : 1;
}
