// Splitting read-only work over a long list (a storyboard of thousands of
// shots) across the machine's cores while the caller waits.
#pragma once

#include <cstddef>
#include <functional>

namespace cq {

// Calls `work(begin, end)` for contiguous ranges covering [0, count), on the
// global thread pool and the calling thread, and returns when all are done.
// A list shorter than two chunks of `min_chunk` runs on the calling thread
// alone. `work` must only read what other ranges share and write its own
// range; the first exception any range throws is rethrown here.
void for_each_range(size_t count, size_t min_chunk, const std::function<void(size_t begin, size_t end)>& work);

}  // namespace cq
