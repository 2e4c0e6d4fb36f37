/*
 * Reads the last run back from the log, prints it for a person and reduces it to an exit status.
 * Without a log or a run in it, one error line is printed and the report ends there. Otherwise the
 * facts are printed first, whatever they are, and the judgement comes after them. Success needs a
 * correct outcome, a recent start and no damaged line.
 */
#include "report/last_run_report.h"

#include <cstdint>
#include <string>

#include "base/local_path.h"
#include "log/last_run.h"
#include "log/run_log.h"
#include "log/verdict.h"

namespace subir {
namespace {

// "hace 5 horas", "hace 3 días"
std::string ago(long long seconds)
{
    const auto count = [](long long n, const char* one, const char* many) {
        return "hace " + std::to_string(n) + " " + (n == 1 ? one : many);
    };
    if (seconds < 0)
        seconds = 0;  // a clock set back since
    if (seconds < 3600)
        return count(seconds / 60, "minuto", "minutos");
    if (seconds < 48 * 3600)
        return count(seconds / 3600, "hora", "horas");
    return count(seconds / 86400, "d\u00eda", "d\u00edas");
}

// A start stamped later than this ahead of the clock cannot be a run that
// has happened: a clock put right after the run, or a log from elsewhere.
constexpr long long future_tolerance_seconds = 5 * 60;

// "64 MiB", or "4096 bytes" for a bound that is no whole number of MiB.
std::string bound_text(std::uintmax_t bytes)
{
    constexpr std::uintmax_t mebibyte = 1024 * 1024;
    return bytes % mebibyte == 0 ? std::to_string(bytes / mebibyte) + " MiB"
                                 : std::to_string(bytes) + " bytes";
}

}  // namespace

// Each early return covers a case in which there is no run to judge. Past them, the checks are
// gathered before any verdict, so one report can show several errors.
exit_status report_last_run(console& to, const std::optional<std::filesystem::path>& log_file,
                    int max_age_hours, std::time_t now, const log_bounds& bounds)
{
    if (!log_file) {
        to.line("[ERROR] No hay registro que leer: LOG_FILE no est\u00e1 definido en la "
                "configuraci\u00f3n");
        return exit_status::failure;
    }
    const std::string log_name = printable_name(utf8_from_path(*log_file));
    const auto reading = read_last_run(*log_file, bounds);
    if (!reading) {
        to.line("[ERROR] No hay registro: " + log_name + " no existe");
        return exit_status::failure;
    }
    // The order matters: when reading stopped at its bound, a run may lie further back, so the
    // message must claim no more than the part that was read. Only then can it say that the log
    // holds nothing but refused runs, or none.
    if (!reading->run) {
        if (reading->read_back_exhausted)
            to.line("[ERROR] El registro " + log_name +
                    " no tiene ninguna ejecuci\u00f3n en sus \u00faltimos " +
                    bound_text(bounds.read_back));
        else if (reading->refused_runs > 0)
            to.line("[ERROR] El registro " + log_name +
                    " solo tiene ejecuciones rechazadas porque otra ocupaba la carpeta "
                    "local (" +
                    std::to_string(reading->refused_runs) + ", resultado: ocupado)");
        else
            to.line("[ERROR] El registro " + log_name + " no tiene ninguna ejecuci\u00f3n");
        return exit_status::failure;
    }
    const last_run& run = *reading->run;

    // Everything below comes from the file: it is shown escaped, as names
    // and server texts are, so that damage cannot rewrite the screen.
    const std::string started = printable_name(run.started);
    const bool age_known = run.started_at.has_value();
    // The 0 for an unknown start is only a filler; each use of `age` below is guarded by
    // `age_known`.
    const long long age = age_known ? static_cast<long long>(now - *run.started_at) : 0;
    // A start 4 minutes ahead gives an age of -240, which is tolerated and shown as "hace 0
    // minutos"; one 10 minutes ahead gives -600 and counts as future.
    const bool future = age_known && age < -future_tolerance_seconds;
    to.line("\u00daltima ejecuci\u00f3n: " + started +
            (future      ? " (en el futuro: el reloj de este equipo marca " +
                               local_timestamp(now) + ")"
             : age_known ? " (" + ago(age) + ")"
                         : std::string()));
    to.line("Fin: " + (run.ended ? printable_name(*run.ended)
                                 : std::string("no consta: se cort\u00f3 (apag\u00f3n, "
                                               "tarea detenida) o sigue en curso")));
    to.line("Resultado: " + (run.outcome ? std::string(verdict_words(*run.outcome))
                                         : std::string("desconocido (registro de una "
                                                       "versi\u00f3n anterior)")));
    if (!run.counts.empty())
        to.line(printable_name(run.counts));
    if (!run.failures.empty()) {
        to.line("Fallos:");
        for (const std::string& failure : run.failures)
            to.line("  " + printable_name(failure));
        if (run.more_failures > 0)
            to.line("  ... y " + std::to_string(run.more_failures) +
                    " m\u00e1s (vea el registro)");
    }
    if (reading->refused_runs > 0)
        to.line("Rechazadas despu\u00e9s porque la carpeta local estaba ocupada: " +
                std::to_string(reading->refused_runs));

    // An outcome that is not in the log compares unequal, so an unfinished run or one with an
    // unknown result is never taken as correct.
    const bool correct = run.outcome == verdict::correct;
    // The limit itself is already too old: with 24 hours, an age of 86399 seconds passes and 86400
    // does not. The cast comes before the product so that a large number of hours is not
    // multiplied as an int.
    const bool recent =
        age_known && !future && age < static_cast<long long>(max_age_hours) * 3600;
    const bool undamaged = reading->damaged_lines == 0;
    if (!correct)
        to.line("[ERROR] La \u00faltima ejecuci\u00f3n no termin\u00f3 correctamente");
    // A future start also makes `recent` false, so this branch goes first; otherwise the report
    // would call a run that is ahead of the clock too old.
    if (future)
        to.line("[ERROR] La \u00faltima ejecuci\u00f3n tiene fecha futura: revise el reloj "
                "del equipo o el registro");
    else if (!recent)
        to.line("[ERROR] La \u00faltima ejecuci\u00f3n fue " +
                (age_known ? ago(age) : std::string("en un momento desconocido")) +
                ": hace m\u00e1s de " + std::to_string(max_age_hours) + " horas");
    // Damage fails the check even after a correct and recent run, because the run shown may then
    // not be the last one.
    if (!undamaged)
        to.line("[ERROR] El registro tiene " + std::to_string(reading->damaged_lines) +
                " l\u00ednea(s) da\u00f1ada(s) de m\u00e1s de " +
                bound_text(bounds.longest_line) +
                " despu\u00e9s de ese inicio, que podr\u00edan ocultar una "
                "ejecuci\u00f3n posterior");
    // `future` needs no test of its own here, as it already makes `recent` false.
    if (!correct || !recent || !undamaged)
        return exit_status::failure;
    to.line("[OK] La \u00faltima ejecuci\u00f3n termin\u00f3 correctamente");
    return exit_status::success;
}

}  // namespace subir
