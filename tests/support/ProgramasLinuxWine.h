#pragma once
// Linux programs for the Windows test programs, which run under wine: wine starts a Linux program it is
// asked to run, but gives no handle of it back, so its end and output are noted in files by a shell.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velto::test {

// The Linux path of a Windows path, and back, as wine maps its drive letters.
std::string unixFileName(const std::filesystem::path& path);
std::filesystem::path dosFileName(const std::string& unixName);

// Starts a Linux program with plain arguments (no quotes, no backslashes) and does not wait for it.
void startLinuxProgram(const std::string& program, const std::vector<std::string>& args);

// Runs a POSIX shell command line on the Linux side and waits for it (two minutes at most); returns its
// exit code and puts what it wrote, standard output and standard error together, in `output`.
int runLinuxShell(const std::string& command, std::string* output = nullptr);

}  // namespace velto::test
