#pragma once
// Built-in values of the configuration, in one place: the model's construction defaults that the file
// store also uses as fallbacks, and the defaults of the optional settings.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velto {

// Connection settings of a new database entry; user and password are also the fallbacks of blank values.
inline constexpr std::string_view kHostNamePadrao = "localhost";
inline constexpr std::string_view kUserNamePadrao = "velmaster";
inline constexpr std::string_view kPasswordPadrao = "3x#_kiv57-";
inline constexpr std::string_view kCharsetPadrao = "WIN1252";
inline constexpr std::string_view kRolePadrao = "uwnrduotek";
inline constexpr std::int32_t kPortPadrao = 3050;

// The database user of every gbak run and of the substitution connection, unless the file names another.
inline constexpr std::string_view kUsuarioManutencaoPadrao = "zuqtev8mlrcwbsy";
inline constexpr std::string_view kSenhaManutencaoPadrao = "q7w%hs/ek|";

// Longest run of one tool (gbak, 7z), in seconds, before it is ended: far above any real backup.
inline constexpr std::int32_t kLimiteFerramentaSegundosPadrao = 6 * 60 * 60;
// Longest wait of a stop or shutdown for a running pass, in seconds, before its tool is ended.
inline constexpr std::int32_t kLimiteParadaSegundosPadrao = 10 * 60;
// Longest upload of one archive off the server, or fetch of one back, in seconds, its tries included.
inline constexpr std::int32_t kLimiteOperacaoSegundosPadrao = 6 * 60 * 60;

// Backup settings of a new model.
inline constexpr std::string_view kExtensaoPadrao = "FDB";
inline constexpr std::int32_t kQuantidadePadrao = 5;

// Log-transfer settings of a new model.
inline constexpr std::int32_t kIntervaloPadrao = 60;
inline constexpr std::int32_t kCicloPadrao = 1000;

// Name of the configuration file in the executable's folder.
inline constexpr std::string_view kNomeArquivoConfiguracao = "VeltoConfiguracao.xml";
// The largest configuration file read: a real one holds a few kilobytes; a larger file is refused, not
// read into memory.
inline constexpr std::uintmax_t kTamanhoMaximoConfiguracao = 4 * 1024 * 1024;

// Status endpoint compiled in (CMake cache variable VELTO_URL_LOG_BACKUP); used when the file names none.
const std::string& urlLogBackupPadrao();

// Folder of the service log when the file names none: the executable's folder (pastaDoExecutavel)
// followed by "LOG/".
std::string caminhoLogPadrao();

// A folder named in the configuration as the service uses it: a relative one lies under the executable's
// folder, beside the configuration, never under the working directory (a Windows service's is the system
// folder, a systemd service's the root); the platform's separators throughout. Blank text stays empty.
std::filesystem::path pastaConfigurada(const std::string& texto);
// The same as UTF-8 text that ends in exactly one separator, ready for a file name.
std::string textoPastaConfigurada(const std::string& texto);

}  // namespace velto
