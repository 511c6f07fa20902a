#include "platform/known_options.h"

#include <algorithm>

namespace quill {
namespace {

// Edits (insert, delete, replace, swap two neighbours) that turn one text into the other.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

const KnownOption* find(std::string_view name, std::span<const KnownOption> known) {
  const auto at =
      std::find_if(known.begin(), known.end(), [&](const KnownOption& option) { return option.name == name; });
  return at == known.end() ? nullptr : &*at;
}

}  // namespace

std::optional<std::string_view> closestOption(std::string_view typed, std::span<const KnownOption> known) {
  std::optional<std::string_view> best;
  std::size_t bestDistance = 3;  // more than two slips is another word
  for (const KnownOption& option : known) {
    const std::size_t distance = editDistance(typed, option.name);
    // Strictly less, so among equally near options the first in the table wins.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = option.name;
    }
  }
  return best;
}

namespace {

// The option a short option or a bare word most likely meant: the one its letter stands
// for by habit, else a long option a slip away from its word.
std::optional<std::string_view> meantBy(std::string_view argument, std::span<const KnownOption> known) {
  const std::size_t start = argument.find_first_not_of('-');
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view word = argument.substr(start);
  if (word.size() == 1) {
    for (const KnownOption& option : known) {
      if (option.habitualLetter != 0 && option.habitualLetter == word[0]) return option.name;
    }
  }
  return closestOption("--" + std::string(word), known);
}

std::string notAnOption(const std::string& argument, std::span<const KnownOption> known) {
  const bool looksLikeOne = argument.size() > 1 && argument.starts_with('-');
  std::string message = looksLikeOne ? "unknown option " + argument : "unexpected argument \"" + argument + "\"";
  if (const auto near = meantBy(argument, known)) message += " (did you mean " + std::string(*near) + "?)";
  return message;
}

// The first argument refused: a long option that is not known (or gives a flag a value),
// and with `everything` any other argument that is no option's value.
std::optional<std::string> firstRefused(const std::vector<std::string>& arguments, std::span<const KnownOption> known,
                                        bool everything) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!argument.starts_with("--")) {
      if (everything) return notAnOption(argument, known);
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string_view name = std::string_view(argument).substr(0, equals);
    if (const KnownOption* option = find(name, known)) {
      if (equals != std::string::npos && !option->takesValue) {
        return "option " + std::string(name) + " takes no value";
      }
      if (equals == std::string::npos && option->takesValue) ++i;  // its value, whatever it looks like
      continue;
    }
    std::string message = "unknown option " + argument;
    if (const auto near = closestOption(name, known)) message += " (did you mean " + std::string(*near) + "?)";
    return message;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unknownOptionIn(const std::vector<std::string>& arguments,
                                           std::span<const KnownOption> known) {
  return firstRefused(arguments, known, false);
}

std::optional<std::string> unexpectedArgumentIn(const std::vector<std::string>& arguments,
                                                std::span<const KnownOption> known) {
  return firstRefused(arguments, known, true);
}

}  // namespace quill
