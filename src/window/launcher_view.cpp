/*
 * Lays out the launcher's content and keeps it in step with the model. The constructor builds the
 * widgets once, the upper area first and then the bottom bar, and hangs the extra commands on the
 * version label. From then on refresh() copies the model's state into the widgets whenever
 * Model::changed is emitted, while buttons, shortcuts and menu entries only call the model. The
 * building steps fill the member pointers that the later steps and refresh() use, so their order
 * matters.
 */
#include "window/launcher_view.h"

#include <QAction>
#include <QActionGroup>

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "app/config.h"
#include "texts/texts.h"
#include "window/bar.h"
#include "window/fonts.h"
#include "window/model.h"
#include "window/palette.h"
#include "window/pill_button.h"

namespace quill {

// The picture in the header, scaled smoothly into its square.
class QuillPicture : public QWidget {
 public:
  QuillPicture(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) { setFixedSize(92, 92); }

 protected:
  // The image is stretched over the whole square, so a picture that is not square would be
  // distorted.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QRectF(rect()), image_);
  }

 private:
  QImage image_;
};

// The filled circle before the status line when the game is offline or the run failed.
class StatusDot : public QWidget {
 public:
  explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(12, 12); }
  // update() only schedules a repaint, so setting the colour on every refresh is cheap. The first
  // refresh, in the view's constructor, gives the dot its colour before it is ever painted.
  void setColor(const QColor& color) {
    color_ = color;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without this an outline would be drawn around the circle, partly outside the widget, where
    // it is cut off.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF(rect()));
  }

 private:
  QColor color_;
};

namespace {

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

// Texts from the server or the system are shown as they are, never as markup.
QLabel* label(const QFont& font, const QColor& color, QWidget* parent, bool wraps = false) {
  // The parent owns the label and deletes it, so callers keep plain pointers.
  auto* made = new QLabel(parent);
  made->setTextFormat(Qt::PlainText);
  made->setFont(font);
  made->setWordWrap(wraps);
  // A widget's palette cannot be edited in place: it is copied, changed and set again.
  QPalette palette = made->palette();
  palette.setColor(QPalette::WindowText, color);
  made->setPalette(palette);
  return made;
}

// A plain child widget does not paint its palette's background by itself; the auto-fill flag makes
// it do so. The labels placed on the area stay transparent and show its colour.
QWidget* area(const QColor& background, QWidget* parent) {
  auto* made = new QWidget(parent);
  made->setAutoFillBackground(true);
  QPalette palette = made->palette();
  palette.setColor(QPalette::Window, background);
  made->setPalette(palette);
  return made;
}

}  // namespace

// A picture that is missing or cannot be decoded becomes an empty optional, which is what
// makeHeader() tests to leave the picture out.
std::optional<QImage> LauncherView::defaultPicture() {
  QImage image(QStringLiteral(":/quill.png"));
  if (image.isNull()) return std::nullopt;
  return image;
}

// The view holds the model by reference, so the model must outlive it.
LauncherView::LauncherView(Model& model, std::optional<QImage> quillImage, QWidget* parent)
    : QWidget(parent), m_(model) {
  setFixedSize(contentWidth, contentHeight);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  // The stretch of 1 gives the upper area all the height that the fixed bottom bar leaves.
  root->addWidget(makeUpperArea(quillImage), 1);
  root->addWidget(makeBottomBar());
  // Both calls attach actions to version_, and the shortcuts below use play_, so they must come
  // after makeBottomBar().
  addVerifyAction();
  addChoiceActions();

  // PLAY is the default button: Return presses it, unless it is disabled.
  for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
    // Return is the key of the main block and Enter the one of the number pad; Qt treats them as
    // different keys.
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    connect(shortcut, &QShortcut::activated, play_, &QAbstractButton::click);
  }

  connect(&m_, &Model::changed, this, [this] { refresh(); });
  // The signal reports only later changes, so the state the model already has is shown here.
  refresh();
}

