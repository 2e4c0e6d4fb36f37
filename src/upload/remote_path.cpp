#include "upload/remote_path.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace subir {
namespace {

// The lower-case letter of a capital that a server ignoring letter case
// may take as the same: the Latin, Greek and Cyrillic letters of the common
// names. A letter left unfolded here can only hide a clash, so the table
// errs on the side of folding.
char32_t lower_letter(char32_t code)
{
    if ((code >= 0xC0 && code <= 0xDE && code != 0xD7) ||
        (code >= 0x391 && code <= 0x3AB && code != 0x3A2) || (code >= 0x410 && code <= 0x42F))
        return code + 0x20;
    if (code >= 0x400 && code <= 0x40F)
        return code + 0x50;
    if (code >= 0x100 && code <= 0x17F && code != 0x130 && code != 0x138 && code != 0x149 &&
        code != 0x178 &&
        ((code < 0x139 || code > 0x148) && (code < 0x179 || code > 0x17E)) == (code % 2 == 0))
        return code + 1;  // Latin Extended-A pairs: even upper, odd lower, except two runs
    if (code == 0x178)
        return 0xFF;
    return code;
}

// The remote path as a server that ignores letter case sees it. A byte
// that is not UTF-8 is kept as it is.
std::string fold_case(const std::string& path)
{
    std::string folded;
    folded.reserve(path.size());
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t length = utf8_sequence_length(path, at);
        if (length <= 1) {
            folded += ascii_lower(path[at]);
            ++at;
            continue;
        }
        const char32_t code = utf8_code_point(path, at, length);
        const char32_t lower = lower_letter(code);
        if (lower == code)
            folded.append(path, at, length);
        else
            append_utf8(folded, lower);
        at += length;
    }
    return folded;
}

}  // namespace

std::string normalise_remote_folder(const std::string& remote_dir)
{
    auto strip = [](std::string_view text, char c) {
        while (!text.empty() && text.front() == c)
            text.remove_prefix(1);
        while (!text.empty() && text.back() == c)
            text.remove_suffix(1);
        return text;
    };
    return std::string(strip(strip(remote_dir, '/'), '\\'));
}

namespace {

// Why one part of a remote path is refused, if it is. Servers store such
// names under other names: pure-ftpd turns control characters and blanks
// at either end into "_", a server that decodes names as UTF-8 turns other
// bytes into U+FFFD, so two local files can land on one remote file, or on
// a file the server already held.
std::optional<std::string> part_refusal(std::string_view part)
{
    if (part.empty() || part == "." || part == "..")
        return "ruta remota rechazada: contiene un componente \".\", \"..\" o vacío";
    bool control = false;
    for (std::size_t at = 0; at < part.size();) {
        const std::size_t length = utf8_sequence_length(part, at);
        if (length == 0)
            return "ruta remota rechazada: no es UTF-8 válido";
        if (is_control(utf8_code_point(part, at, length)))
            control = true;
        at += length;
    }
    if (control)
        return "ruta remota rechazada: contiene un carácter de control";
    if (part.front() == ' ' || part.back() == ' ')
        return "ruta remota rechazada: un nombre empieza o termina con un espacio";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> remote_path_refusal(std::string_view remote_path)
{
    for (std::size_t start = 0;;) {
        const std::size_t slash = remote_path.find('/', start);
        if (auto refusal = part_refusal(remote_path.substr(start, slash - start)))
            return refusal;
        if (slash == std::string_view::npos)
            return std::nullopt;
        start = slash + 1;
    }
}

std::string sendable_remote_path(std::string_view remote_path)
{
    std::string sendable;
    if (remote_path.starts_with('~'))
        sendable = "./";
    sendable += remote_path;
    return sendable;
}

stored_remote_paths::stored_remote_paths(std::size_t count,
                                         const std::function<std::string(std::size_t)>& remote_path_of)
{
    std::vector<std::size_t> hashes;
    hashes.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        hashes.push_back(std::hash<std::string>{}(fold_case(remote_path_of(i))));
    std::sort(hashes.begin(), hashes.end());
    for (auto at = hashes.begin(); (at = std::adjacent_find(at, hashes.end())) != hashes.end();) {
        shared_hashes_.push_back(*at);
        at = std::upper_bound(at, hashes.end(), *at);
    }
}

bool stored_remote_paths::may_clash(const std::string& folded) const
{
    return std::binary_search(shared_hashes_.begin(), shared_hashes_.end(),
                              std::hash<std::string>{}(folded));
}

std::optional<std::size_t> stored_remote_paths::clash(const std::string& remote_path) const
{
    const std::string folded = fold_case(remote_path);
    if (!may_clash(folded))
        return std::nullopt;
    const auto found = stored_.find(folded);
    if (found == stored_.end())
        return std::nullopt;
    return found->second;
}

void stored_remote_paths::add(const std::string& remote_path, std::size_t entry)
{
    std::string folded = fold_case(remote_path);
    if (may_clash(folded))
        stored_.emplace(std::move(folded), entry);
}

}  // namespace subir
