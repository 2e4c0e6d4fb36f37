#include "run/night.h"

#include <exception>
#include <functional>
#include <memory>

#include "base/console_events.h"
#include "base/event_loop.h"
#include "base/failure.h"
#include "base/folder_lock.h"
#include "base/local_folder.h"
#include "ftps/ftp_client.h"
#include "log/event_log.h"
#include "log/run_records.h"
#include "log/verdict.h"
#include "notice/notice.h"
#include "run/run_driver.h"

namespace subir {
namespace {

// The run driver's pass over the night, and how it ended: success when it
// returned (whatever it reported), failure for a failure that got past its
// handlers, interrupted for a Ctrl+C outside them. `notify` sends the
// night's notice, once: before the closing banner, or, for a run that stops
// without one, once it has stopped: a cancelled night is told too.
exit_status drive(const ftp_config& FTP_CONFIG, const local_folder_opening& local,
                  status_printer& status, const std::function<void(exit_status)>& notify)
{
    interrupt::watch();
    console_events::watch();
    try {
        main(FTP_CONFIG, status, local, default_timeout,
             [&] { notify(exit_status::success); });
    } catch (const user_interrupt&) {
        status.interrupted();
        notify(exit_status::interrupted);
        return exit_status::interrupted;
    } catch (const std::exception& unexpected) {
        // Only outside the run's handlers (the clean-up's frame, the
        // banners) can a failure get here, e.g. out of memory.
        status.unexpected_failure(exception_text(unexpected));
        notify(exit_status::failure);
        return exit_status::failure;
    }
    return exit_status::success;
}

}  // namespace

exit_status run_night(const ftp_config& FTP_CONFIG, status_printer& status, run_log* log)
{
    if (log)
        log->begin(start_record(FTP_CONFIG));
    // What the run's end comes to with the verdict it has reached so far.
    const auto decided = [&](exit_status run_end) {
        return process_exit_status(run_end, status.decide(), FTP_CONFIG.EXIT_STATUS_BY_VERDICT);
    };
    bool notified = false;
    const auto notify = [&](exit_status run_end) {
        if (notified)
            return;
        notified = true;
        send_night_notice(FTP_CONFIG, status, decided(run_end));
    };

    // The folder is opened once: the lock is taken on it, and the run walks
    // it and removes files in it, whatever its path names meanwhile. Held
    // until the process ends, whichever way it ends. A folder that cannot
    // be opened cannot be locked, nor is anything read or removed in it:
    // the run says why inside its banners.
    exit_status run_end = exit_status::success;
    const local_folder_opening local = open_local_folder(FTP_CONFIG.LOCAL_FOLDER);
    std::unique_ptr<folder_lock> lock;
    bool unguarded = false;
    try {
        if (local.folder)
            lock = std::make_unique<folder_lock>(*local.folder);
    } catch (const failure& refused) {
        status.unexpected_failure(refused.what());
        run_end = exit_status::failure;
        unguarded = true;
    }
    const bool busy = lock && lock->status() == folder_lock::state::busy;
    if (!unguarded && !busy) {
        run_end = drive(FTP_CONFIG, local, status, notify);
    } else {
        // A night refused at its start is a failed night for the one who
        // watches: its notice goes out as well, before its end record. A
        // second run touches nothing: its line, its records, and its status.
        if (busy)
            status.folder_busy(FTP_CONFIG.LOCAL_FOLDER);
        interrupt::watch();
        notify(run_end);
    }

    const exit_status night_status = decided(run_end);
    const std::string end_record = status.end_record(night_status);
    if (log)
        log->end(end_record);
    report_to_event_log(status.decide(), end_record);
    console_events::run_ended();
    return night_status;
}

}  // namespace subir
