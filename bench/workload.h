// The bench's workload: a full netmail directory and a newsgroup area made
// from a seed, and the plans of what the real runs do with them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "plan.h"

namespace bench {

// splitmix64: the same seed gives the same workload on every machine and
// with every standard library.
struct Rng {
  std::uint64_t state;
  std::uint64_t next();
  int below(int n);                // 0 .. n-1
  int between(int low, int high);  // low .. high
  bool chance(int percent);
};

struct WorkloadSettings {
  int count = 32767;  // messages in each directory, numbered 1 to count
  std::uint64_t seed = 1;
  // 0: bodies of the mixed sizes a real directory holds; otherwise every
  // body is about this long (within 5%), where copies of a text count more.
  std::size_t bodyBytes = 0;
};

// The kinds of message in the mix; each directory draws from its own table.
enum class Kind : std::uint8_t {
  inbound,          // from "Uucp" at one of our addresses, with a From: line
  inboundLongAddr,  // the same, with an address too long for the From name
  outboundInternet,
  outboundUucp,     // a bang path
  toGateway,        // to "Uucp"
  local,            // between FidoNet users; no rule takes it
  sent,             // any of the above, already Sent
  oversize,         // body over maxsize: opened, never read
  newsFromGateway,  // newsgroup article the gateway posted, with From:
  newsLocal,        // newsgroup article from another FidoNet system
  newsOwnNoFrom,    // written here, no From: line
};
inline constexpr int kindCount = 11;
const char* kindName(Kind kind);

struct WorkloadSummary {
  std::vector<int> netmailKinds = std::vector<int>(kindCount);
  std::vector<int> newsgroupKinds = std::vector<int>(kindCount);
  std::uint64_t netmailBytes = 0;
  std::uint64_t newsgroupBytes = 0;
};

inline constexpr std::int32_t benchMaxsize = 16384;
// The configuration both programs read; paths are relative to the directory
// the workload lies in.
std::string configText();

// A message text of about `size` bytes: kludges, paragraphs, quotes, a tear
// line. With longLines some paragraphs are single lines of hundreds of bytes.
std::string messageText(Rng& rng, std::size_t size, bool longLines);

// Writes <out>/zandrel.cfg, <out>/netmail/ and <out>/newsgroup/ (the
// directories must not hold other messages).
WorkloadSummary writeWorkload(const std::filesystem::path& out, const WorkloadSettings& fields);

// Plans made with the programs' own message base and rules, on the directory
// as it lies in `workload` now: zandrel on netmail/, vossek on newsgroup/.
Plan planZandrel(const std::filesystem::path& workload);
Plan planVossek(const std::filesystem::path& workload);

}  // namespace bench
