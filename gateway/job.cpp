/*
 * Turns a TOML job text into a Job, refusing it with a JobError that names the source, line and
 * column of the first mistake. ReadJobFile reads the file, ReadJobText parses it and rewords a
 * parse error about an unclosed string, and JobReader walks the sections in a fixed order. That
 * order matters because the broker's client id and Sparkplug's edge node id default from the
 * line's name. Each table is checked for unknown keys before its values are read, and each value
 * against its type and range. The file also holds helpers the running gateway uses: deadband
 * comparison, tag lookup, topic-level checks and state-folder paths.
 */
#include "gateway/job.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <toml++/toml.h>

#include "hostlib/line_timing.h"
#include "hostlib/port_names.h"

namespace gateway {
namespace {

// 24 hours in milliseconds, 86,400,000, which fits in int.
constexpr int kLongestIntervalMs = 24 * 3600 * 1000;
// Ten 365-day years in seconds, 315,360,000, computed in int64 from the first factor on.
constexpr std::int64_t kLongestAgeS = std::int64_t{10} * 365 * 24 * 3600;
// Ten 365-day years, 3650 days.
constexpr int kLongestHistoryDays = 10 * 365;
constexpr int kLongestCommitMs = 1000;
constexpr std::int64_t kLargestHistoryMb = std::int64_t{1} << 20;  // a terabyte

// Numbers only: hex and bin are ways of showing a register, not values to
// publish. A bit tag is 0 or 1 of a register's bit.
constexpr std::string_view kBitTypeName = "bit";
// Within each register count, TagTypeNames lists the types in this order.
constexpr hostside::ValueType kPublishedTypes[] = {hostside::ValueType::kU16, hostside::ValueType::kI16,
                                                   hostside::ValueType::kU32, hostside::ValueType::kI32,
                                                   hostside::ValueType::kF32};

bool Published(hostside::ValueType type) {
  return std::find(std::begin(kPublishedTypes), std::end(kPublishedTypes), type) != std::end(kPublishedTypes);
}

// "u16, i16, bit, u32, i32, f32": the one-register types, bit, the two-register ones.
std::string TagTypeNames() {
  std::string list;
  auto add = [&list](std::string_view name) { list += (list.empty() ? "" : ", ") + std::string(name); };
  for (hostside::ValueType type : kPublishedTypes) {
    if (hostside::RegistersOf(type) == 1) add(hostside::ValueTypeName(type));
  }
  add(kBitTypeName);
  for (hostside::ValueType type : kPublishedTypes) {
    if (hostside::RegistersOf(type) == 2) add(hostside::ValueTypeName(type));
  }
  return list;
}

// Holds the parsed root by reference, so the table must outlive the reader, and the source name
// that starts every error message.
class JobReader {
 public:
  JobReader(const toml::table& root, std::string source) : root_(root), source_(std::move(source)) {}

  // Sections are read in a fixed order: [line] first, because the broker and Sparkplug defaults
  // use its name, and the groups last.
  Job Read() {
    RefuseUnknownKeys(root_, {"line", "broker", "publish", "sparkplug", "store", "http", "group"});
    Job job;
    job.line = ReadLine(Section("line", true));
    job.broker = ReadBroker(Section("broker", false), job.line.name);
    job.publish = ReadPublish(Section("publish", false));
    // [sparkplug] and [http] are read only when present, so their optionals in the Job stay empty
    // otherwise; `true` then only makes a non-table fail.
    if (root_.contains("sparkplug")) job.sparkplug = ReadSparkplug(Section("sparkplug", true), job.line.name);
    job.store = ReadStore(Section("store", false));
    if (root_.contains("http")) job.http = ReadHttp(Section("http", true));
    ReadGroups(job);
    return job;
  }

 private:
  // A node with a recorded start gives "source:line:column: what", for example "job.toml:12:5:
  // port = 0 is outside 1 to 65535"; a node without one, such as the shared empty table, gives
  // only the source name.
  [[noreturn]] void Fail(const toml::node& where, const std::string& what) const {
    const toml::source_position begin = where.source().begin;
    if (!begin) throw JobError(fmt::format("{}: {}", source_, what));
    throw JobError(fmt::format("{}:{}:{}: {}", source_, begin.line, begin.column, what));
  }

