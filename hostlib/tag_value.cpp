/*
 * Decodes a tag from its register words. ReadingOf gathers the words from the block reads into a
 * stack buffer through CopyWordsAt, then decodes them with DecodeTag only when every needed block
 * was done.
 */
#include "hostlib/tag_value.h"

#include <array>

namespace hostside {

double DecodeTag(const Tag& tag, std::span<const std::uint16_t> words) {
  // A bit tag uses only its first word.
  if (tag.IsBit()) return BitOf(words[0], tag.address.bit);
  return *Interpret(tag.type, tag.wordOrder, words, tag.scaling).number;
}

std::optional<TagReading> ReadingOf(const Tag& tag, const BlockReads& reads) {
  // A fixed buffer sized for the largest tag avoids allocating; the span limits it to this tag's
  // registers.
  std::array<std::uint16_t, kMostTagRegisters> buffer{};
  const std::span<std::uint16_t> words(buffer.data(), static_cast<std::size_t>(tag.RegisterCount()));
  const std::optional<WordsFound> found = CopyWordsAt(reads, tag.address, words);
  if (!found) return std::nullopt;
  TagReading reading{found->outcome, std::nullopt, found->readAt};
  // The value stays empty when a block failed.
  if (found->outcome == Outcome::kDone) reading.value = DecodeTag(tag, words);
  return reading;
}

}  // namespace hostside
