#pragma once

#include <QWidget>

namespace quill {

// The progress bar: a deep track with a mustard fill, 14 points high.
class Bar : public QWidget {
 public:
  explicit Bar(QWidget* parent = nullptr);

  void setValue(double value);
  double value() const { return value_; }
  // Width of the fill for a fraction: clamped to 0…1 (not-a-number counts as 0), never
  // narrower than the bar is high, so 0 % still shows a dot.
  static double fillWidth(double width, double fraction);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double value_ = 0.0;
};

}  // namespace quill
