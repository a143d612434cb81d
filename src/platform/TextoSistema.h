#pragma once
// Text as the system takes and gives it: paths, the program's arguments, the system's error messages and
// file names as the file system compares them. Every text of this program is UTF-8.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velto::platform {

// A path is built from UTF-8 text and read back only through these two, because a path's own narrow
// form is the system's code page on Windows (mingw's path(const char*) does not decode UTF-8). On Linux
// both are the identity.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8FromPath(const std::filesystem::path& path);

// The program's arguments after its own name, in UTF-8, read once at the entry. On Linux main's own; on
// Windows read again from the process's UTF-16 command line, since main's argv comes in the ANSI code
// page, where a letter outside it is lost.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// The system's error codes (errno on Linux, GetLastError() on Windows) with their messages in UTF-8: on
// Linux errnoCategory(); on Windows one that fetches them in UTF-16 (libstdc++'s come in the ANSI code
// page), whose codes mean what std::system_category()'s do.
const std::error_category& systemCategory();
// The message of any error code in UTF-8: a Windows system error's (std::system_category() or
// systemCategory()) fetched from the system in UTF-16, in the system's language; an errno value's (the
// generic category, and on Linux the system category too) as errnoMessage gives it; ec.message() otherwise.
std::string errorMessage(const std::error_code& ec);

// The text of a C library error number (errno) in Portuguese, on every system; a value outside the
// service's own gets the library's text and its number.
std::string errnoMessage(int code);
// The category the platform layer gives errno values in: the codes of std::generic_category() (they compare
// equal to std::errc's), with errnoMessage's texts, also in what() of a std::system_error.
const std::error_category& errnoCategory();

// A file name (UTF-8) as the file system compares names: itself on Linux, upper-cased on Windows, where
// "X.LOG" and "x.log" name the same file.
std::string fileNameKey(std::string_view utf8Name);

}  // namespace velto::platform
