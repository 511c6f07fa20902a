#pragma once

#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMenu>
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
  // The parts of the window, top to bottom; each keeps the widgets refresh() sets.
  QWidget* makeUpperArea(const std::optional<QImage>& quillImage);
  QLayout* makeHeader(const std::optional<QImage>& quillImage, QWidget* upper);
  QWidget* makeProgressBlock(QWidget* upper);
  QWidget* makeFailedBlock(QWidget* upper);
  QWidget* makeBottomBar();
  void addVerifyAction();
  // The version line's menu of the store's channels (filled when it opens, from the
  // model's list) and the command that ends a pin, shown only while the game is pinned.
  void addChoiceActions();
  void fillChannelMenu();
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
  QMenu* channelMenu_;
  QAction* backToPrevious_;
  QAction* followNewest_;
  PillButton* site_;
  PillButton* retry_;
  PillButton* play_;
};

}  // namespace quill
