#pragma once
// The configuration file VeltoConfiguracao.xml in the executable's folder: load and save.

#include <filesystem>
#include <optional>

#include "config/VeltoConfiguracao.h"

namespace velto {

class TVeltoConfiguracaoDao {
 public:
  TVeltoConfiguracaoDao() = delete;

  // Full path of the configuration file: the executable's folder + "VeltoConfiguracao.xml", fixed at
  // start-up (or the file of a live TFileNameOverride).
  static std::filesystem::path getFileName();

  // A new configuration read from getFileName(); nullptr when the file does not exist. Throws EXmlError
  // (not well-formed, unreadable, not a regular file, larger than kTamanhoMaximoConfiguracao, an element
  // holding elements where a value belongs) or EConvertError (a time that does not parse). Never blocks
  // on what stands at the path.
  static IVeltoConfiguracaoPtr buscar();
  // Writes the whole configuration to getFileName(), atomically (temporary file, fsync, rename), mode
  // 0600 on Linux. Throws EConfigError "Nenhum banco foi configurado como padrão" without touching the
  // file when no entry is flagged as default; EXmlError when the file cannot be written.
  static void gravar(const IVeltoConfiguracaoPtr& veltoConfiguracao);

  // The same on an explicit file.
  static IVeltoConfiguracaoPtr buscar(const std::filesystem::path& arquivo);
  static void gravar(const IVeltoConfiguracaoPtr& veltoConfiguracao, const std::filesystem::path& arquivo);

  // Test seam: while an instance lives, getFileName() (and so buscar()/gravar() and whoever polls the
  // file) uses `arquivo` instead; the previous file name comes back when it ends. Not for the service.
  class TFileNameOverride {
   public:
    explicit TFileNameOverride(const std::filesystem::path& arquivo);
    ~TFileNameOverride();
    TFileNameOverride(const TFileNameOverride&) = delete;
    TFileNameOverride& operator=(const TFileNameOverride&) = delete;

   private:
    std::optional<std::filesystem::path> FAnterior;
  };
};

}  // namespace velto
