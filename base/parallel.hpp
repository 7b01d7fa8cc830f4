#pragma once
// The program's one way of running work at once, on oneTBB, as
// ThreadSanitizer sees it. libtbb is not instrumented, so the hand-over of a
// task to a worker and the join at the end are invisible to it: a result
// written by a worker and read by the caller afterwards looks like a race.
// The annotations below state those edges and nothing more, so races between
// the pieces themselves still show. Include only where TBB is linked.
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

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

namespace detail {

// The edge a task takes before it reads anything the caller wrote. Its
// address is static, since the task's own members are such writes: TBB
// copies the task after it is handed over, and each copy gives the edge.
inline char tsan_task_start = 0;

// The task of parallel_invoke. Its members are read only in run(), which is
// never inlined, so that the compiler cannot read them before the edge.
template <class F>
struct EdgedTask {
  F* f;
  char* end;
  EdgedTask(F* work, char* done) : f(work), end(done) { tsan_release(&tsan_task_start); }
  EdgedTask(const EdgedTask& other) : f(other.f), end(other.end) { tsan_release(&tsan_task_start); }
  [[gnu::noipa]] static void run(const EdgedTask* task) {
    (*task->f)();
    tsan_release(task->end);
  }
  void operator()() const {
    tsan_acquire(&tsan_task_start);
    run(this);
  }
};

}  // namespace detail

// Runs `f` as a task beside `g` on the calling thread, or after it in an
// arena of one thread; neither may wait for the other.
template <class F, class G>
void parallel_invoke(F&& f, G&& g) {
  tbb::task_group group;
  char end = 0;
  group.run(detail::EdgedTask<std::remove_reference_t<F>>(&f, &end));
  try {
    g();
  } catch (...) {
    group.wait();
    throw;
  }
  group.wait();
  tsan_acquire(&end);
}

// Items made one at a time by `make(item)` (false: no more), worked on
// several at once by `work(item)`, then passed in the order made through
// `step(s, item)` for s = 0 .. steps - 1, each step one item at a time and
// the steps at once on different items. No call ever waits for another, so
// an arena of one thread runs it all in turn. At most `live` items exist,
// reused in turn: `make` gets one back as the last step left it.
template <class Item, class Make, class Work, class Step>
void ordered_pipeline(std::size_t live, std::size_t steps, Make&& make, Work&& work, Step&& step) {
  live = std::max<std::size_t>(1, live);
  std::vector<Item> slots(live);
  std::size_t made = 0;
  // Edges: the start (static, as in parallel_invoke) and the end, each
  // serial filter's order (one an index: the maker, the steps, the release),
  // and each item's hand-over from filter to filter.
  static char start = 0;
  char end = 0;
  std::vector<char> order(steps + 2);
  constexpr std::size_t kParallel = ~std::size_t{0};
  auto enter = [&](std::size_t serial) {
    if (serial != kParallel) tsan_acquire(&order[serial]);
  };
  auto leave = [&](std::size_t serial, Item* item) {
    tsan_release(item);
    if (serial != kParallel) tsan_release(&order[serial]);
    tsan_release(&end);
  };
  using tbb::filter_mode;
  tbb::filter<void, Item*> chain(filter_mode::serial_in_order, [&](tbb::flow_control& control) -> Item* {
    tsan_acquire(&start);
    enter(0);
    Item* item = &slots[made % live];
    tsan_acquire(item);
    const bool more = make(*item);
    if (more) ++made;
    leave(0, item);
    if (!more) control.stop();
    return item;
  });
  chain = chain & tbb::filter<Item*, Item*>(filter_mode::parallel, [&](Item* item) {
            tsan_acquire(&start);
            enter(kParallel);
            tsan_acquire(item);
            work(*item);
            leave(kParallel, item);
            return item;
          });
  for (std::size_t s = 0; s < steps; ++s) {
    chain = chain & tbb::filter<Item*, Item*>(filter_mode::serial_in_order, [&, s](Item* item) {
              tsan_acquire(&start);
              enter(s + 1);
              tsan_acquire(item);
              step(s, static_cast<const Item&>(*item));
              leave(s + 1, item);
              return item;
            });
  }
  // In order, so that when the maker takes a slot again, the item that had
  // it has left every filter.
  auto release = tbb::filter<Item*, void>(filter_mode::serial_in_order, [&](Item* item) {
    tsan_acquire(&start);
    enter(steps + 1);
    tsan_acquire(item);
    leave(steps + 1, item);
  });
  tsan_release(&start);
  tbb::parallel_pipeline(live, chain & release);
  tsan_acquire(&end);
}

}  // namespace base
