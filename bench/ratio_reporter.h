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

// Which of a benchmark's repetitions a ratio takes: the fastest (the machine at its
// best), or the median (a machine that others load at the same time).
enum class Repetitions { fastest, median };

// The console output, followed by one line per target with the measured ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<RatioTarget> targets, Repetitions counted = Repetitions::fastest)
      : targets_(std::move(targets)), counted_(counted) {}
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

  bool allMet() const { return allMet_; }

 private:
  double secondsOf(const std::string& name) const;

  std::vector<RatioTarget> targets_;
  const Repetitions counted_;
  std::map<std::string, std::vector<double>> seconds_;
  bool allMet_ = true;
};

// Runs the benchmarks named on the command line with the ratio report, `repetitions`
// of each unless the command line says otherwise; the exit status is 1 when a target
// was missed.
int runWithTargets(int argc, char** argv, std::vector<RatioTarget> targets, Repetitions counted = Repetitions::fastest,
                   int repetitions = 5);

}  // namespace quill::bench
