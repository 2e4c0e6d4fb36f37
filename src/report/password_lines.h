// The words of --proteger-contrasena: its two prompts, the line that tells
// why no value was made, and the settings line it makes. The mode reads
// the console (run/protect_password_command.h); what it shows is worded
// here, as a run's lines are in the status printer.
#pragma once

#include <string>
#include <string_view>

#include "base/console.h"

namespace subir {

class password_printer {
public:
    explicit password_printer(console& to = out()) : console_(to) {}

    // Each prompt stays open: the password is typed after it, unseen.
    void ask_password();
    void ask_again();
    // The Enter that ended a password typed without echo, which the
    // console did not show either.
    void typed_line_ended();

    // No value: the password was not read, for `reason` (one of the
    // reasons below, or a password source's refusal).
    void not_protected(std::string_view reason);
    // No value: the system refused to protect the password; `reason` says
    // so in full.
    void protection_failed(std::string_view reason);
    // The settings line that holds the protected `value`, and what to do
    // with it.
    void protected_setting(std::string_view value);

    // The reasons the mode gives of its own for not_protected.
    static std::string console_unreadable();
    static std::string typed_text_not_utf8();
    static std::string passwords_differ();

private:
    console& console_;
};

}  // namespace subir