  // A missing optional section reads as one static empty table, so each reader applies its
  // defaults without a null check.
  const toml::table& Section(std::string_view key, bool required) {
    static const toml::table kEmpty;
    const toml::node* node = root_.get(key);
    if (node == nullptr) {
      if (required) Fail(root_, fmt::format("the job has no [{}] section", key));
      return kEmpty;
    }
    if (!node->is_table()) Fail(*node, fmt::format("[{}] must be a table", key));
    return *node->as_table();
  }

  // The check stops at the first unknown key and lists the known ones in the order given, for
  // example "unknown key \"hots\" (known here: host, port, …)".
  void RefuseUnknownKeys(const toml::table& table, std::initializer_list<std::string_view> known) const {
    for (const auto& [key, node] : table) {
      if (std::find(known.begin(), known.end(), key.str()) == known.end()) {
        std::string list;
        for (std::string_view name : known) list += (list.empty() ? "" : ", ") + std::string(name);
        Fail(node, fmt::format("unknown key \"{}\" (known here: {})", key.str(), list));
      }
    }
  }

  // A key given with another type is refused rather than ignored, so `name = 5` fails where a
  // quoted string is wanted.
  std::optional<std::string> OptionalString(const toml::table& table, std::string_view key) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) return std::nullopt;
    if (!node->is_string()) Fail(*node, fmt::format("{} must be a string in quotes", key));
    return node->value<std::string>();
  }

  std::string String(const toml::table& table, std::string_view key, std::string fallback) const {
    return OptionalString(table, key).value_or(std::move(fallback));
  }

  // An empty string counts as missing. The failure points at the table, since the key may not
  // exist at all.
  std::string RequiredString(const toml::table& table, std::string_view key, std::string_view section) const {
    const std::optional<std::string> text = OptionalString(table, key);
    if (!text || text->empty()) Fail(table, fmt::format("{} needs {} = \"...\"", section, key));
    return *text;
  }

