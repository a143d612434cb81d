/*
 * Builds the Windows messages for a component that could not be found. For each one it says where
 * it was looked for and what to copy, and from where. Every message turns the executable's folder
 * into UTF-8 with utf8FromPath and puts it into the text.
 */
#include "platform/Componentes.h"

#include "platform/TextoSistema.h"
#include "platform/WindowsApi.h"

namespace velto::platform {

namespace fs = std::filesystem;

std::string searchedPlaces(TSuiteComponent component, const fs::path& executableFolder) {
  const std::string folder = utf8FromPath(executableFolder);
  if (component == TSuiteComponent::firebirdClient)
    return "ao lado do executável (" + folder + "), na pasta do sistema e no PATH";
  // For isql, only the folder of gbak.exe is named, with no PATH, unlike the other tools.
  if (component == TSuiteComponent::isql) return "ao lado do gbak.exe (" + folder + ")";
  return "ao lado do executável (" + folder + ") e no PATH";
}

std::string installAdvice(TSuiteComponent component, const fs::path& executableFolder) {
  const std::string folder = utf8FromPath(executableFolder);
  switch (component) {
    case TSuiteComponent::gbak:
      return "copie gbak.exe, isql.exe e fbclient.dll, de 64 bits, da pasta de instalação do Firebird (por exemplo "
             "C:\\Program Files\\Firebird\\Firebird_3_0) para " +
             folder;
    case TSuiteComponent::isql:
      return "copie isql.exe, de 64 bits, da pasta de instalação do Firebird (por exemplo "
             "C:\\Program Files\\Firebird\\Firebird_3_0) para " +
             folder + ", ao lado do gbak.exe";
    case TSuiteComponent::sevenZip:
      return "copie 7z.exe e 7z.dll, de 64 bits, da pasta do 7-Zip (C:\\Program Files\\7-Zip) para " + folder;
    // The client breaks out of the switch to the final return. That advice also lists the msvc and
    // vcruntime DLLs, which matches the missing-dependency detail that probeSharedLibrary adds.
    case TSuiteComponent::firebirdClient: break;
  }
  return "copie fbclient.dll de 64 bits, com as DLLs msvc*.dll e vcruntime*.dll que estiverem ao lado dela, da "
         "pasta de instalação do Firebird (por exemplo C:\\Program Files\\Firebird\\Firebird_3_0) para " +
         folder;
}

// This goes with the wrongArchitecture result of probeSharedLibrary, which is set when the DLL it
// finds reports a word size other than 64 bits.
std::string wrongArchitectureAdvice(const fs::path& executableFolder) {
  return "o serviço é de 64 bits: troque-a pela fbclient.dll de 64 bits de uma instalação do Firebird de 64 bits "
         "(as de 32 bits ficam em WOW64\\ ou numa instalação de 32 bits) e ponha-a em " +
         utf8FromPath(executableFolder);
}

}  // namespace velto::platform
