// The archive written with libzip: it streams each file through zlib's Deflate into a temporary file
// beside the archive and renames it over the archive at the end. libzip takes file names in UTF-8 on
// every system (on Windows it opens them through the wide API).

#include <zip.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "backup/Compactador.h"
#include "platform/TextoSistema.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

std::string erroDe(zip_t* zip) { return zip_strerror(zip); }

int cancelarZip(zip_t*, void* estado) {
  const auto* cancelar = static_cast<const std::function<bool()>*>(estado);
  return *cancelar && (*cancelar)() ? 1 : 0;
}

}  // namespace

void gravarZip(const fs::path& destino, const std::vector<fs::path>& arquivos, int nivel,
               const std::function<bool()>& cancelar) {
  int codigo = 0;
  zip_t* zip = zip_open(platform::utf8FromPath(destino).c_str(), ZIP_CREATE, &codigo);
  if (!zip) {
    zip_error_t erro;
    zip_error_init_with_code(&erro, codigo);
    const std::string texto = zip_error_strerror(&erro);
    zip_error_fini(&erro);
    throw std::runtime_error("não foi possível abrir " + platform::utf8FromPath(destino) + ": " + texto);
  }
  const auto falhar = [&](const std::string& motivo) {
    zip_discard(zip);
    throw std::runtime_error(motivo);
  };
  for (const fs::path& arquivo : arquivos) {
    // The library opens the files only while it writes, and then names the archive, not the file.
    std::error_code ec;
    if (!fs::exists(arquivo, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) falhar("não foi possível ler " + platform::utf8FromPath(arquivo) + ": " + platform::errorMessage(ec));
    zip_source_t* origem = zip_source_file(zip, platform::utf8FromPath(arquivo).c_str(), 0, 0);
    if (!origem) falhar("não foi possível ler " + platform::utf8FromPath(arquivo) + ": " + erroDe(zip));
    const zip_int64_t indice =
        zip_file_add(zip, platform::utf8FromPath(arquivo.filename()).c_str(), origem, ZIP_FL_ENC_UTF_8);
    if (indice < 0) {
      zip_source_free(origem);
      falhar("não foi possível incluir " + platform::utf8FromPath(arquivo) + ": " + erroDe(zip));
    }
    if (zip_set_file_compression(zip, static_cast<zip_uint64_t>(indice), ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(nivel)) != 0)
      falhar("não foi possível compactar " + platform::utf8FromPath(arquivo) + ": " + erroDe(zip));
  }
  zip_register_cancel_callback_with_state(zip, cancelarZip, nullptr, const_cast<std::function<bool()>*>(&cancelar));
  if (zip_close(zip) != 0) falhar("não foi possível gravar " + platform::utf8FromPath(destino) + ": " + erroDe(zip));
}

}  // namespace velto
