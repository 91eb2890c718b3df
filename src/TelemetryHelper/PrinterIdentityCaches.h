// The two caches of the printer identity stage: per printer address, what the device delivered.
// Entries are only ever added (one per distinct address, blank answers included), never changed or
// removed, for the life of the process. Sender thread only, so no lock.
#pragma once

#include <map>

#include "CZString.h"

// Orders by CZString::Compare, code unit by code unit.
struct CZStringCompareLess {
    bool operator()(const CZString& left, const CZString& right) const { return left.Compare(right) < 0; }
};

using PrinterIdentityCache = std::map<CZString, CZString, CZStringCompareLess>;

extern PrinterIdentityCache g_SerialNumberCache;  // printer_Id value -> serial number, as delivered
extern PrinterIdentityCache g_DnsNameCache;       // printer_Id value -> DNS name, dot appended
