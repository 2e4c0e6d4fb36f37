/*
 * Turns UTF-8 text into native paths and back, words system errors, and works out whether a path
 * is complete and what folder holds it. The Windows half goes through the UTF-16 conversion and
 * the Win32 calls, and reads a share's server and share names itself with share_of, on which
 * is_complete_path and folder_above rely; the other half leans on std::filesystem alone. Text that
 * cannot be converted raises filesystem_error, while throw_file_error joins system_message and the
 * path into a failure. Nothing is kept between calls.
 */
#include "base/local_path.h"

#include <optional>
#include <utility>

#include "base/console.h"
#include "base/failure.h"
#include "base/password_mask.h"
#include "base/text.h"
#include "base/utf16.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace subir {

#ifdef _WIN32
namespace {

// The refusal std::filesystem's own conversion makes, which the callers
// meet for a name with no UTF-8 form.
[[noreturn]] void throw_conversion_error()
{
    throw std::filesystem::filesystem_error(
        "Cannot convert character sequence", std::make_error_code(std::errc::illegal_byte_sequence));
}

}  // namespace
#endif

std::filesystem::path path_from_utf8(const std::string& text)
{
#ifdef _WIN32
    std::optional<std::wstring> wide = wide_from_utf8(text);
    if (!wide)
        throw_conversion_error();
    return std::filesystem::path(std::move(*wide));
#else
    // The bytes are taken as they are, so text that is not UTF-8 passes here, where the Windows
    // branch would throw.
    return std::filesystem::path(text);
#endif
}

std::string utf8_from_path(const std::filesystem::path& path)
{
#ifdef _WIN32
    std::optional<std::string> text = utf8_from_wide(path.native());
    if (!text)
        throw_conversion_error();
    return std::move(*text);
#else
    return path.string();
#endif
}

std::string system_message(const std::error_code& error)
{
    std::string text;
#ifdef _WIN32
    // The runtime's message would come in the ANSI code page; ask Windows
    // for the wide text and convert it, so a Spanish system's accents survive.
    if (error.category() == std::system_category()) {
        wchar_t* buffer = nullptr;
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores the address of a buffer of its own
        // in `buffer`, hence the cast, and LocalFree must release it.
        // FORMAT_MESSAGE_IGNORE_INSERTS leaves marks such as %1 as they stand, since no arguments
        // are passed for them.
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, static_cast<DWORD>(error.value()), 0,
            reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length > 0 && buffer) {
            // A message that does not convert leaves `text` empty, so the runtime's own message is
            // used below.
            if (std::optional<std::string> utf8 = utf8_from_wide(std::wstring_view(buffer, length)))
                text = std::move(*utf8);
        }
        if (buffer)
            LocalFree(buffer);
    }
#endif
    if (text.empty())
        text = error.message();
    // The message must end without a line break because throw_file_error goes on with ": " and the
    // path on the same line.
    while (!text.empty() && (is_line_break(text.back()) || text.back() == ' '))
        text.pop_back();
    return mask_password(text);
}

void throw_file_error(const std::error_code& error, const std::filesystem::path& path)
{
    // The path is joined after system_message has masked its text, so the name itself is printed
    // unmasked.
    throw failure(system_message(error) + ": " + printable_name(utf8_from_path(path)));
}

#ifdef _WIN32

std::optional<share_path> share_of(const std::filesystem::path& path)
{
    const std::wstring& text = path.native();
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    // Five characters is the shortest share, "\\a\b". A third separator in a row would leave the
    // server's name empty.
    if (text.size() < 5 || !separator(text[0]) || !separator(text[1]) || separator(text[2]))
        return std::nullopt;
    std::size_t at = 2;
    // Takes the text up to the next separator, then skips the whole run of separators. For
    // "\\srv\data\x" `at` goes from 2 to 6 with "srv", then to 11 with "data". The two calls below
    // must stay in this order, since each one moves `at`.
    const auto next_part = [&] {
        const std::size_t start = at;
        while (at < text.size() && !separator(text[at]))
            ++at;
        std::wstring part = text.substr(start, at - start);
        while (at < text.size() && separator(text[at]))
            ++at;
        return part;
    };
    share_path share;
    share.server = next_part();
    // "\\?\..." and "\\.\..." name the system's own name spaces.
    if (share.server == L"?" || share.server == L".")
        return std::nullopt;
    share.share = next_part();
    if (share.share.empty())
        return std::nullopt;
    // Trailing separators are already skipped, so "\\srv\data\" leaves `at` at the end and still
    // counts as the share's root.
    share.below_share = at < text.size();
    return share;
}

bool is_complete_path(const std::filesystem::path& path)
{
    return path.is_absolute() || share_of(path).has_value();
}

std::filesystem::path complete_path(const std::filesystem::path& path)
{
    // Asked with no buffer, the call returns the size needed with the closing null; once the text
    // fits, it returns the length without it. For "C:\x" that is 5, then 4, so `length < needed`
    // means success.
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed > 0) {
        std::wstring full(needed, L'\0');
        const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
        if (length > 0 && length < needed) {
            full.resize(length);
            return std::filesystem::path(std::move(full));
        }
    }
    // Only a name too long for any use fails there; std::filesystem's
    // form then, which is right for all but a share.
    std::error_code error;
    return std::filesystem::absolute(path, error).lexically_normal();
}

std::optional<std::filesystem::path> folder_above(const std::filesystem::path& path)
{
    // A share's root has to be caught before the path is cut, since parent_path cannot be relied
    // on to stop there.
    if (const auto share = share_of(path); share && !share->below_share)
        return std::nullopt;
    // The bound of 3 keeps "C:\" whole: "C:" alone would mean the current folder of that drive.
    // "C:\a\" becomes "C:\a", whose parent is "C:\".
    std::wstring text = path.native();
    // "\\server\share\x\" is "\\server\share\x".
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/'))
        text.pop_back();
    const std::filesystem::path trimmed(text);
    const std::filesystem::path parent = trimmed.parent_path();
    // A root is its own parent. Returning nothing for it is what ends a loop that climbs with this
    // function.
    if (parent.empty() || parent == trimmed)
        return std::nullopt;
    return parent;
}

#else

bool is_complete_path(const std::filesystem::path& path) { return path.is_absolute(); }

std::filesystem::path complete_path(const std::filesystem::path& path)
{
    // On an error, absolute gives an empty path and lexically_normal keeps it empty, so a failure
    // comes back as an empty path and not through `error`.
    std::error_code error;
    return std::filesystem::absolute(path, error).lexically_normal();
}

std::optional<std::filesystem::path> folder_above(const std::filesystem::path& path)
{
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty() || parent == path)
        return std::nullopt;
    return parent;
}

#endif

}  // namespace subir
