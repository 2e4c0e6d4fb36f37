#include "upload/remote_path.h"

#include <algorithm>
#include <utility>

#include "base/console.h"

namespace subir {
namespace {

// The remote path as a server that ignores letter case sees it: ASCII and
// the Latin, Greek and Cyrillic letters of the common names folded to
// lower case. A letter left unfolded here can only hide a clash, so the
// table errs on the side of folding.
std::string fold_case(const std::string& path)
{
    std::string folded;
    folded.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        const auto byte = static_cast<unsigned char>(path[i]);
        std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        if (byte < 0xC0 || i + length > path.size())
            length = 1;  // ASCII, or a stray byte kept as it is
        char32_t code = byte;
        if (length > 1) {
            code = byte & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k)
                code = (code << 6) | (static_cast<unsigned char>(path[i + k]) & 0x3F);
        }
        char32_t lower = code;
        if ((code >= U'A' && code <= U'Z') || (code >= 0xC0 && code <= 0xDE && code != 0xD7) ||
            (code >= 0x391 && code <= 0x3AB && code != 0x3A2) || (code >= 0x410 && code <= 0x42F))
            lower = code + 0x20;
        else if (code >= 0x400 && code <= 0x40F)
            lower = code + 0x50;
        else if (code >= 0x100 && code <= 0x17F && code != 0x130 && code != 0x138 &&
                 code != 0x149 && code != 0x178 &&
                 ((code < 0x139 || code > 0x148) && (code < 0x179 || code > 0x17E)) == (code % 2 == 0))
            lower = code + 1;  // Latin Extended-A pairs: even upper, odd lower, except two runs
        else if (code == 0x178)
            lower = 0xFF;
        if (lower == code) {
            folded.append(path, i, length);
        } else if (lower < 0x80) {
            folded += static_cast<char>(lower);
        } else if (lower < 0x800) {
            folded += static_cast<char>(0xC0 | (lower >> 6));
            folded += static_cast<char>(0x80 | (lower & 0x3F));
        } else {
            folded += static_cast<char>(0xE0 | (lower >> 12));
            folded += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
            folded += static_cast<char>(0x80 | (lower & 0x3F));
        }
        i += length;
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
        const auto lead = static_cast<unsigned char>(part[at]);
        // C0 controls, DEL, and the C1 controls U+0080 to U+009F.
        if (lead < 0x20 || lead == 0x7F ||
            (lead == 0xC2 && static_cast<unsigned char>(part[at + 1]) < 0xA0))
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
