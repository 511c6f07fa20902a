#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace quill::bench {

// A target: the benchmark's real time divided by the reference's must stay at or below limit.
struct RatioTarget {
  std::string benchmark;
  std::string reference;
  double limit;
};

// The console output, followed by one line per target with the measured ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<RatioTarget> targets) : targets_(std::move(targets)) {}
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

  bool allMet() const { return allMet_; }

 private:
  std::vector<RatioTarget> targets_;
  std::map<std::string, double> seconds_;
  bool allMet_ = true;
};

// Runs the benchmarks named on the command line with the ratio report; the exit
// status is 1 when a target was missed.
int runWithTargets(int argc, char** argv, std::vector<RatioTarget> targets);

}  // namespace quill::bench
