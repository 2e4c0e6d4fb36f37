// The password never leaves the program in a text. It can only come back
// in a text the program did not write itself: a server's reply (which may
// echo what it was sent), a system's or the TLS library's error text, and
// a settings line being reported. Those are masked where they enter
// (printable_reply, system_message, the TLS texts, the settings reader);
// the program's own words, the paths and names it prints and its counts
// are never masked, so that the stars cannot tell what they hide.
#pragma once

#include <string>
#include <string_view>

namespace subir {

// What stands in for the password; fixed, so its length tells nothing.
inline constexpr std::string_view password_mask = "********";

// From now on, mask_password hides `password`. An empty one hides nothing.
void hide_password(std::string password);

// `text` with every occurrence of `password` replaced by the mask.
std::string mask_password(std::string_view text, std::string_view password);

// The same with the password given to hide_password.
std::string mask_password(std::string_view text);

}  // namespace subir
