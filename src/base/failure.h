// The two kinds of failure of the whole program.
#pragma once

#include <stdexcept>
#include <string>

#include "base/password_mask.h"

namespace subir {

// A failure that carries its error text; what() is printed unchanged
// wherever the failure is reported. A server may echo the password in a
// reply, so the text is masked as the failure is made.
class failure : public std::runtime_error {
public:
    explicit failure(const std::string& text) : std::runtime_error(mask_password(text)) {}
};

// The user's Ctrl+C as it reaches the running step. Deliberately not a
// std::exception, so that no handler of failures can swallow it; only a
// catch-all (catch (...)) or a handler of this very type takes it.
struct user_interrupt {};

}  // namespace subir
