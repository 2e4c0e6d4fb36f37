// The password never leaves the program in a text, nor do the other
// secrets handed to hide_secret (a notice URL's path and query). They can
// only come back in a text the program did not write itself: a server's
// reply (which may echo what it was sent), a web service's answer, a
// system's or the TLS library's error text, and a settings line being
// reported. Those are masked where they enter (printable_reply,
// system_message, the TLS texts, exception_text, the notice's answer, the
// settings reader); the program's own words, the paths and names it prints
// and its counts are never masked, so that the stars cannot tell what they
// hide. The program's own lines name a notice URL by its host alone.
#pragma once

#include <string>
#include <string_view>

namespace subir {

// What stands in for the password; fixed, so its length tells nothing.
inline constexpr std::string_view password_mask = "********";

// From now on, mask_password hides `password`. An empty one hides nothing.
void hide_password(std::string password);

// From now on, mask_password hides `secret` as well: another text that
// must never be shown, such as the secret part of a notice URL. Empty
// hides nothing.
void hide_secret(std::string secret);

// `text` with every occurrence of `password` replaced by the mask.
std::string mask_password(std::string_view text, std::string_view password);

// The same with the password given to hide_password and every secret
// given to hide_secret.
std::string mask_password(std::string_view text);

}  // namespace subir
