// How TelemetryUtil::GetPrinterId derives a printer's identity and name; docs/PRINTER_ID.md gives
// the derivation in full. Kept apart from TelemetryUtil so that tests can link a double of that
// class without losing this.
#pragma once

#include "CZString.h"

namespace ZorvelUtilities {

// identity: "zpid-" + 32 lowercase hex digits (the first 16 bytes of SHA-256 over "serial:",
// "dns:" or "address:" followed by the normalised source text, UTF-8), from the first of serial
// number, DNS name, address that is not blank; empty when all three are. name: the DNS name
// trimmed and without its final dot, empty when there is none.
void DerivePrinterIdentity(const CZString& address, const CZString& serialNumber, const CZString& dnsName,
                           CZString& identity, CZString& name);

}  // namespace ZorvelUtilities
