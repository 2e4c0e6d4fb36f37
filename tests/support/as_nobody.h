// Root reads every folder, so a folder closed to others is closed only to
// someone else: such a check runs as the user "nobody".
#pragma once

#include <functional>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace subir::testing {

// Runs `check` as "nobody" in a child process when this one is root, as it
// is otherwise; a test failure when it does not hold.
inline void expect_as_nobody(const std::function<bool()>& check)
{
    if (geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the check failed, 2: could not become nobody";
}

}  // namespace subir::testing
