#pragma once
// Hand-assembled GRIB2 messages for the parser tests: each section is built
// from its fields, so a test names only what it changes.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace grib_test {

using Bytes = std::vector<std::uint8_t>;

inline void put(Bytes& b, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void set(Bytes& b, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) {
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
  }
}

// A section of `size` bytes (length field included): length, number, zeros.
inline Bytes section(std::uint8_t number, std::size_t size) {
  Bytes b;
  put(b, size, 4);
  b.push_back(number);
  b.resize(size, 0);
  return b;
}

inline Bytes section1(unsigned year = 2024, unsigned month = 2, unsigned day = 29,
                      unsigned hour = 12, unsigned minute = 30, unsigned second = 15) {
  Bytes b = section(1, 21);
  set(b, 5, 7, 2);    // centre
  set(b, 7, 3, 2);    // subcentre
  b[9] = 28;          // master tables
  b[10] = 1;          // local tables
  b[11] = 1;          // significance of reference time
  set(b, 12, year, 2);
  b[14] = static_cast<std::uint8_t>(month);
  b[15] = static_cast<std::uint8_t>(day);
  b[16] = static_cast<std::uint8_t>(hour);
  b[17] = static_cast<std::uint8_t>(minute);
  b[18] = static_cast<std::uint8_t>(second);
  b[19] = 2;  // production status
  b[20] = 1;  // type of data
  return b;
}

// Template 0 latitude/longitude, angles in millionths of a degree.
inline Bytes section3(std::uint32_t nx, std::uint32_t ny, std::uint32_t points) {
  Bytes b = section(3, 72);
  set(b, 6, points, 4);
  set(b, 12, 0, 2);
  b[14] = 6;
  set(b, 30, nx, 4);
  set(b, 34, ny, 4);
  set(b, 46, 50000000, 4);
  set(b, 55, 40000000, 4);
  set(b, 59, 10000000, 4);
  set(b, 63, 1000000, 4);
  set(b, 67, 1000000, 4);
  return b;
}
inline Bytes section3(std::uint32_t nx, std::uint32_t ny) { return section3(nx, ny, nx * ny); }

inline Bytes section4(std::uint8_t parameter = 0) {
  Bytes b = section(4, 34);
  b[9] = 0;
  b[10] = parameter;
  b[22] = 103;  // height above ground
  set(b, 24, 2, 4);
  b[28] = 255;
  return b;
}

inline Bytes section5(std::uint32_t values, std::uint16_t template_number = 0,
                      std::uint8_t bits = 8) {
  Bytes b = section(5, 21);
  set(b, 5, values, 4);
  set(b, 9, template_number, 2);
  set(b, 11, 0x3f800000, 4);  // R = 1
  b[19] = bits;
  return b;
}

inline Bytes section6(std::uint8_t indicator, const Bytes& bits = {}) {
  Bytes b = section(6, 6 + bits.size());
  b[5] = indicator;
  for (std::size_t i = 0; i < bits.size(); ++i) b[6 + i] = bits[i];
  return b;
}

inline Bytes section7(const Bytes& payload) {
  Bytes b = section(7, 5 + payload.size());
  for (std::size_t i = 0; i < payload.size(); ++i) b[5 + i] = payload[i];
  return b;
}

// Indicator, the sections in order, "7777"; the total length is filled in.
inline Bytes message(std::initializer_list<Bytes> sections, std::uint8_t edition = 2,
                     std::uint8_t discipline = 0) {
  Bytes b = {'G', 'R', 'I', 'B', 0, 0, discipline, edition};
  put(b, 0, 8);
  for (const Bytes& s : sections) b.insert(b.end(), s.begin(), s.end());
  b.insert(b.end(), {'7', '7', '7', '7'});
  set(b, 8, b.size(), 8);
  return b;
}

// One simple field of a 2 x 2 grid: the smallest valid message.
inline Bytes minimal_message() {
  return message({section1(), section3(2, 2), section4(), section5(4), section6(255),
                  section7({1, 2, 3, 4})});
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

}  // namespace grib_test
