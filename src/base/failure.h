// The two kinds of failure of the whole program.
#pragma once

#include <stdexcept>
#include <string>

namespace subir {

// A failure that carries its error text; what() is printed unchanged
// wherever the failure is reported. The parts of it that come from outside
// (a reply, a system's text) were masked where they came in.
class failure : public std::runtime_error {
public:
    explicit failure(const std::string& text) : std::runtime_error(text) {}
};

// The user's Ctrl+C as it reaches the running step. Deliberately not a
// std::exception, so that no handler of failures can swallow it; only a
// catch-all (catch (...)) or a handler of this very type takes it.
struct user_interrupt {};

}  // namespace subir
