/*
 * Builds the user-facing messages for a suite component that could not be found on Linux: where it
 * was looked for, and which distribution package provides it. The folder argument is used only by
 * searchedPlaces.
 */
#include "platform/Componentes.h"

#include "platform/TextoSistema.h"

namespace velto::platform {

std::string searchedPlaces(TSuiteComponent component, const std::filesystem::path& executableFolder) {
  if (component == TSuiteComponent::firebirdClient) return "nas pastas de bibliotecas do sistema";
  if (component == TSuiteComponent::isql)
    return "ao lado do gbak (" + utf8FromPath(executableFolder) + ") e no PATH (isql-fb)";
  return "ao lado do executável (" + utf8FromPath(executableFolder) + ") e no PATH";
}

std::string installAdvice(TSuiteComponent component, const std::filesystem::path&) {
  switch (component) {
    case TSuiteComponent::gbak:
    case TSuiteComponent::isql: return "instale firebird3.0-utils";
    case TSuiteComponent::sevenZip: return "instale p7zip-full";
    // The Firebird client breaks out of the switch, so it reaches the final return. So does any
    // value the switch does not name.
    case TSuiteComponent::firebirdClient: break;
  }
  return "instale libfbclient2";
}

// On Linux the advice names only the package to install for the system's architecture. The folder
// is not used.
std::string wrongArchitectureAdvice(const std::filesystem::path&) {
  return "instale libfbclient2 da arquitetura deste sistema";
}

}  // namespace velto::platform
