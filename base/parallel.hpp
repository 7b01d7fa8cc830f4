#pragma once
// tbb::parallel_for as ThreadSanitizer sees it. libtbb is not instrumented,
// so the hand-over of a task to a worker and the join at the end are
// invisible to it: a result written by a worker and read by the caller
// afterwards looks like a race. The annotations below state those two edges
// and nothing more, so races between the pieces themselves still show.
// Include only where TBB is linked.
#include <tbb/parallel_for.h>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace base {

inline void tsan_release([[maybe_unused]] void* edge) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(edge);
#endif
}

inline void tsan_acquire([[maybe_unused]] void* edge) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(edge);
#endif
}

template <class Range, class Body, class... Partitioner>
void parallel_for(const Range& range, const Body& body, Partitioner&&... partitioner) {
  char start = 0, end = 0;
  tsan_release(&start);
  tbb::parallel_for(
      range,
      [&](const Range& piece) {
        tsan_acquire(&start);
        body(piece);
        tsan_release(&end);
      },
      std::forward<Partitioner>(partitioner)...);
  tsan_acquire(&end);
}

}  // namespace base
