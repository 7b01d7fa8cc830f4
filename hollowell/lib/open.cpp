/*
 * Opens a gridded file from a path or from memory. The NetCDF open must succeed. A second, plain
 * HDF5 opening with the kRaw chunk cache settings is then tried and left out when it fails.
 * assemble() builds the dimension overrides from both before filling the handle.
 */
#include "netcdf/lib/open.hpp"

#include "base/try.hpp"
#include "hdf5/file.hpp"
#include "hollowell/lib/gridded.hpp"

namespace hollowell {

namespace {

hdf5::Hdf5OpenOptions raw_open_options() {
  hdf5::Hdf5OpenOptions o;
  o.chunk_cache_bytes = kRawChunkCacheBytes;
  o.chunk_cache_slots = kRawChunkCacheSlots;
  return o;
}

AccessResult<GriddedFile> assemble(netcdf::NcFilePtr file, hdf5::Hdf5FilePtr raw, std::optional<std::string> path) {
  GriddedFile g;
  // Overrides are built while file and raw are still local, before they move into the handle; an
  // unreadable root group fails the whole open here.
  TRY(overrides, resolve_dimension_overrides(*file, raw));
  g.overrides = std::make_shared<const DimensionOverrides>(std::move(overrides));
  g.file = std::move(file);
  g.raw_hdf5 = std::move(raw);
  g.path = std::move(path);
  return g;
}

}  // namespace

AccessResult<GriddedFile> open_gridded_file(const std::string& path) {
  auto nc = netcdf::open_netcdf_file(path);
  if (!nc) return std::unexpected(AccessError::from_netcdf(std::move(nc.error())));
  // A classic file has no HDF5 signature; that error means "no raw file".
  auto raw = hdf5::open_hdf5_file(path, raw_open_options());
  // Any raw open failure becomes a null pointer, never an error.
  return assemble(std::move(*nc), raw ? std::move(*raw) : nullptr, path);
}

AccessResult<GriddedFile> open_gridded_bytes(std::span<const std::uint8_t> bytes) {
  auto nc = netcdf::open_netcdf_bytes(bytes);
  if (!nc) return std::unexpected(AccessError::from_netcdf(std::move(nc.error())));
  hdf5::Hdf5FilePtr raw;
  // The raw opening owns a second copy; a failed copy only leaves it out.
  try {
    // The raw opening takes ownership of its own vector, so the NetCDF side keeps the caller's
    // bytes; bad_alloc from the copy or the open leaves raw null.
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    auto opened = hdf5::open_hdf5_bytes(std::move(copy), raw_open_options());
    if (opened) raw = std::move(*opened);
  } catch (const std::bad_alloc&) {
  }
  return assemble(std::move(*nc), std::move(raw), std::nullopt);
}

}  // namespace hollowell
