#pragma once

#include <QApplication>

#include <memory>

namespace quill {

// The program's one QApplication. Our options are not Qt's: the toolkit sees the program
// name only.
std::unique_ptr<QApplication> makeApplication();

}  // namespace quill
