#include "platform/windows/command_line.h"

#include "platform/windows/handles.h"

namespace quill {
namespace {

// Backslashes count only in front of a quote: there each stands for half of itself.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(2 * backslashes + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

}  // namespace

std::wstring commandLineOf(const std::vector<std::string>& arguments) {
  std::wstring line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i == 0) {
      // The program's own name is read to the next quote, backslashes and all.
      line += L'"' + win::wide(arguments[0]) + L'"';
      continue;
    }
    line += L' ';
    appendQuoted(line, win::wide(arguments[i]));
  }
  return line;
}

}  // namespace quill
