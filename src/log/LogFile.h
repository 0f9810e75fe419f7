#pragma once

// The rolling log file, free of Qt: the Windows build names it by a wide-character path, and this is the part
// that the wine harness opens at such a path.

#include <spdlog/common.h>
#include <spdlog/sinks/sink.h>

#include <cstddef>
#include <memory>

namespace logfile {

// Opens `path` for appending, creating its folders. A line that would take the file past `maxSize` bytes first
// rolls it over: "<name><ext>" becomes "<name>.1<ext>", the older ones move up, and at most `maxBackups` stay.
// On Windows `path` is wide (spdlog built with SPDLOG_WCHAR_FILENAMES): a narrow name goes through the ANSI code
// page, which cannot name every folder a client is installed in. Throws spdlog::spdlog_ex when the file cannot
// be opened.
std::shared_ptr<spdlog::sinks::sink> openRolling(const spdlog::filename_t &path, std::size_t maxSize,
                                                 std::size_t maxBackups);

} // namespace logfile
