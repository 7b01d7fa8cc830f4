// Files written by libhdf5 (through h5py and h5jam): superblocks, object
// headers and their messages read exactly as libhdf5 describes them, and a
// file behind a user block reads like the same file without one.
#include <gtest/gtest.h>

#include <fstream>

#include "core_fixtures.hpp"
#include "hdf5/file.hpp"
#include "hdf5/group.hpp"

namespace hdf5 {
namespace {

using test::core_fixtures;
using test::FixtureLine;

// Walks every message and keeps the last one whose as<T>() is non-null, so when a header holds
// several messages of one kind the later one wins; it returns nullptr when none match.
template <class T>
const T* last_message(const ObjectHeader& h) {
  const T* out = nullptr;
  for (const auto& m : h.messages)
    if (const T* v = m.as<T>()) out = v;
  return out;
}

// Reads the whole file into memory through istreambuf_iterator; if the stream yields nothing, the
// vector comes back empty.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The fixture files each test walks; the tests below tie ub.h5 and jam.h5 to a user block (one
// written by libhdf5, one added later) and pair them with early.h5 and late.h5.
const char* kFiles[] = {"early.h5", "late.h5", "ub.h5", "jam.h5", "nc4.nc"};

TEST(Hdf5OpenTest, SuperblockAndRootAsLibhdf5ReportsThem) {
  const auto& fx = core_fixtures();
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const FixtureLine* fl = fx.file_line(name);
    ASSERT_NE(fl, nullptr);
    // Each file is opened twice, once from its path and once from its bytes in memory, and both
    // must report the same superblock and root.
    for (bool in_memory : {false, true}) {
      auto file = in_memory ? open_hdf5_bytes(read_bytes(fx.path(name)), default_open_options())
                            : open_hdf5_file(fx.path(name), default_open_options());
      ASSERT_TRUE(file) << file.error().display();
      const Superblock& sb = (*file)->superblock();
      EXPECT_EQ(sb.version, fl->num("super"));
      EXPECT_EQ(sb.size_of_offsets, fl->num("offsets"));
      EXPECT_EQ(sb.size_of_lengths, fl->num("lengths"));
      // h5py writes the superblock's position as the base address, h5jam
      // leaves it 0: either way addresses count from the superblock.
      EXPECT_TRUE(sb.base_address == 0 || sb.base_address == fl->num("userblock"));
      // Storage starts at the superblock, so its length plus the user block must give the file
      // size; for example, a 512-byte user block in front of 4096 bytes of HDF5 data gives a
      // storage length of 4096 and a file of 4608.
      EXPECT_EQ((*file)->storage().len() + fl->num("userblock"), std::filesystem::file_size(fx.path(name)));
      auto root = root_group(*file);
      ASSERT_TRUE(root);
      EXPECT_EQ(root->path, "/");
      // The root group's header address must match the "addr" of the fixture's "/" object line.
      EXPECT_EQ(root->header_address, fx.object(name, "/")->num("addr"));
      EXPECT_EQ(root->root_address, root->header_address);
      EXPECT_NE((*file)->filter_registry(), nullptr);
      // default_open_options sets a chunk cache budget of 64 << 20, which is 67108864 bytes.
      EXPECT_EQ((*file)->chunk_cache()->byte_budget, 64u << 20);
    }
  }
}

// Compares a loaded dataset header with its fixture line; userblock turns the reader's
// superblock-relative addresses into the absolute file offsets the fixture records.
void check_dataset(const FixtureLine& o, const ObjectHeader& h, std::uint64_t userblock) {
  const auto* space = last_message<Dataspace>(h);
  const auto* type = last_message<Datatype>(h);
  const auto* layout = last_message<DataLayout>(h);
  ASSERT_TRUE(space && type && layout);
  EXPECT_EQ(space->dims, o.list("shape"));
  EXPECT_EQ(space->kind, o.num("scalar") ? DataspaceKind::Scalar : DataspaceKind::Simple);
  // A missing max_dims stands for a fixed shape, so value_or(dims) makes the fixture's maxshape
  // equal the shape in that case.
  EXPECT_EQ(space->max_dims.value_or(space->dims), o.list("maxshape"));
  EXPECT_EQ(fmt_debug_datatype(*type), o.text("dtype"));
  // Variable-length types skip the element size check.
  if (type->kind() != DatatypeKind::VarLen) {
    EXPECT_EQ(datatype_element_size(*type), o.num("elemsize"));
  }

  // Fixture layout codes 0, 1 and 2 select compact, contiguous and chunked; any other code checks
  // nothing here.
  switch (o.num("layout")) {
    case 0:
      ASSERT_NE(layout->as<CompactLayout>(), nullptr);
      // Compact data must hold elemsize times the first dimension; for example, 6 elements of 4
      // bytes give 24 bytes.
      EXPECT_EQ(layout->as<CompactLayout>()->data.size(), o.num("elemsize") * space->dims.at(0));
      break;
    case 1: {
      const auto* c = layout->as<ContiguousLayout>();
      ASSERT_NE(c, nullptr);
      // Unallocated storage (libhdf5 then reports base + undefined, wrapped).
      if (o.at("offset") == "none" || o.num("storage") == 0) {
        // All ones is the address the reader keeps for storage that was never allocated.
        EXPECT_EQ(c->address, ~0ull);
      } else {
        EXPECT_EQ(c->address + userblock, o.num("offset"));  // libhdf5 reports the absolute offset
        EXPECT_EQ(c->size, o.num("storage"));
      }
      break;
    }
    case 2: {
      const auto* c = layout->as<ChunkedLayout>();
      ASSERT_NE(c, nullptr);
      // The dims are copied into a vector so the trailing element size can be removed before they
      // are compared with the fixture's chunk shape.
      std::vector<std::uint64_t> dims(c->chunk_dims.begin(), c->chunk_dims.end());
      if (c->element_size == 0) {  // versions 4 and 5 keep the element size last
        ASSERT_FALSE(dims.empty());
        EXPECT_EQ(dims.back(), o.num("elemsize"));
        dims.pop_back();
      } else {
        EXPECT_EQ(c->element_size, o.num("elemsize"));
      }
      EXPECT_EQ(dims, o.list("chunks"));
      // Builds the fixture's clientdata text, with '/' between filters and ',' between one
      // filter's values; the ids.size() > 1 test still writes '/' after a filter with no data, so
      // {} then {4} gives "/4", and {6} then {} gives "6/".
      std::vector<std::uint64_t> ids;
      std::string data;
      if (const auto* p = last_message<FilterPipeline>(h)) {
        for (const auto& f : *p) {
          ids.push_back(f.id);
          if (!data.empty() || ids.size() > 1) data += "/";
          for (std::size_t i = 0; i < f.client_data.size(); ++i) {
            if (i) data += ',';
            data += std::to_string(f.client_data[i]);
          }
        }
      }
      EXPECT_EQ(ids, o.list("filters"));
      EXPECT_EQ(data, o.at("clientdata"));
      break;
    }
  }
  if (o.has("fill")) {
    const auto* fill = last_message<FillValue>(h);
    ASSERT_NE(fill, nullptr);
    ASSERT_TRUE(fill->value);
    std::string hex;
    // Each fill byte becomes two lowercase hex digits, so the bytes 0x2a, 0x00 give "2a00".
    for (std::uint8_t b : *fill->value) {
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02x", b);
      hex += buf;
    }
    EXPECT_EQ(hex, o.at("fill"));
    EXPECT_TRUE(fill->defined);
  }
}

TEST(Hdf5OpenTest, ObjectHeadersAndMessagesAsLibhdf5ReportsThem) {
  const auto& fx = core_fixtures();
  for (const char* name : kFiles) {
    auto file = open_hdf5_file(fx.path(name), default_open_options());
    ASSERT_TRUE(file) << file.error().display();
    const std::uint64_t userblock = fx.file_line(name)->num("userblock");
    for (const FixtureLine* o : fx.objects(name)) {
      SCOPED_TRACE(std::string(name) + " " + o->path);
      // The raw read takes the header as stored, with offsets and lengths assumed to be 8 bytes
      // wide; the cached load below also resolves shared messages, as the next test shows.
      auto raw = read_object_header((*file)->storage(), o->num("addr"), 8, 8);
      ASSERT_TRUE(raw) << raw.error().display();
      EXPECT_EQ(raw->version, o->num("hdr"));
      // libhdf5 counts a zero-filled tail of a v2 chunk as one more null
      // message; the reader takes it as the chunk's gap.
      const std::uint64_t tail = raw->version == 2 && raw->messages.size() + 1 == o->num("nmesgs") ? 1 : 0;
      EXPECT_EQ(raw->messages.size() + tail, o->num("nmesgs"));
      auto h = load_object_header_cached(**file, o->num("addr"));
      ASSERT_TRUE(h) << h.error().display();
      // A committed datatype has neither layout nor group messages: a group by the rule.
      EXPECT_EQ(*object_is_group(**file, o->num("addr")), o->at("kind") != "dataset");
      if (o->at("kind") == "dataset") check_dataset(*o, **h, userblock);
      if (o->at("kind") == "datatype") {
        const auto* t = last_message<Datatype>(**h);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(fmt_debug_datatype(*t), o->text("dtype"));
      }
      // Compact attributes, when the object keeps no dense ones.
      if (o->has("attrs") && last_message<AttributeInfo>(**h) == nullptr) {
        std::vector<std::string> names;
        for (const auto& m : (*h)->messages)
          if (const auto* a = m.as<AttributeMessage>()) names.push_back(a->name);
        // Names are sorted before the comparison, so the order of the messages in the header does
        // not matter.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, o->names("attrs"));
      }
    }
  }
}

// The raw header of /typed points by header address to /named_i8, and the cached load replaces
// that reference with the signed 8-bit little-endian datatype it names.
TEST(Hdf5OpenTest, CommittedDatatypeIsResolvedFromItsHeader) {
  const auto& fx = core_fixtures();
  for (const char* name : {"early.h5", "late.h5"}) {
    auto file = open_hdf5_file(fx.path(name), default_open_options());
    ASSERT_TRUE(file);
    const std::uint64_t at = fx.object(name, "/typed")->num("addr");
    auto raw = read_object_header((*file)->storage(), at, 8, 8);
    ASSERT_TRUE(raw);
    const auto* ref = last_message<SharedMessageRef>(*raw);
    ASSERT_NE(ref, nullptr) << name;
    EXPECT_EQ(ref->kind, SharedMessageRef::Kind::HeaderAddress);
    EXPECT_EQ(ref->address, fx.object(name, "/named_i8")->num("addr"));
    auto resolved = load_object_header_cached(**file, at);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(last_message<SharedMessageRef>(**resolved), nullptr);
    ASSERT_NE(last_message<Datatype>(**resolved), nullptr);
    EXPECT_EQ(*last_message<Datatype>(**resolved), (Datatype{FixedPoint{8, true, ByteOrder::LittleEndian}}));
    // A second load is the same shared header.
    EXPECT_EQ(load_object_header_cached(**file, at)->get(), resolved->get());
  }
}

// A file cut below the end its superblock states is refused at the open,
// with a user block written by libhdf5 (ub.h5) or added later (jam.h5) as
// without; bytes past that end are no fault.
TEST(Hdf5OpenTest, CutFileIsRefusedWithBothSizes) {
  const auto& fx = core_fixtures();
  // One scratch path is reused for every size and truncated on each write, so each open sees only
  // the current bytes.
  const std::string cut = (test_support::scratch_dir("hdf5_cut") / "cut.h5").string();
  for (const char* name : kFiles) {
    const std::vector<std::uint8_t> whole = read_bytes(fx.path(name));
    // Four sizes: exact, 100 bytes longer, one byte short and half; only the first two may open.
    for (const std::size_t size : {whole.size(), whole.size() + 100, whole.size() - 1, whole.size() / 2}) {
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(size));
      std::vector<std::uint8_t> bytes = whole;
      // When the vector grows, resize pads it with zeros; when it shrinks, resize cuts the tail.
      bytes.resize(size, 0);
      std::ofstream(cut, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      for (bool in_memory : {false, true}) {
        auto file = in_memory ? open_hdf5_bytes(bytes, default_open_options()) : open_hdf5_file(cut, default_open_options());
        if (size >= whole.size()) {
          EXPECT_TRUE(file) << file.error().display();
          continue;
        }
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().kind, Hdf5Error::Kind::Truncated);
        // The sizes in the message count the whole file, including any user block; a 4096-byte
        // file cut to 4095 reads "truncated file: 4095 bytes of the 4096 its superblock states".
        EXPECT_EQ(file.error().display(), "truncated file: " + std::to_string(size) + " bytes of the " +
                                              std::to_string(whole.size()) + " its superblock states");
      }
    }
  }
}

