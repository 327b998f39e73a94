// The two address parsers.
#pragma once

#include <cstdint>

#include "address/address_spec.h"
#include "host/host_request.h"

ResultCode SingleAddressParser(HostRequest* request);
// Register blocks must start at a multiple of ten and count ten.
ResultCode BlockAddressParser(HostRequest* request);
