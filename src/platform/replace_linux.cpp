#include "platform/Platform.h"

namespace velto::platform {

void replaceLiveFile(const std::filesystem::path& live, const std::filesystem::path& staged,
                     const std::filesystem::path& oldName, std::error_code& ec,
                     const std::function<bool()>& continueAfterFirstStep) {
  ec.clear();
  // The live path never misses a complete file: the swap is the step that matters, the rename only names
  // the old file.
  exchangeFiles(staged, live, ec);
  if (ec) return;
  syncFolder(live.parent_path());
  if (continueAfterFirstStep && !continueAfterFirstStep()) {
    ec = std::make_error_code(std::errc::operation_canceled);
    return;
  }
  renameReplacing(staged, oldName, ec);
  if (ec) return;
  syncFolder(oldName.parent_path());
}

}  // namespace velto::platform
