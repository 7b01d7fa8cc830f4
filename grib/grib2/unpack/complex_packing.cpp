// Templates 2 and 3: complex packing, with and without spatial differencing.
//
// The three descriptor lists (references, widths, lengths) are read in
// place by three readers instead of being copied into lists: a file cannot
// make us allocate for its group count, only for values it has vouched for
// by adding its group lengths up to the value count.
#include <algorithm>
#include <limits>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "grib/grib2/unpack/detail/scaling.hpp"
#include "grib/grib2/unpack/unpack.hpp"
#include "grib/grib2/unpack/detail/error.hpp"

namespace grib {

namespace {

using detail::text;

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

using detail::unpack_error;

// The variant's name as the length texts show it.
struct Flavour {
  const char* name;  // "complex" or "spatial complex"
};

// Refuses management values of 3 and above before any payload is read. Markers::of gives 0 no
// markers, 2 a primary and a secondary marker, and any other accepted value (1) a primary marker
// only.
[[nodiscard]] std::expected<void, GribError> check_missing_management(const DataRepresentation& r) {
  if (r.missing_management >= 3)
    return std::unexpected(unpack_error(text(
        "complex packing missing-value management ", r.missing_management,
        " is reserved in Code Table 5.5; refusing rather than decoding as data the bit patterns it reserves as "
        "missing-value markers")));
  return {};
}

// Missing-value markers: all n (or w) bits set, and one below that.
struct Markers {
  bool primary = false;
  bool secondary = false;
  // Compared only when the matching flag is set, so the value is unused while its flag is false.
  std::uint64_t primary_value = 0;
  std::uint64_t secondary_value = 0;

  // Builds the markers for one bit width. Management 0, or a width outside 1 to 64, gives none.
  // Width 3 gives primary 7, and with management 2 also secondary 6. Width 64 takes all ones
  // directly because shifting a 64-bit value by 64 is undefined.
  static Markers of(unsigned management, std::uint64_t width) {
    Markers m;
    if (management == 0 || width < 1 || width > 64) return m;
    m.primary_value = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
    m.primary = true;
    if (management == 2) {
      m.secondary = true;
      m.secondary_value = m.primary_value - 1;
    }
    return m;
  }
  bool missing(std::uint64_t v) const {
    return (primary && v == primary_value) || (secondary && v == secondary_value);
  }
};

// One group as walk_groups sees it: the raw reference, the width with the group-width reference
// already added, and the resolved length.
struct Group {
  std::uint64_t reference;
  std::uint64_t width;
  std::uint64_t length;
};

// Readers on the three descriptor lists and on the packed values, checked
// against the payload once, so that walking them cannot read out of range.
class GroupDescriptors {
 public:
  // Lays the lists out as the payload holds them: references, widths and lengths one after
  // another, each starting on a byte, then the packed values. Each list's bits are checked to
  // exist before its reader is stored, so the unchecked descriptor reads in group() stay inside
  // checked runs.
  [[nodiscard]] static std::expected<GroupDescriptors, GribError> read(PackedBitReader reader, const DataRepresentation& r,
                                                         Flavour flavour) {
    const std::uint64_t groups = r.group_count;
    const std::uint64_t values = r.value_count;
    // Every group holds at least one value in any file we should read; more
    // groups than values could only be empty ones, and would cost a walk
    // over a count the payload never paid for.
    if (groups > values)
      return std::unexpected(
          unpack_error(text(flavour.name, " packing declares ", groups, " groups for ", values, " values")));
    GroupDescriptors d;
    d.r_ = &r;
    TRY_VOID(check_bit_run(reader, groups, r.bits_per_value));
    d.references_ = reader;
    // Moves past the whole list so the next one starts where it ends; align_to_byte then skips any
    // padding bits.
    reader.bit_position += groups * r.bits_per_value;
    align_to_byte(reader);
    TRY_VOID(check_bit_run(reader, groups, r.group_width_bits));
    d.widths_ = reader;
    reader.bit_position += groups * r.group_width_bits;
    align_to_byte(reader);
    TRY_VOID(check_bit_run(reader, groups, r.group_length_bits));
    d.lengths_ = reader;
    reader.bit_position += groups * r.group_length_bits;
    align_to_byte(reader);
    // The packed values start on the first byte after the lengths list; their extent is checked
    // group by group in walk_groups.
    d.values_ = reader;

    // Lengths checked as they add up: no length and no running sum may
    // pass the value count, so a sum that would wrap never gets there.
    std::uint64_t sum = 0;
    // Compares each length with the room left rather than adding first. With 10 values and lengths
    // 4, 4 and a last group of 2, the checks are 4 ≤ 10, 4 ≤ 6 and 2 ≤ 2, and the sum ends at 10.
    for (std::uint64_t g = 0; g < groups; ++g) {
      const unsigned __int128 length = d.length_of(g);
      if (length > values - sum)
        return std::unexpected(unpack_error(text(flavour.name, " group lengths pass the ", values,
                                                 " values Section 5 declares at group ", g)));
      sum += static_cast<std::uint64_t>(length);
    }
    // A shortfall is refused as well, so the walk's one write per counted length fills the output
    // list exactly.
    if (sum != values)
      return std::unexpected(
          unpack_error(text(flavour.name, " group lengths declare ", sum, " values, Section 5 declares ", values)));
    // With zero reference bits, Markers::of yields no group markers, so a zero-width group under
    // management would otherwise decode as plain data; such fields are refused instead.
    if (r.bits_per_value == 0 && r.missing_management != 0) {
      for (std::uint64_t g = 0; g < groups; ++g) {
        if (d.width_of(g) == 0)
          return std::unexpected(unpack_error(text(
              "complex packing declares missing-value management ", r.missing_management,
              " with bits_per_value 0 for a zero-width group, which reserves the only representable group "
              "reference as the missing-value marker; refusing rather than publishing a group that is either "
              "wholly missing or wholly marker")));
      }
    }
    return d;
  }

