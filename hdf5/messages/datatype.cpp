/*
 * Decodes datatype messages into a tree of Datatype values and renders them as diagnostic text.
 * decode_at reads the eight-byte head and picks a per-class decoder from a table indexed by class
 * number. The decoders for compound members and for enum, VarLen and array bases call decode_at
 * again one level deeper, capped at kMaxNesting. DebugWriter walks the finished tree in either a
 * compact one-line form or an indented multi-line form. datatype_element_size derives the byte
 * size of one element from the tree.
 */
#include "hdf5/messages/datatype.hpp"

#include "base/quote.hpp"
#include "base/checked.hpp"
#include "base/try.hpp"
#include "hdf5/messages/detail.hpp"

namespace hdf5 {

// Nested bases compare equal when they are the same pointer, including both null, or both are set
// and point to equal types.
bool operator==(const Compound& a, const Compound& b) { return a.size == b.size && a.fields == b.fields; }
bool operator==(const ArrayType& a, const ArrayType& b) {
  return a.dims == b.dims && (a.base == b.base || (a.base && b.base && *a.base == *b.base));
}
bool operator==(const EnumType& a, const EnumType& b) {
  return a.members == b.members && (a.base == b.base || (a.base && b.base && *a.base == *b.base));
}
bool operator==(const VarLen& a, const VarLen& b) {
  return a.base == b.base || (a.base && b.base && *a.base == *b.base);
}

namespace {

// Nested member, base and element types recurse; a hostile message must not
// run the stack out.
constexpr int kMaxNesting = 32;

// Old member names take their length with the NUL rounded up to a multiple
// of 8, counted from the name's first byte (as libhdf5 writes them; counting
// from the message start misreads every member after an odd-sized type).
[[nodiscard]] Result<std::string> padded_member_name(ByteCursor& c, std::uint8_t version) {
  // Example for versions below 3: the name "ab" plus its NUL uses 3 bytes, so 5 more are skipped
  // to reach 8.
  const std::uint64_t start = c.position();
  TRY(name, read_nul_terminated_text(c));
  if (version < 3) {
    const std::uint64_t used = c.position() - start;
    TRY_VOID(c.skip_bytes((8 - used % 8) % 8));
  }
  return std::move(name);
}

[[nodiscard]] Result<DecodedDatatype> decode_at(ByteCursor& c, int depth);

// The base is decoded one level deeper and held as a shared pointer to a const Datatype.
[[nodiscard]] Result<DatatypePtr> decode_base(ByteCursor& c, int depth) {
  TRY(base, decode_at(c, depth + 1));
  return std::make_shared<const Datatype>(std::move(base.datatype));
}

// The eight bytes every datatype message starts with, but the class, which
// picks the decoder.
struct Head {
  std::uint8_t version;
  std::uint32_t bits;  // the class bit field
  std::uint32_t size;
};

ByteOrder order(bool big) { return big ? ByteOrder::BigEndian : ByteOrder::LittleEndian; }

Datatype of(auto value) {
  Datatype t;
  t.value = std::move(value);
  return t;
}

// One decoder a class; the depth counts nesting for those with members or
// bases.
using ClassDecoder = Result<Datatype> (*)(ByteCursor& c, const Head& h, int depth);

// Signedness comes from bit 3 and byte order from bit 0; the four property bytes are skipped.
[[nodiscard]] Result<Datatype> decode_fixed_point(ByteCursor& c, const Head& h, int) {
  TRY_VOID(c.skip_bytes(4));
  return of(FixedPoint{static_cast<std::uint8_t>(h.size), (h.bits & 0x08) != 0, order(h.bits & 0x01)});
}

[[nodiscard]] Result<Datatype> decode_floating_point(ByteCursor& c, const Head& h, int) {
  TRY_VOID(c.skip_bytes(12));
  // Big-endian only when bit 0 is set and bit 6 is clear; every other combination reads as
  // little-endian.
  return of(FloatingPoint{static_cast<std::uint8_t>(h.size), order((h.bits & 0x01) && !(h.bits & 0x40))});
}

[[nodiscard]] Result<Datatype> decode_time(ByteCursor& c, const Head& h, int) {
  TRY_VOID(c.skip_bytes(2));
  return of(Opaque{h.size, "HDF5_TIME"});
}

[[nodiscard]] Result<Datatype> decode_string(ByteCursor&, const Head& h, int) {
  StringType s;
  // Size 0 means variable length. Low padding nibble 1 gives NullPad, 2 gives SpacePad, and any
  // other value NullTerminate. Charset 1 gives Utf8 and any other value Ascii.
  s.size = h.size == 0 ? StringSize::variable() : StringSize::fixed(h.size);
  const std::uint32_t pad = h.bits & 0x0F, cset = (h.bits >> 4) & 0x0F;
  s.padding = pad == 1 ? StringPadding::NullPad : pad == 2 ? StringPadding::SpacePad : StringPadding::NullTerminate;
  s.encoding = cset == 1 ? CharacterEncoding::Utf8 : CharacterEncoding::Ascii;
  return of(s);
}

[[nodiscard]] Result<Datatype> decode_bitfield(ByteCursor& c, const Head& h, int) {
  TRY_VOID(c.skip_bytes(4));
  return of(Bitfield{static_cast<std::uint8_t>(h.size), order(h.bits & 0x01)});
}

[[nodiscard]] Result<Datatype> decode_opaque(ByteCursor& c, const Head& h, int) {
  // The tag length is the low 8 bits, padded up to a multiple of 8: a 5-byte tag skips 3 bytes, a
  // 16-byte tag none.
  const std::uint64_t len = h.bits & 0xFF;
  TRY(tag, c.read_byte_slice(len));
  TRY_VOID(c.skip_bytes((len + 7) / 8 * 8 - len));
  std::size_t keep = tag.size();
  while (keep > 0 && tag[keep - 1] == 0) --keep;
  return of(Opaque{h.size, utf8_lossy(tag.first(keep))});
}

[[nodiscard]] Result<Datatype> decode_compound(ByteCursor& c, const Head& h, int depth) {
  Compound comp;
  comp.size = h.size;
  const std::uint32_t count = h.bits & 0xFFFF;
  // Version 3 member offsets use the fewest bytes that hold the compound size: a size of 300 gives
  // 2-byte offsets and 0x1000000 gives 4.
  const std::uint64_t offset_width = h.size <= 0xFF ? 1 : h.size <= 0xFFFF ? 2 : h.size < 0x1000000 ? 3 : 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    CompoundField f;
    TRY(name, padded_member_name(c, h.version));
    f.name = std::move(name);
    if (h.version == 1) {
      TRY(off, c.read_le_u32());
      // Version 1 member records carry 28 more bytes after the offset, which are skipped.
      TRY_VOID(c.skip_bytes(28));
      f.byte_offset = off;
    } else if (h.version < 3) {
      TRY(off, c.read_le_u32());
      f.byte_offset = off;
    } else {
      TRY(off, c.read_variable_uint(offset_width));
      f.byte_offset = static_cast<std::uint32_t>(off);
    }
    TRY(member, decode_at(c, depth + 1));
    f.datatype = std::move(member.datatype);
    comp.fields.push_back(std::move(f));
  }
  return of(std::move(comp));
}

[[nodiscard]] Result<Datatype> decode_reference(ByteCursor&, const Head& h, int) {
  return of(Reference{(h.bits & 0x0F) == 1 ? ReferenceType::DatasetRegion : ReferenceType::Object,
                      static_cast<std::uint8_t>(h.size)});
}

// The base is decoded first, then all member names, then one value of h.size bytes per member, in
// the same order as the names.
[[nodiscard]] Result<Datatype> decode_enumeration(ByteCursor& c, const Head& h, int depth) {
  EnumType e;
  TRY(base, decode_base(c, depth));
  e.base = std::move(base);
  const std::uint32_t count = h.bits & 0xFFFF;
  for (std::uint32_t i = 0; i < count; ++i) {
    TRY(name, padded_member_name(c, h.version));
    e.members.push_back(EnumMember{std::move(name), {}});
  }
  for (auto& m : e.members) {
    TRY(v, c.read_byte_slice(h.size));
    m.value.assign(v.begin(), v.end());
  }
  return of(std::move(e));
}

[[nodiscard]] Result<Datatype> decode_variable_length(ByteCursor& c, const Head&, int depth) {
  TRY(base, decode_base(c, depth));
  return of(VarLen{std::move(base)});
}

Result<Datatype> decode_array(ByteCursor& c, const Head& h, int depth) {
  ArrayType a;
  // Versions below 3 skip 3 bytes after the rank and 4 bytes per dimension after the dimension
  // list.
  TRY(rank, c.read_le_u8());
  if (h.version < 3) TRY_VOID(c.skip_bytes(3));
  for (std::uint8_t i = 0; i < rank; ++i) {
    TRY(d, c.read_le_u32());
    a.dims.push_back(d);
  }
  if (h.version < 3) TRY_VOID(c.skip_bytes(std::uint64_t{rank} * 4));
  TRY(base, decode_base(c, depth));
  a.base = std::move(base);
  // The element size is used to size reads: it must not wrap.
  std::uint64_t total = datatype_element_size(*a.base);
  for (std::uint64_t d : a.dims) {
    TRY(next, checked_mul_quantity(total, d, "array element size"));
    total = next;
  }
  return of(std::move(a));
}

// In the order of the class numbers.
constexpr ClassDecoder kClassDecoders[] = {
    decode_fixed_point, decode_floating_point, decode_time,        decode_string,
    decode_bitfield,    decode_opaque,         decode_compound,    decode_reference,
    decode_enumeration, decode_variable_length, decode_array,
};

// The head's low 4 bits pick the class, the next 4 bits give the version, and the upper 24 bits
// are the class bits. For example, 0x00000113 gives class 3 (string), version 1 and class bits 1,
// so NullPad. The declared size is returned alongside the type as its stored size.
[[nodiscard]] Result<DecodedDatatype> decode_at(ByteCursor& c, int depth) {
  if (depth > kMaxNesting)
    return std::unexpected(Hdf5Error::invalid_data("datatype nesting exceeds " + std::to_string(kMaxNesting) + " levels"));
  TRY(head, c.read_le_u32());
  TRY(size, c.read_le_u32());
  const std::uint8_t cls = head & 0x0F;
  // Class numbers 11 to 15 have no decoder and are rejected.
  if (cls >= std::size(kClassDecoders))
    return std::unexpected(Hdf5Error::byte(Hdf5Error::Kind::UnsupportedDatatypeClass, cls));
  const Head h{static_cast<std::uint8_t>((head >> 4) & 0x0F), head >> 8, size};
  TRY(t, kClassDecoders[cls](c, h, depth));
  return DecodedDatatype{std::move(t), size};
}

// A small structured-text writer for the diagnostic form.
class DebugWriter {
 public:
  explicit DebugWriter(bool alternate) : alt_(alternate) {}

