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
      prefix_(new QLabel(prefix, this)),
      link_(new QLabel(linkText, this)),
      url_(url) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  prefix_->setTextFormat(Qt::PlainText);
  link_->setTextFormat(Qt::PlainText);
  link_->setObjectName("link");
  QFont underlined = link_->font();
  underlined.setUnderline(true);
  link_->setFont(underlined);
  QPalette pal = link_->palette();
  pal.setColor(QPalette::WindowText, pal.color(QPalette::Link));
  link_->setPalette(pal);
  link_->setCursor(Qt::PointingHandCursor);
  link_->setFocusPolicy(Qt::StrongFocus);
  link_->setToolTip(QString());
  link_->installEventFilter(this);
  row->addWidget(prefix_);
  row->addWidget(link_);
  row->addStretch(1);
  if (prefix.isEmpty()) prefix_->hide();
}

QString TLinkLabel::Prefix() const {
  return prefix_->text();
}

QString TLinkLabel::LinkText() const {
  return link_->text();
}

void TLinkLabel::Activate() {
  emit linkClicked(url_);
}

bool TLinkLabel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == link_) {
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton &&
          link_->rect().contains(mouse->position().toPoint())) {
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
    if (!chosen.isDir() && !chosen.absoluteDir().exists()) {
      auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                  "The folder " + QDir::toNativeSeparators(chosen.absolutePath()) +
                                      " does not exist. Choose a folder that exists.",
                                  QMessageBox::Ok, this);
      box->setObjectName("folderMissing");
      box->setTextFormat(Qt::PlainText);
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->open();
      return;
    }
  }
  QFileDialog::accept();
}

// --- TAnchors ---------------------------------------------------------------------

void TAnchors::Add(QWidget* widget, int anchors) {
  QWidget* parent = widget->parentWidget();
  if (!parent) return;
  entries_.push_back({widget, anchors, widget->geometry(), parent->size()});
  if (std::find(parents_.begin(), parents_.end(), parent) == parents_.end()) {
    parents_.push_back(parent);
    parent->installEventFilter(this);
  }
}

bool TAnchors::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    auto* parent = static_cast<QWidget*>(watched);
    for (const Entry& e : entries_)
      if (e.widget->parentWidget() == parent) Place(e, parent->size());
  }
  return QObject::eventFilter(watched, event);
}

void TAnchors::Place(const Entry& e, const QSize& parentSize) const {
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
