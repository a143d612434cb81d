#pragma once
// Private folders: made so that only this process's user (or the one other program it is made for) may
// enter them, and the checks that an entry found in one is still private.

#include <filesystem>
#include <string>
#include <system_error>

namespace velto::platform {

// A new folder in `parent` that only this process's user may enter, named `prefix` and a unique ending;
// an existing folder or a link planted under a guessed name is never used. Empty, with `ec`, on failure.
std::filesystem::path createPrivateDir(const std::filesystem::path& parent, const std::string& prefix,
                                       std::error_code& ec);
// A new folder in `parent` for another user's program (the database server) to write into: it belongs to
// the owner of `ownerOf` and only that user may enter it, so what the program writes there with its own
// umask stays private. Where this process cannot give a folder to that user, none is made. Empty, with `ec`,
// on failure.
std::filesystem::path createDirForOwnerOf(const std::filesystem::path& parent, const std::string& prefix,
                                          const std::filesystem::path& ownerOf, std::error_code& ec);
// Makes a file that another user (the database server) wrote this process's user's own, readable and
// writable by it alone, as the files it makes itself are. A link is never followed.
void takeOwnership(const std::filesystem::path& file, std::error_code& ec);
// Whether `entry` itself (a link is never followed) is of the given type, belongs to this process's user
// and, for a folder, may be entered by nobody else; for a file, that no other name links to it.
bool isPrivateEntry(const std::filesystem::path& entry, std::filesystem::file_type type);

}  // namespace velto::platform
