/*
 * Defines the process-wide flag for a backup pass in progress.
 */
#include "service/ExecutandoTarefa.h"

namespace velto {

std::atomic<bool> executandoTarefa{false};

}  // namespace velto
