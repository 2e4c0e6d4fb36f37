// Linux: the password file (FTP_PASS_FILE) and the systemd credential.
#include "settings/protected_password.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/local_path.h"

namespace subir {
namespace {

struct file_descriptor {
    int fd;
    ~file_descriptor() { ::close(fd); }
};

std::string octal_mode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

std::string read_password_file(const std::filesystem::path& path, file_permissions allowed)
{
    // O_NOFOLLOW: a link in a folder that others may write could point at
    // another of this user's private files (a key, say), whose first line
    // would then be sent to the server. O_NONBLOCK: a FIFO must not hold
    // the run; it is refused below as not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int reason = errno;
        if (reason == ELOOP)
            throw password_refused("el archivo es un enlace simbólico; nombre el archivo mismo");
        throw password_refused("no se puede abrir el archivo: " +
                               system_message(std::error_code(reason, std::generic_category())));
    }
    const file_descriptor file{fd};

    // The checks are made on what was opened, so that nothing can swap the
    // file between the check and the read.
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throw password_refused("no se puede leer el archivo: " +
                               system_message(std::error_code(errno, std::generic_category())));
    if (!S_ISREG(status.st_mode))
        throw password_refused("el archivo no es un archivo regular");
    // Root may read and replace any file anyway; any other owner could
    // choose the password this user sends.
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        throw password_refused(
            "el archivo es de otro usuario; debe ser del usuario que ejecuta el programa o de root");
    const mode_t forbidden =
        allowed == file_permissions::owner_only ? (S_IRWXG | S_IRWXO) : S_IRWXO;
    if ((status.st_mode & forbidden) != 0)
        throw password_refused("otros usuarios tienen permisos sobre el archivo (permisos " +
                               octal_mode(status.st_mode) +
                               "); déjelo solo para su dueño: chmod 600");

    std::string bytes;
    char buffer[4096];
    while (bytes.size() < most_password_bytes && bytes.find('\n') == std::string::npos) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw password_refused("no se puede leer el archivo: " +
                                   system_message(std::error_code(errno, std::generic_category())));
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    std::string password = first_line_password(bytes);
    std::fill(bytes.begin(), bytes.end(), '\0');
    std::fill(std::begin(buffer), std::end(buffer), '\0');
    return password;
}

}  // namespace subir
