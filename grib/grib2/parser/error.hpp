#pragma once
// The GRIB2 decoder's one error set. Every variant renders its fixed text in
// display(); callers above the decoder pass it up unchanged.
#include <cstdint>
#include <optional>
#include <string>

#include "base/fs.hpp"

namespace grib {

struct GribError {
  enum class Kind { Io, Parse, Unpack, UnsupportedTemplate };

  Kind kind = Kind::Parse;
  std::string message;               // Parse and Unpack
  std::uint16_t template_number = 0; // UnsupportedTemplate
  std::string detail;                // UnsupportedTemplate: the kind of template
  std::optional<base::FsError> io;   // Io

  static GribError parse(std::string message);
  static GribError unpack(std::string message);
  static GribError unsupported_template(std::uint16_t template_number, std::string detail);
  static GribError io_error(base::FsError error);

  // "I/O error: {}", "Parse error: {}", "Unpack error: {}",
  // "Unsupported {detail} template: {template}".
  std::string display() const;
  // Variant name and contents, e.g. UnsupportedTemplate { template: 62, detail: "..." }.
  std::string debug() const;
  // The wrapped I/O error of Io; nothing for the other variants.
  const base::FsError* source() const;

  bool operator==(const GribError&) const;
};

// Detail texts of UnsupportedTemplate.
inline constexpr const char* kDataRepresentationDetail = "data representation";
inline constexpr const char* kGridDefinitionDetail =
    "grid definition (Section 3; supporting it needs this template's point placement "
    "implemented in grib2/grid)";

std::string format_grib_error(const GribError& e);
std::string debug_grib_error(const GribError& e);
const base::FsError* grib_error_source(const GribError& e);

}  // namespace grib
