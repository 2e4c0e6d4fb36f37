// The settings record of a run: data only. It is filled by
// settings/settings_file.h and read by the run driver, which hands single values
// to the subsystems.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "settings/notice_url.h"

namespace subir {

// FTP_CONFIG: the seven settings of a run, keyed by their names, plus the
// optional extra trust anchors, log file, exit status rule and notice URLs. Built before the run and never changed.
struct ftp_config {
    std::string FTP_HOST;  // no built-in value: the deployment supplies it
    std::uint16_t FTP_PORT = 21;
    std::string FTP_USER = "ftpbrax";
    std::string FTP_PASS;  // no built-in value; never printed
    std::string LOCAL_FOLDER = "C:/Sistema BRAX/Respaldo/Actual";
    std::string REMOTE_FOLDER = "/ftpbrax";
    // Empty means the key is absent from the record, which counts as off.
    std::optional<bool> AUTO_DELETE = true;
    // PEM file of trust anchors added to the platform's default store.
    std::optional<std::filesystem::path> CA_FILE;
    // File that every console line is also appended to; empty: no log.
    std::optional<std::filesystem::path> LOG_FILE;
    // The exit status follows the run's verdict (0 correct, 3 with
    // failures, 4 no session, 130 cancelled) rather than being 0 whenever
    // the run driver returns.
    bool EXIT_STATUS_BY_VERDICT = false;
    // The notice after the night (notice/notice.h): the URL requested after a
    // correct night, and the one after any other; either may be left out.
    // Their path and query are secret, as the password is. Read and
    // checked with the settings, and carried taken apart.
    std::optional<notice_url> NOTIFY_URL_SUCCESS;
    std::optional<notice_url> NOTIFY_URL_FAILURE;
    // Not a key: the file the password was read from (FTP_PASS_FILE or the
    // systemd credential), which the local folder must not hold.
    std::optional<std::filesystem::path> password_file;
};

}  // namespace subir
