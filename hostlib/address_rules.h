// What may be done with an address the grammar accepts: the rules the
// driver's own parsers apply for a data type and parser, and what a write may
// name. Each rule answers with the reason for people, empty when it allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "hostlib/address_text.h"

namespace hostside {

// The host's data type of a bit (MMRRRRBB).
inline constexpr std::int32_t kBitDataType = 6;

// Why the driver's parser refuses `address` with `dataType` (the block
// parser when `blockCount` is given).
std::string DriverParseRefusal(const Address& address, std::int32_t dataType, std::optional<std::int32_t> blockCount);

// Why `valueCount` values cannot be written to `address`, typed as `text`:
// a status word and a bit cannot be written, flags may not run past machine
// 99, and several registers are a block of ten from a multiple of 10.
std::string WriteRefusal(const Address& address, const std::string& text, std::size_t valueCount);

}  // namespace hostside