  // Both bounds are inclusive: with 1 to 65535, port = 65535 passes and port = 0 fails.
  std::optional<std::int64_t> OptionalInteger(const toml::table& table, std::string_view key, std::int64_t least,
                                              std::int64_t most) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) return std::nullopt;
    if (!node->is_integer()) Fail(*node, fmt::format("{} must be a whole number", key));
    const std::int64_t value = *node->value<std::int64_t>();
    if (value < least || value > most) {
      Fail(*node, fmt::format("{} = {} is outside {} to {}", key, value, least, most));
    }
    return value;
  }

  // The fallback is returned as given, without being checked against the range.
  int Integer(const toml::table& table, std::string_view key, int fallback, std::int64_t least,
              std::int64_t most) const {
    return static_cast<int>(OptionalInteger(table, key, least, most).value_or(fallback));
  }

  // An integer such as `scale = 2` is a number too and reads as 2.0. TOML's inf and nan parse, but
  // are refused here.
  double Number(const toml::table& table, std::string_view key, double fallback) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) return fallback;
    if (!node->is_number()) Fail(*node, fmt::format("{} must be a number", key));
    const double value = *node->value<double>();
    if (!std::isfinite(value)) Fail(*node, fmt::format("{} must be a finite number", key));
    return value;
  }

  bool Bool(const toml::table& table, std::string_view key, bool fallback) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) return fallback;
    if (!node->is_boolean()) Fail(*node, fmt::format("{} must be true or false", key));
    return *node->value<bool>();
  }

  // The tag's type: "bit" for a bit tag (`isBit`), else a published value type.
  hostside::ValueType TagType(const toml::table& table, bool* isBit) const {
    // With no type key the tag reads as u16 with isBit false; ReadTag then lets the address alone
    // decide whether the tag is a bit.
    const std::optional<std::string> text = OptionalString(table, "type");
    *isBit = text == kBitTypeName;
    if (!text || *isBit) return hostside::ValueType::kU16;
    const std::optional<hostside::ValueType> type = hostside::ValueTypeNamed(*text);
    // A known type that is not published, such as hex or bin, is refused with the same message as
    // an unknown name.
    if (!type || !Published(*type)) {
      Fail(*table.get("type"), fmt::format("type = \"{}\" is none of {}", *text, TagTypeNames()));
    }
    return *type;
  }

  hostside::WordOrder WordOrder(const toml::table& table) const {
    const std::optional<std::string> text = OptionalString(table, "word_order");
    if (!text) return hostside::WordOrder::kHighFirst;
    const std::optional<hostside::WordOrder> order = hostside::WordOrderNamed(*text);
    if (!order) {
      Fail(*table.get("word_order"),
           fmt::format("word_order = \"{}\" is none of {}", *text, hostside::WordOrderNames()));
    }
    return *order;
  }

  std::uint16_t ParityCode(const toml::table& table) const {
    const std::optional<std::string> name = OptionalString(table, "parity");
    if (!name) return hostside::kDefaultLine.parity;
    if (const std::optional<std::uint16_t> code = hostside::ParityCode(*name)) return *code;
    // Fail never returns, so no value is needed after it.
    Fail(*table.get("parity"), fmt::format("parity = \"{}\" is none of {}", *name, hostside::ParityNames()));
  }

  // A number in the file: 1, 1.5 or 2.
  std::uint16_t StopBitsCode(const toml::table& table) const {
    const toml::node* node = table.get("stop_bits");
    if (node == nullptr) return hostside::kDefaultLine.stopBits;
    // value<double> also yields integers, so `stop_bits = 1` becomes 1.0, and fmt prints it as "1"
    // (1.5 as "1.5"). A string gives no double and is refused with the same message.
    const std::optional<double> bits = node->value<double>();
    const std::optional<std::uint16_t> code = bits ? hostside::StopBitsCode(fmt::format("{}", *bits)) : std::nullopt;
    if (!code) Fail(*node, fmt::format("stop_bits must be one of {}", hostside::StopBitsNames()));
    return *code;
  }

  // The port as the driver will open it, resolved and checked now so that a
  // job names no port the line could never be brought up on. A port that is
  // not there yet may come (an adapter plugged in late): the gateway waits.
  std::string Port(const toml::table& table) const {
    const std::string port = String(table, "port", "");
    // An empty port is kept without any check.
    if (port.empty()) return port;
    try {
      // A device-server URL is kept in its parsed and rebuilt form, so the job holds one spelling
      // of it.
      if (hostside::IsDeviceServerUrl(port)) return hostside::ParseDeviceServerUrl(port).Url();
      // Called only for the LineError it may throw; its result is dropped and the port is kept as
      // written.
      hostside::DriverPortName(port);
    } catch (const hostside::LineError& error) {
      // A port not there yet is kept as written; any other LineError refuses the job at the port
      // key.
      if (error.problem() == hostside::LineProblem::kNotFound) return port;
      Fail(*table.get("port"), fmt::format("port \"{}\": {}", port, error.what()));
    }
    return port;
  }

  LineConfig ReadLine(const toml::table& table) {
    RefuseUnknownKeys(table, {"name", "port", "baud", "data_bits", "parity", "stop_bits", "timeout_ms",
                              "probe_interval_ms", "network_allowance_ms"});
    LineConfig line;
    line.name = RequiredString(table, "name", "[line]");
    if (!IsTopicLevel(line.name)) {
      Fail(*table.get("name"), fmt::format("the line's name \"{}\" is part of every topic: it may not hold /, + or #",
                                           line.name));
    }
    line.port = Port(table);
    const int baud = Integer(table, "baud", static_cast<int>(hostside::kDefaultLine.baudRate), 1,
                             hostside::kFastestBaudRate);
    const auto dataBits = static_cast<std::uint16_t>(Integer(table, "data_bits", hostside::kDefaultLine.dataBits, 5, 8));
    line.settings =
        hostside::LineParameters{static_cast<std::uint32_t>(baud), dataBits, StopBitsCode(table), ParityCode(table)};
    // The least usable time-out depends on the baud read just above, so baud must be read first.
    // With no timeout_ms, LineConfig's default is kept without this check.
    if (const auto timeout = OptionalInteger(table, "timeout_ms", 1, hostside::kLongestTimeoutMs)) {
      const int least = hostside::LeastUsableTimeoutMs(static_cast<std::uint32_t>(baud));
      if (*timeout < least) {
        Fail(*table.get("timeout_ms"),
             fmt::format("timeout_ms = {} is shorter than a request and its reply take at {} baud: use at least {}",
                         *timeout, baud, least));
      }
      line.timeoutMs = static_cast<int>(*timeout);
    }
    line.probeIntervalMs = Integer(table, "probe_interval_ms", line.probeIntervalMs, 100, kLongestIntervalMs);
    line.networkAllowanceMs = Integer(table, "network_allowance_ms", line.networkAllowanceMs, 0,
                                      hostside::kLongestNetworkAllowanceMs);
    return line;
  }

  // cert_file and key_file go together, over TLS (ca_file), and each must be
  // readable now rather than fail at every connection later.
  void ReadClientCertificate(const toml::table& table, BrokerConfig& broker) {
    // ReadBroker reads ca_file before calling this, so the TLS check below sees it.
    broker.certFile = String(table, "cert_file", "");
    broker.keyFile = String(table, "key_file", "");
    if (broker.certFile.empty() && broker.keyFile.empty()) return;
    // When only one of the pair is given, `given` names it, so the failure points at the key that
    // is present.
    const char* given = broker.certFile.empty() ? "key_file" : "cert_file";
    if (broker.certFile.empty() || broker.keyFile.empty()) {
      Fail(*table.get(given), fmt::format("{} goes with {}: the gateway's certificate and its private key",
                                          given, broker.certFile.empty() ? "cert_file" : "key_file"));
    }
    if (broker.caFile.empty()) {
      Fail(*table.get(given), "a client certificate is shown over TLS: give ca_file, the CA that signed the broker's");
    }
    for (const char* key : {"cert_file", "key_file"}) {
      const std::string& file = std::string_view(key) == "cert_file" ? broker.certFile : broker.keyFile;
      // Opening for reading now catches a missing file or denied permission, and strerror(errno)
      // gives fopen's reason.
      if (std::FILE* opened = std::fopen(file.c_str(), "r")) {
        std::fclose(opened);
      } else {
        Fail(*table.get(key), fmt::format("{} \"{}\" cannot be read: {}", key, file, std::strerror(errno)));
      }
    }
  }

  BrokerConfig ReadBroker(const toml::table& table, const std::string& lineName) {
    RefuseUnknownKeys(table, {"host", "port", "client_id", "username", "password", "ca_file", "cert_file",
                              "key_file", "prefix", "keepalive_s"});
    BrokerConfig broker;
    broker.host = String(table, "host", broker.host);
    broker.port = Integer(table, "port", broker.port, 1, 65535);
    // The default client id is "torva-" and the line's name, for example "torva-press1".
    broker.clientId = String(table, "client_id", "torva-" + lineName);
    broker.username = String(table, "username", "");
    broker.password = String(table, "password", "");
    broker.caFile = String(table, "ca_file", "");
    ReadClientCertificate(table, broker);
    broker.prefix = String(table, "prefix", broker.prefix);
    // Unlike the line and tag names, the prefix may hold '/', so it can span several topic levels.
    if (broker.prefix.empty() || broker.prefix.find_first_of("+#") != std::string::npos) {
      Fail(*table.get("prefix"), "prefix may not be empty nor hold + or #");
    }
    broker.keepaliveSeconds = Integer(table, "keepalive_s", broker.keepaliveSeconds, 5, 3600);
    return broker;
  }

  PublishConfig ReadPublish(const toml::table& table) {
    RefuseUnknownKeys(table, {"heartbeat_ms", "metrics_ms", "buffer_messages", "buffer_bytes", "buffer_age_s"});
    PublishConfig publish;
    publish.heartbeatMs = Integer(table, "heartbeat_ms", publish.heartbeatMs, 100, kLongestIntervalMs);
    publish.metricsMs = Integer(table, "metrics_ms", publish.metricsMs, 100, kLongestIntervalMs);
    publish.bufferMessages = static_cast<std::size_t>(
        OptionalInteger(table, "buffer_messages", 1, 10'000'000).value_or(publish.bufferMessages));
    // buffer_bytes runs from 1 KiB to 2^34 bytes, 16 GiB.
    publish.bufferBytes = static_cast<std::size_t>(
        OptionalInteger(table, "buffer_bytes", 1024, std::int64_t{1} << 34).value_or(publish.bufferBytes));
    publish.bufferAgeS = OptionalInteger(table, "buffer_age_s", 60, kLongestAgeS).value_or(publish.bufferAgeS);
    return publish;
  }

  SparkplugConfig ReadSparkplug(const toml::table& table, const std::string& lineName) {
    RefuseUnknownKeys(table, {"group_id", "edge_node_id", "primary_host_id", "json_topics", "qos"});
    SparkplugConfig sparkplug;
    sparkplug.groupId = RequiredString(table, "group_id", "[sparkplug]");
    // The edge node id defaults to the line's name; primary_host_id may stay empty.
    sparkplug.edgeNodeId = String(table, "edge_node_id", lineName);
    sparkplug.primaryHostId = String(table, "primary_host_id", "");
    sparkplug.jsonTopics = Bool(table, "json_topics", sparkplug.jsonTopics);
    sparkplug.qos = Integer(table, "qos", sparkplug.qos, 0, 1);
    for (const char* key : {"group_id", "edge_node_id", "primary_host_id"}) {
      const toml::node* node = table.get(key);
      // Every present key was already read as a string above, so value<string> holds a value here.
      // An empty id skips the check, since group_id was already refused when empty.
      if (node != nullptr && !node->value<std::string>()->empty() && !IsTopicLevel(*node->value<std::string>())) {
        Fail(*node, fmt::format("{} may not hold /, + or #", key));
      }
    }
    return sparkplug;
  }

  StoreConfig ReadStore(const toml::table& table) const {
    RefuseUnknownKeys(table, {"folder", "history_days", "history_mb", "commit_ms"});
    StoreConfig store;
    // The folder is kept as written here; ReadJobFile later turns it into a path beside the job
    // file.
    store.folder = String(table, "folder", "");
    store.historyDays = Integer(table, "history_days", store.historyDays, 1, kLongestHistoryDays);
    // history_mb may be 0, the lower bound, unlike history_days.
    store.historyMb = OptionalInteger(table, "history_mb", 0, kLargestHistoryMb).value_or(store.historyMb);
    store.commitMs = Integer(table, "commit_ms", store.commitMs, 0, kLongestCommitMs);
    return store;
  }

  // A listen address that other machines can reach needs a token, which writes must carry; a
  // loopback address may go without one.
  HttpConfig ReadHttp(const toml::table& table) const {
    RefuseUnknownKeys(table, {"listen", "token"});
    HttpConfig http;
    const std::string listen = RequiredString(table, "listen", "[http]");
    std::string error;
    const std::optional<ListenAddress> address = ReadListenAddress(listen, &error);
    if (!address) Fail(*table.get("listen"), "listen " + error);
    http.listen = *address;
    http.token = String(table, "token", "");
    if (!IsLoopbackHost(http.listen.host) && http.token.empty()) {
      Fail(*table.get("listen"), fmt::format("listen = \"{}\" can be reached from other machines: give token = \"...\", "
                                             "which writes must carry",
                                             listen));
    }
    return http;
  }

  // With no [[group]] at all, the failure points at the root table.
  void ReadGroups(Job& job) {
    const toml::node* groups = root_.get("group");
    if (groups == nullptr || !groups->is_array_of_tables()) {
      Fail(groups != nullptr ? *groups : static_cast<const toml::node&>(root_),
           "the job needs at least one [[group]] with an interval_ms and its [[group.tag]]s");
    }
    std::set<std::string> names;
    for (const toml::node& node : *groups->as_array()) {
      const toml::table& table = *node.as_table();
      RefuseUnknownKeys(table, {"name", "interval_ms", "tag"});
      PollGroup group;
      // An unnamed group is named after its position: the third group gets "group3", because two
      // groups are already in the job.
      group.name = String(table, "name", fmt::format("group{}", job.groups.size() + 1));
      group.intervalMs = Integer(table, "interval_ms", group.intervalMs, 10, kLongestIntervalMs);
      // The group is pushed before its tags are read, so size() - 1 below is this group's index.
      job.groups.push_back(group);
      const toml::node* tags = table.get("tag");
      // An empty [[group.tag]] array is refused the same way as a missing one.
      if (tags == nullptr || !tags->is_array_of_tables() || tags->as_array()->empty()) {
        Fail(table, fmt::format("group \"{}\" has no [[group.tag]]", group.name));
      }
      for (const toml::node& tagNode : *tags->as_array()) {
        Tag tag = ReadTag(*tagNode.as_table());
        tag.group = job.groups.size() - 1;
        // Tag names must be unique across the whole job, not only within a group, since FindTag
        // looks them up by name alone.
        if (!names.insert(tag.name).second) {
          Fail(tagNode, fmt::format("a second tag named \"{}\"", tag.name));
        }
        job.tags.push_back(std::move(tag));
      }
    }
  }

  // The key a tag's refusal points at: its address, its scale, or the tag's table.
  static const toml::node& NodeOf(const toml::table& table, hostside::TagPart part) {
    // A refusal about any other part of the tag points at the tag's table.
    const toml::node* key = part == hostside::TagPart::kAddress ? table.get("address")
                            : part == hostside::TagPart::kScale ? table.get("scale")
                                                                : nullptr;
    return key != nullptr ? *key : table;
  }

  // What only a job's keys can get wrong: the type against the address, a
  // word order where there is one register, a negative deadband, a bit made writable.
  void CheckTagKeys(const toml::table& table, const Tag& tag, bool bitType) const {
    // `bitType` says whether type = "bit" was written, while IsBit follows the address; a mismatch
    // either way is refused.
    if (bitType != tag.IsBit()) {
      Fail(table, tag.IsBit() ? "a bit address (MMRRRRBB) has type \"bit\""
                              : "type \"bit\" needs a bit address (MMRRRRBB)");
    }
    if (table.get("word_order") != nullptr && tag.RegisterCount() != 2) {
      Fail(*table.get("word_order"), "word_order is for the 32-bit types (u32, i32, f32)");
    }
    if (tag.deadband < 0) Fail(*table.get("deadband"), "deadband may not be negative");
    if (tag.writable && tag.IsBit()) {
      Fail(*table.get("writable"), "a bit tag cannot be written: make a tag of its register writable");
    }
  }

  // CheckTag applies the rules every tag keeps before CheckTagKeys checks what only a job's keys
  // can get wrong.
  Tag ReadTag(const toml::table& table) {
    RefuseUnknownKeys(table, {"name", "address", "type", "word_order", "scale", "offset", "unit", "deadband",
                              "writable"});
    Tag tag;
    tag.name = RequiredString(table, "name", "a tag");
    if (!IsTopicLevel(tag.name)) {
      Fail(*table.get("name"), fmt::format("tag name \"{}\" is part of a topic: it may not hold /, + or #", tag.name));
    }
    tag.addressText = RequiredString(table, "address", "tag \"" + tag.name + "\"");
    const hostside::AddressReading reading = hostside::ReadAddressText(tag.addressText);
    if (!reading.address) Fail(*table.get("address"), reading.refusal);
    tag.address = *reading.address;
    bool bitType = false;
    tag.type = TagType(table, &bitType);
    tag.wordOrder = WordOrder(table);
    tag.scaling.scale = Number(table, "scale", 1.0);
    tag.scaling.offset = Number(table, "offset", 0.0);
    tag.unit = String(table, "unit", "");
    tag.deadband = Number(table, "deadband", 0.0);
    tag.writable = Bool(table, "writable", false);
    if (const std::optional<hostside::TagRefusal> refusal = hostside::CheckTag(tag)) {
      Fail(NodeOf(table, refusal->part), refusal->reason);
    }
    // With no type key the address decides alone, so the type-against-address check in
    // CheckTagKeys cannot fail for that tag.
    CheckTagKeys(table, tag, table.get("type") == nullptr ? tag.IsBit() : bitType);
    return tag;
  }

  const toml::table& root_;
  std::string source_;
};

