#pragma once
// The application log: every record goes to standard output and to one log file.
// Line format: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", UTC. When the file would grow past
// the size limit it is deleted and a new one started.
//
// Logging never waits for whoever reads standard output: its lines are handed to a thread of their
// own through a queue of at most kStdoutQueueLimit bytes, and a line that finds the queue full is
// left out of standard output (the file still has it). A pipe that nobody reads thus costs only the
// lines it misses, never a thread that logs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarn::log {

enum class Level { Trace, Debug, Info, Warn, Error };

inline constexpr uintmax_t kFileSizeLimit = 40000;
inline constexpr size_t kStdoutQueueLimit = 256 * 1024;

// Opens (creating the directory when missing) `dir/<file_name>` as the log file. Before this is
// called, records go to standard output only.
void open_file(const std::filesystem::path& dir, const std::string& file_name);
// Stops or resumes writing to standard output (tests; the browser host, whose standard output
// carries only its address line, never writes its log there).
void set_stdout(bool enabled);
// Waits until the lines queued for standard output have been written, or `bound` has passed;
// answers whether they all were. For an exit that should not lose the last lines.
bool flush_stdout(std::chrono::milliseconds bound);
// The path of the log file, empty when none is open.
std::filesystem::path file_path();

void write(Level level, std::string_view target, std::string_view message);

inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }

// The formatted line for a record at a given time (without the line break).
std::string format_line(Level level, std::string_view target, std::string_view message, int64_t unix_seconds);

}  // namespace quarn::log
