#pragma once

#include <QImage>
#include <QLabel>
#include <QWidget>

#include <optional>

namespace quill {

class Bar;
class Model;
class PillButton;
class QuillPicture;
class StatusDot;

// The window's content, 640 × 380 points, drawn from the model and redrawn whenever
// it changes.
class LauncherView : public QWidget {
 public:
  static constexpr int contentWidth = 640;
  static constexpr int contentHeight = 380;

  explicit LauncherView(Model& model, std::optional<QImage> quillImage = defaultPicture(), QWidget* parent = nullptr);

  // The "quill" picture from the program's resources, or nothing when it is missing.
  static std::optional<QImage> defaultPicture();

 private:
  void refresh();

  Model& m_;
  StatusDot* dot_;
  QLabel* status_;
  QWidget* progressBlock_;
  Bar* bar_;
  QLabel* progressDetail_;
  QWidget* failedBlock_;
  QLabel* failedDetail_;
  QLabel* version_;
  PillButton* site_;
  PillButton* retry_;
  PillButton* play_;
};

}  // namespace quill
