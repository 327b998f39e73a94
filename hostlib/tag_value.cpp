#include "hostlib/tag_value.h"

namespace hostside {

double DecodeTag(const Tag& tag, std::span<const std::uint16_t> words) {
  if (tag.IsBit()) return BitOf(words[0], tag.address.bit);
  return *Interpret(tag.type, tag.wordOrder, words, tag.scaling).number;
}

std::optional<TagReading> ReadingOf(const Tag& tag, const BlockReads& reads) {
  const std::optional<RegisterWords> words = WordsAt(reads, tag.address, tag.RegisterCount());
  if (!words) return std::nullopt;
  TagReading reading{words->outcome, std::nullopt, words->readAt};
  if (words->outcome == Outcome::kDone) reading.value = DecodeTag(tag, words->words);
  return reading;
}

}  // namespace hostside
