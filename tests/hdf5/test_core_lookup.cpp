// Datasets by path: every h5py dataset by its path, the path key, the
// failures with their context, soft links on the way, and the cache.
#include <gtest/gtest.h>

#include "core_fixtures.hpp"
#include "hdf5/dataset_lookup.hpp"
#include "hdf5/typed_read.hpp"

namespace hdf5 {
namespace {

using test::core_fixtures;

TEST(DatasetLookupTest, PathKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b", "/a/b"}, {"/a/b", "/a/b"}, {"//a//b/", "/a/b"}, {"", "/"}, {"///", "/"}, {"./A/..", "/./A/.."}};
  // Streaming the input path into the failure message makes a mismatch name the case that broke.
  for (auto [path, key] : cases) EXPECT_EQ(dataset_path_key(path), key) << path;
}

// Each fixture file is opened once. Every object the fixture lists as a dataset must then open by
// its full path and report the fixture's header address and shape.
TEST(DatasetLookupTest, EveryDatasetByItsPath) {
  const auto& fx = core_fixtures();
  // nc4.nc gets only the T2 slice check and then skips ahead; the named-dataset reads and
  // soft-link checks below run for the other four files.
  for (const char* name : {"early.h5", "late.h5", "ub.h5", "jam.h5", "nc4.nc"}) {
    auto file = open_hdf5_file(fx.path(name), default_open_options());
    ASSERT_TRUE(file);
    for (const auto* o : fx.objects(name)) {
      if (o->at("kind") != "dataset") continue;
      auto d = open_dataset_by_path(*file, o->path);
      ASSERT_TRUE(d) << name << " " << o->path << ": " << d.error().display();
      EXPECT_EQ(d->header_address, o->num("addr"));
      EXPECT_EQ(d->dataspace.dims, o->list("shape"));
      // The handle keeps only the last path piece as its name: for "/grp/inner", rfind gives 4, so
      // the expected name is "inner". A path with no slash would give npos + 1, which wraps to 0
      // and keeps the whole string.
      EXPECT_EQ(d->path, o->path.substr(o->path.rfind('/') + 1));
    }
    if (std::string(name) == "nc4.nc") {
      auto t2 = open_dataset_by_path(*file, "T2");
      // The first axis is fixed at index 1 and the other two axes get range selections. The result
      // must be exactly the three floats below.
      const AxisSelection first[] = {AxisSelection::index(1), AxisSelection::range(), AxisSelection::range(3)};
      auto v = read_slice<float>(t2->view(), first);
      ASSERT_TRUE(v) << v.error().display();
      EXPECT_EQ(v->values, (std::vector<float>{15, 19, 23}));
      continue;
    }
    // The opened handle reads: contiguous, compact (big-endian) and chunked with gzip and shuffle.
    auto contig = open_dataset_by_path(*file, "contig_i4");
    // One selection per axis serves the 2-D datasets; the 1-D compact read below passes only the
    // first element of this array.
    const AxisSelection all[] = {AxisSelection::range(), AxisSelection::range()};
    auto values = read_slice<std::int32_t>(contig->view(), all);
    ASSERT_TRUE(values) << values.error().display();
    // at() throws when fewer than 12 values come back, so a short read fails the test instead of
    // reading past the vector.
    EXPECT_EQ(values->values.at(11), 11);
    auto compact = open_dataset_by_path(*file, "compact_f8");
    auto f8 = read_slice<double>(compact->view(), std::span(all, 1));
    ASSERT_TRUE(f8) << f8.error().display();
    EXPECT_EQ(f8->values, (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    // A leading slash here and bare names above show that both spellings of a root-level path
    // resolve.
    auto chunked = open_dataset_by_path(*file, "/chunk_gz");
    auto f4 = read_slice<float>(chunked->view(), all);
    ASSERT_TRUE(f4) << f4.error().display();
    EXPECT_EQ(f4->values.at(599), 599.0f);
    // Through soft links: in the path and as the last piece.
    const std::uint64_t inner = fx.object(name, "/grp/inner")->num("addr");
    // The three routes are a soft-linked group in the middle of the path, a soft link as the last
    // piece, and both together in a relative path.
    for (const char* path : {"/soft_grp/inner", "/grp/soft_inner", "soft_grp/soft_inner"}) {
      auto d = open_dataset_by_path(*file, path);
      ASSERT_TRUE(d) << path << ": " << d.error().display();
      EXPECT_EQ(d->header_address, inner);
    }
  }
}

// A failing lookup is a Context error whose display starts with the caller's path exactly as
// given, followed by the inner error. The inner text uses the normalized piece, so "//grp//"
// reports "grp". "/Contig_i4" fails, so names are matched case-sensitively. "/grp" and "/named_i8"
// exist in the file but are not datasets.
TEST(DatasetLookupTest, FailuresCarryTheCallersPath) {
  auto file = open_hdf5_file(core_fixtures().path("late.h5"), default_open_options());
  ASSERT_TRUE(file);
  const std::pair<const char*, const char*> cases[] = {
      {"", ": dataset not found: "},
      {"/", "/: dataset not found: /"},
      {"///", "///: dataset not found: ///"},
      {"/Contig_i4", "/Contig_i4: dataset not found: Contig_i4"},
      {"/nogrp/temp", "/nogrp/temp: group not found: nogrp"},
      {"/contig_i4/x", "/contig_i4/x: group not found: 'contig_i4' is a dataset, not a group"},
      {"/grp", "/grp: dataset not found: grp"},
      {"//grp//", "//grp//: dataset not found: grp"},
      {"/named_i8", "/named_i8: dataset not found: named_i8"},
  };
  // The second pass must produce the same errors as the first, and the cache must still be empty
  // afterwards.
  for (int round = 0; round < 2; ++round) {  // failures are not cached
    for (auto [path, text] : cases) {
      auto d = open_dataset_by_path(*file, path);
      ASSERT_FALSE(d) << path;
      EXPECT_EQ(d.error().kind, Hdf5Error::Kind::Context);
      EXPECT_EQ(d.error().display(), text);
    }
  }
  // The cache lock is held while its entries are read.
  std::lock_guard guard((*file)->dataset_cache().lock);
  EXPECT_TRUE((*file)->dataset_cache().entries.empty());
}

// "chunk_gz", "/chunk_gz" and "//chunk_gz/" all normalize to one key. One cache entry therefore
// serves all three lookups, and the handles share its per-dataset objects.
TEST(DatasetLookupTest, HitsShareThePerDatasetCaches) {
  std::weak_ptr<const Hdf5File> weak;
  std::weak_ptr<ChunkQueryCache> query;
  {
    auto file = open_hdf5_file(core_fixtures().path("late.h5"), default_open_options());
    ASSERT_TRUE(file);
    // The weak_ptr tracks the file's lifetime without keeping the file alive.
    weak = *file;
    auto a = open_dataset_by_path(*file, "chunk_gz");
    auto b = open_dataset_by_path(*file, "/chunk_gz");
    auto c = open_dataset_by_path(*file, "//chunk_gz/");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->query_cache, b->query_cache);
    EXPECT_EQ(a->query_cache, c->query_cache);
    EXPECT_EQ(a->raw_bytes_cell, c->raw_bytes_cell);
    EXPECT_EQ(b->file, *file);
    EXPECT_EQ(b->layout, a->layout);
    EXPECT_EQ(b->attribute_messages, a->attribute_messages);
    query = a->query_cache;
    {
      std::lock_guard guard((*file)->dataset_cache().lock);
      // Three lookups leave a single entry because they share one key.
      EXPECT_EQ((*file)->dataset_cache().entries.size(), 1u);
    }
    // Overwriting the handles drops their references, so the query cache can now stay alive only
    // through the cache entry.
    a.value() = Dataset{};
    b.value() = Dataset{};
    c.value() = Dataset{};
    EXPECT_FALSE(query.expired());  // the entry keeps them
    auto again = open_dataset_by_path(*file, "chunk_gz");
    // A later lookup gets the very same query cache object back from the entry.
    EXPECT_EQ(again->query_cache, query.lock());
  }
  // The cache holds no reference to the file: the last handle frees everything.
  EXPECT_TRUE(weak.expired());
  // The query cache expires together with the file, so the entry is freed with the file and does
  // not outlive it.
  EXPECT_TRUE(query.expired());
}

}  // namespace
}  // namespace hdf5
