// --proteger-contrasena, on Windows: the password asked for twice on the
// console without showing it (or one line read when the input is not a
// console, so that the step can be scripted), and the settings line that
// holds it protected (settings/protected_password.h) printed. Its lines
// are worded in report/password_lines.h.
#pragma once

#include "base/exit_status.h"

namespace subir {

#ifdef _WIN32
// Returns the exit status: 0 when the line was printed, 2 otherwise.
exit_status protect_password_command();
#endif

}  // namespace subir
