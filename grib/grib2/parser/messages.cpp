/*
 * Splits a file's bytes into GRIB2 envelopes and runs each envelope's sections through an ordering
 * state machine, so that every run of Sections 4, 5, 6 and 7 becomes one Grib2Field.
 * parse_grib2_messages checks each envelope's Section 0 frame and its closing "7777".
 * parse_message steps through the sections in between, and parse_section enforces their order with
 * MessageState's phase. apply_bitmap_section and assemble_field then settle the bitmap and
 * cross-check counts before a field is stored. A MessageState lasts for one envelope only: the
 * identification and the grid carry over between that envelope's fields, while product,
 * representation and field bitmap are cleared after each Section 7.
 */
#include "grib/grib2/parser/messages.hpp"

#include <cstring>

#include "base/checked.hpp"
#include "base/try.hpp"
#include "grib/grib2/parser/detail/text.hpp"
#include "grib/grib2/parser/detail/fail.hpp"

namespace grib {

namespace {

using detail::fail;

// Reads four bytes at `at` without a bounds check; each caller has already made sure at least four
// bytes remain there.
bool has_marker(ByteSpan bytes, std::size_t at, const char (&marker)[5]) {
  return std::memcmp(bytes.data() + at, marker, 4) == 0;
}

// Where the current field stands: Sections 5, 6 and 7 are each accepted only in the phase that the
// section before them leaves.
enum class Phase { BetweenFields, AfterProduct, AfterRepresentation, AfterBitmap };

// A bitmap as Section 6 stores it: 8 entries a byte, padding included.
struct StoredBitmap {
  SharedBytes packed;
  // Padding bits count too, so a 10-point grid stored in 2 bytes reports 16 entries.
  std::uint64_t entries() const { return 8 * static_cast<std::uint64_t>(packed.size()); }
};

// The last bitmap defined with indicator 0, kept with the grid it was checked against, so that
// indicator 254 reuses it only on an equal grid.
struct RememberedBitmap {
  StoredBitmap bitmap;
  GridDefinition grid;
};

struct MessageState {
  bool seen_identification = false;
  Identification identification;
  UtcSeconds reference_time = 0;
  // Set by Section 3 and kept across fields, so several fields can share one grid; a later Section
  // 3 replaces it.
  std::optional<GridDefinition> grid;
  Phase phase = Phase::BetweenFields;
  ProductDefinition product;
  DataRepresentation representation;
  std::optional<StoredBitmap> field_bitmap;
  std::optional<RememberedBitmap> remembered;
  std::vector<Grib2Field> fields;
};

// Indicator 0 installs a new bitmap and remembers it, and 254 reuses the remembered one. Every
// other indicator means no bitmap and also forgets the remembered one, so a later 254 fails.
// m.grid is set here because Section 6 is reached only after Section 4, which requires a grid.
[[nodiscard]] std::expected<void, GribError> apply_bitmap_section(const SharedBytes& section, MessageState& m) {
  TRY(s, parse_bitmap_section(section));
  switch (s.indicator) {
    case 0: {
      StoredBitmap stored{s.packed};
      m.field_bitmap = stored;
      m.remembered = RememberedBitmap{stored, *m.grid};
      return {};
    }
    case 254:
      if (!m.remembered) return fail("Section 6 requests bitmap 254 without a previous bitmap");
      if (!(m.remembered->grid == *m.grid)) {
        return fail("Section 6 bitmap 254 crosses an incompatible Section 3 grid");
      }
      m.field_bitmap = m.remembered->bitmap;
      return {};
    default:
      m.field_bitmap.reset();
      m.remembered.reset();
      return {};
  }
}

[[nodiscard]] std::expected<void, GribError> assemble_field(const SharedBytes& section, MessageState& m,
                                              std::uint8_t discipline) {
  const GridDefinition& grid = *m.grid;
  const std::uint64_t points = grid.points;
  if (points == 0) return fail("Section 3 declares zero data points");
  std::optional<Grib2Bitmap> bitmap;
  if (!m.field_bitmap) {
    if (m.representation.value_count != points) {
      return fail(detail::text("Section 5 declares ", m.representation.value_count,
                               " values without a bitmap; Section 3 declares ", points));
    }
  } else {
    const StoredBitmap& stored = *m.field_bitmap;
    const std::uint64_t entries = stored.entries();
    // Rounds points up to whole bytes. For 10 points: padded 16, padding 6, padding_mask 0x3F, so
    // the last byte's low 6 bits must be zero. For 16 points: padding 0 and mask 0, so the last
    // byte is not checked.
    const std::uint64_t padded = (points + 7) / 8 * 8;
    const unsigned padding = static_cast<unsigned>(padded - points);
    const std::uint8_t padding_mask = static_cast<std::uint8_t>((1u << padding) - 1u);
    // An empty bitmap has 0 entries against a padded count of at least 8, so the length test fails
    // before the last byte would be indexed.
    if (entries != padded || (stored.packed[stored.packed.size() - 1] & padding_mask) != 0) {
      return fail(detail::text("Section 6 bitmap has invalid length/padding (", entries,
                               " bits); Section 3 declares ", points));
    }
    bitmap.emplace(stored.packed, static_cast<std::size_t>(points));
    const std::size_t present = bitmap->present_count();
    // Each present cell needs one Section 5 value, so the two counts must match exactly.
    if (present != m.representation.value_count) {
      return fail(detail::text("Section 6 bitmap has ", present, " present cells; Section 5 declares ",
                               m.representation.value_count, " values"));
    }
  }
  Grib2Field field;
  field.product = std::move(m.product);
  // Drops Section 7's 5-byte length-and-number header; the slice stays a window on the shared
  // input bytes.
  field.payload = section.slice(5, section.size() - 5);
  field.grid = grid;
  field.bitmap = std::move(bitmap);
  field.reference_time = m.reference_time;
  field.representation = m.representation;
  field.identification = m.identification;
  field.discipline = discipline;
  m.fields.push_back(std::move(field));
  // Product, representation and field bitmap are reset for the next field. The grid and the
  // remembered bitmap stay, so a following Section 4 or a 254 bitmap can reuse them.
  m.product = ProductDefinition{};
  m.representation = DataRepresentation{};
  m.field_bitmap.reset();
  return {};
}

[[nodiscard]] std::expected<void, GribError> parse_section(std::uint8_t number, const SharedBytes& section,
                                             MessageState& m, std::uint8_t discipline) {
  // Section 1 may appear once, before any grid or field. Sections 2, 3 and 4 are allowed only
  // between fields; 5, 6 and 7 each only straight after the section before.
  const bool between = m.phase == Phase::BetweenFields;
  switch (number) {
    case 1:
      if (!between || m.seen_identification || m.grid || !m.fields.empty()) {
        return fail("Section 1 is duplicated or out of order");
      }
      {
        TRY(s, parse_identification(section));
        m.identification = s.identification;
        m.reference_time = s.reference_time;
        m.seen_identification = true;
        return {};
      }
    case 2:
      if (!between || !m.seen_identification) return fail("Section 2 is out of order");
      // Section 2 is accepted and its contents are ignored.
      return {};
    case 3: {
      if (!between || !m.seen_identification) {
        return fail("Section 3 is missing Section 1 or interrupts a field");
      }
      TRY(grid, parse_grid_definition(section));
      m.grid = std::move(grid);
      return {};
    }
    case 4: {
      if (!between || !m.seen_identification || !m.grid) {
        return fail("Section 4 is missing a grid or interrupts a field");
      }
      TRY(product, parse_product_definition(section));
      m.product = std::move(product);
      m.phase = Phase::AfterProduct;
      return {};
    }
    case 5: {
      if (m.phase != Phase::AfterProduct) return fail("Section 5 must immediately follow Section 4");
      TRY(representation, parse_data_representation(section));
      m.representation = representation;
      m.phase = Phase::AfterRepresentation;
      return {};
    }
    case 6:
      if (m.phase != Phase::AfterRepresentation) {
        return fail("Section 6 must immediately follow Section 5");
      }
      TRY_VOID(apply_bitmap_section(section, m));
      m.phase = Phase::AfterBitmap;
      return {};
    case 7:
      if (m.phase != Phase::AfterBitmap) return fail("Section 7 must immediately follow Section 6");
      TRY_VOID(assemble_field(section, m, discipline));
      m.phase = Phase::BetweenFields;
      return {};
    default:
      return fail(detail::text("unsupported or misplaced Section ", number));
  }
}

// One message from `begin` to `end` (just past its "7777"), both checked.
[[nodiscard]] std::expected<void, GribError> parse_message(const SharedBytes& input, std::size_t begin,
                                             std::size_t end, std::vector<Grib2Field>& out) {
  const ByteSpan bytes = input.span();
  // Section 0 holds the discipline at byte 6 and the edition at byte 7; the caller has checked at
  // least 20 bytes, so both reads are in range.
  const std::uint8_t discipline = bytes[begin + 6];
  const std::uint8_t edition = bytes[begin + 7];
  if (edition != 2) return fail(detail::text("Unsupported GRIB edition: ", edition));
  MessageState m;
  // Sections start after the 16-byte Section 0.
  std::size_t cursor = begin + 16;
  while (cursor < end) {
    const std::size_t left = end - cursor;
    // Stops at the end marker rather than reading it as a section header.
    if (left >= 4 && has_marker(bytes, cursor, "7777")) break;
    if (left < 5) return fail("Truncated section header");
    TRY(length, read_u32(bytes, cursor));
    TRY(number, read_u8(bytes, cursor + 4));
    // A length below 5 could not cover its own header and would stall the cursor; one above what
    // remains would run past the envelope.
    if (length < 5 || length > left) {
      return fail(detail::text("Invalid section ", number, " length: ", length, " at offset ",
                               cursor));
    }
    TRY_VOID(parse_section(number, input.slice(cursor, length), m, discipline));
    cursor += length;
  }
  // The loop can also end with cursor at end when a section's length swallowed the marker; only a
  // marker at exactly end - 4 is accepted.
  if (cursor != end - 4) return fail("Section 8 marker is not at the parsed envelope boundary");
  if (!m.seen_identification || m.phase != Phase::BetweenFields || m.fields.empty()) {
    return fail("GRIB2 envelope is missing required Sections 1/3/4/5/6/7");
  }
  // Fields are appended only after the whole envelope has parsed, so a failing envelope adds none.
  for (auto& f : m.fields) out.push_back(std::move(f));
  return {};
}

}  // namespace

std::expected<std::vector<Grib2Field>, GribError> parse_grib2_messages(const SharedBytes& input) {
  const ByteSpan bytes = input.span();
  const std::size_t length = bytes.size();
  std::vector<Grib2Field> fields;
  std::size_t boundary = 0;
  // Envelopes must tile the input back to back. An empty input skips the loop and returns an empty
  // list without error.
  while (boundary != length) {
    // 20 bytes is the smallest envelope: a 16-byte Section 0 plus the 4-byte end marker.
    if (length - boundary < 20) {
      return fail(detail::text("truncated GRIB2 envelope at byte ", boundary));
    }
    if (!has_marker(bytes, boundary, "GRIB")) {
      return fail(detail::text("non-GRIB bytes at envelope boundary ", boundary));
    }
    // The envelope's total length is the 8-byte value at offset 8 of Section 0.
    TRY(total, read_u64(bytes, boundary + 8));
    if (total < 20) {
      return fail(detail::text("GRIB2 envelope length ", total, " is below the 20-byte minimum"));
    }
    // Computed with an overflow check because total comes from the file and can be any 64-bit
    // value.
    const auto end = base::checked_add<std::uint64_t>(boundary, total);
    if (!end) return fail("GRIB2 envelope length overflows file offset");
    if (*end > length) {
      return fail(detail::text("GRIB2 envelope ending at ", *end, " exceeds file length ", length));
    }
    // Because total is at least 20, end - 4 lies at or past byte 16 of this envelope and inside
    // the checked range.
    if (!has_marker(bytes, static_cast<std::size_t>(*end) - 4, "7777")) {
      return fail(detail::text("GRIB2 envelope at ", boundary, " lacks 7777 at its declared end"));
    }
    TRY_VOID(parse_message(input, boundary, static_cast<std::size_t>(*end), fields));
    boundary = static_cast<std::size_t>(*end);
  }
  return fields;
}

// Copies the bytes once, so the returned fields have a shared owner to point into.
std::expected<std::vector<Grib2Field>, GribError> parse_grib2_messages(ByteSpan bytes) {
  return parse_grib2_messages(SharedBytes::copy_of(bytes));
}

}  // namespace grib
