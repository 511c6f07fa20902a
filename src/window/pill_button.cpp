/*
 * Draws a rounded caption button sized to its text. sizeHint() measures the caption in the
 * widget's font and adds padding(); paintEvent() centres the caption in the rectangle left by the
 * same padding(), so a change there moves both together.
 */
#include "window/pill_button.h"

#include <QPainter>
#include <QPainterPath>

#include "window/fonts.h"
#include "window/palette.h"

namespace quill {

PillButton::PillButton(QString title, QColor bg, QColor fg, double size, bool wide, std::function<void()> action,
                       QWidget* parent)
    : QAbstractButton(parent), bg_(bg), fg_(fg), size_(size), wide_(wide) {
  setText(title);
  setFont(titleFont(size));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Calling an empty std::function throws, so a button without an action gets no connection.
  if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

QMargins PillButton::padding() const { return wide_ ? QMargins(34, 11, 34, 11) : QMargins(16, 8, 16, 8); }

QSize PillButton::sizeHint() const {
  const QFontMetrics metrics(font());
  const QMargins pad = padding();
  // The narrow form adds 32 to the caption's width and 16 to the font's height, the wide one 68
  // and 22.
  return {metrics.horizontalAdvance(text()) + pad.left() + pad.right(), metrics.height() + pad.top() + pad.bottom()};
}

void PillButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const double radius = wide_ ? 16 : 12;
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), radius, radius);
  painter.fillPath(shape, isEnabled() ? bg_ : Palette::withOpacity(Palette::cream, 0.08));
  painter.setPen(isEnabled() ? fg_ : Palette::withOpacity(Palette::cream, 0.35));
  painter.setFont(font());
  painter.drawText(rect().marginsRemoved(padding()), Qt::AlignCenter, text());
}

}  // namespace quill