  void datatype(const Datatype& t) {
    std::visit([&](const auto& v) { write(v); }, t.value);
  }
  std::string take() { return std::move(out_); }

 private:
  void indent() { out_.append(static_cast<std::size_t>(depth_) * 4, ' '); }
  // Each opened object pushes its own first-field flag, so commas are tracked separately at every
  // nesting level.
  void open(std::string_view name) {
    out_.append(name);
    out_ += alt_ ? " {\n" : " { ";
    ++depth_;
    first_.push_back(true);
  }
  // Compact form puts ", " before every field but the first; the alternate form puts each field on
  // its own indented line, ending with ",\n".
  void key(std::string_view k) {
    if (alt_) {
      indent();
    } else if (!first_.back()) {
      out_ += ", ";
    }
    first_.back() = false;
    out_.append(k).append(": ");
  }
  void end_field() {
    if (alt_) out_ += ",\n";
  }
  void close() {
    --depth_;
    first_.pop_back();
    if (alt_) {
      indent();
      out_ += "}";
    } else {
      out_ += " }";
    }
  }
  template <class F>
  void field(std::string_view k, F&& value) {
    key(k);
    value();
    end_field();
  }
  void field_text(std::string_view k, const std::string& v) {
    field(k, [&] { out_ += v; });
  }
  template <class T, class F>
  void list(const std::vector<T>& items, F&& each) {
    // An empty list is written as "[]" in both forms.
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    out_ += alt_ ? "[\n" : "[";
    ++depth_;
    bool first = true;
    for (const auto& item : items) {
      if (alt_) {
        indent();
      } else if (!first) {
        out_ += ", ";
      }
      first = false;
      each(item);
      if (alt_) out_ += ",\n";
    }
    --depth_;
    if (alt_) indent();
    out_ += "]";
  }
  static std::string order(ByteOrder o) { return o == ByteOrder::BigEndian ? "BigEndian" : "LittleEndian"; }