TEST(Hdf5OpenTest, UserBlockFileReadsLikeTheFileWithoutOne) {
  const auto& fx = core_fixtures();
  // Each plain file is paired with a file that holds the same objects behind a user block.
  for (auto [plain, jammed] : {std::pair{"early.h5", "ub.h5"}, std::pair{"late.h5", "jam.h5"}}) {
    auto a = open_hdf5_file(fx.path(plain), default_open_options());
    auto b = open_hdf5_file(fx.path(jammed), default_open_options());
    ASSERT_TRUE(a && b);
    for (const FixtureLine* o : fx.objects(plain)) {
      // The same fixture address works in both files because addresses count from the superblock,
      // not from the start of the file.
      auto ha = load_object_header_cached(**a, o->num("addr"));
      auto hb = load_object_header_cached(**b, o->num("addr"));
      ASSERT_TRUE(ha && hb) << jammed << " " << o->path;
      // The two files were written apart: modification times may differ.
      const auto timeless = [](const ObjectHeader& h) {
        std::vector<HeaderMessage> out;
        for (const auto& m : h.messages)
          if (m.kind() != HeaderMessageKind::ModificationTime) out.push_back(m);
        return out;
      };
      EXPECT_EQ(timeless(**ha), timeless(**hb)) << jammed << " " << o->path;
    }
    // The raw data behind the same address is the same.
    const auto* c = last_message<DataLayout>(**load_object_header_cached(**a, fx.object(plain, "/contig_i4")->num("addr")));
    const auto addr = c->as<ContiguousLayout>()->address;
    EXPECT_EQ((*a)->storage().read_at(addr, 48)->bytes()[4], 1);
    EXPECT_EQ((*b)->storage().read_at(addr, 48)->bytes()[4], 1);
  }
}

}  // namespace
}  // namespace hdf5
