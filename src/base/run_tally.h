// What a run did with the files, counted where it happens, for the log's
// end record. The run driver sets it to zero as the run starts.
#pragma once

#include <cstddef>

namespace subir {

struct run_tally {
    std::size_t stored = 0;   // progress lines ended by "✓"
    std::size_t failed = 0;   // progress lines ended by "✗ ..."
    std::size_t removed = 0;  // local files the clean-up removed
};

inline run_tally& tally()
{
    static run_tally the_tally;
    return the_tally;
}

}  // namespace subir
