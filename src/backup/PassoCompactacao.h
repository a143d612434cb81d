#pragma once
// The compression step of a job: the backup and its tool log into one archive, written under a temporary
// name and named an archive only once complete and on disk. The service's own Deflate may begin with the
// backup alone while the test restore runs.

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "backup/ContextoJob.h"

namespace velto {

class TPassoCompactacao {
 public:
  explicit TPassoCompactacao(TContextoJobPtr aContexto);
  // Drops an early archive that no compression took, with what it wrote.
  ~TPassoCompactacao();

  // Whether archives are written in this process rather than by 7z.
  bool interna() const;
  // Begins the archive of the backup alone on a thread of its own; the tool log joins it when executar
  // comes. Dropped, with what it wrote, by descartarAntecipada or when the step ends before.
  void antecipar(const std::string& arquivoBackup);
  void descartarAntecipada() noexcept;
  // Reports "COMPACTAR_START", packs the backup and the tool log into the backup's name with ".zip", then
  // reports "COMPACTAR_SUCCESS". A failure is an error, with no report and no archive left.
  void executar(const std::string& arquivoBackup, const std::string& arquivoLog);

 private:
  bool cancelar() const;
  // Gives a complete archive its name once it is on disk.
  void publicarArquivo(const std::filesystem::path& parcial, const std::string& arquivoZip);
  // Write the archive at `parcial` and name it `arquivoZip`; what a failure leaves is deleted.
  void compactarInterna(const std::filesystem::path& parcial, const std::string& arquivoZip,
                        const std::string& arquivoBackup, const std::string& arquivoLog);
  void compactar7z(const std::filesystem::path& parcial, const std::string& arquivoZip,
                   const std::string& arquivoBackup, const std::string& arquivoLog);

  TContextoJobPtr FContexto;
  // The archive of the backup alone, written on a thread of its own while the test restore runs.
  struct TAntecipada {
    std::filesystem::path parcial;
    std::atomic<bool> cancelar{false};
    std::exception_ptr erro;
    std::thread trabalho;
  };
  std::unique_ptr<TAntecipada> FAntecipada;
};

}  // namespace velto
