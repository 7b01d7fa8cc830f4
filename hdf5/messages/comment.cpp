#include "hdf5/messages/comment.hpp"

#include <utility>

#include "base/try.hpp"

namespace hdf5 {

// The comment is the padded text spanning the whole message body.
Result<Comment> decode_comment(ByteCursor& c, std::uint64_t data_size) {
  TRY(text, read_padded_text(c, data_size));
  return Comment{std::move(text)};
}

}  // namespace hdf5
