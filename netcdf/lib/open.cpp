/*
 * Opens a NetCDF source from a path or from bytes in memory. The first bytes decide the family
 * through recognise(). A classic file has its header parsed and its bytes kept as a mapping or as
 * an owned copy. A file with the HDF5 signature goes to the HDF5 opener and becomes a NetCDF-4
 * file whose group tree is built later, on demand. find_netcdf_variable resolves a path in either
 * family, and for NetCDF-4 the first lookup triggers the tree build.
 */
#include "netcdf/lib/open.hpp"

#include <cstring>

#include "base/fs.hpp"
#include "base/try.hpp"
#include "netcdf/classic/header.hpp"
#include "netcdf/nc4/mod.hpp"

namespace netcdf {

namespace {

constexpr std::uint8_t kHdf5Signature[8] = {0x89, 'H', 'D', 'F', 0x0D, 0x0A, 0x1A, 0x0A};

enum class Family { Classic, Hdf5 };
struct Recognised {
  Family family;
  NcFormat format;
};

// Fewer than four bytes cannot be recognised, so they give invalid magic. A "CDF" prefix commits
// to the classic family: version byte 1, 2 or 5 gives Classic, Offset64 or Data64. Any other
// version byte becomes UnsupportedVersion carrying that byte, and HDF5 detection is not tried. The
// HDF5 check needs all eight signature bytes.
[[nodiscard]] NcResult<Recognised> recognise(std::span<const std::uint8_t> head) {
  if (head.size() < 4) return std::unexpected(NcError::invalid_magic());
  if (head[0] == 'C' && head[1] == 'D' && head[2] == 'F') {
    switch (head[3]) {
      case 1: return Recognised{Family::Classic, NcFormat::Classic};
      case 2: return Recognised{Family::Classic, NcFormat::Offset64};
      case 5: return Recognised{Family::Classic, NcFormat::Data64};
      default: return std::unexpected(NcError::unsupported_version(head[3]));
    }
  }
  if (head.size() >= 8 && std::memcmp(head.data(), kHdf5Signature, 8) == 0) return Recognised{Family::Hdf5, NcFormat::Netcdf4};
  return std::unexpected(NcError::invalid_magic());
}

// The header's dimensions, variables and attributes become a root group named "/". The classic
// formats have no subgroups.
NcFile classic_file(ClassicStorage storage, ClassicHeader h, NcFormat format) {
  NcFile f;
  ClassicBody body;
  body.storage = std::move(storage);
  body.root.name.push_back('/');  // assigning "/" trips a false -Wrestrict in g++ 12
  body.root.dimensions = std::move(h.dimensions);
  body.root.variables = std::move(h.variables);
  body.root.attributes = std::move(h.attributes);
  body.numrecs = h.numrecs;
  f.body = std::move(body);
  f.format = format;
  return f;
}

// A failed HDF5 open is wrapped as the Hdf5 kind. The root group's _nc3_strict attribute alone
// decides between Netcdf4Classic and Netcdf4, and no tree is built here.
[[nodiscard]] NcResult<NcFilePtr> netcdf4_file(hdf5::Result<hdf5::Hdf5FilePtr> opened) {
  if (!opened) return std::unexpected(NcError::from_hdf5(std::move(opened.error())));
  auto state = std::make_unique<Nc4FileState>();
  state->hdf5 = std::move(*opened);
  TRY(strict, root_has_nc3_strict(state->hdf5));
  auto file = std::make_shared<NcFile>();
  file->format = strict ? NcFormat::Netcdf4Classic : NcFormat::Netcdf4;
  file->body = Nc4Body{std::move(state)};
  return file;
}

}  // namespace

NcResult<NcFile> open_classic_netcdf_from_map(base::MappedFile map, NcFormat format) {
  // On failure `map` goes out of scope here, which unmaps it.
  TRY(header, parse_classic_netcdf_header({map.data(), map.size()}, format));
  return classic_file(std::move(map), std::move(header), format);
}

NcResult<NcFilePtr> open_netcdf_file(const std::string& path) {
  // Reads up to eight bytes in a loop, because read_at may return fewer bytes than asked. A
  // zero-byte read means end of file, so a short file stops early and recognise() judges the
  // count. The probe handle closes at the end of this block, before any mapping is made.
  std::uint8_t head[8];
  std::size_t got = 0;
  {
    auto probe = base::ReadFile::open(path);
    if (!probe) return std::unexpected(NcError::io(probe.error().code));
    while (got < sizeof head) {
      auto n = probe->read_at(head + got, sizeof head - got, got);
      if (!n) return std::unexpected(NcError::io(n.error().code));
      if (*n == 0) break;
      got += *n;
    }
  }
  TRY(kind, recognise({head, got}));
  // A NetCDF-4 file is opened again by path through the HDF5 reader, while a classic file is
  // memory-mapped.
  if (kind.family == Family::Hdf5) return netcdf4_file(hdf5::open_hdf5_file(path, hdf5::default_open_options()));
  auto map = base::MappedFile::open(path);
  if (!map) return std::unexpected(NcError::io(map.error().code));
  TRY(file, open_classic_netcdf_from_map(std::move(*map), kind.format));
  return std::make_shared<const NcFile>(std::move(file));
}

NcResult<NcFilePtr> open_netcdf_bytes(std::span<const std::uint8_t> bytes) {
  // Only the first eight bytes are used for recognition, or fewer when the span is shorter. Both
  // branches copy the bytes, so the file never refers to the caller's span.
  TRY(kind, recognise(bytes.first(std::min<std::size_t>(bytes.size(), 8))));
  if (kind.family == Family::Hdf5)
    return netcdf4_file(hdf5::open_hdf5_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                                              hdf5::default_open_options()));
  TRY(header, parse_classic_netcdf_header(bytes, kind.format));
  return std::make_shared<const NcFile>(
      classic_file(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::move(header), kind.format));
}

NcResult<const NcVariable*> find_netcdf_variable(const NcFile& file, std::string_view path) {
  const NcGroup* root = nullptr;
  if (const ClassicBody* body = file.classic()) {
    root = &body->root;
  } else {
    // For NetCDF-4 the whole tree is built on the first lookup and then cached. A build failure is
    // returned unchanged.
    TRY(tree, ensure_netcdf4_metadata_tree(*file.netcdf4()));
    root = tree;
  }
  if (const NcVariable* v = find_group_variable_by_path(*root, path)) return v;
  // The error carries the path exactly as given, before slashes are trimmed.
  return std::unexpected(NcError::variable_not_found(std::string(path)));
}

}  // namespace netcdf
