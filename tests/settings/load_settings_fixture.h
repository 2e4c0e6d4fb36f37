// The fixture of the tests that call load_settings, shared by the settings
// file's tests and the password sources': load_settings reads the
// environment, so each test sets what it needs and leaves it as it found
// it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "local_tree.h"
#include "settings/settings_file.h"

namespace subir {

class LoadSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : variables_) {
            if (const char* value = std::getenv(name))
                saved_.emplace_back(name, value);
            unsetenv(name);
        }
    }
    void TearDown() override
    {
        for (const char* name : variables_)
            unsetenv(name);
        for (const auto& [name, value] : saved_)
            setenv(name.c_str(), value.c_str(), 1);
    }

    std::string error_of(const std::filesystem::path& executable_dir)
    {
        try {
            load_settings(executable_dir);
        } catch (const settings_error& error) {
            return error.what();
        }
        return "(accepted)";
    }

    testing::local_tree tree;

private:
    static constexpr const char* variables_[] = {"SUBIR_RESPALDO_CONF", "FTP_HOST", "FTP_PASS",
                                                 "CREDENTIALS_DIRECTORY"};
    std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace subir
