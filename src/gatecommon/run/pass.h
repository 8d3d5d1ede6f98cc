// The run both programs make over a message directory: the directory held
// against other runs and scanned, then one pass over its messages.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "gatecommon/files/file_descriptor.h"
#include "gatecommon/files/message_base.h"
#include "gatecommon/format/message_text.h"
#include "gatecommon/run/run_report.h"

namespace gate {

// Decides about one message that was read: changes header and text in place
// and tells whether the message is to be written back.
using MessageRule = std::function<bool(MessageHeader& header, MessageText& text)>;

// How a pass treats the messages its rule takes.
struct PassMode {
  // Write nothing back: each message is only looked at (previewWrite), and
  // the pass tells and counts what a real run would, `written` included.
  bool dryRun = false;
  // In a dry run, called for each message whose file a real run would change.
  std::function<void(int number)> wouldChange = {};
};

// The message directory, locked for the run against every other run of
// either program on it: a run that finds it locked says so once on
// standard error ("<program>: waiting for another run on <directory>") and
// waits. std::nullopt after "<program>: cannot read directory <directory>:
// <reason>" when it does not open: the run ends with status 3. A directory
// that opens but cannot be locked (a file system without flock) is a fault
// and the run goes on.
//
// A dry run waits in the same way for a run that holds the directory, but
// lets go of the lock at once: it only reads, so it never makes a real run
// wait for it. (A real run that starts meanwhile may change what it reads;
// it still writes nothing.) Its descriptor is then empty.
std::optional<FileDescriptor> holdMessageDirectory(const std::string& directory, RunReport& report,
                                                   const PassMode& mode = {});

// scanMessageDir; false after "<program>: cannot read directory <directory>:
// <reason>" when the directory cannot be listed: the run ends with status 3.
bool scanMessageDirectory(MessageBase& base, const RunReport& report, int& found);

// For every present number in order, until a signal asks the run to end
// (see interrupt.h): the progress text (a printf format with one %d for
// the number), readMessage, the rule, and writeMessage when the rule asks. `written`, if
// given, is called for each message written back, and only for those: what
// a program tells of a rewrite is true once it is on disk. A message that
// cannot be read is passed over, and so is one marked read-only; a write
// that fails is a fault of the report, and the pass goes on. A dry run (see
// PassMode) does all this but the write.
void visitMessages(const MessageBase& base, RunReport& report, const char* progressFormat, const MessageRule& rule,
                   const std::function<void()>& written = {}, const PassMode& mode = {});

}  // namespace gate
