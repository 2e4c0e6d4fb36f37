// The verdict's words, read back, and the exit status it gives the process.
#include <gtest/gtest.h>

#include "log/verdict.h"

namespace subir {
namespace {

TEST(Verdict, WordsReadBackAndExitStatusPerVerdict)
{
    struct row {
        verdict of;
        const char* words;
        int status;  // exit_status_for
    };
    const row rows[] = {
        {verdict::correct, "correcto", 0},       {verdict::with_failures, "con fallos", 3},
        {verdict::no_session, "sin sesi\u00f3n", 4}, {verdict::cancelled, "cancelado", 130},
        {verdict::busy, "ocupado", 5},           {verdict::cut_short, "cortado", 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.words);
        EXPECT_EQ(verdict_words(r.of), r.words);
        EXPECT_EQ(verdict_from_words(r.words), r.of);
        EXPECT_EQ(exit_code(exit_status_for(r.of)), r.status);
    }
    // Only a whole word of the table is a verdict.
    for (const char* other : {"", "Correcto", "correcto ", "con", "sin sesion"})
        EXPECT_FALSE(verdict_from_words(other)) << other;
}

// Without EXIT_STATUS_BY_VERDICT a night that returned ends with 0, except a
// run refused as busy: it did nothing, and 0 would say the backup is done.
// A status of the process's own (1, 2, 130) is never replaced.
TEST(Verdict, ProcessExitStatusFollowsTheVerdictOnlyWhenAsked)
{
    struct row {
        int run_exit_status;
        verdict of;
        bool by_verdict;
        int expected;
    };
    const row rows[] = {
        {0, verdict::correct, false, 0},       {0, verdict::with_failures, false, 0},
        {0, verdict::busy, false, 5},          {0, verdict::correct, true, 0},
        {0, verdict::with_failures, true, 3},  {0, verdict::no_session, true, 4},
        {0, verdict::cancelled, true, 130},    {0, verdict::busy, true, 5},
        {1, verdict::with_failures, true, 1},  {1, verdict::busy, false, 1},
        {130, verdict::cancelled, false, 130}, {130, verdict::with_failures, true, 130},
    };
    for (const row& r : rows)
        EXPECT_EQ(exit_code(process_exit_status(static_cast<exit_status>(r.run_exit_status), r.of,
                                                r.by_verdict)),
                  r.expected)
            << r.run_exit_status << " " << verdict_words(r.of) << " " << r.by_verdict;
}

}  // namespace
}  // namespace subir