  void write(const FixedPoint& v) {
    open("FixedPoint");
    field_text("size", std::to_string(v.size));
    field_text("signed", v.is_signed ? "true" : "false");
    field_text("byte_order", order(v.byte_order));
    close();
  }
  void write(const FloatingPoint& v) {
    open("FloatingPoint");
    field_text("size", std::to_string(v.size));
    field_text("byte_order", order(v.byte_order));
    close();
  }
  void write(const StringType& v) {
    open("String");
    field_text("size", v.size.is_variable() ? std::string("Variable") : "Fixed(" + std::to_string(v.size.bytes) + ")");
    field_text("encoding", v.encoding == CharacterEncoding::Utf8 ? "Utf8" : "Ascii");
    field_text("padding", v.padding == StringPadding::NullPad    ? "NullPad"
                          : v.padding == StringPadding::SpacePad ? "SpacePad"
                                                                 : "NullTerminate");
    close();
  }
  void write(const Compound& v) {
    open("Compound");
    field_text("size", std::to_string(v.size));
    field("fields", [&] {
      list(v.fields, [&](const CompoundField& f) {
        open("CompoundField");
        field_text("name", base::quote(f.name));
        field_text("byte_offset", std::to_string(f.byte_offset));
        field("datatype", [&] { datatype(f.datatype); });
        close();
      });
    });
    close();
  }
  // A null base still writes the "base" key, with nothing after it.
  void base(const DatatypePtr& b) {
    field("base", [&] {
      if (b) datatype(*b);
    });
  }
  void write(const ArrayType& v) {
    open("Array");
    base(v.base);
    field("dims", [&] { list(v.dims, [&](std::uint64_t d) { out_ += std::to_string(d); }); });
    close();
  }
  void write(const EnumType& v) {
    open("Enum");
    base(v.base);
    field("members", [&] {
      list(v.members, [&](const EnumMember& m) {
        open("EnumMember");
        field_text("name", base::quote(m.name));
        field("value", [&] { list(m.value, [&](std::uint8_t b) { out_ += std::to_string(b); }); });
        close();
      });
    });
    close();
  }
  void write(const VarLen& v) {
    open("VarLen");
    base(v.base);
    close();
  }
  void write(const Opaque& v) {
    open("Opaque");
    field_text("size", std::to_string(v.size));
    field_text("tag", base::quote(v.tag));
    close();
  }
  void write(const Reference& v) {
    open("Reference");
    field_text("ref_type", v.ref_type == ReferenceType::DatasetRegion ? "DatasetRegion" : "Object");
    field_text("size", std::to_string(v.size));
    close();
  }
  void write(const Bitfield& v) {
    open("Bitfield");
    field_text("size", std::to_string(v.size));
    field_text("byte_order", order(v.byte_order));
    close();
  }