// The column (from 1) of the quote that opens a string left unclosed on
// `line`; none when every string on it is closed. A '#' outside strings
// starts a comment; a basic string ("...") takes backslash escapes.
std::optional<std::size_t> UnclosedStringColumn(std::string_view line) {
  std::optional<std::size_t> open;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (!open) {
      if (c == '#') return std::nullopt;
      if (c == '"' || c == '\'') {
        open = i + 1;
        quote = c;
      }
    } else if (c == '\\' && quote == '"') {
      ++i;
    } else if (c == quote) {
      open.reset();
    }
  }
  return open;
}

// Lines count from 1. A number past the last line gives an empty view; 0 gives the first line, as
// 1 does.
std::string_view LineOf(std::string_view text, std::size_t number) {
  for (std::size_t at = 1; at < number; ++at) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
  return text.substr(0, text.find('\n'));
}

// Where and what, in the job's own words where the mistake is a usual one.
std::string ParseErrorText(const toml::parse_error& error, const std::string& text, const std::string& sourceName) {
  const toml::source_position begin = error.source().begin;
  const std::string_view line = LineOf(text, begin.line);
  // A line that opens a multi-line string looks unclosed to the scan, so it keeps the parser's own
  // message.
  const bool multiLine = line.find("\"\"\"") != std::string_view::npos || line.find("\'\'\'") != std::string_view::npos;
  if (const std::optional<std::size_t> column = UnclosedStringColumn(line); column && !multiLine) {
    return fmt::format("{}:{}:{}: the string that starts here is not closed: it needs its closing {} on the same line",
                       sourceName, begin.line, *column, line[*column - 1]);
  }
  return fmt::format("{}:{}:{}: {}", sourceName, begin.line, begin.column, error.description());
}

}  // namespace

