#include <string>

#include "marlinth/observe/identity.hpp"
#include "marlinth/observe/observe.hpp"

namespace marlinth {

SupportIndex::SupportIndex(std::span<const Station> support) : support_(support) {
  by_id_.reserve(support.size());
  for (std::size_t i = 0; i < support.size(); ++i) by_id_.emplace(support[i].station_id, i);
}

std::optional<std::size_t> SupportIndex::find_exact(std::string_view id) const {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  return it->second;
}

// Only three ids can pass the identity test with `s`: its own, "K" and its
// three letters, and its last three when it is "K" and three letters. Of
// those that pass, the lowest position is the first in support order.
const Station* SupportIndex::first_matching(const Station& s) const {
  const std::string_view id = s.station_id;
  std::size_t best = support_.size();
  auto consider = [&](std::string_view candidate) {
    auto it = by_id_.find(candidate);
    if (it == by_id_.end() || it->second >= best) return;
    if (match_station_identity(support_[it->second], s)) best = it->second;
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
