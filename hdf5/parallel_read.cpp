#include "hdf5/parallel_read.hpp"

#include <sys/mman.h>
#include <tbb/blocked_range.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <type_traits>

#include "base/huge_pages.hpp"
#include "base/parallel.hpp"
#include "base/try.hpp"

namespace hdf5 {
namespace {

// The first recorded error wins; recording never waits.
class Completion {
 public:
  bool stopped() const { return stop_.load(std::memory_order_acquire); }
  void fail(Hdf5Error e) {
    stop_.store(true, std::memory_order_release);
    if (!claimed_.exchange(true, std::memory_order_acq_rel)) error_ = std::move(e);
  }
  // Read after every task has ended.
  std::optional<Hdf5Error>& error() { return error_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> claimed_{false};
  std::optional<Hdf5Error> error_;
};

[[nodiscard]] Result<void> run_chunks(const DatasetView& d, const ChunkedLayout& l, const ChunkedReadPlan& p,
                        const NormalizedSelection& sel, const ResultBytes& dst, std::uint64_t size, std::uint64_t z) {
  const auto& chunks = p.chunks;
  // One chunk, or none: the calling thread alone.
  if (chunks.size() <= 1) {
    for (const ChunkLocation& c : chunks) TRY_VOID(copy_one_chunk(d, l, p, sel, c, dst, size, z));
    return {};
  }
  Completion done;
  // Recursive halving down to single chunks; idle workers steal halves.
  base::parallel_for(
      tbb::blocked_range<std::size_t>(0, chunks.size(), 1),
      [&](const tbb::blocked_range<std::size_t>& piece) {
        if (done.stopped()) return;
        for (std::size_t i = piece.begin(); i != piece.end(); ++i) {
          auto r = copy_one_chunk(d, l, p, sel, chunks[i], dst, size, z);
          if (!r) {
            done.fail(std::move(r.error()));
            return;
          }
          if (done.stopped()) return;
        }
      },
      tbb::simple_partitioner());
  if (done.error()) return std::unexpected(std::move(*done.error()));
  return {};
}

// The result in the making: published once, by the thread that makes it.
class PendingResult {
 public:
  void publish(std::span<std::uint8_t> bytes) {
    bytes_ = bytes;
    state_.store(kReady, std::memory_order_release);
    state_.notify_all();
  }
  void abandon() {
    state_.store(kNone, std::memory_order_release);
    state_.notify_all();
  }
  std::optional<std::span<std::uint8_t>> wait() const {
    int s;
    while ((s = state_.load(std::memory_order_acquire)) == kMaking) state_.wait(kMaking, std::memory_order_acquire);
    if (s == kNone) return std::nullopt;
    return bytes_;
  }

 private:
  static constexpr int kMaking = 0, kReady = 1, kNone = 2;
  std::span<std::uint8_t> bytes_;
  std::atomic<int> state_{kMaking};
};

// The result is made (its zeros or fill written, its pages faulted in) by
// the calling thread while the pool decodes the first chunks into its
// threads' buffers; only the copies into the result wait for it. The
// chunks run as one task that waits on nothing but the result, which this
// thread makes before it waits on the task, so no pool is ever starved.
template <class Make>
[[nodiscard]] Result<void> run_chunks_beside(const DatasetView& d, const ChunkedLayout& l, const ChunkedReadPlan& p,
                               const NormalizedSelection& sel, std::uint64_t size, std::uint64_t z, Make make) {
  PendingResult pending;
  const ResultBytes dst = [&pending] { return pending.wait(); };
  Result<void> copied;
  tbb::task_group chunks;
  char start = 0, end = 0;
  base::tsan_release(&start);
  chunks.run([&] {
    base::tsan_acquire(&start);
    copied = run_chunks(d, l, p, sel, dst, size, z);
    base::tsan_release(&end);
  });
  Result<std::span<std::uint8_t>> made;
  try {
    made = make();
  } catch (...) {
    pending.abandon();
    chunks.wait();
    throw;
  }
  if (made) {
    pending.publish(*made);
  } else {
    pending.abandon();
  }
  chunks.wait();
  base::tsan_acquire(&end);
  if (!made) return std::unexpected(std::move(made.error()));
  return copied;
}

// A parallel read counts itself under way. A read of chunks too few to
// keep half the pool busy may have their streams split, which only pays
// while it is alone: beside others the pool has work enough.
class ReadUnderWay {
 public:
  explicit ReadUnderWay(const ChunkedReadPlan& p)
      : few_(p.chunks.size() * 2 <= static_cast<std::size_t>(tbb::this_task_arena::max_concurrency())) {
    parallel_reads_under_way().fetch_add(1, std::memory_order_relaxed);
  }
  ReadUnderWay(const ReadUnderWay&) = delete;
  ReadUnderWay& operator=(const ReadUnderWay&) = delete;
  ~ReadUnderWay() { parallel_reads_under_way().fetch_sub(1, std::memory_order_relaxed); }
  bool may_split_streams() const { return few_; }