  // Reads group g's descriptors without bounds checks; g must be below group_count, the range
  // read() verified.
  Group group(std::uint64_t g) const {
    return {detail::read_bits_unchecked(references_.bytes, references_.bit_position + g * r_->bits_per_value,
                                        r_->bits_per_value),
            width_of(g), static_cast<std::uint64_t>(length_of(g))};
  }
  // A copy positioned at the first packed value; walk_groups advances its own copy.
  PackedBitReader values() const { return values_; }

 private:
  // Adds the group-width reference to the stored width: a stored 3 with reference 4 gives width 7.
  std::uint64_t width_of(std::uint64_t g) const {
    return detail::read_bits_unchecked(widths_.bytes, widths_.bit_position + g * r_->group_width_bits,
                                       r_->group_width_bits) +
           r_->group_width_reference;
  }
  // Returned in 128 bits so raw × increment + reference cannot wrap. For example, raw 3 with
  // increment 2 and reference 1 gives 7, and a huge product still compares correctly against the
  // value count.
  unsigned __int128 length_of(std::uint64_t g) const {
    // The last group's length comes from Section 5 rather than from the list.
    if (g + 1 == r_->group_count) return r_->last_group_length;
    const std::uint64_t raw = detail::read_bits_unchecked(
        lengths_.bytes, lengths_.bit_position + g * r_->group_length_bits, r_->group_length_bits);
    return static_cast<unsigned __int128>(raw) * r_->group_length_increment + r_->group_length_reference;
  }

