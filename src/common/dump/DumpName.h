#pragma once

// The name of a crash dump, built without Qt and without allocating: both platforms build it while the process
// is failing, the Linux one inside a signal handler.

#include <cstddef>

namespace dump {

struct LocalTime
{
    int year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// The civil time `seconds` (plus `millisecond`) after the epoch, in a zone `utcOffset` seconds east of UTC.
LocalTime localTimeFromEpoch(long long seconds, int millisecond, long utcOffset);

namespace detail {

template <typename Ch>
bool put(Ch *out, std::size_t capacity, std::size_t &at, Ch c)
{
    // One unit is always kept for the terminator.
    if (at + 1 >= capacity)
        return false;
    out[at++] = c;
    return true;
}

template <typename Ch>
bool putText(Ch *out, std::size_t capacity, std::size_t &at, const Ch *text)
{
    for (; *text; ++text)
        if (!put(out, capacity, at, *text))
            return false;
    return true;
}

template <typename Ch>
bool putDigits(Ch *out, std::size_t capacity, std::size_t &at, int value, int width)
{
    Ch digits[8];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<Ch>('0' + value % 10);
        value /= 10;
    }
    for (int i = 0; i < width; ++i)
        if (!put(out, capacity, at, digits[i]))
            return false;
    return true;
}

} // namespace detail

// Writes "<dir>/<app>-yyyyMMdd-HHmmss.dmp" and its terminator into `out`, which holds `capacity` units.
// A path that does not fit is not written in part: the result is false and `out` holds an empty text.
template <typename Ch>
bool composeDumpPath(Ch *out, std::size_t capacity, const Ch *dir, const Ch *app, const LocalTime &t)
{
    if (capacity == 0)
        return false;
    std::size_t at = 0;
    using detail::put;
    using detail::putDigits;
    using detail::putText;
    const Ch dmp[] = {'.', 'd', 'm', 'p', 0};
    const bool fits = putText(out, capacity, at, dir) && put(out, capacity, at, Ch('/')) &&
                      putText(out, capacity, at, app) && put(out, capacity, at, Ch('-')) &&
                      putDigits(out, capacity, at, t.year, 4) && putDigits(out, capacity, at, t.month, 2) &&
                      putDigits(out, capacity, at, t.day, 2) && put(out, capacity, at, Ch('-')) &&
                      putDigits(out, capacity, at, t.hour, 2) && putDigits(out, capacity, at, t.minute, 2) &&
                      putDigits(out, capacity, at, t.second, 2) && putText(out, capacity, at, dmp);
    out[fits ? at : 0] = Ch(0);
    return fits;
}

} // namespace dump
