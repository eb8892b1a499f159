#include "base/text_sink.h"

namespace uvo {

bool TextSink::append(std::string_view text) {
  while (!text.empty()) {
    // Up to a whole piece in the buffer; a sink that keeps its text grows.
    const std::size_t room = buffer_.size() < kPieceSize ? kPieceSize - buffer_.size() : kPieceSize;
    const std::string_view piece = text.substr(0, room);
    buffer_.append(piece);
    text.remove_prefix(piece.size());
    if (!spill())
      return false;
  }
  return true;
}

}  // namespace uvo