  // Points at the representation passed to read(), which must outlive these descriptors.
  const DataRepresentation* r_ = nullptr;
  PackedBitReader references_, widths_, lengths_, values_;
};

// Walks the groups in order: `zero_width(group, missing)` for a group of
// width 0, `packed(group, reader)` for a group whose values the reader
// holds (checked to fit). The values reader then moves past the group.
template <class ZeroWidth, class Packed>
[[nodiscard]] std::expected<void, GribError> walk_groups(const GroupDescriptors& d, const DataRepresentation& r,
                                           ZeroWidth&& zero_width, Packed&& packed) {
  // Group references are stored in bits_per_value bits, so their markers use that width; packed
  // values use each group's own width instead.
  const Markers group_markers = Markers::of(r.missing_management, r.bits_per_value);
  PackedBitReader reader = d.values();
  for (std::uint64_t g = 0; g < r.group_count; ++g) {
    const Group group = d.group(g);
    // An empty group holds no values and no packed bits, so nothing is written or skipped.
    if (group.length == 0) continue;
    if (group.width == 0) {
      // A zero-width group stores no packed bits: every value in it is the reference, or missing
      // when the reference is a marker.
      zero_width(group, group_markers.missing(group.reference));
      continue;
    }
    // The group's length × width bits must lie within the payload before the callback unpacks them
    // unchecked.
    TRY_VOID(check_bit_run(reader, group.length, group.width));
    packed(group, reader);
    reader.bit_position += group.length * group.width;
  }
  return {};
}

[[nodiscard]] std::expected<std::vector<double>, GribError> decode_complex(ByteSpan bytes, const DataRepresentation& r,
                                                             Flavour flavour) {
  // Fails before allocating when the lengths do not add up to value_count, so the list below has
  // exactly one slot per value.
  TRY(descriptors, GroupDescriptors::read(PackedBitReader{bytes, 0}, r, flavour));
  const detail::Scaling scaling(r);
  std::vector<double> out = detail::value_list(r.value_count);
  double* next = out.data();
  const unsigned management = r.missing_management;
  TRY_VOID(walk_groups(
      descriptors, r,
      [&](const Group& group, bool missing) {
        // Scaled once for the whole group: reference 5 with E 0, R 100 and D 0 fills each slot
        // with 105.
        const double value = missing ? kMissing : scaling(static_cast<std::int64_t>(group.reference));
        // fill_n returns the end of the filled span, which becomes the next group's first slot.
        next = std::fill_n(next, group.length, value);
      },
      [&](const Group& group, const PackedBitReader& reader) {
        const unsigned width = static_cast<unsigned>(group.width);
        const std::uint64_t reference = group.reference;
        // Without management no value can be a marker, so the per-value test is left out.
        if (management == 0) {
          detail::unpack_bit_run(reader.bytes.data(), reader.bytes.size(), reader.bit_position, group.length, width,
                                 [&](std::size_t i, std::uint64_t v) {
                                   // Each value is the group reference plus its packed offset,
                                   // then scaled; i counts from this group's first slot.
                                   next[i] = scaling(static_cast<std::int64_t>(reference + v));
                                 });
        } else {
          // Markers for packed values use the group's width: width 4 marks 15, and with management
          // 2 also 14.
          const Markers markers = Markers::of(management, width);
          detail::unpack_bit_run(reader.bytes.data(), reader.bytes.size(), reader.bit_position, group.length, width,
                                 [&](std::size_t i, std::uint64_t v) {
                                   next[i] = markers.missing(v) ? kMissing
                                                                : scaling(static_cast<std::int64_t>(reference + v));
                                 });
        }
        // Moved only after the unpack, because the callbacks index from the group's start.
        next += group.length;
      }));
  return out;
}

// Undoes the differencing over the present entries in order. Overflows are
// remembered rather than returned, so that a later read fault still wins.
template <int Order>
struct Restorer {
  // The first initial_count restored values are taken from here as they stand, not from packed
  // data.
  const std::int64_t* initial;
  unsigned initial_count;
  // Added to each packed difference once the initial values are used up; it may be negative.
  std::int64_t minimum;
  // Counts present values only; missing entries never reach next(), so the recurrence runs over
  // present values alone.
  std::uint64_t count = 0;
  std::int64_t previous = 0, before_previous = 0;
  bool minimum_overflow = false;
  bool recurrence_overflow = false;

