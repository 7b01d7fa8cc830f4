#include <algorithm>
#include <string>

#include "marlinth/observe/identity.hpp"
#include "marlinth/observe/observe.hpp"

namespace marlinth {

SupportIndex::SupportIndex(std::span<const Station> support) : support_(support), by_id_(support.size()) {
  // Positions are held as 32-bit numbers; a support that large never fits
  // in memory, but the tail is left unindexed rather than wrapped.
  const std::size_t n = std::min<std::size_t>(support.size(), UINT32_MAX - 1);
  for (std::size_t i = 0; i < n; ++i) by_id_.try_emplace(support[i].station_id, static_cast<std::uint32_t>(i));
  for (std::size_t i = 1; ascending_ && i < n; ++i) ascending_ = support[i - 1].station_id < support[i].station_id;
}

std::optional<std::size_t> SupportIndex::find_exact(std::string_view id) const {
  if (auto at = by_id_.find(id)) return *at;
  return std::nullopt;
}

std::optional<std::uint32_t> SupportIndex::position(std::string_view id, std::size_t* hint) const {
  // Ids strictly ascending are each held once: the hint's station, if it
  // has the id, is the one the table holds.
  if (hint && ascending_ && *hint < support_.size() && support_[*hint].station_id == id) {
    return static_cast<std::uint32_t>((*hint)++);
  }
  const auto at = by_id_.find(id);
  if (at && hint) *hint = std::size_t{*at} + 1;
  return at;
}

// Only three ids can pass the identity test with `s`: its own, "K" and its
// three letters, and its last three when it is "K" and three letters. Of
// those that pass, the lowest position is the first in support order.
const Station* SupportIndex::first_matching(const Station& s, std::size_t* hint) const {
  const std::string_view id = s.station_id;
  std::size_t best = support_.size();
  auto consider = [&](std::string_view candidate) {
    const auto at = position(candidate, hint);
    if (!at || *at >= best) return;
    if (match_station_identity(support_[*at], s)) best = *at;
  };
  consider(id);
  if (id.size() == 3) {
    char k[4] = {'K', id[0], id[1], id[2]};
    consider(std::string_view(k, 4));
  }
  if (id.size() == 4 && id[0] == 'K') consider(id.substr(1));
  return best < support_.size() ? &support_[best] : nullptr;
}

}  // namespace marlinth
