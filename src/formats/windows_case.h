#pragma once

#include <string>
#include <string_view>

namespace quill {

// Appends `text` (UTF-8) to `out` as NTFS compares names: each letter replaced by its
// capital, one letter by one letter, as the volume's upcase table does. Two names are one
// name on Windows when their upcased forms are equal.
//
// How far it goes: the capitals of Unicode's simple uppercase mappings for ASCII,
// Latin-1, Latin Extended-A, the paired letters of Latin Extended-B (ơ, ư, ș, ț, ǎ and
// the digraphs dž, lj, nj, dz among them), Latin Extended Additional, Greek (its basic
// letters, accented ones and the archaic pairs), Cyrillic and its supplement, Armenian,
// Roman numerals, circled Latin letters and fullwidth Latin letters. Outside those,
// characters are kept as written. Where a letter's capital is more than one letter (ß,
// ŉ, ΐ) it is kept, as NTFS keeps it; nothing is normalised (é written whole and e with
// a combining accent stay two names, on NTFS too). The dotless ı, the long ſ and µ are
// upcased to I, S and Greek Μ, as Unicode has them: a volume whose table leaves them
// alone holds both names, so the rule errs on the side of a clash. Bytes that are not
// UTF-8 are kept as they are.
//
// Errors: none (std::bad_alloc aside). Threads: any.
void appendWindowsUpcased(std::string& out, std::string_view text);

}  // namespace quill
