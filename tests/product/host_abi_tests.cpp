// The product DLL as a 32-bit host sees it: KelMain found by name, called
// through a stdcall function pointer with the stack pointer watched, and the
// records read and written at the byte offsets hosts were built against.
// Built for the 32-bit Windows product only (i386 assembly below).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/torva.h"

namespace {

using KelMainFunction = ResultCode(__stdcall*)(HostRequest*);
using CdeclFunction = ResultCode(__cdecl*)(HostRequest*);

struct WatchedCall {
  ResultCode result;
  std::uint32_t stackBefore;
  std::uint32_t stackAfter;
};

// Calls `function(request)` in assembly, so that the compiler cannot tidy the
// stack after the call: what the callee removed (or left) shows in the stack
// pointer. The stack pointer is put back afterwards whatever the callee did.
WatchedCall CallWatchingTheStack(const void* function, HostRequest* request) {
  WatchedCall call{};
  auto argument = reinterpret_cast<std::uint32_t>(request);
  asm volatile(
      "movl %%esp, %%ebx\n\t"
      "pushl %%ecx\n\t"
      "call *%%edi\n\t"
      "movl %%esp, %%esi\n\t"
      "movl %%ebx, %%esp\n\t"
      : "=a"(call.result), "=&b"(call.stackBefore), "=&S"(call.stackAfter), "+c"(argument)
      : "D"(function)
      : "edx", "memory", "cc");
  return call;
}

// A callee that leaves its argument on the stack, as a cdecl function does:
// proves that the watch sees a callee that does not clean up.
extern "C" __attribute__((noinline)) ResultCode __cdecl LeavesItsArgument(HostRequest* request) {
  return request == nullptr ? kResultFailed : kResultDone;
}

HMODULE ProductDll() {
  static const HMODULE dll = LoadLibraryA("torva.dll");
  return dll;
}

KelMainFunction ProductKelMain() {
  return reinterpret_cast<KelMainFunction>(
      reinterpret_cast<void*>(GetProcAddress(ProductDll(), "KelMain")));
}

TEST(ProductDll, IsTheDllTheseSuitesRunAndExportsUndecoratedKelMain) {
  // Loaded before LoadLibraryA: this program imports it, so every suite here
  // calls the product DLL, not a copy of the driver linked in.
  EXPECT_NE(GetModuleHandleA("torva.dll"), nullptr);
  ASSERT_NE(ProductDll(), nullptr);
  EXPECT_NE(ProductKelMain(), nullptr);
  for (const char* decorated : {"KelMain@4", "_KelMain@4", "_KelMain"}) {
    EXPECT_EQ(GetProcAddress(ProductDll(), decorated), nullptr) << decorated;
  }
}

TEST(ProductDll, StackWatchSeesACalleeThatLeavesItsArgument) {
  HostRequest request{};
  const WatchedCall call =
      CallWatchingTheStack(reinterpret_cast<const void*>(&LeavesItsArgument), &request);
  EXPECT_EQ(call.result, kResultDone);
  EXPECT_EQ(call.stackBefore - call.stackAfter, 4u);
}

struct StdcallCase {
  const char* what;
  std::uint32_t operation;
  bool withRequest;
  ResultCode expected;
};

TEST(ProductDll, KelMainRemovesItsOneArgumentOnEveryPath) {
  ASSERT_NE(ProductKelMain(), nullptr);
  DriverInfo info{};
  ParserParams parse{};
  parse.text = "010120";
  parse.blockCount = 10;
  const StdcallCase cases[] = {
      {"description", kOpGetKelInfo, true, kResultDone},
      {"block parser", kOpBlockAddressParser, true, kResultDone},
      {"operation code without an operation", 9, true, kResultFailed},
      {"code past the table", 0xFFFFFFFFu, true, kResultFailed},
      {"no request at all", 0, false, kResultFailed},
  };
  for (const StdcallCase& c : cases) {
    HostRequest request{};
    request.operation = c.operation;
    request.params = c.operation == kOpGetKelInfo ? static_cast<void*>(&info) : &parse;
    const WatchedCall call = CallWatchingTheStack(reinterpret_cast<const void*>(ProductKelMain()),
                                                  c.withRequest ? &request : nullptr);
    EXPECT_EQ(call.result, c.expected) << c.what;
    EXPECT_EQ(call.stackAfter, call.stackBefore) << c.what << ": KelMain did not pop exactly 4 bytes";
  }
  EXPECT_EQ(info.contextSize, 234);
}

// Every host record: its size and each field's offset in this build, against
// the numbers hosts were built against.
struct FieldPlace {
  const char* name;
  std::size_t offset;
  std::size_t expected;
};
struct RecordPlace {
  const char* name;
  std::size_t size;
  std::size_t expectedSize;
  std::vector<FieldPlace> fields;
};

#define TORVA_FIELD(Record, field, expected) FieldPlace{#field, offsetof(Record, field), expected}

const std::vector<RecordPlace>& HostRecords() {
  static const std::vector<RecordPlace> records = {
      {"HostRequest", sizeof(HostRequest), 20,
       {TORVA_FIELD(HostRequest, context, 0), TORVA_FIELD(HostRequest, operation, 4),
        TORVA_FIELD(HostRequest, hostOwned, 8), TORVA_FIELD(HostRequest, params, 16)}},
      {"AddressSpec", sizeof(AddressSpec), 20,
       {TORVA_FIELD(AddressSpec, machine, 0), TORVA_FIELD(AddressSpec, kind, 4),
        TORVA_FIELD(AddressSpec, address, 8), TORVA_FIELD(AddressSpec, bit, 12),
        TORVA_FIELD(AddressSpec, width, 16)}},
      {"ParserParams", sizeof(ParserParams), 36,
       {TORVA_FIELD(ParserParams, text, 0), TORVA_FIELD(ParserParams, hostOwned, 4),
        TORVA_FIELD(ParserParams, dataType, 8), TORVA_FIELD(ParserParams, blockCount, 12),
        TORVA_FIELD(ParserParams, spec, 16)}},
      {"LineSettings", sizeof(LineSettings), 8,
       {TORVA_FIELD(LineSettings, baudRate, 0), TORVA_FIELD(LineSettings, dataBits, 2),
        TORVA_FIELD(LineSettings, stopBits, 4), TORVA_FIELD(LineSettings, parity, 6)}},
      {"PortSettings", sizeof(PortSettings), 22,
       {TORVA_FIELD(PortSettings, portName, 0), TORVA_FIELD(PortSettings, line, 12),
        TORVA_FIELD(PortSettings, options, 20)}},
      {"DriverContext", sizeof(DriverContext), 234,
       {TORVA_FIELD(DriverContext, timeout, 0), TORVA_FIELD(DriverContext, port, 4),
        TORVA_FIELD(DriverContext, portSettings, 8), TORVA_FIELD(DriverContext, machineStatus, 30),
        TORVA_FIELD(DriverContext, commDisabled, 34)}},
      {"DriverInfo", sizeof(DriverInfo), 32,
       {TORVA_FIELD(DriverInfo, hostCodeA, 0), TORVA_FIELD(DriverInfo, vendor, 4),
        TORVA_FIELD(DriverInfo, banner, 8), TORVA_FIELD(DriverInfo, contextSize, 12),
        TORVA_FIELD(DriverInfo, hostCodeB, 16), TORVA_FIELD(DriverInfo, line, 20),
        TORVA_FIELD(DriverInfo, hostCodeC, 28)}},
      {"ColdStartParams", sizeof(ColdStartParams), 28,
       {TORVA_FIELD(ColdStartParams, portName, 0), TORVA_FIELD(ColdStartParams, openPort, 12),
        TORVA_FIELD(ColdStartParams, timeout, 16), TORVA_FIELD(ColdStartParams, line, 20)}},
      {"WarmStartParams", sizeof(WarmStartParams), 4, {TORVA_FIELD(WarmStartParams, machine, 0)}},
      {"ChangeParams", sizeof(ChangeParams), 24,
       {TORVA_FIELD(ChangeParams, portName, 0), TORVA_FIELD(ChangeParams, timeout, 12),
        TORVA_FIELD(ChangeParams, line, 16)}},
      {"TransferParams", sizeof(TransferParams), 44,
       {TORVA_FIELD(TransferParams, hostOwned, 0), TORVA_FIELD(TransferParams, spec, 8),
        TORVA_FIELD(TransferParams, hostOwned2, 28), TORVA_FIELD(TransferParams, count, 32),
        TORVA_FIELD(TransferParams, hostOwned3, 36), TORVA_FIELD(TransferParams, data, 40)}},
  };
  return records;
}

#undef TORVA_FIELD

TEST(ProductRecords, EveryHostRecordHasTheHostsSizeAndOffsets) {
  for (const RecordPlace& record : HostRecords()) {
    EXPECT_EQ(record.size, record.expectedSize) << record.name;
    for (const FieldPlace& field : record.fields) {
      EXPECT_EQ(field.offset, field.expected) << record.name << "." << field.name;
    }
  }
}

// The host's view: raw bytes at fixed offsets, with guard bytes around, handed
// to the DLL's KelMain. Nothing here uses the driver's own record types.
template <std::size_t Size>
struct HostBytes {
  static constexpr std::uint8_t kGuard = 0xC3;
  std::uint8_t bytes[Size + 8];
  HostBytes() { std::memset(bytes, kGuard, sizeof bytes); }
  std::uint8_t* record() { return bytes + 4; }
  template <typename T>
  void Put(std::size_t offset, T value) { std::memcpy(record() + offset, &value, sizeof value); }
  template <typename T>
  T Get(std::size_t offset) {
    T value;
    std::memcpy(&value, record() + offset, sizeof value);
    return value;
  }
  bool GuardsIntact() const {
    for (std::size_t i : {0u, 1u, 2u, 3u}) {
      if (bytes[i] != kGuard || bytes[Size + 4 + i] != kGuard) return false;
    }
    return true;
  }
};

ResultCode CallWithRawRecords(std::uint32_t operation, void* params) {
  std::uint8_t request[20] = {};
  const auto paramsAddress = reinterpret_cast<std::uint32_t>(params);
  std::memcpy(request + 4, &operation, 4);
  std::memcpy(request + 16, &paramsAddress, 4);
  const WatchedCall call =
      CallWatchingTheStack(reinterpret_cast<const void*>(ProductKelMain()),
                           reinterpret_cast<HostRequest*>(request));
  EXPECT_EQ(call.stackAfter, call.stackBefore);
  return call.result;
}

TEST(ProductRecords, DescriptionIsWrittenAtTheHostsOffsets) {
  ASSERT_NE(ProductKelMain(), nullptr);
  HostBytes<32> info;
  ASSERT_EQ(CallWithRawRecords(kOpGetKelInfo, info.record()), kResultDone);
  EXPECT_EQ(info.Get<std::int32_t>(12), 234);
  const auto vendor = reinterpret_cast<const char*>(info.Get<std::uint32_t>(4));
  const auto banner = reinterpret_cast<const char*>(info.Get<std::uint32_t>(8));
  ASSERT_NE(vendor, nullptr);
  ASSERT_NE(banner, nullptr);
  EXPECT_GT(std::strlen(vendor), 0u);
  EXPECT_GT(std::strlen(banner), 0u);
  EXPECT_TRUE(info.GuardsIntact());
}

TEST(ProductRecords, ParserReadsAndWritesAtTheHostsOffsets) {
  ASSERT_NE(ProductKelMain(), nullptr);
  const char text[] = "031230";
  HostBytes<36> parse;
  parse.Put<std::uint32_t>(0, reinterpret_cast<std::uint32_t>(text));
  parse.Put<std::uint32_t>(4, 0xDEADBEEFu);  // the host's own field
  parse.Put<std::int32_t>(8, 0);
  parse.Put<std::int32_t>(12, 10);
  ASSERT_EQ(CallWithRawRecords(kOpBlockAddressParser, parse.record()), kResultDone);
  EXPECT_EQ(parse.Get<std::uint32_t>(4), 0xDEADBEEFu);
  EXPECT_EQ(parse.Get<std::int32_t>(16), 3);     // machine
  EXPECT_EQ(parse.Get<std::int32_t>(20), 0);     // kind: register
  EXPECT_EQ(parse.Get<std::int32_t>(24), 1230);  // address
  EXPECT_TRUE(parse.GuardsIntact());
}

}  // namespace
