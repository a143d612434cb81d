#pragma once
// A log file shared with other writers, through descriptors as the C runtime gives them, so that a test
// can stand in for any of the calls.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace velto::platform {

// Opens `file` for appending, created when missing, and holds it so that no other writer gets in while one
// line is written (flock on Linux; on Windows others may only read it meanwhile), waiting up to `wait` for
// another writer. -1 with errno set when it cannot, also at once for what is no regular file (a FIFO).
int openLogForAppend(const std::filesystem::path& file, std::chrono::milliseconds wait);
std::ptrdiff_t writeFd(int fd, const void* data, std::size_t size);
int closeFd(int fd);
// Size of the open file (where the next append lands); -1 on failure.
std::int64_t fileSizeOf(int fd);
// Cuts the open file back to `size` bytes; false on failure.
bool truncateFd(int fd, std::int64_t size);

}  // namespace velto::platform
