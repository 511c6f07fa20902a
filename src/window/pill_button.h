#pragma once

#include <QAbstractButton>

#include <functional>

namespace quill {

// A rounded button with a caption in the display font.
class PillButton : public QAbstractButton {
 public:
  PillButton(QString title, QColor bg, QColor fg, double size = 15, bool wide = false,
             std::function<void()> action = {}, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QMargins padding() const;

  QColor bg_;
  QColor fg_;
  double size_;
  bool wide_;
};

}  // namespace quill
