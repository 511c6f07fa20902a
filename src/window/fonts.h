#pragma once

#include <QFont>

namespace quill {

// Makes the display font carried in the program's resources available to this process.
// A missing or unreadable font is ignored: titleFont then falls back.
void registerFonts();

// The display font (Nunito Black) at a size in points, else the system font at its
// heaviest weight.
QFont titleFont(double size);

// The system font at a size in points and a weight.
QFont systemFont(double size, QFont::Weight weight);

}  // namespace quill
