// Reading the log's time stamps back: the moment each was written at.
#include <gtest/gtest.h>

#include "log/last_run.h"
#include "log/run_log.h"

namespace subir {
namespace {

TEST(LastRun, TimeStampsReadBackToTheMomentTheyWereWrittenAt)
{
    const std::time_t moment = 1'797'296'403;  // 2026-12-15T01:00:03Z
    EXPECT_EQ(parse_timestamp("2026-12-15T02:00:03+01:00"), moment);
    EXPECT_EQ(parse_timestamp("2026-12-14T22:00:03-03:00"), moment);
    EXPECT_EQ(parse_timestamp("2026-12-15T06:30:03+05:30"), moment);
    EXPECT_EQ(parse_timestamp(local_timestamp(moment)), moment);
    for (const char* bad : {"2026-12-15 02:00:03+01:00", "2026-13-15T02:00:03+01:00",
                            "2026-12-15T02:00:03+0100", "anterior"})
        EXPECT_FALSE(parse_timestamp(bad)) << bad;
}

}  // namespace
}  // namespace subir
