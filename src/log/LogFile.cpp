/*
 * Wraps spdlog's thread-safe rotating file sink behind one factory, so the caller receives only a
 * plain sink pointer.
 */
#include "log/LogFile.h"

#include <spdlog/sinks/rotating_file_sink.h>

namespace logfile {

std::shared_ptr<spdlog::sinks::sink> openRolling(const spdlog::filename_t &path, std::size_t maxSize,
                                                 std::size_t maxBackups)
{
    return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, maxSize, maxBackups);
}

} // namespace logfile
