// The set-up check's lines (--comprobar): one per step, "[OK] {step}" or
// "[✗] {step}: {reason}", then the outcome. The check (run/setup_check)
// tells each step's result; every word of it is here, a failed step's
// explanation from failure_explanation.h, the one the night gives too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/console.h"

namespace subir {

// What a step says when its connection ended without a reply, which
// carries no text of its own.
inline constexpr std::string_view closed_without_reply =
    "el servidor cerr\u00f3 la conexi\u00f3n sin responder";

// A failed step: the failure's text, and what it means and what to do
// when the program knows (failure_explanation.h).
struct step_failure {
    std::string text;
    std::optional<std::string> explanation;
};

class check_lines {
public:
    // Nothing when the step passed.
    using problem = std::optional<step_failure>;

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
