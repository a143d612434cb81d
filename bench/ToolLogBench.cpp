// Throughput and memory of a tool run streamed into its tool log (masking included), next to cat writing
// the same bytes to a file. Usage: tool_log_bench [megabytes=500] [work folder=/var/tmp]
// Goal: at least half of cat's speed, and a peak memory that does not grow with the output.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/Comando.h"

namespace fs = std::filesystem;
using namespace velto;

namespace {

// Text shaped like gbak's verbose output, with the masked user name now and then.
void gerarFonte(const fs::path& arquivo, size_t bytes) {
  std::ofstream out(arquivo, std::ios::binary | std::ios::trunc);
  std::string bloco;
  size_t escritos = 0;
  for (size_t i = 0; escritos < bytes; ++i) {
    bloco.clear();
    for (int j = 0; j < 1000; ++j) {
      bloco += "gbak:    writing data for table MOVIMENTO_ESTOQUE_" + std::to_string(i * 1000 + j) + "\n";
      if (j == 500) bloco += "gbak:    granting rights to ZUQTEV8MLRCWBSY\n";
    }
    size_t n = std::min(bloco.size(), bytes - escritos);
    out.write(bloco.data(), static_cast<std::streamsize>(n));
    escritos += n;
  }
}

double segundos(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

long picoKiB() {
  rusage uso{};
  ::getrusage(RUSAGE_SELF, &uso);
  return uso.ru_maxrss;
}

double medir(const TLinhaComando& comando, const fs::path* log) {
  auto inicio = std::chrono::steady_clock::now();
  TResultadoComando r = log ? TComando::executarParaArquivo(comando, *log, "zuqtev8mlrcwbsy", "Usuario Velto")
                            : TComando::executar(comando, [](std::string_view) {});
  auto fim = std::chrono::steady_clock::now();
  if (!r.sucesso) {
    std::fprintf(stderr, "run failed: %s\n", r.motivo.c_str());
    std::exit(1);
  }
  return segundos(fim - inicio);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  const fs::path pasta = fs::path(argc > 2 ? argv[2] : "/var/tmp") / ("velto-bench-" + std::to_string(::getpid()));
  fs::create_directories(pasta);
  const fs::path fonte = pasta / "fonte.txt", saida = pasta / "saida.log";

  std::printf("tool log benchmark: %zu MB of gbak-like output, folder %s\n", mb, pasta.c_str());
  std::fflush(stdout);
  // Peak memory of a small run first: the big run must not raise it.
  gerarFonte(fonte, 16u << 20);
  medir({"/bin/cat", {fonte.string()}, {}}, &saida);
  const long picoPequeno = picoKiB();

  gerarFonte(fonte, mb << 20);
  const double mbs = static_cast<double>(fs::file_size(fonte)) / (1 << 20);
  // Three ways to get the same bytes into a file: cat copying the file; cat reading them from a pipe, the
  // place the runner takes; and the runner with masking. Several rounds, since a shared machine is noisy.
  const TLinhaComando catArquivo{"/bin/sh", {"-c", "cat \"$1\" > \"$2\"", "sh", fonte.string(), saida.string()}, {}};
  const TLinhaComando catPipe{"/bin/sh", {"-c", "cat \"$1\" | cat > \"$2\"", "sh", fonte.string(), saida.string()}, {}};
  const TLinhaComando produtor{"/bin/cat", {fonte.string()}, {}};
  std::vector<double> tCat, tCatPipe, tRunner;
  for (int i = 0; i < 5; ++i) {
    fs::remove(saida);
    tCat.push_back(medir(catArquivo, nullptr));
    fs::remove(saida);
    tCatPipe.push_back(medir(catPipe, nullptr));
    fs::remove(saida);
    tRunner.push_back(medir(produtor, &saida));
  }
  const long picoGrande = picoKiB();
  auto mediana = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto linha = [&](const char* nome, const std::vector<double>& t) {
    double m = mediana(t), b = *std::min_element(t.begin(), t.end());
    std::printf("%-28s: median %7.1f MB/s, best %7.1f MB/s, runner/this (median) %3.0f%%\n", nome, mbs / m, mbs / b,
                100.0 * m / mediana(tRunner));
  };
  linha("cat file > file", tCat);
  linha("cat file | cat > file", tCatPipe);
  linha("runner -> masked tool log", tRunner);
  std::printf("peak memory (RSS)           : %ld KiB after 16 MB, %ld KiB after %zu MB\n", picoPequeno, picoGrande, mb);
  fs::remove_all(pasta);
  return 0;
}
