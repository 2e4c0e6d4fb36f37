// The two kinds of failure of the whole program.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "base/password_mask.h"

namespace subir {

// A failure that carries its error text; what() is printed unchanged
// wherever the failure is reported. The parts of it that come from outside
// (a reply, a system's text) were masked where they came in.
class failure : public std::runtime_error {
public:
    explicit failure(const std::string& text) : std::runtime_error(text) {}
};

// The text of whatever a handler of any std::exception caught: one of
// ours as it stands, anything else (a library's or the system's own
// exception, which no mask has seen) masked.
inline std::string exception_text(const std::exception& caught)
{
    if (dynamic_cast<const failure*>(&caught) != nullptr)
        return caught.what();
    return mask_password(caught.what());
}

// The user's Ctrl+C as it reaches the running step. Deliberately not a
// std::exception, so that no handler of failures can swallow it; only a
// catch-all (catch (...)) or a handler of this very type takes it.
struct user_interrupt {};

}  // namespace subir
