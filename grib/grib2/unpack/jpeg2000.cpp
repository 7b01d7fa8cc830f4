// Template 40: the packed integers as a JPEG 2000 grey-scale image.
#include <openjpeg.h>

#include <cstring>
#include <memory>

#include "base/try.hpp"
#include "grib/grib2/unpack/detail/jpeg2000_stream.hpp"
#include "grib/grib2/unpack/detail/scaling.hpp"
#include "grib/grib2/unpack/unpack.hpp"
#include "grib/grib2/unpack/detail/error.hpp"

namespace grib {

namespace detail {

// Copies the smaller of the request and what remains. With length 10, position 8 and size 4, it
// copies 2 and leaves position at 10; the next call returns -1.
std::int64_t j2k_stream_read(void* buffer, std::uint64_t size, MemoryStreamState& state) {
  if (buffer == nullptr || size == 0 || state.position >= state.length) return -1;
  const std::uint64_t k = std::min(size, state.length - state.position);
  std::memcpy(buffer, state.data + state.position, static_cast<std::size_t>(k));
  state.position += k;
  return static_cast<std::int64_t>(k);
}

// Clamps the move to the payload's ends but returns the offset requested, not the distance moved.
// INT64_MIN is handled apart because negating it would overflow.
std::int64_t j2k_stream_skip(std::int64_t offset, MemoryStreamState& state) {
  if (offset < 0) {
    const std::uint64_t back = offset == INT64_MIN ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(-offset);
    state.position = back >= state.position ? 0 : state.position - back;
  } else {
    const std::uint64_t ahead = static_cast<std::uint64_t>(offset);
    state.position = ahead >= state.length - state.position ? state.length : state.position + ahead;
  }
  return offset;
}

// A target equal to the length is allowed and leaves the stream at its end.
bool j2k_stream_seek(std::uint64_t target, MemoryStreamState& state) {
  if (target > state.length) return false;
  state.position = target;
  return true;
}

}  // namespace detail

namespace {

using detail::MemoryStreamState;

using detail::unpack_error;

OPJ_SIZE_T stream_read(void* buffer, OPJ_SIZE_T size, void* user) {
  // The -1 for end or failure becomes the all-ones OPJ_SIZE_T when passed back to OpenJPEG.
  return static_cast<OPJ_SIZE_T>(detail::j2k_stream_read(buffer, size, *static_cast<MemoryStreamState*>(user)));
}
OPJ_OFF_T stream_skip(OPJ_OFF_T offset, void* user) {
  return detail::j2k_stream_skip(offset, *static_cast<MemoryStreamState*>(user));
}
OPJ_BOOL stream_seek(OPJ_OFF_T target, void* user) {
  // Negative targets are refused before the cast to unsigned.
  if (target < 0) return OPJ_FALSE;
  return detail::j2k_stream_seek(static_cast<std::uint64_t>(target), *static_cast<MemoryStreamState*>(user))
             ? OPJ_TRUE
             : OPJ_FALSE;
}
// Registered as the user-data free function, so the state allocated for the stream is deleted when
// the stream is destroyed.
void stream_free(void* user) { delete static_cast<MemoryStreamState*>(user); }

// The decoder's messages stay inside it: nothing below the driver prints.
void quiet(const char*, void*) {}

struct StreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct CodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct ImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// Compares the payload's leading bytes with three fixed signatures in order: the first two select
// the JP2 container decoder, the third the raw codestream decoder.
[[nodiscard]] std::expected<OPJ_CODEC_FORMAT, GribError> detect_format(ByteSpan payload) {
  static constexpr std::uint8_t kJp2Box[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  static constexpr std::uint8_t kJp2Magic[4] = {0x0D, 0x0A, 0x87, 0x0A};
  static constexpr std::uint8_t kCodestream[4] = {0xFF, 0x4F, 0xFF, 0x51};
  if (payload.size() >= 12 && std::memcmp(payload.data(), kJp2Box, 12) == 0) return OPJ_CODEC_JP2;
  if (payload.size() >= 4 && std::memcmp(payload.data(), kJp2Magic, 4) == 0) return OPJ_CODEC_JP2;
  if (payload.size() >= 4 && std::memcmp(payload.data(), kCodestream, 4) == 0) return OPJ_CODEC_J2K;
  return std::unexpected(unpack_error("JPEG2000 format detection failed: Can't detect image format from bytes"));
}

}  // namespace

// Creates a stream over the payload in place, sets up the decoder, and reads the header. It
// refuses images larger than the field can hold before decoding, then scales the first component's
// samples.
std::expected<std::vector<double>, GribError> decode_jpeg2000_values(
    ByteSpan payload, const DataRepresentation& representation, std::uint64_t max_values) {
  if (payload.empty()) return std::vector<double>{};
  TRY(format, detect_format(payload));

  // An input stream with a 1 MiB internal buffer, fed only by the callbacks below.
  std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(1u << 20, OPJ_TRUE));
  if (!stream) return std::unexpected(unpack_error("Failed to create JPEG2000 stream"));
  opj_stream_set_read_function(stream.get(), stream_read);
  opj_stream_set_skip_function(stream.get(), stream_skip);
  opj_stream_set_seek_function(stream.get(), stream_seek);
  // The stream owns this state from here on; stream_free deletes it when the stream is destroyed.
  opj_stream_set_user_data(stream.get(), new MemoryStreamState{0, payload.size(), payload.data()}, stream_free);
  opj_stream_set_user_data_length(stream.get(), payload.size());

