/*
 * Rewrites the settings text in one pass, line by line, into a caller-owned buffer, copying each
 * line unchanged unless it is the Level key of the [OpenGL] section. The key's value is changed
 * from 1 to 2, or the key is inserted when that section lacks it, or the key and its section are
 * appended at the end of the text. Output goes through Out, which never writes past capacity; an
 * overflow is reported only after the whole pass.
 */
#include "vlm/CrashFallback.h"

namespace startup {

namespace {

constexpr char kSection[] = "OpenGL";
constexpr char kKey[] = "Level";

// Only space and tab count as blanks; trim strips a trailing '\r' on its own, so CRLF line ends
// drop off.
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// True only when both sides end together: "Levels" against "Level" is false, and so is "Leve".
bool equals(const char *begin, const char *end, const char *text)
{
    for (; begin < end && *text; ++begin, ++text) {
        if (*begin != *text)
            return false;
    }
    return begin == end && !*text;
}

void trim(const char *&begin, const char *&end)
{
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && (isBlank(end[-1]) || end[-1] == '\r'))
        --end;
}

// Appends to a fixed buffer; remembers once something did not fit.
struct Out
{
    char *data;
    std::size_t capacity;
    std::size_t size = 0;
    bool full = false;

    // Once full, every later put stops at the first byte, so the output is a truncated prefix and
    // is never returned.
    void put(const char *begin, const char *end)
    {
        for (; begin < end; ++begin) {
            if (size == capacity) {
                full = true;
                return;
            }
            data[size++] = *begin;
        }
    }
    void put(const char *text)
    {
        const char *end = text;
        while (*end)
            ++end;
        put(text, end);
    }
};

} // namespace

LevelEdit moveToOpenGLES(const char *in, std::size_t size, char *out, std::size_t capacity, std::size_t *outSize)
{
    const char *const end = in + size;
    // Lines added keep the file's own line ends.
    const char *eol = "\n";
    // The line end is taken from the first line break only; a file with no break at all gets "\n".
    for (const char *c = in; c < end; ++c) {
        if (*c == '\n') {
            if (c > in && c[-1] == '\r')
                eol = "\r\n";
            break;
        }
    }

    Out o{out, capacity};
    bool inSection = false;
    bool sectionSeen = false;
    bool moved = false;
    const char *line = in;
    while (line < end) {
        const char *next = line;
        while (next < end && *next != '\n')
            ++next;
        const char *lineEnd = next;
        if (next < end)
            ++next; // past the line break
        const char *b = line;
        const char *e = lineEnd;
        trim(b, e);

        // Reaching any header while still inside [OpenGL] without the key inserts "Level=2" just
        // before that header.
        if (b < e && *b == '[') {
            // Leaving our section without the key: it goes at the section's end.
            if (inSection && !moved) {
                o.put(kKey);
                o.put("=2");
                o.put(eol);
                moved = true;
            }
            // The match is exact and case-sensitive on the bracket contents, so "[ OpenGL ]" and
            // "[opengl]" are other sections.
            inSection = e - b >= 2 && e[-1] == ']' && equals(b + 1, e - 1, kSection);
            sectionSeen = sectionSeen || inSection;
        } else if (inSection && !moved) {
            const char *eq = b;
            while (eq < e && *eq != '=')
                ++eq;
            const char *keyEnd = eq;
            const char *keyBegin = b;
            trim(keyBegin, keyEnd);
            // Only the first Level line in the section is rewritten; once moved is set, later
            // lines and any repeated [OpenGL] section are copied as they are.
            if (eq < e && equals(keyBegin, keyEnd, kKey)) {
                const char *value = eq + 1;
                const char *valueEnd = e;
                trim(value, valueEnd);
                // Any value other than exactly "1" stops the edit: "2", "01" and an empty value
                // all return NotDesktop.
                if (!equals(value, valueEnd, "1"))
                    return LevelEdit::NotDesktop;
                // Everything around the value stays: spaces, the line's own end.
                o.put(line, value);
                o.put("2");
                o.put(valueEnd, next);
                moved = true;
                line = next;
                continue;
            }
        }
        o.put(line, next);
        line = next;
    }

    // With sectionSeen still set here, [OpenGL] was the last section, because leaving it earlier
    // would have inserted the key; so the key is appended at the end of that section.
    if (!moved) {
        // A final line without a break gets one, so the added text starts on a line of its own.
        if (size > 0 && end[-1] != '\n')
            o.put(eol);
        if (!sectionSeen) {
            o.put("[");
            o.put(kSection);
            o.put("]");
            o.put(eol);
        }
        o.put(kKey);
        o.put("=2");
        o.put(eol);
    }
    // outSize is left untouched on overflow.
    if (o.full)
        return LevelEdit::TooLarge;
    *outSize = o.size;
    return LevelEdit::Moved;
}

} // namespace startup
