#include "base/version.h"

namespace subir {

const char* const program_version = SUBIR_RESPALDO_VERSION;

}  // namespace subir
