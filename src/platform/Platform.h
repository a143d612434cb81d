#pragma once
// Everything that differs between Linux and Windows sits behind this header; one source file per OS
// implements it (platform_linux.cpp, later platform_windows.cpp), chosen in CMake.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velto::platform {

// Folder of the running executable (where /proc/self/exe points on Linux).
std::filesystem::path executableDir();

// The temporary-files folder of the account that runs the service.
std::filesystem::path temporaryDir();

// File name of a program of the suite on this OS: "gbak" here, "gbak.exe" on Windows.
std::string programFileName(std::string_view baseName);

// Creation (birth) time of a file; the last-modification time where the file system keeps none.
std::chrono::system_clock::time_point fileCreationTime(const std::filesystem::path& file, std::error_code& ec);

// Renames without ever replacing an existing target; fails with ec set when `to` exists.
void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// True while a debugger is attached to this process.
bool debuggerAttached();

// Broken-down local time of a point in time.
std::tm localTime(std::chrono::system_clock::time_point when);

}  // namespace velto::platform
