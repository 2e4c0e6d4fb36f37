// The password kept out of the settings file's clear text. On Windows it
// is protected with the Data Protection API for this machine
// (FTP_PASS_DPAPI); on Linux it is read from a file that only its owner can
// read (FTP_PASS_FILE) or from a systemd credential. Each platform's
// sources have a file of their own (protected_password_windows.cpp,
// protected_password_posix.cpp); the line they all hold is read in
// protected_password.cpp.
//
// Every refusal is a password_refused whose text is a Spanish reason that
// the settings reader puts after the name of the source; it never holds
// the password, a piece of it or its length.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace subir {

class password_refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A password source holds one short line; more than this is not one.
inline constexpr std::size_t most_password_bytes = 64 * 1024;

// The password held by `bytes`: its first line without the CR/LF that ends
// it. Refused when it is empty, is not UTF-8, or holds a NUL or a CR.
std::string first_line_password(std::string_view bytes);

#ifndef _WIN32
// What a password file's permission bits may allow beyond its owner.
enum class file_permissions {
    // FTP_PASS_FILE: nothing for group and others (chmod 600 or 400).
    owner_only,
    // A systemd credential: nothing for others. systemd makes it 0400,
    // owned by root; for a unit with User= or DynamicUser= (systemd 254 and
    // later) it grants that user read access with an ACL, whose mask shows
    // in the group bits (0440). The credential's folder is the unit's alone.
    systemd_credential,
};

// The password in the file at `path`. The file is opened without following
// a symbolic link in its last component, and the opened file is checked:
// a regular file, owned by the running user or root, with no permission
// beyond `allowed`.
std::string read_password_file(const std::filesystem::path& path, file_permissions allowed);
#endif

#ifdef _WIN32
// FTP_PASS_DPAPI's value for `password`: the password (UTF-8) protected for
// this machine, so that any account of this machine (SYSTEM, which runs
// the scheduled task, included) can read it back and no other computer
// can, as base64. Its length is the same for every password shorter than
// 128 bytes.
std::string protect_password(std::string_view password);

// The password that protect_password's `value` holds.
std::string unprotect_password(std::string_view value);
#endif

}  // namespace subir