  bool alt_;
  int depth_ = 0;
  std::vector<bool> first_;
  std::string out_;
};

}  // namespace

// Starts a fresh decode at nesting depth 0.
Result<DecodedDatatype> decode_datatype_message(ByteCursor& c) { return decode_at(c, 0); }

Result<DecodedDatatype> read_datatype_message(ByteCursor& c, std::uint64_t message_size) {
  const std::uint64_t start = c.position();
  // After decoding, the cursor is moved to start + message_size, so any bytes the decoder did not
  // use are passed over.
  TRY(t, decode_datatype_message(c));
  TRY_VOID(skip_to(c, start + message_size));
  return std::move(t);
}

// Most kinds return their stored size. Variable strings and VarLen count 16 bytes. An enum takes
// its base's size, or 0 without one. An array multiplies its dims by its base size, saturating.
std::uint64_t datatype_element_size(const Datatype& t) {
  switch (t.kind()) {
    case DatatypeKind::FixedPoint: return t.as<FixedPoint>()->size;
    case DatatypeKind::FloatingPoint: return t.as<FloatingPoint>()->size;
    case DatatypeKind::Reference: return t.as<Reference>()->size;
    case DatatypeKind::Bitfield: return t.as<Bitfield>()->size;
    case DatatypeKind::String: {
      const auto& s = t.as<StringType>()->size;
      return s.is_variable() ? 16 : s.bytes;
    }
    case DatatypeKind::Compound: return t.as<Compound>()->size;
    case DatatypeKind::Opaque: return t.as<Opaque>()->size;
    case DatatypeKind::VarLen: return 16;
    case DatatypeKind::Enum: {
      const auto& base = t.as<EnumType>()->base;
      return base ? datatype_element_size(*base) : 0;
    }
    case DatatypeKind::Array: {
      const auto* a = t.as<ArrayType>();
      // Saturates rather than wraps; decoded arrays never get here.
      return base::saturating_product(a->dims, a->base ? datatype_element_size(*a->base) : 0);
    }
  }
  return 0;
}

// Compact output for a 4-byte signed little-endian integer is "FixedPoint { size: 4, signed: true,
// byte_order: LittleEndian }". The alternate form puts each field on a 4-space-indented line
// ending in a comma.
std::string fmt_debug_datatype(const Datatype& t, bool alternate) {
  DebugWriter w(alternate);
  w.datatype(t);
  return w.take();
}

}  // namespace hdf5