  std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(format));
  if (!codec) return std::unexpected(unpack_error("Failed to create JPEG2000 decoder"));
  opj_set_info_handler(codec.get(), quiet, nullptr);
  opj_set_warning_handler(codec.get(), quiet, nullptr);
  opj_set_error_handler(codec.get(), quiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters))
    return std::unexpected(unpack_error("Failed to setup JPEG2000 decoder"));

  opj_image_t* raw_image = nullptr;
  const bool header = opj_read_header(stream.get(), codec.get(), &raw_image);
  // Wrapped before the header check so that an image allocated by a failed header read is still
  // freed.
  std::unique_ptr<opj_image_t, ImageDeleter> image(raw_image);
  if (!header || !image) return std::unexpected(unpack_error("Failed to read JPEG2000 header"));

  // The header says how large the image is; the field says how many values
  // it can hold. Decode nothing that cannot fit.
  const std::uint64_t limit = std::min(max_values, kMaxGridPoints);
  // Sums the samples of every component against the limit, testing the room left so the sum cannot
  // wrap. With limit 1000, components of 30 × 30 and 10 × 20 leave room 100 for 200, and the image
  // is refused.
  std::uint64_t samples = 0;
  for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
    const std::uint64_t size = static_cast<std::uint64_t>(image->comps[c].w) * image->comps[c].h;
    if (size > limit - samples)
      return std::unexpected(unpack_error(detail::text("JPEG2000 image of ", image->comps[c].w, " x ",
                                                       image->comps[c].h, " samples in ", image->numcomps,
                                                       " components exceeds the field's ", limit, " points")));
    samples += size;
  }

  if (!opj_decode(codec.get(), stream.get(), image.get())) return std::unexpected(unpack_error("JPEG2000 decode failed"));
  opj_end_decompress(codec.get(), stream.get());
  if (image->numcomps == 0 || image->comps == nullptr)
    return std::unexpected(unpack_error("JPEG2000 image has no components"));
  // Only the first component is converted to values, even when the image has more.
  const opj_image_comp_t& component = image->comps[0];
  if (component.data == nullptr) return std::unexpected(unpack_error("JPEG2000 component has no data"));

  const std::size_t count = static_cast<std::size_t>(component.w) * component.h;
  std::vector<double> out = detail::value_list(count);
  // Scales the decoder's integer samples in one pass with the field's E, R and D.
  detail::scale_run(component.data, count, out.data(), detail::Scaling(representation));
  return out;
}

}  // namespace grib
