/*
 * Encodes CBOR items into the Writer's buffer. Every item starts with head, which packs the major
 * type and the argument into an initial byte followed by 0, 1, 2, 4 or 8 big-endian bytes. Strings
 * make room before copying. When the Writer is built on a SplicedEncoding, byte strings of
 * kSpliceFrom bytes or more record only where they belong. SplicedEncoding then gives the total
 * size and slices of the whole encoding by walking rest and the splices in turn.
 */
#include "base/cbor_writer.h"

#include <algorithm>
#include <bit>

namespace uvo::cbor {

void Writer::head(Major major, std::uint64_t argument) {
  // The major type goes in the top three bits; the low five bits hold the argument or a length
  // code.
  auto initial = static_cast<std::uint8_t>(static_cast<std::uint8_t>(major) << 5);
  auto put_be = [&](int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
      out_.push_back(static_cast<std::uint8_t>(argument >> shift));
    }
  };
  // For example, uint(10) is the single byte 0x0A, and uint(500) is 0x19 0x01 0xF4.
  if (argument < 24) {
    out_.push_back(static_cast<std::uint8_t>(initial | argument));
  } else if (argument <= 0xFF) {
    out_.push_back(initial | 24);
    put_be(1);
  } else if (argument <= 0xFFFF) {
    out_.push_back(initial | 25);
    put_be(2);
  } else if (argument <= 0xFFFFFFFF) {
    out_.push_back(initial | 26);
    put_be(4);
  } else {
    out_.push_back(initial | 27);
    put_be(8);
  }
}

void Writer::integer(std::int64_t value) {
  if (value >= 0) {
    uint(static_cast<std::uint64_t>(value));
  } else {
    // Writes the CBOR argument -1 - value without overflow. For example, -1 writes 0 and -5 writes
    // 4.
    negative(static_cast<std::uint64_t>(-(value + 1)));
  }
}

void Writer::make_room(std::size_t count) {
  // A large string grows the buffer once, with room for the small items after it.
  if (out_.capacity() - out_.size() < count + 9) {
    out_.reserve(std::max(out_.capacity() * 2, out_.size() + count + 128));
  }
}

void Writer::bytes(std::span<const std::uint8_t> bytes) {
  if (splices_ != nullptr && bytes.size() >= kSpliceFrom) {
    head(Major::Bytes, bytes.size());
    // The offset is taken after the head, which is where the bytes belong. A 5000-byte string
    // writes only the head 0x59 0x13 0x88 and records its view at that offset, without copying.
    splices_->push_back({out_.size(), bytes});
    return;
  }
  make_room(bytes.size());
  head(Major::Bytes, bytes.size());
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void Writer::text(std::string_view text) {
  make_room(text.size());
  head(Major::Text, text.size());
  // As bytes, so that the text goes in one copy rather than one char at a time.
  const auto* first = reinterpret_cast<const std::uint8_t*>(text.data());
  out_.insert(out_.end(), first, first + text.size());
}

void Writer::boolean(bool value) {
  // 0xF4 and 0xF5 are simple values 20 and 21, the ones read_bool accepts.
  out_.push_back(value ? 0xF5 : 0xF4);
}
void Writer::null() {
  out_.push_back(0xF6);
}
void Writer::undefined() {
  out_.push_back(0xF7);
}

void Writer::simple(std::uint8_t value) {
  // Simple values below 24 fit in the initial byte; any other value follows 0xF8 as one extra
  // byte.
  if (value < 24) {
    out_.push_back(static_cast<std::uint8_t>(0xE0 | value));
  } else {
    out_.push_back(0xF8);
    out_.push_back(value);
  }
}

void Writer::float64(double value) {
  // 0xFB marks a 64-bit float, followed by its bits in big-endian order.
  out_.push_back(0xFB);
  auto bits = std::bit_cast<std::uint64_t>(value);
  for (int shift = 56; shift >= 0; shift -= 8) {
    out_.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
}

std::size_t SplicedEncoding::size() const {
  // The total is the bytes held in rest plus the bytes of every splice.
  std::size_t total = rest.size();
  for (const Splice& splice : splices)
    total += splice.bytes.size();
  return total;
}

void SplicedEncoding::views(std::size_t offset, std::size_t count,
                            std::vector<std::span<const std::uint8_t>>& out) const {
  // Walks the encoding as alternating runs of `rest` and splices.
  std::size_t rest_at = 0;   // where the next run of `rest` starts
  std::size_t position = 0;  // offset in the whole encoding of that run
  auto take = [&](std::span<const std::uint8_t> run) {
    std::size_t end = position + run.size();
    // A run that ends at or before offset is skipped. Once a slice is taken, offset moves to the
    // run's end, so later runs start at skip 0. For example, with a rest of 10 bytes and one
    // 100-byte splice at 4, views(8, 10) skips rest[0, 4) and takes the splice's bytes 4 to 13.
    if (count > 0 && end > offset) {
      std::size_t skip = offset > position ? offset - position : 0;
      std::size_t length = std::min(run.size() - skip, count);
      out.push_back(run.subspan(skip, length));
      offset += length;
      count -= length;
    }
    position = end;
  };
  for (const Splice& splice : splices) {
    take(std::span(rest).subspan(rest_at, splice.at - rest_at));
    take(splice.bytes);
    // Splices must come in increasing order of at, or the next subspan of rest would start past
    // its end.
    rest_at = splice.at;
  }
  take(std::span(rest).subspan(rest_at));
}

}  // namespace uvo::cbor