 private:
  bool few_;
};

}  // namespace

template <class T>
Result<TypedArray<T>> read_slice_parallel(const DatasetView& d, std::span<const AxisSelection> selection) {
  TRY(sel, normalize_selection(selection, d.dims));
  const auto* l = d.layout->as<ChunkedLayout>();
  if (!l) return read_slice<T>(d, selection);
  const std::uint64_t n = sel.total;
  if (n == 0) return fill_array<T>(d, 0, sel.shape);
  if (d.file->is_undefined(l->index_address)) return fill_array<T>(d, n, sel.shape);
  TRY(p, plan_chunked_read(d, *l, sel, is_native_form<T>(*d.datatype)));
  p.spread_unshuffle = true;
  const ReadUnderWay under_way(p);
  p.split_inflate = under_way.may_split_streams();
  if (p.strategy == ChunkStrategy::NativeCopy) {
    TRY(m, checked_mul_quantity(n, sizeof(T), "typed slice result size in bytes"));
    // Every chunk of the box is present and decodes whole or fails the
    // read, so the result needs no preset: its pages are first touched by
    // the threads that decode into them.
    ArrayValues<T> vals;
    TRY_VOID(run_chunks_beside(d, *l, p, sel, m, sizeof(T), [&]() -> Result<std::span<std::uint8_t>> {
      vals = base::huge_page_vector<T, typename ArrayValues<T>::allocator_type>(n);
      return std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(vals.data()), m);
    }));
    return TypedArray<T>::make(sel.shape, std::move(vals), "array shape error");
  }
  // Raw rows: every chunk present, as above; otherwise the fill preset
  // stands where chunks are missing.
  base::DefaultInitVector<std::uint8_t> raw;
  std::vector<std::uint8_t> preset;
  const bool every_chunk = p.strategy == ChunkStrategy::RawRows;
  TRY_VOID(run_chunks_beside(d, *l, p, sel, p.result_bytes, p.element_size, [&]() -> Result<std::span<std::uint8_t>> {
    if (every_chunk) {
      raw = base::huge_page_vector<std::uint8_t, base::DefaultInitAllocator<std::uint8_t>>(p.result_bytes);
      return std::span<std::uint8_t>(raw);
    }
    TRY(filled, make_fill_buffer(d.fill_value, p.result_bytes));
    preset = std::move(filled);
    return std::span<std::uint8_t>(preset);
  }));
  return decode_array<T>(*d.datatype, every_chunk ? std::span<const std::uint8_t>(raw) : std::span<const std::uint8_t>(preset),
                         n, sel.shape);
}

namespace {

template <class T>
void widen_elements(const std::uint8_t* in, std::size_t count, double* out) {
  for (std::size_t i = 0; i < count; ++i) {
    T v;
    std::memcpy(&v, in + i * sizeof(T), sizeof(T));
    out[i] = static_cast<double>(v);
  }
}

// Arrays of doubles this large have their fresh pages faulted in on the pool.
constexpr std::uint64_t kParallelPagesBytes = std::uint64_t{8} << 20;

// n unset doubles, their fresh pages faulted in on the pool when large.
ArrayValues<double> resident_doubles(std::size_t n) {
  ArrayValues<double> v;
  base::reserve_huge_pages(v, n);
  // Isolated: a thread of a concurrent read must not take up another
  // read's chunk task, which may wait for that read's result.
  if (n * sizeof(double) >= kParallelPagesBytes)
    tbb::this_task_arena::isolate([&] { populate_pages_in_parallel(v.data(), n * sizeof(double)); });
  v.resize(n);
  return v;
}

}  // namespace

template <class T>
Result<TypedArray<double>> read_slice_f64_parallel(const DatasetView& d, std::span<const AxisSelection> selection) {
  if constexpr (std::is_same_v<T, double>) {
    return read_slice_parallel<double>(d, selection);
  } else {
    const auto widened = [&]() -> Result<TypedArray<double>> {
      TRY(typed, read_slice_parallel<T>(d, selection));
      return widen_to_f64_parallel(std::move(typed));
    };
    TRY(sel, normalize_selection(selection, d.dims));
    const auto* l = d.layout->as<ChunkedLayout>();
    if (!l || sel.total == 0 || d.file->is_undefined(l->index_address) || !is_native_form<T>(*d.datatype))
      return widened();
    TRY(p, plan_chunked_read(d, *l, sel, true));
    if (p.strategy != ChunkStrategy::NativeCopy || p.element_size != sizeof(T)) return widened();
    const std::uint64_t n = sel.total;
    TRY(m, checked_mul_quantity(n, sizeof(double), "typed slice result size in bytes"));
    p.spread_unshuffle = true;
    const ReadUnderWay under_way(p);
    p.split_inflate = under_way.may_split_streams();
    p.widen = &widen_elements<T>;
    // Every chunk of the box is present and decodes whole or fails the
    // read, so every double is written and none is set first. Its pages
    // are faulted in on the pool before the chunks start; beside them
    // measured no faster.
    ArrayValues<double> vals = resident_doubles(n);
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(vals.data()), m);
    TRY_VOID(run_chunks(d, *l, p, sel, [bytes] { return std::optional(bytes); }, m, sizeof(double)));
    return TypedArray<double>::make(sel.shape, std::move(vals), "array shape error");
  }
}

