#include "gatecommon/run_loop.h"

#include <cstdio>

#include "gatecommon/progress.h"
#include "gatecommon/warning.h"

namespace gate {

void visitMessages(const MessageBase& base, const ProgramTexts& texts, const char* progressFormat,
                   const MessageRule& rule) {
  ProgressFlusher progress(stdout);
  MessageRecord record;
  for (int number = base.firstNumber; number <= base.highestNumber; ++number) {
    if (!base.presenceTable[number]) continue;
    std::printf(progressFormat, number);
    progress.tick();
    std::optional<std::string> text = readMessage(base, record, number);
    if (!text || !rule(record.header, *text)) continue;
    const WriteResult written = writeMessage(base, record, number, *text);
    if (written.status == WriteStatus::failed)
      warnAfterProgress(texts.name, describeWriteFailure(base, number, written));
  }
}

}  // namespace gate
