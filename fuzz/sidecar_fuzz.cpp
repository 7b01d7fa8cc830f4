// Differential fuzz target for the sidecar reader: the input is the
// metadata text, then a byte n and n doubles of payload. The metadata text
// must read alike with its lists apart and in one pass; both are framed as
// a sidecar, which the record read and the table read must take alike: the
// same failure text, or artifacts that write the same document.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "marlinth/main/detail/store.hpp"
#include "marlinth/main/store.hpp"

using namespace marlinth;

namespace {

// One zstd frame of raw blocks: compressing every input would cost more
// than reading it.
std::string raw_frame(std::string_view content) {
  std::string out = "\x28\xB5\x2F\xFD\xE0";  // magic; one segment, 8-byte content size
  for (int i = 0; i < 8; ++i) out += static_cast<char>((content.size() >> (8 * i)) & 0xFF);
  constexpr std::size_t kBlock = 1 << 16;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(kBlock, content.size() - at);
    const std::uint32_t header = (at + n == content.size() ? 1u : 0u) | static_cast<std::uint32_t>(n << 3);
    for (int i = 0; i < 3; ++i) out += static_cast<char>((header >> (8 * i)) & 0xFF);
    out.append(content.substr(at, n));
    at += n;
  } while (at < content.size());
  return out;
}

std::string sidecar_of(std::string_view metadata, std::string_view payload) {
  const std::string meta_frame = raw_frame(metadata);
  std::string bytes(kColumnarMagic);
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((meta_frame.size() >> (8 * i)) & 0xFF);
  return bytes + meta_frame + raw_frame(payload);
}

std::string document_of(Artifact a) {
  std::string out;
  write_artifact_json(a, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t n = static_cast<unsigned char>(input.back());
  const std::size_t payload_bytes = std::min(size - 1, n * 8);
  const std::string_view metadata = input.substr(0, size - 1 - payload_bytes);
  const std::string_view payload = input.substr(size - 1 - payload_bytes, payload_bytes);
  const std::string bytes = sidecar_of(metadata, payload);

  // The metadata read with its lists apart against the same read in one pass.
  auto apart = store_detail::read_columnar_metadata_text(metadata);
  auto in_turn = store_detail::read_columnar_metadata_text_in_turn(metadata);
  if (apart.has_value() != in_turn.has_value()) std::abort();
  if (!apart) {
    if (apart.error().display() != in_turn.error().display()) std::abort();
  } else if (apart->columns != in_turn->columns ||
             document_of(std::move(apart->artifact)) != document_of(std::move(in_turn->artifact))) {
    std::abort();
  }

  auto records = read_columnar_sidecar(bytes);
  auto tabled = read_columnar_sidecar_as_table(bytes);
  if (records.has_value() != tabled.has_value()) std::abort();
  if (!records) {
    if (records.error().display() != tabled.error().display()) std::abort();
    return 0;
  }
  Artifact a = std::move(tabled->artifact);
  if (tabled->table) {
    if (!a.points.empty()) std::abort();
    a.points = tabled->table->to_points();
  }
  if (document_of(std::move(a)) != document_of(std::move(*records))) std::abort();
  return 0;
}