  // Order 1: initial 10, then a packed 1 with minimum 2 gives d 3 and value 13. Order 2: initial
  // 10 and 12, then d 1 gives 2 × 12 − 10 + 1 = 15. Any other Order returns d itself.
  std::int64_t next(std::uint64_t packed) {
    std::int64_t d;
    if (count < initial_count) {
      d = initial[count];
    } else {
      const auto sum = base::checked_add(static_cast<std::int64_t>(packed), minimum);
      minimum_overflow |= !sum;
      // On overflow the difference becomes 0 and the walk goes on; the flag is reported after the
      // walk.
      d = sum.value_or(0);
    }
    std::int64_t v = d;
    if constexpr (Order == 1) {
      if (count >= 1) {
        const auto sum = base::checked_add(d, previous);
        recurrence_overflow |= !sum;
        v = sum.value_or(0);
      }
    } else if constexpr (Order == 2) {
      if (count >= 2) {
        auto t = base::checked_mul(previous, std::int64_t{2});
        if (t) t = base::checked_sub(*t, before_previous);
        if (t) t = base::checked_add(*t, d);
        recurrence_overflow |= !t;
        v = t.value_or(0);
      }
    }
    before_previous = previous;
    previous = v;
    ++count;
    return v;
  }
};

// Works like decode_complex, except each present value passes through the restorer before scaling.
// This depends on walk_groups visiting values in field order.
template <int Order>
[[nodiscard]] std::expected<std::vector<double>, GribError> restore_spatial(const GroupDescriptors& descriptors,
                                                              const DataRepresentation& r,
                                                              const std::int64_t* initial, unsigned initial_count,
                                                              std::int64_t minimum) {
  const detail::Scaling scaling(r);
  std::vector<double> out = detail::value_list(r.value_count);
  double* next = out.data();
  Restorer<Order> restorer{initial, initial_count, minimum};
  const unsigned management = r.missing_management;
  TRY_VOID(walk_groups(
      descriptors, r,
      [&](const Group& group, bool missing) {
        if (missing) {
          // Missing entries get NaN and leave the restorer's state and count untouched.
          next = std::fill_n(next, group.length, kMissing);
          return;
        }
        // A non-missing zero-width group feeds its reference as each packed value, one restorer
        // step per slot. The recurrence still makes the slots differ.
        for (std::uint64_t i = 0; i < group.length; ++i) *next++ = scaling(restorer.next(group.reference));
      },
      [&](const Group& group, const PackedBitReader& reader) {
        const unsigned width = static_cast<unsigned>(group.width);
        const std::uint64_t reference = group.reference;
        if (management == 0) {
          detail::unpack_bit_run(reader.bytes.data(), reader.bytes.size(), reader.bit_position, group.length, width,
                                 [&](std::size_t i, std::uint64_t v) { next[i] = scaling(restorer.next(reference + v)); });
        } else {
          const Markers markers = Markers::of(management, width);
          detail::unpack_bit_run(reader.bytes.data(), reader.bytes.size(), reader.bit_position, group.length, width,
                                 [&](std::size_t i, std::uint64_t v) {
                                   // The marker test runs on the raw packed value, before the
                                   // reference is added and before restoring.
                                   next[i] = markers.missing(v) ? kMissing : scaling(restorer.next(reference + v));
                                 });
        }
        next += group.length;
      }));
  // Checked only after walk_groups has succeeded, so a payload read fault is reported in
  // preference to an overflow.
  if (restorer.minimum_overflow)
    return std::unexpected(unpack_error("spatial-differencing difference overflow while adding minimum"));
  if (restorer.recurrence_overflow)
    return std::unexpected(unpack_error(Order == 1 ? "first-order spatial recurrence overflow"
                                                   : "second-order spatial recurrence overflow"));
  return out;
}

}  // namespace

// Checks run in this order: the management value, then zero groups (an empty list whatever
// value_count says, with no bytes read), then the value-count bound, then the decode.
std::expected<std::vector<double>, GribError> unpack_complex_groups(ByteSpan bytes,
                                                                    const DataRepresentation& representation) {
  TRY_VOID(check_missing_management(representation));
  if (representation.group_count == 0) return std::vector<double>{};
  TRY_VOID(detail::check_value_room(representation.value_count));
  return decode_complex(bytes, representation, Flavour{"complex"});
}

std::expected<std::vector<double>, GribError> unpack_spatial_differencing(
    ByteSpan bytes, const DataRepresentation& representation) {
  const DataRepresentation& r = representation;
  TRY_VOID(check_missing_management(r));
  // Order 0, or no extra descriptor octets, means there is no differencing preamble, so the field
  // decodes as plain complex packing.
  if (r.spatial_order == 0 || r.extra_descriptor_octets == 0) return unpack_complex_groups(bytes, r);

  const unsigned octets = r.extra_descriptor_octets;
  // Each preamble value takes octets × 8 bits: 2 octets give 16-bit initial values and a 16-bit
  // signed minimum.
  const std::uint64_t width = 8ull * octets;
  PackedBitReader reader{bytes, 0};
  std::int64_t initial[256];
  for (unsigned i = 0; i < r.spatial_order; ++i) {
    // Initial values are unsigned in the payload and are read one after another from its first
    // bit.
    TRY(value, read_packed_bits(reader, width));
    initial[i] = static_cast<std::int64_t>(value);
  }
  // A 64-bit initial value with its top bit set turns negative in the cast and is refused here.
  for (unsigned i = 0; i < r.spatial_order; ++i)
    if (initial[i] < 0) return std::unexpected(unpack_error("spatial-differencing initial value exceeded i64"));
  // The minimum is sign and magnitude: with 2 octets, a set first bit followed by a 15-bit
  // magnitude of 5 gives −5.
  TRY(sign, read_packed_bits(reader, 1));
  TRY(magnitude, read_packed_bits(reader, width - 1));
  const std::int64_t minimum = sign ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  align_to_byte(reader);

  // The preamble is read, and can fail, even when there are no groups.
  if (r.group_count == 0) return std::vector<double>{};
  TRY_VOID(detail::check_value_room(r.value_count));
  // Clamped so subspan never starts past the payload; a short payload then fails in the bit-run
  // checks of GroupDescriptors::read.
  const std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(reader.bit_position / 8, bytes.size()));
  TRY(descriptors, GroupDescriptors::read(PackedBitReader{bytes.subspan(start), 0}, r, Flavour{"spatial complex"}));
  // Orders 1 and 2 run their recurrence; any other order goes to Restorer<0>, which applies none.
  switch (r.spatial_order) {
    case 1: return restore_spatial<1>(descriptors, r, initial, r.spatial_order, minimum);
    case 2: return restore_spatial<2>(descriptors, r, initial, r.spatial_order, minimum);
    default: return restore_spatial<0>(descriptors, r, initial, r.spatial_order, minimum);
  }
}

}  // namespace grib
