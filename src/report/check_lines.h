// The set-up check's lines (--comprobar): one per step, "[OK] {step}" or
// "[✗] {step}: {reason}", then the outcome. The check (run/setup_check)
// tells each step's result; every word of it is here, a failed step's
// advice from check_advice.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/console.h"

namespace subir {

class check_lines {
public:
    // The failure's text when the step failed; nothing when it passed.
    using problem = std::optional<std::string>;

    explicit check_lines(console& to = out());

    // `read` false: no settings file, built-in values and the environment.
    void settings(const std::string& file, bool read);
    void connection(const std::string& host, std::uint16_t port, const problem& failed);
    void secure_channel(const std::string& host, const problem& failed);
    void login(const std::string& user, const problem& failed);
    void data_protection(const problem& failed);
    void remote_folder(const std::string& folder, const problem& failed);
    // `folder` empty: the session's current folder was listed instead.
    void data_connection(const std::string& folder, const problem& failed, bool resumed);
    void local_missing(const std::string& folder);
    void local_unlistable(const std::string& folder, const std::string& why);
    void unreadable(const std::string& path, const std::string& why);
    void local_files(const std::string& folder, std::size_t files, std::uintmax_t bytes,
                     std::size_t unreadable_count);
    void session_end(const problem& failed);
    // The notice's host reached and its certificate verified, nothing
    // requested; `for_correct` tells NOTIFY_URL_SUCCESS from _FAILURE.
    void notice(bool for_correct, const std::string& host, std::uint16_t port, bool secure,
                const problem& failed);
    void outcome(bool all_passed);
    void cancelled();
    // A failure outside the steps (out of memory, say).
    void unexpected_failure(std::string_view reason);

private:
    console& console_;
};

}  // namespace subir
