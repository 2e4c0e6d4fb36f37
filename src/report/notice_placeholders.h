// A notice URL's target filled in with what the night did.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "report/status_printer.h"
#include "report/verdict.h"

namespace subir {

// What the placeholders of a target stand for.
struct night_summary {
    verdict outcome = verdict::correct;
    int exit_status = 0;
    run_counts counts;
    std::chrono::seconds duration{0};
    std::string reason;  // the end record's failure text; empty for none
};

// The target with every placeholder replaced by its value, URL-encoded:
// {resultado} (the verdict's words), {estado_salida}, {subidos},
// {fallidos}, {eliminados}, {conservados}, {duracion} (H:MM:SS),
// {segundos}, {motivo} (the failure text) and {resumen} (all of it in
// one line). The password never goes out in a value.
std::string fill_placeholders(std::string_view target, const night_summary& night);

}  // namespace subir
