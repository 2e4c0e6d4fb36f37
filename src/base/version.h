// The program's version, as --version prints it and the log's start
// record and the notice's User-Agent name it.
#pragma once

namespace subir {

extern const char* const program_version;

}  // namespace subir