void populate_pages_in_parallel(void* data, std::uint64_t n) {
  constexpr std::uintptr_t page = 4096;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  if (n == 0 || begin > UINTPTR_MAX - n) return;
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + n) / page * page;
  if (last <= first) return;
  constexpr std::uintptr_t step = base::kHugePageBytes;
  base::parallel_for(tbb::blocked_range<std::uintptr_t>(0, (last - first + step - 1) / step, 1),
                     [&](const tbb::blocked_range<std::uintptr_t>& r) {
                       const std::uintptr_t from = first + r.begin() * step;
                       const std::uintptr_t to = std::min(last, first + r.end() * step);
                       ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
                     });
}

// Arrays of doubles this large are widened on several threads, each
// faulting in the pages of its own pieces.
constexpr std::uint64_t kParallelWidenBytes = std::uint64_t{8} << 20;
constexpr std::size_t kWidenPiece = std::size_t{1} << 17;

template <class T>
TypedArray<double> widen_to_f64_parallel(TypedArray<T>&& typed) {
  if constexpr (std::is_same_v<T, double>) {
    return std::move(typed);
  } else {
    const std::size_t n = typed.values.size();
    if (n * sizeof(double) < kParallelWidenBytes) return widen_to_f64(std::move(typed));
    TypedArray<double> out;
    out.shape = std::move(typed.shape);
    out.values = base::huge_page_vector<double, ArrayValues<double>::allocator_type>(n);
    const T* in = typed.values.data();
    double* dst = out.values.data();
    base::parallel_for(tbb::blocked_range<std::size_t>(0, n, kWidenPiece), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) dst[i] = static_cast<double>(in[i]);
    });
    return out;
  }
}

#define MARLINTH_PARALLEL(T)                                                                                 \
  template Result<TypedArray<T>> read_slice_parallel<T>(const DatasetView&, std::span<const AxisSelection>); \
  template Result<TypedArray<double>> read_slice_f64_parallel<T>(const DatasetView&,                      \
                                                                 std::span<const AxisSelection>);         \
  template TypedArray<double> widen_to_f64_parallel<T>(TypedArray<T>&&);
MARLINTH_PARALLEL(std::int8_t)
MARLINTH_PARALLEL(std::uint8_t)
MARLINTH_PARALLEL(std::int16_t)
MARLINTH_PARALLEL(std::uint16_t)
MARLINTH_PARALLEL(std::int32_t)
MARLINTH_PARALLEL(std::uint32_t)
MARLINTH_PARALLEL(std::int64_t)
MARLINTH_PARALLEL(std::uint64_t)
MARLINTH_PARALLEL(float)
MARLINTH_PARALLEL(double)
#undef MARLINTH_PARALLEL

}  // namespace hdf5
