/*
 * Turns payloads from the broker or the web view into checked WriteCommands, builds
 * acknowledgements, and remembers answered ids. ReadCommand and ReadSetValue both bound the
 * payload, parse it as JSON without exceptions, and end in Complete, which resolves the tag,
 * checks that it is writable and checks that the value encodes. Any failure becomes a
 * CommandReading with no command but with a code and a reason, which Refusal turns into an
 * acknowledgement carrying as much of the id as was read.
 */
#include "gateway/core/write_command.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "hostlib/tag_value.h"

namespace gateway {
namespace {

using nlohmann::json;

constexpr std::size_t kLongestId = 128;

CommandReading Refuse(std::string id, std::string code, std::string error) {
  return CommandReading{std::nullopt, std::move(id), std::move(code), std::move(error)};
}

CommandReading TooLarge() {
  return Refuse("", "bad-request", fmt::format("a command or a set value is at most {} bytes", kLargestCommand));
}

// This compares the text exactly as given with each tag's addressText, and the first match wins.
const Tag* TagAtAddress(const Job& job, const std::string& text) {
  for (const Tag& tag : job.tags) {
    if (tag.addressText == text) return &tag;
  }
  return nullptr;
}

// Checks the tag and the value against each other.
CommandReading Complete(const Tag* tag, WriteCommand command, const std::string& named) {
  if (tag == nullptr) return Refuse(command.id, "unknown-tag", fmt::format("no tag {} in this job", named));
  if (!tag->writable) {
    return Refuse(command.id, "not-writable", fmt::format("tag \"{}\" is not marked writable", tag->name));
  }
  const hostside::Encoding encoding = EncodeTag(*tag, command.value);
  // An empty encoding is the encoder's refusal, and its text becomes the error.
  if (encoding.words.empty()) return Refuse(command.id, "out-of-range", encoding.refusal);
  command.tag = tag;
  // The id is copied before `command` is moved into the result, because the moved-from command.id
  // can no longer be relied on.
  std::string id = command.id;
  return CommandReading{std::move(command), std::move(id), "", ""};
}

}  // namespace

CommandReading ReadCommand(const Job& job, std::string_view payload, const std::string& fallbackId) {
  if (payload.size() > kLargestCommand) return TooLarge();
  // Parsing with exceptions off turns malformed JSON into a discarded value instead of throwing.
  const json request = json::parse(payload, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    return Refuse("", "bad-request", "a command is a JSON object: {\"id\", \"tag\" or \"address\", \"value\"}");
  }
  WriteCommand command;
  const auto id = request.find("id");
  // A missing id takes the fallback. An id that is present but is not a text of 1 to kLongestId
  // characters is refused even when a fallback exists.
  if (id == request.end() && !fallbackId.empty()) {
    command.id = fallbackId;
  } else if (id == request.end() || !id->is_string() || id->get_ref<const std::string&>().empty() ||
      id->get_ref<const std::string&>().size() > kLongestId) {
    return Refuse("", "bad-request", fmt::format("\"id\" must be a text of 1 to {} characters", kLongestId));
  } else {
    command.id = id->get<std::string>();
  }
  // Any unknown field refuses the whole command, and the refusal carries the id already read.
  for (const auto& [key, field] : request.items()) {
    if (key != "id" && key != "tag" && key != "address" && key != "value" && key != "verify") {
      return Refuse(command.id, "bad-request", fmt::format("unknown field \"{}\"", key));
    }
  }
  const auto value = request.find("value");
  if (value == request.end() || !value->is_number()) {
    return Refuse(command.id, "bad-request", "\"value\" must be a number");
  }
  command.value = value->get<double>();
  const auto verify = request.find("verify");
  if (verify != request.end() && !verify->is_boolean()) {
    return Refuse(command.id, "bad-request", "\"verify\" must be true or false");
  }
  // A missing "verify" means false.
  command.verify = verify != request.end() && verify->get<bool>();
  const auto tag = request.find("tag");
  const auto address = request.find("address");
  // Exactly one of "tag" and "address" is allowed; giving both or neither is refused.
  if ((tag == request.end()) == (address == request.end())) {
    return Refuse(command.id, "bad-request", "name either \"tag\" or \"address\"");
  }
  if (tag != request.end()) {
    if (!tag->is_string()) return Refuse(command.id, "bad-request", "\"tag\" must be a text");
    const std::string name = tag->get<std::string>();
    return Complete(job.FindTag(name), std::move(command), fmt::format("\"{}\"", name));
  }
  if (!address->is_string()) return Refuse(command.id, "bad-request", "\"address\" must be a text");
  const std::string text = address->get<std::string>();
  const hostside::AddressReading reading = hostside::ReadAddressText(text);
  // The address must parse before it is looked up. A well-formed address that no tag has becomes
  // "unknown-tag" in Complete.
  if (!reading.address) return Refuse(command.id, "bad-request", reading.refusal);
  return Complete(TagAtAddress(job, text), std::move(command), fmt::format("at address {}", text));
}

CommandReading ReadSetValue(const Job& job, const std::string& tagName, std::string_view payload) {
  if (payload.size() > kLargestCommand) return TooLarge();
  // The value as a command's "value" is written: a JSON number.
  const json value = json::parse(payload, nullptr, false);
  // Anything but a JSON number is refused, such as "42" in quotes or true. A set value's id stays
  // empty.
  if (!value.is_number()) return Refuse("", "bad-request", "a set topic takes a bare number, such as 42 or -1.5");
  WriteCommand command;
  command.value = value.get<double>();
  return Complete(job.FindTag(tagName), std::move(command), fmt::format("\"{}\"", tagName));
}

Acknowledgement Refusal(const CommandReading& reading) {
  // The code and reason come from the reading, and the id is the part that could be read.
  Acknowledgement ack = Refusal(reading.code, reading.error);
  ack.id = reading.id;
  return ack;
}

Acknowledgement Refusal(std::string code, std::string error) {
  Acknowledgement ack;
  ack.code = std::move(code);
  ack.error = std::move(error);
  return ack;
}

const Acknowledgement* AnsweredCommands::Find(const std::string& id) const {
  const auto found = answers_.find(id);
  return found == answers_.end() ? nullptr : &found->second;
}

void AnsweredCommands::Remember(const Acknowledgement& ack) {
  // A repeated id keeps its first acknowledgement and is not queued twice. Past capacity the
  // oldest id is dropped: with capacity 2, the ids a, b and c leave b and c.
  if (!answers_.try_emplace(ack.id, ack).second) return;
  order_.push_back(ack.id);
  if (order_.size() > capacity_) {
    answers_.erase(order_.front());
    order_.pop_front();
  }
}

}  // namespace gateway
