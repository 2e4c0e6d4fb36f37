// What the run driver's tests share (run_driver_test.cpp and
// run_driver_posix_test.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/event_loop.h"
#include "report/status_printer.h"
#include "run/run_driver.h"
#include "settings/settings.h"
#include "test_session.h"

namespace subir::testing {

// For a table of cases that each need a server of their own (its own
// script, files and transcript): the fixture starts none.
class RunDriverServerPerCase : public ::testing::Test {
protected:
    void SetUp() override { interrupt::clear(); }

    std::vector<std::string> run(const ftp_config& config)
    {
        status = std::make_unique<status_printer>();
        subir::main(config, *status, test_timeout);
        return console.lines();
    }

    captured_console console;
    std::unique_ptr<status_printer> status;  // the last run's
};

}  // namespace subir::testing
