#pragma once
// Standard output and standard error: UTF-8 text written so that it reads right where it goes, and what
// the terminal behind them is like.

#include <ostream>
#include <string_view>

namespace velto::platform {

// To a Windows console as UTF-16 (WriteConsoleW: the console would show UTF-8 bytes in its OEM code
// page), to a pipe or a file, and everywhere on Linux, as the UTF-8 bytes themselves. The handle is asked
// for at each write. False when it was not all written.
enum class TStandardStream { output, error };
bool writeToStandard(TStandardStream stream, std::string_view utf8);
// One write of the whole text to standard error, so it does not mix with other output.
void writeToStandardError(std::string_view text);

// Streams over writeToStandard, for code that prints through std::ostream (in place of std::cout and
// std::cerr). Text waits in a buffer until a flush, or until the buffer is full, when it is written up to
// the last whole UTF-8 character.
std::ostream& standardOutput();
std::ostream& standardError();

// Whether standard output goes to a terminal that takes the escape sequences of a progress line redrawn
// in place. On Windows a console whose virtual-terminal processing is on, turned on here where the console
// allows it, and which handles them then: a console that refuses the mode (before Windows 10) or shows the
// sequences anyway (wine's) counts as none, so that it gets plain lines and never the sequences raw.
// The terminal's width in columns: 80 when it cannot be asked.
bool standardOutputIsTerminal();
int terminalColumns();

}  // namespace velto::platform
