#pragma once

// The firmware's SMBIOS table as Windows hands it out, and the system and board strings in it. Free of Qt so
// that the harness runs it under wine on a table written by hand.

#include <cstddef>
#include <string>
#include <vector>

namespace w32 {

struct SmbiosStrings
{
    std::string systemManufacturer; // type 1, string at offset 4
    std::string systemProduct;      // type 1, offset 5
    std::string boardManufacturer;  // type 2, offset 4
    std::string boardProduct;       // type 2, offset 5
};

// Parses what GetSystemFirmwareTable('RSMB') returns: an 8-byte header (calling method, major and minor
// version, DMI revision, then the table's length as a 32-bit little-endian number) and the structures. Reads
// nothing past `size` or the length the header gives, whichever is smaller; stops at the end-of-table
// structure (type 127) or at the first structure that does not fit. False when no structure could be read.
bool parseRawSmbios(const unsigned char *data, std::size_t size, SmbiosStrings &out);

// The firmware's raw SMBIOS table; empty when the system gives none.
std::vector<unsigned char> readRawSmbios();

} // namespace w32
