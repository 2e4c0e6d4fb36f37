// A notice URL (NOTIFY_URL_SUCCESS, NOTIFY_URL_FAILURE: notice/notice.h)
// read and checked, and its secret parts masked. Text only: nothing here
// touches a socket, so the settings reader can check a URL without the
// network code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace subir {

// A notice URL taken apart.
struct notice_url {
    bool secure = true;      // https; http only towards this very computer
    std::string host;        // an IPv6 literal without its brackets
    std::uint16_t port = 443;
    std::string target;      // path and query, placeholders not yet filled
};

// `text` taken apart, or why it cannot serve (`problem`, a Spanish text
// that never quotes the URL). Only https:// is taken, or http:// towards
// localhost, 127.0.0.0/8 or ::1; no user name or password before the
// host; the path and query in visible ASCII (anything else written as
// %XX), with no placeholder in braces that is not one of ours. A fragment
// ("#...") is never sent and is dropped.
struct notice_url_reading {
    std::optional<notice_url> url;
    const char* problem = nullptr;
};
notice_url_reading read_notice_url(std::string_view text);

// Calls `literal` for each piece of `target` outside the placeholders and
// `placeholder` for each name inside braces; false at a brace that opens
// no known placeholder, or one that closes none. The names are those that
// notice/notice_placeholders.h fills in.
bool walk_target(std::string_view target, const std::function<void(std::string_view)>& literal,
                 const std::function<void(std::string_view)>& placeholder);

// From now on the URL's secret parts are masked wherever the password is.
void hide_notice_secrets(const notice_url& url);

}  // namespace subir
