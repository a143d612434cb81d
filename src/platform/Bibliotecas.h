#pragma once
// Shared libraries: the Firebird client loaded at first use, and whether a library loads here at all.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velto::platform {

// File name of the Firebird client library: "libfbclient.so.2" here, "FBCLIENT.DLL" on Windows.
std::string firebirdClientLibrary();
// Loads a shared library; null, with the system's reason in `error`, when it cannot. It is never unloaded
// for good: the Firebird client runs threads and exit handlers of its own.
void* loadSharedLibrary(const std::string& name, std::string& error);
void* sharedLibrarySymbol(void* library, const char* name);
void releaseSharedLibrary(void* library);
// Runs `action` with file names read and written as UTF-8 by a library that converts them through the
// locale (the Firebird client does, and keeps the converter it first made): here the calling thread's
// character type becomes UTF-8 for the call, whatever the process's locale (C under a service manager); on
// Windows the library is told per call that the name is UTF-8, and `action` runs as it is.
void withUtf8FileNames(const std::function<void()>& action);
// What the environment of a Firebird tool (gbak, isql) adds so that it reads the UTF-8 database names of
// its command line as they are: here a UTF-8 locale (its client converts the name through the locale it
// inherits, C under a service manager); nothing on Windows, where the tool gets them in UTF-16.
std::vector<std::pair<std::string, std::string>> firebirdToolEnvironment();

// Whether a shared library loads here, and if not, why, in the terms an administrator fixes it by.
enum class TLibraryLoad { loaded, missing, wrongArchitecture, failed };
struct TLibraryProbe {
  TLibraryLoad result = TLibraryLoad::failed;
  std::filesystem::path file;  // the file loaded, when it loaded
  std::string detail;          // the system's reason, with the library's word size for the wrong one
};
// Loads `name` as loadSharedLibrary does (and keeps it loaded, like it) and says what came of it.
TLibraryProbe probeSharedLibrary(const std::string& name);

}  // namespace velto::platform