// A tag with nothing published yet always moves. NaN moves only when exactly one side is NaN. A
// zero deadband moves on any change; otherwise the change must exceed it: with deadband 0.5 and 10
// published, 10.5 stays and 10.6 moves.
bool MovedBeyondDeadband(const Tag& tag, std::optional<double> published, double value) {
  if (!published) return true;
  if (std::isnan(value) || std::isnan(*published)) return std::isnan(value) != std::isnan(*published);
  if (tag.deadband == 0.0) return value != *published;
  return std::fabs(value - *published) > tag.deadband;
}

// A linear search returning the first match; ReadGroups makes names unique, so there is at most
// one.
const Tag* Job::FindTag(const std::string& name) const {
  for (const Tag& tag : tags) {
    if (tag.name == name) return &tag;
  }
  return nullptr;
}

// Control characters below 0x20 are refused along with '/', '+', '#' and the empty string.
bool IsTopicLevel(const std::string& text) {
  return !text.empty() && text.find_first_of("/+#") == std::string::npos &&
         std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

Job ReadJobText(const std::string& text, const std::string& sourceName) {
  toml::table root;
  try {
    root = toml::parse(text, sourceName);
  } catch (const toml::parse_error& error) {
    throw JobError(ParseErrorText(error, text, sourceName));
  }
  return JobReader(root, sourceName).Read();
}

Job ReadJobFile(const std::string& path) {
  // The file is opened in binary mode, so the text reaches the parser byte for byte.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw JobError(fmt::format("{}: cannot be read: check the path and its permissions", path));
  std::string text;
  char buffer[4096];
  // Reading ends when fread returns 0, at the end of the file or on an error alike.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  std::fclose(file);
  Job job = ReadJobText(text, path);
  // For /etc/torva/press1.toml, no folder gives /etc/torva/press1.state and folder = "state" gives
  // /etc/torva/state.
  job.store.folder = StateFolderOf(path, job.store.folder);
  return job;
}

std::optional<ServiceState> ServiceStateOf(const std::string& jobPath, const ServiceFolders& folders) {
  std::error_code error;
  // Both paths are made canonical, so a symlink or ".." cannot hide the job file's place in the
  // jobs folder.
  const std::filesystem::path job = std::filesystem::weakly_canonical(jobPath, error);
  const std::filesystem::path jobs = std::filesystem::weakly_canonical(folders.jobs, error);
  // Only a .toml file directly inside the jobs folder belongs to a service; a file in a subfolder
  // gives nullopt.
  if (error || job.parent_path() != jobs || job.extension() != ".toml") return std::nullopt;
  const std::string line = job.stem().string();
  // For jobs/press1.toml the service is "torva-gateway@press1" and its state folder is the states
  // folder's "press1".
  return ServiceState{"torva-gateway@" + line, (std::filesystem::path(folders.states) / line).string()};
}

std::string StateFolderOf(const std::string& jobPath, const std::string& folder) {
  const std::filesystem::path job(jobPath);
  if (folder.empty()) return (job.parent_path() / (job.stem().string() + ".state")).string();
  // path's operator/ replaces the base with an absolute right-hand side, so an absolute folder is
  // kept as given.
  return (job.parent_path() / folder).string();  // a relative folder is beside the job file; an absolute one stays
}

}  // namespace gateway
