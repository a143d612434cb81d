#include "platform/TextoSistema.h"

namespace velto::platform {

std::filesystem::path pathFromUtf8(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string utf8FromPath(const std::filesystem::path& path) { return path.string(); }

std::string fileNameKey(std::string_view utf8Name) { return std::string(utf8Name); }

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

const std::error_category& systemCategory() { return std::system_category(); }

std::string errorMessage(const std::error_code& ec) { return ec.message(); }

}  // namespace velto::platform
