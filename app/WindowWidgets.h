// Small widgets of the main window: its font, labels that keep plain text plain, a
// label that cuts its text with an ellipsis, a link label, and anchors that
// keep controls at their edges or stretch them when the window resizes.
#pragma once

#include <QFileDialog>
#include <QFont>
#include <QLabel>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <vector>

// The window's font at a size in pixels: Segoe UI where there is one, else a
// plain sans-serif.
QFont UiFont(int pixels, bool bold = false);

// A one-line label that shows its whole text when it fits and otherwise cuts
// it at the end with "…". The text is never read as markup and "&" is shown
// as it is. text() stays the whole text.
class TElidedLabel : public QLabel {
 public:
  explicit TElidedLabel(QWidget* parent = nullptr);
  void SetWholeText(const QString& text);
  // What is painted now: the whole text or its cut form.
  QString ShownText() const;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A line of plain text followed by a link: clicking the link (or pressing
// Enter or Space on it) emits linkClicked with the link's target.
class TLinkLabel : public QWidget {
  Q_OBJECT

 public:
  TLinkLabel(const QString& prefix, const QString& linkText, const QString& url,
             QWidget* parent = nullptr);
  QString Prefix() const;
  QString LinkText() const;
  QString Url() const { return FUrl; }
  // The link part, for the keyboard and for tests.
  QLabel* LinkPart() const { return FLink; }
  // Acts as a click on the link.
  void Activate();

 signals:
  void linkClicked(const QString& url);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* FPrefix;
  QLabel* FLink;
  QString FUrl;
};

// A save dialog that accepts a file name only in a folder that exists (the
// system's own dialogs check that themselves; Qt's does not). Otherwise it
// stays open and says why.
class TSaveFileDialog : public QFileDialog {
 public:
  explicit TSaveFileDialog(QWidget* parent = nullptr);
  void accept() override;
};

// Anchors in the manner of the design: a control anchored left and right
// stretches with its parent's width, one anchored right only keeps its
// distance from the right edge; likewise top and bottom. Controls are
// registered with the geometry they have in their parent's design size.
class TAnchors : public QObject {
 public:
  enum : int { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
  using QObject::QObject;

  // `widget` has its design geometry now, and so has its parent.
  void Add(QWidget* widget, int anchors);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TEntry {
    QWidget* widget;
    int anchors;
    QRect design;
    QSize parentDesign;
  };
  void Place(const TEntry& e, const QSize& parentSize) const;
  std::vector<TEntry> FEntries;
  std::vector<QWidget*> FParents;
};
