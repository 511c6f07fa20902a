#include "formats/windows_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace quill {
namespace {

// Small letters from `first` to `last`, every `step`th one, whose capital lies `delta`
// away. Rows are in order and do not overlap.
struct Run {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  char32_t step;
};

constexpr Run capitals[] = {
    {0x00B5, 0x00B5, 0x02E7, 1},  // µ → Μ
    {0x00E0, 0x00F6, -0x20, 1},
    {0x00F8, 0x00FE, -0x20, 1},
    {0x00FF, 0x00FF, 0x0079, 1},  // ÿ → Ÿ
    {0x0101, 0x012F, -1, 2},
    {0x0131, 0x0131, -0x00E8, 1},  // ı → I
    {0x0133, 0x0137, -1, 2},
    {0x013A, 0x0148, -1, 2},
    {0x014B, 0x0177, -1, 2},
    {0x017A, 0x017E, -1, 2},
    {0x017F, 0x017F, -0x012C, 1},  // ſ → S
    {0x0183, 0x0185, -1, 2},
    {0x0188, 0x0188, -1, 1},
    {0x018C, 0x018C, -1, 1},
    {0x0192, 0x0192, -1, 1},
    {0x0199, 0x0199, -1, 1},
    {0x01A1, 0x01A5, -1, 2},
    {0x01A8, 0x01A8, -1, 1},
    {0x01AD, 0x01AD, -1, 1},
    {0x01B0, 0x01B0, -1, 1},
    {0x01B4, 0x01B6, -1, 2},
    {0x01B9, 0x01B9, -1, 1},
    {0x01BD, 0x01BD, -1, 1},
    // The digraphs: the title form and the small one both have the capital before them.
    {0x01C5, 0x01C5, -1, 1},
    {0x01C6, 0x01C6, -2, 1},
    {0x01C8, 0x01C8, -1, 1},
    {0x01C9, 0x01C9, -2, 1},
    {0x01CB, 0x01CB, -1, 1},
    {0x01CC, 0x01CC, -2, 1},
    {0x01CE, 0x01DC, -1, 2},
    {0x01DD, 0x01DD, -0x004F, 1},  // ǝ → Ǝ
    {0x01DF, 0x01EF, -1, 2},
    {0x01F2, 0x01F2, -1, 1},
    {0x01F3, 0x01F3, -2, 1},
    {0x01F5, 0x01F5, -1, 1},
    {0x01F9, 0x021F, -1, 2},
    {0x0223, 0x0233, -1, 2},
    {0x03AC, 0x03AC, -0x26, 1},
    {0x03AD, 0x03AF, -0x25, 1},
    {0x03B1, 0x03C1, -0x20, 1},
    {0x03C2, 0x03C2, -0x1F, 1},  // ς → Σ
    {0x03C3, 0x03CB, -0x20, 1},
    {0x03CC, 0x03CC, -0x40, 1},
    {0x03CD, 0x03CE, -0x3F, 1},
    {0x03D9, 0x03EF, -1, 2},
    {0x0430, 0x044F, -0x20, 1},
    {0x0450, 0x045F, -0x50, 1},
    {0x0461, 0x0481, -1, 2},
    {0x048B, 0x04BF, -1, 2},
    {0x04C2, 0x04CE, -1, 2},
    {0x04CF, 0x04CF, -0x0F, 1},  // ӏ → Ӏ
    {0x04D1, 0x04FF, -1, 2},
    {0x0501, 0x052F, -1, 2},
    {0x0561, 0x0586, -0x30, 1},
    {0x1E01, 0x1E95, -1, 2},
    {0x1EA1, 0x1EFF, -1, 2},
    {0x2170, 0x217F, -0x10, 1},
    {0x24D0, 0x24E9, -0x1A, 1},
    {0xFF41, 0xFF5A, -0x20, 1},
};

char32_t capitalOf(char32_t letter) {
  const Run* run = std::lower_bound(std::begin(capitals), std::end(capitals), letter,
                                    [](const Run& r, char32_t c) { return r.last < c; });
  if (run == std::end(capitals) || letter < run->first || (letter - run->first) % run->step != 0) return letter;
  return static_cast<char32_t>(static_cast<std::int32_t>(letter) + run->delta);
}

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The character of two or three bytes that starts at `i`, with its length; a length of
// 0 where none does (ASCII, four bytes, or not UTF-8), which is then kept byte by byte.
struct Decoded {
  char32_t character = 0;
  std::size_t length = 0;
};

Decoded decodeAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead >= 0xC2 && lead <= 0xDF && i + 1 < text.size() && continuation(static_cast<unsigned char>(text[i + 1]))) {
    return {static_cast<char32_t>((lead & 0x1F) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3F)), 2};
  }
  if (lead >= 0xE0 && lead <= 0xEF && i + 2 < text.size()) {
    const auto second = static_cast<unsigned char>(text[i + 1]);
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if (!continuation(second) || !continuation(third)) return {};
    const auto character = static_cast<char32_t>((lead & 0x0F) << 12 | (second & 0x3F) << 6 | (third & 0x3F));
    // Neither written longer than it needs nor a surrogate.
    if (character < 0x800 || (character >= 0xD800 && character <= 0xDFFF)) return {};
    return {character, 3};
  }
  return {};
}

void appendUtf8(std::string& out, char32_t character) {
  if (character < 0x80) {
    out += static_cast<char>(character);
  } else if (character < 0x800) {
    out += static_cast<char>(0xC0 | character >> 6);
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | character >> 12);
    out += static_cast<char>(0x80 | (character >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  }
}

}  // namespace

void appendWindowsUpcased(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
      ++i;
      continue;
    }
    const Decoded decoded = decodeAt(text, i);
    if (decoded.length == 0) {
      out += c;
      ++i;
      continue;
    }
    const char32_t capital = capitalOf(decoded.character);
    if (capital == decoded.character) {
      out.append(text.substr(i, decoded.length));
    } else {
      appendUtf8(out, capital);
    }
    i += decoded.length;
  }
}

}  // namespace quill
