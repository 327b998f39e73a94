// The read and write operations.
#pragma once

#include <cstdint>

#include "host/host_request.h"
#include "protocol/transfer_params.h"

// Each casts params to TransferParams; an unstarted context or null data fails.
ResultCode SingleRead(HostRequest* request);
ResultCode BlockRead(HostRequest* request);
ResultCode SingleWrite(HostRequest* request);
ResultCode BlockWrite(HostRequest* request);
