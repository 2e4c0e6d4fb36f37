// A notice URL's target filled in with what the night did.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "log/run_records.h"

namespace subir {

// The target with every placeholder replaced by its value, URL-encoded:
// {resultado} (the verdict's words), {estado_salida}, {subidos},
// {fallidos}, {eliminados}, {conservados}, {duracion} (H:MM:SS),
// {segundos}, {motivo} (the failure text), {que_hacer} (what
// to do about it, failure_explanation.h) and {resumen} (all of it in
// one line). The password never goes out in a value.
std::string fill_placeholders(std::string_view target, const night_summary& night);

}  // namespace subir
