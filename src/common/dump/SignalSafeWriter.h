/*
 * Buffers text, decimal and hex output in 512 bytes and hands it to write(2) when the buffer
 * fills, on flush and in the destructor. Calls chain, and a temporary writer sends its text when
 * the statement ends.
 */
#pragma once

// Text output for a signal handler: a fixed buffer on the caller's stack and write(2), nothing else. No
// allocation, no locale, no stdio, no lock.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace dump {

class SignalSafeWriter
{
public:
    explicit SignalSafeWriter(int fd) : m_fd(fd) {}
    ~SignalSafeWriter() { flush(); }
    SignalSafeWriter(const SignalSafeWriter &) = delete;
    SignalSafeWriter &operator=(const SignalSafeWriter &) = delete;

    SignalSafeWriter &text(const char *s)
    {
        for (; s && *s; ++s)
            put(*s);
        return *this;
    }
    SignalSafeWriter &decimal(long long value, int width = 0)
    {
        char digits[24];
        int n = 0;
        const bool negative = value < 0;
        // Negating in unsigned arithmetic also covers the smallest long long, whose magnitude does
        // not fit in a signed value.
        unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        // Leading zeros are added up to width, never past the 24-digit array: decimal(7, 3) writes
        // 007.
        while (n < width && n < static_cast<int>(sizeof digits))
            digits[n++] = '0';
        if (negative)
            put('-');
        while (n)
            put(digits[--n]);
        return *this;
    }
    SignalSafeWriter &hex(std::uintptr_t value)
    {
        // Two hex digits per byte are enough for any pointer value.
        char digits[2 * sizeof value];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value);
        text("0x");
        while (n)
            put(digits[--n]);
        return *this;
    }
    SignalSafeWriter &put(char c)
    {
        if (m_used == sizeof m_buffer)
            flush();
        m_buffer[m_used++] = c;
        return *this;
    }
    // Writes what is buffered; false once any write failed.
    bool flush()
    {
        std::size_t done = 0;
        while (done < m_used) {
            const ssize_t n = ::write(m_fd, m_buffer + done, m_used - done);
            // An interrupted write is retried; a zero or failed write marks the writer failed and
            // drops the rest.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_failed = true;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // The buffer is emptied even after a failure, so later puts keep working and never
        // overflow it.
        m_used = 0;
        return !m_failed;
    }

private:
    int m_fd;
    bool m_failed = false;
    std::size_t m_used = 0;
    char m_buffer[512];
};

} // namespace dump
