/*
 * Writes text, newline and flush under one mutex shared by both streams, so lines printed here by
 * different threads do not mix even when both streams go to one terminal.
 */
#include "app/print_line.h"

#include <cstdio>
#include <mutex>

namespace quill {
namespace {

std::mutex printing;

void writeLine(std::FILE* stream, std::string_view line) {
  std::lock_guard lock(printing);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void printLine(std::string_view line) { writeLine(stdout, line); }

void printErrorLine(std::string_view line) { writeLine(stderr, line); }

}  // namespace quill
