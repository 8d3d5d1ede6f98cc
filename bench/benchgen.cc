// benchgen: writes the bench's workload (a netmail directory, a newsgroup
// area and their configuration) and the plans the raw pass follows.
//
//   benchgen [--count N] [--seed S] [--body-bytes B] DIR
//   benchgen --plan-only DIR
//
// --body-bytes makes every body about B bytes long (within 5%) instead of
// the mixed sizes; it must stay below maxsize (16384). --plan-only writes
// the plans for the directories as they lie, say as a first run left them:
// the second run, the cron case.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "workload.h"

namespace {

int usage() {
  std::fputs("usage: benchgen [--count N] [--seed S] [--body-bytes B] DIR | --plan-only DIR\n", stderr);
  return 2;
}

void printMix(const char* title, const std::vector<int>& kinds, std::uint64_t bytes, int count) {
  std::printf("%s: %d messages, %.1f MiB\n", title, count, static_cast<double>(bytes) / (1024.0 * 1024.0));
  for (int k = 0; k < bench::kindCount; ++k)
    if (kinds[static_cast<std::size_t>(k)] > 0)
      std::printf("  %-28s %6d\n", bench::kindName(static_cast<bench::Kind>(k)), kinds[static_cast<std::size_t>(k)]);
}

void printPlan(const char* program, const bench::Plan& plan) {
  int refused = 0, readOnly = 0, rewritten = 0;
  long long logBytes = 0;
  for (const bench::PlanEntry& e : plan.entries) {
    refused += e.action == bench::Action::refuse;
    readOnly += e.action == bench::Action::read;
    rewritten += e.action == bench::Action::readWrite;
    logBytes += e.logBytes;
  }
  std::printf("%s plan: %d rewritten, %d read only, %d refused, %lld log bytes\n", program, rewritten, readOnly,
              refused, logBytes);
}

}  // namespace

int main(int argc, char** argv) {
  bench::WorkloadSettings fields;
  std::string out;
  bool planOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--count" && i + 1 < argc) {
      fields.count = std::atoi(argv[++i]);
    } else if (arg == "--body-bytes" && i + 1 < argc) {
      fields.bodyBytes = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--seed" && i + 1 < argc) {
      fields.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--plan-only") {
      planOnly = true;
    } else if (!arg.starts_with("-") && out.empty()) {
      out = arg;
    } else {
      return usage();
    }
  }
  if (out.empty() || fields.count < 1 || fields.count > 32767 ||
      fields.bodyBytes > static_cast<std::size_t>(bench::benchMaxsize) * 19 / 20 - 400)
    return usage();
  try {
    bench::WorkloadSummary summary;
    if (!planOnly) summary = bench::writeWorkload(out, fields);
    const bench::Plan zandrelPlan = bench::planZandrel(out);
    const bench::Plan vossekPlan = bench::planVossek(out);
    bench::writePlan(std::string(out) + "/netmail.plan", zandrelPlan);
    bench::writePlan(std::string(out) + "/newsgroup.plan", vossekPlan);
    if (!planOnly) {
      std::printf("seed %llu\n", static_cast<unsigned long long>(fields.seed));
      printMix("netmail", summary.netmailKinds, summary.netmailBytes, fields.count);
      printMix("newsgroup", summary.newsgroupKinds, summary.newsgroupBytes, fields.count);
    }
    printPlan("zandrel", zandrelPlan);
    printPlan("vossek", vossekPlan);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
