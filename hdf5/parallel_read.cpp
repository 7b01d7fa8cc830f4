#include "hdf5/parallel_read.hpp"

#include <tbb/blocked_range.h>
#include <tbb/partitioner.h>

#include <atomic>
#include <optional>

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

Result<void> run_chunks(const DatasetView& d, const ChunkedLayout& l, const ChunkedReadPlan& p,
                        const NormalizedSelection& sel, std::span<std::uint8_t> dst, std::uint64_t z) {
  const auto& chunks = p.chunks;
  // One chunk, or none: the calling thread alone.
  if (chunks.size() <= 1) {
    for (const ChunkLocation& c : chunks) TRY_VOID(copy_one_chunk(d, l, p, sel, c, dst, z));
    return {};
  }
  Completion done;
  // Recursive halving down to single chunks; idle workers steal halves.
  base::parallel_for(
      tbb::blocked_range<std::size_t>(0, chunks.size(), 1),
      [&](const tbb::blocked_range<std::size_t>& piece) {
        if (done.stopped()) return;
        for (std::size_t i = piece.begin(); i != piece.end(); ++i) {
          auto r = copy_one_chunk(d, l, p, sel, chunks[i], dst, z);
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
  if (p.strategy == ChunkStrategy::NativeCopy) {
    TRY(m, checked_mul_quantity(n, sizeof(T), "typed slice result size in bytes"));
    (void)m;
    std::vector<T> vals = base::huge_page_vector<T>(n);
    std::span<std::uint8_t> dst(reinterpret_cast<std::uint8_t*>(vals.data()), n * sizeof(T));
    TRY_VOID(run_chunks(d, *l, p, sel, dst, sizeof(T)));
    return TypedArray<T>::make(sel.shape, std::move(vals), "array shape error");
  }
  std::vector<std::uint8_t> buf;
  if (p.strategy == ChunkStrategy::RawRows) {
    buf = base::huge_page_vector<std::uint8_t>(p.result_bytes);
  } else {
    TRY(filled, make_fill_buffer(d.fill_value, p.result_bytes));
    buf = std::move(filled);
  }
  TRY_VOID(run_chunks(d, *l, p, sel, buf, p.element_size));
  return decode_array<T>(*d.datatype, buf, n, sel.shape);
}

#define MARLINTH_PARALLEL(T) \
  template Result<TypedArray<T>> read_slice_parallel<T>(const DatasetView&, std::span<const AxisSelection>);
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
