/*
 * Fetches the raw SMBIOS table through GetSystemFirmwareTable and pulls the system (type 1) and
 * board (type 2) manufacturer and product strings out of it. parseRawSmbios works on any byte
 * buffer and bounds every read by the buffer's end, so it can be fed a table built by hand.
 */
#include "vlm/Checks/win32/smbios_w32.h"

#include <windows.h>

namespace w32 {

namespace {

// Size of the header that precedes the first structure in the returned buffer.
constexpr std::size_t kHeader = 8;

// The string with the 1-based `index` of the string set starting at `strings`; 0 means "no string".
std::string stringAt(const unsigned char *strings, const unsigned char *end, unsigned index)
{
    if (index == 0)
        return std::string();
    const unsigned char *p = strings;
    // The walk steps over zero-terminated strings and stops at an empty string (the set's final
    // zero) or at `end`. For "A\0B\0\0" with index 2, the first pass skips "A" and the second
    // returns "B"; an index past the last string returns empty.
    for (unsigned i = 1; p < end && *p; ++i) {
        const unsigned char *start = p;
        while (p < end && *p)
            ++p;
        if (i == index)
            return std::string(reinterpret_cast<const char *>(start), static_cast<std::size_t>(p - start));
        ++p;
    }
    return std::string();
}

} // namespace

bool parseRawSmbios(const unsigned char *data, std::size_t size, SmbiosStrings &out)
{
    if (!data || size < kHeader)
        return false;
    // Bytes 4 to 7 hold the table length, least significant byte first.
    const std::size_t declared = static_cast<std::size_t>(data[4]) | static_cast<std::size_t>(data[5]) << 8 |
                                 static_cast<std::size_t>(data[6]) << 16 | static_cast<std::size_t>(data[7]) << 24;
    const unsigned char *p = data + kHeader;
    // The walk is bounded by the smaller of the declared length and what actually arrived, so a
    // header that overstates its length cannot lead past the buffer.
    const unsigned char *end = p + (declared < size - kHeader ? declared : size - kHeader);
    bool any = false;
    while (end - p >= 4) {
        const unsigned type = p[0];
        const std::size_t length = p[1];
        // Fewer than 4 bytes cannot hold the type, length and handle, and a length running past
        // the end means the table is damaged; either case stops the walk.
        if (length < 4 || static_cast<std::size_t>(end - p) < length)
            break;
        // The formatted area is followed by its strings, ended by a double zero byte (two zeros when none).
        const unsigned char *strings = p + length;
        const unsigned char *next = strings;
        // After this loop, `next` points at the first zero of the double zero that closes the
        // string set.
        while (end - next >= 2 && !(next[0] == 0 && next[1] == 0))
            ++next;
        if (end - next < 2)
            break;
        any = true;
        // Offsets 4 and 5 need a formatted length of at least 6. A later structure of the same
        // type overwrites the strings taken from an earlier one.
        if ((type == 1 || type == 2) && length >= 6) {
            std::string &manufacturer = type == 1 ? out.systemManufacturer : out.boardManufacturer;
            std::string &product = type == 1 ? out.systemProduct : out.boardProduct;
            // Passing next + 1 as the end lets stringAt see the terminator of the last string.
            manufacturer = stringAt(strings, next + 1, p[4]);
            product = stringAt(strings, next + 1, p[5]);
        }
        // The end-of-table structure still counts toward `any` before the walk stops.
        if (type == 127)
            break;
        p = next + 2;
    }
    return any;
}

std::vector<unsigned char> readRawSmbios()
{
    const DWORD rsmb = 'R' << 24 | 'S' << 16 | 'M' << 8 | 'B';
    // A first call with no buffer returns the size needed; zero means the system provides no
    // table.
    const UINT needed = GetSystemFirmwareTable(rsmb, 0, nullptr, 0);
    if (needed == 0)
        return {};
    std::vector<unsigned char> table(needed);
    const UINT got = GetSystemFirmwareTable(rsmb, 0, table.data(), needed);
    // A result larger than the buffer means the table no longer fits, and it is discarded rather
    // than truncated.
    if (got == 0 || got > needed)
        return {};
    table.resize(got);
    return table;
}

} // namespace w32
