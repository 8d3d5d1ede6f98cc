// The run's log: appended to and held open for the run. Whatever keeps a
// line from it is told once and makes the run end with status 4; when it
// does not open, the remap lines still reach the console.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gatecommon/files/io/append_log.h"
#include "gatecommon/run/run_report.h"
#include "gatecommon/run/run_writer.h"

namespace gate {

class RunLog {
 public:
  // No log at all without `path` (a program that keeps none); an empty path
  // is a log key that names no file, a fault. The writer opens it, so that
  // a dry run or a check only finds whether it would open.
  RunLog(const std::optional<std::string>& path, RunWriter& writer, RunReport& report);

  // One whole line, with its line feed.
  void addLine(std::string_view line);
  // Writes the lines kept once the first has waited a second (see
  // AppendLog::writeIfDue); for the pass to call once per message.
  void tick();
  // Writes what is kept, puts it on stable storage when a line was
  // appended, and closes; a failure is told.
  void close();

 private:
  void tellFailure(IoResult failure, bool afterProgress);

  std::string path_;
  RunReport& report_;
  std::optional<AppendLog> log_;
  bool told_ = false;
};

}  // namespace gate
