/*
 * Provides the window's font and a few widgets that adjust stock Qt behaviour by overriding a
 * method or filtering events. The eliding label works out its visible text from its present width
 * whenever it paints. The link label and the anchors install themselves as event filters on other
 * widgets, the first to see clicks and keys on its link, the second to see parents resize. The
 * save dialog checks the folder before it lets the normal accept run.
 */
#include "WindowWidgets.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

QFont UiFont(int pixels, bool bold) {
  QFont font;
  font.setFamilies({"Segoe UI", "DejaVu Sans", "sans-serif"});
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// --- TElidedLabel -------------------------------------------------------------

TElidedLabel::TElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::NoTextInteraction);
}

void TElidedLabel::SetWholeText(const QString& text) {
  setText(text);
  // The tool tip is rich text to Qt: give it the text escaped.
  setToolTip(ShownText() == text ? QString() : "<p>" + text.toHtmlEscaped() + "</p>");
}

QString TElidedLabel::ShownText() const {
  const QRect area = contentsRect();
  // Computed from the current width on each call, so a resized label is cut afresh when it
  // repaints, while text() keeps the full string.
  return fontMetrics().elidedText(text(), Qt::ElideRight, area.width(), Qt::TextSingleLine);
}

QSize TElidedLabel::minimumSizeHint() const {
  // The label may be narrower than its text: that is what the cut is for.
  return QSize(0, QLabel::minimumSizeHint().height());
}

void TElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  // Without Qt::TextShowMnemonic an "&" is painted as it is.
  const int flags = static_cast<int>(alignment()) | Qt::TextSingleLine;
  style()->drawItemText(&painter, contentsRect(), flags, palette(), isEnabled(), ShownText(),
                        foregroundRole());
}

// --- TLinkLabel -----------------------------------------------------------------

TLinkLabel::TLinkLabel(const QString& prefix, const QString& linkText, const QString& url,
                       QWidget* parent)
    : QWidget(parent),
      FPrefix(new QLabel(prefix, this)),
      FLink(new QLabel(linkText, this)),
      FUrl(url) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  FPrefix->setTextFormat(Qt::PlainText);
  FLink->setTextFormat(Qt::PlainText);
  FLink->setObjectName("link");
  QFont underlined = FLink->font();
  underlined.setUnderline(true);
  FLink->setFont(underlined);
  // The link is plain text, which a label paints in the WindowText colour, so the palette's link
  // colour is put in that role.
  QPalette pal = FLink->palette();
  pal.setColor(QPalette::WindowText, pal.color(QPalette::Link));
  FLink->setPalette(pal);
  FLink->setCursor(Qt::PointingHandCursor);
  FLink->setFocusPolicy(Qt::StrongFocus);
  FLink->setToolTip(QString());
  // The link is an ordinary QLabel, so its mouse and key events reach this object only through the
  // filter.
  FLink->installEventFilter(this);
  row->addWidget(FPrefix);
  row->addWidget(FLink);
  row->addStretch(1);
  if (prefix.isEmpty()) FPrefix->hide();
}

QString TLinkLabel::Prefix() const {
  return FPrefix->text();
}

QString TLinkLabel::LinkText() const {
  return FLink->text();
}

void TLinkLabel::Activate() {
  emit linkClicked(FUrl);
}

bool TLinkLabel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FLink) {
    // Acts on release, and only inside the link, so a press can be abandoned by dragging off it.
    // Returning true keeps the label from handling the event as well.
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton &&
          FLink->rect().contains(mouse->position().toPoint())) {
        Activate();
        return true;
      }
    } else if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        Activate();
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

// --- TSaveFileDialog ---------------------------------------------------------------

TSaveFileDialog::TSaveFileDialog(QWidget* parent) : QFileDialog(parent) {
  setAcceptMode(QFileDialog::AcceptSave);
  setFileMode(QFileDialog::AnyFile);
}

void TSaveFileDialog::accept() {
  const QStringList files = selectedFiles();
  if (!files.isEmpty()) {
    const QFileInfo chosen(files.first());
    // For "/gone/report.pdf" the folder "/gone" is tested, not the file, which need not exist yet.
    // A choice that is itself a folder goes on to QFileDialog::accept.
    if (!chosen.isDir() && !chosen.absoluteDir().exists()) {
      auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                  "The folder " + QDir::toNativeSeparators(chosen.absolutePath()) +
                                      " does not exist. Choose a folder that exists.",
                                  QMessageBox::Ok, this);
      box->setObjectName("folderMissing");
      box->setTextFormat(Qt::PlainText);
      box->setAttribute(Qt::WA_DeleteOnClose);
      // open() returns at once, so the box lives on the heap and deletes itself on closing.
      // Returning without the base accept keeps the save dialog open behind it.
      box->open();
      return;
    }
  }
  QFileDialog::accept();
}

// --- TAnchors ---------------------------------------------------------------------

void TAnchors::Add(QWidget* widget, int anchors) {
  // A widget without a parent has nothing to be anchored to and is ignored. Each parent gets the
  // filter once, however many of its children are added. Entries hold plain pointers, so
  // registered widgets must outlive their use here.
  QWidget* parent = widget->parentWidget();
  if (!parent) return;
  FEntries.push_back({widget, anchors, widget->geometry(), parent->size()});
  if (std::find(FParents.begin(), FParents.end(), parent) == FParents.end()) {
    FParents.push_back(parent);
    parent->installEventFilter(this);
  }
}

bool TAnchors::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    auto* parent = static_cast<QWidget*>(watched);
    // One filter serves several parents, so only the children of the one that was resized are
    // placed. The event is then passed on, and the parent still handles its own resize.
    for (const TEntry& e : FEntries)
      if (e.widget->parentWidget() == parent) Place(e, parent->size());
  }
  return QObject::eventFilter(watched, event);
}

// Works from the design geometry, not the present one, so repeated resizing adds up no error. If a
// parent designed 400 wide becomes 500, dx is 100: a 100-wide child anchored left and right
// becomes 200 wide, one anchored right only moves 100 to the right, and one without akRight stays.
// Sizes stop at 0 when the parent shrinks further.
void TAnchors::Place(const TEntry& e, const QSize& parentSize) const {
  const int dx = parentSize.width() - e.parentDesign.width();
  const int dy = parentSize.height() - e.parentDesign.height();
  QRect r = e.design;
  const bool left = e.anchors & akLeft, right = e.anchors & akRight;
  const bool top = e.anchors & akTop, bottom = e.anchors & akBottom;
  if (left && right)
    r.setWidth(std::max(0, r.width() + dx));
  else if (right)
    r.moveLeft(r.left() + dx);
  if (top && bottom)
    r.setHeight(std::max(0, r.height() + dy));
  else if (bottom)
    r.moveTop(r.top() + dy);
  e.widget->setGeometry(r);
}