QWidget* LauncherView::makeUpperArea(const std::optional<QImage>& quillImage) {
  QWidget* upper = area(Palette::teal, this);
  auto* column = new QVBoxLayout(upper);
  column->setContentsMargins(32, 30, 32, 0);
  column->setSpacing(0);
  column->addLayout(makeHeader(quillImage, upper));
  // This spacer and the one at the end of the column share the spare height, which keeps the
  // status between the header and the bottom bar. They never shrink below 18 and 12.
  column->addSpacerItem(new QSpacerItem(0, 18, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));

  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(10);
  // A hidden widget takes no room in a Qt layout, so the status text moves to the left edge when
  // the dot is not shown.
  dot_ = new StatusDot(upper);
  status_ = label(systemFont(18, QFont::DemiBold), Palette::cream, upper, true);
  // The object names here and below let findChild() reach the widgets without access to the
  // private members.
  status_->setObjectName(QStringLiteral("status"));
  status_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  statusRow->addWidget(dot_, 0, Qt::AlignVCenter);
  statusRow->addWidget(status_, 1, Qt::AlignVCenter);
  column->addLayout(statusRow);

  column->addWidget(makeProgressBlock(upper));
  column->addWidget(makeFailedBlock(upper));
  column->addSpacerItem(new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
  return upper;
}

// Returns a bare layout that the caller adds to its column. The widgets belong to the upper area,
// since a layout does not own widgets.
QLayout* LauncherView::makeHeader(const std::optional<QImage>& quillImage, QWidget* upper) {
  auto* header = new QHBoxLayout;
  header->setSpacing(18);
  if (quillImage) header->addWidget(new QuillPicture(*quillImage, upper), 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  QLabel* title = label(titleFont(52), Palette::cream, upper);
  title->setText(text(m_.texts().title()));
  title->setObjectName(QStringLiteral("title"));
  QLabel* subtitle = label(systemFont(15, QFont::Medium), Palette::withOpacity(Palette::cream, 0.7), upper);
  subtitle->setText(text(m_.texts().subtitle()));
  titles->addWidget(title);
  titles->addWidget(subtitle);
  header->addLayout(titles);
  // Takes the spare width, so the picture and the titles stay together on the left.
  header->addStretch(1);
  return header;
}

// The bar and its line sit in one widget, so refresh() shows or hides both, with the margin above
// them, in one call.
QWidget* LauncherView::makeProgressBlock(QWidget* upper) {
  progressBlock_ = new QWidget(upper);
  auto* progress = new QVBoxLayout(progressBlock_);
  progress->setContentsMargins(0, 14, 0, 0);
  progress->setSpacing(8);
  bar_ = new Bar(progressBlock_);
  bar_->setObjectName(QStringLiteral("bar"));
  progressDetail_ = label(systemFont(13, QFont::Medium), Palette::withOpacity(Palette::cream, 0.75), progressBlock_);
  progress->addWidget(bar_);
  progress->addWidget(progressDetail_);
  return progressBlock_;
}

QWidget* LauncherView::makeFailedBlock(QWidget* upper) {
  failedBlock_ = new QWidget(upper);
  auto* failed = new QVBoxLayout(failedBlock_);
  failed->setContentsMargins(0, 8, 0, 0);
  failedDetail_ = label(systemFont(12, QFont::Normal), Palette::withOpacity(Palette::cream, 0.6), failedBlock_, true);
  // Top alignment matters with the height limit below: a text that is too long loses its end and
  // not its first line.
  failedDetail_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  failedDetail_->setObjectName(QStringLiteral("failedDetail"));
  // At most two lines; a longer error is cut after the second.
  failedDetail_->setMaximumHeight(2 * QFontMetrics(failedDetail_->font()).lineSpacing());
  failed->addWidget(failedDetail_);
  return failedBlock_;
}

QWidget* LauncherView::makeBottomBar() {
  using Palette::cream;
  QWidget* bottom = area(Palette::deep, this);
  bottom->setFixedHeight(86);
  auto* row = new QHBoxLayout(bottom);
  row->setContentsMargins(32, 0, 32, 0);
  row->setSpacing(10);
  version_ = label(systemFont(13, QFont::Medium), Palette::withOpacity(cream, 0.7), bottom);
  // Opens the address through the desktop. Its length is passed along with the pointer, so the
  // text needs no terminating zero.
  site_ = new PillButton(
      text(m_.texts().site()), Palette::withOpacity(cream, 0.14), cream, 15, false,
      [] {
        QDesktopServices::openUrl(QUrl(QString::fromUtf8(Config::siteURL.data(),
                                                         static_cast<int>(Config::siteURL.size()))));
      },
      bottom);
  // The callbacks of this button and the next capture the view. The buttons are its descendants
  // and are destroyed with it.
  retry_ = new PillButton(
      text(m_.texts().retry()), Palette::coral, cream, 15, false, [this] { m_.retry(); }, bottom);
  play_ = new PillButton(
      text(m_.texts().play()), Palette::mustard, Palette::brown, 24, true, [this] { m_.play(); }, bottom);
  site_->setObjectName(QStringLiteral("site"));
  retry_->setObjectName(QStringLiteral("retry"));
  play_->setObjectName(QStringLiteral("play"));
  row->addWidget(version_, 0, Qt::AlignVCenter);
  // Pushes the buttons to the right edge; with the site and retry buttons hidden, PLAY keeps its
  // place there.
  row->addStretch(1);
  row->addWidget(site_, 0, Qt::AlignVCenter);
  row->addWidget(retry_, 0, Qt::AlignVCenter);
  row->addWidget(play_, 0, Qt::AlignVCenter);
  return bottom;
}

void LauncherView::addVerifyAction() {
  // "Verify files": from the version line's context menu, or Ctrl+Shift+V anywhere.
  auto* verify = new QAction(text(m_.texts().verifyFiles()), this);
  verify->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
  verify->setShortcutContext(Qt::WindowShortcut);
  verify->setObjectName(QStringLiteral("verify"));
  connect(verify, &QAction::triggered, this, [this] { m_.verify(); });
  // Added to the view for the shortcut and to the version label for the menu: the same action
  // serves both.
  addAction(verify);
  // Makes the label show its own actions as its context menu, so the entries that
  // addChoiceActions() adds appear there too.
  version_->setContextMenuPolicy(Qt::ActionsContextMenu);
  version_->addAction(verify);
}

void LauncherView::addChoiceActions() {
  channelMenu_ = new QMenu(text(m_.texts().channelMenu()), this);
  channelMenu_->setObjectName(QStringLiteral("channels"));
  // The store's list is asked for only when the player opens the menu.
  connect(channelMenu_, &QMenu::aboutToShow, this, [this] {
    // A loaded list is reused, while one that could not be had is asked for again at the next
    // opening. The menu is filled right after, with what is known by then.
    if (m_.channelList() != Model::ChannelList::loaded) m_.loadChannels();
    fillChannelMenu();
  });
  // Fills the menu again when the list's state changes, so an answer can appear while the menu is
  // open.
  connect(&m_, &Model::channelsChanged, this, [this] { fillChannelMenu(); });
  // A menu enters another menu through its menuAction(), which makes the channels a submenu here.
  version_->addAction(channelMenu_->menuAction());
  followNewest_ = new QAction(text(m_.texts().followNewest()), this);
  followNewest_->setObjectName(QStringLiteral("followNewest"));
  connect(followNewest_, &QAction::triggered, this, [this] { m_.followNewest(); });
  version_->addAction(followNewest_);
  // Created without a text because the label names a build; refresh() sets it once there is one
  // and hides the entry otherwise.
  backToPrevious_ = new QAction(this);
  backToPrevious_->setObjectName(QStringLiteral("backToPrevious"));
  connect(backToPrevious_, &QAction::triggered, this, [this] { m_.backToPrevious(); });
  version_->addAction(backToPrevious_);
}

// Rebuilds the menu from the model's current state. With "beta" followed and the list still
// loading, it shows the default channel, a checked "beta" and a disabled loading note.
void LauncherView::fillChannelMenu() {
  channelMenu_->clear();
  // An action group is exclusive by default, so the channels behave like radio buttons with one
  // checked at a time.
  auto* group = new QActionGroup(channelMenu_);
  const std::string& current = m_.choice().channel;
  const auto add = [&](const std::string& channel, const std::string& shown) {
    QAction* action = channelMenu_->addAction(text(shown));
    action->setObjectName(text("channel:" + channel));
    action->setCheckable(true);
    action->setChecked(channel == current);
    group->addAction(action);
    // The channel is captured by value because the handler runs long after this function and its
    // arguments are gone.
    connect(action, &QAction::triggered, this, [this, channel] { m_.chooseChannel(channel); });
  };
  // The entry shows a translated name but hands the model the identifier "default"; the other
  // channels show their identifiers.
  add("default", m_.texts().defaultChannelName());
  const std::vector<std::string>& listed = m_.channels();
  for (const std::string& channel : listed) add(channel, channel);
  // The channel followed now is offered even when the list has not come.
  if (current != "default" && std::find(listed.begin(), listed.end(), current) == listed.end()) add(current, current);
  // Notes are disabled and stay out of the group, so they can be neither chosen nor checked.
  const auto note = [&](const std::string& shown) { channelMenu_->addAction(text(shown))->setEnabled(false); };
  if (m_.channelList() == Model::ChannelList::loading) note(m_.texts().loadingChannels());
  if (m_.channelList() == Model::ChannelList::unavailable) note(m_.texts().channelsUnavailable());
}

// Sets every changing part from the model and does not rely on what was shown before, so it can
// run at any time and any number of times once the widgets exist.
void LauncherView::refresh() {
  const Phase phase = m_.phase();
  dot_->setVisible(phase == Phase::failed || phase == Phase::offline);
  // Coral marks a failure and mustard the offline state. In other phases the colour does not
  // matter because the dot is hidden.
  dot_->setColor(phase == Phase::failed ? Palette::coral : Palette::mustard);
  status_->setText(text(m_.status()));
  const bool hasDetail = !m_.detail().empty();
  // While checking, the bar and its line appear only for what takes long: a wait for
  // another run on the root, a verifying run's reads.
  progressBlock_->setVisible(phase == Phase::downloading || phase == Phase::installing ||
                             (phase == Phase::checking && hasDetail));
  // The fraction is passed on without a range check; Bar::fillWidth() does the clamping.
  bar_->setValue(m_.progress());
  // The same detail goes to this line and to the one under the status. The phases that show the
  // two blocks do not overlap, so it is never seen twice.
  progressDetail_->setText(text(m_.detail()));
  // A verifying run that ended playable says what it found under the status.
  const bool verifyResult = m_.verifying() && (phase == Phase::ready || phase == Phase::offline);
  // An empty detail hides the block, even after a failure, so no blank gap is left under the
  // status.
  failedBlock_->setVisible((phase == Phase::failed || verifyResult) && hasDetail);
  failedDetail_->setText(text(m_.detail()));
  version_->setText(text(m_.versionLine()));
  // The command to follow the newest builds has a use only while a build is pinned.
  followNewest_->setVisible(m_.choice().pinnedBuild.has_value());
  backToPrevious_->setVisible(m_.previousBuild().has_value());
  // The check is needed because reading an empty optional is undefined. Without a previous build
  // the old text stays, unseen.
  if (m_.previousBuild()) backToPrevious_->setText(text(m_.texts().backToBuild(*m_.previousBuild())));
  site_->setVisible(phase == Phase::failed);
  retry_->setVisible(phase == Phase::failed);
  // The model decides this and not the phase tested above, so the rule for when the game can start
  // stays in one place.
  play_->setEnabled(m_.canPlay());
}

}  // namespace quill
