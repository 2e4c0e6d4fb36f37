// What the two halves of local_folder (local_folder_posix.cpp and
// local_folder_windows.cpp) share; nothing outside them includes it.
#pragma once

#include <cstddef>
#include <vector>

#include "base/local_folder.h"

namespace subir::local_folder_detail {

// Entries between two looks for Ctrl+C while the folder is walked; a look
// runs the io_context, which is not free.
inline constexpr std::size_t entries_per_interrupt_check = 64;

inline constexpr const char* not_a_regular_file = "no es un archivo regular";
inline constexpr const char* not_a_folder = "no es una carpeta";
// A folder below the local folder that became a link (or a junction)
// after the walk: what lies behind it is not the local folder.
inline constexpr const char* folder_became_link = "una carpeta del camino es ahora un enlace";
// A file Windows will not remove for its read-only attribute, which the
// program leaves as the user set it.
inline constexpr const char* read_only_kept =
    "es de solo lectura y se conserva (ya está en el servidor); si debe borrarse "
    "después de subirlo, quítele el atributo \"Solo lectura\"";

// The path as given, with a separator at its end ("/" on POSIX; "\" or
// "/" on Windows) unless it has one: the start of every full_path().
native_string with_separator_at_end(native_string path);

// The parts of `relative`, split at the native separator.
std::vector<native_string> parts_of(native_view relative);

}  // namespace subir::local_folder_detail
