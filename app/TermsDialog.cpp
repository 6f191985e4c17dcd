#include "TermsDialog.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextCursor>

#include "WindowWidgets.h"
#include "uTerms.h"

QDialog* CreateTermsForm(QWidget* owner) {
  auto* dlg = new QDialog(owner);
  dlg->setObjectName("frmTerms");
  dlg->setWindowTitle("Zarn Logger Check - terms of use");
  dlg->setFont(UiFont(13));
  // A fixed dialog border: no resizing, no maximise or minimise.
  dlg->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowCloseButtonHint);
  dlg->setFixedSize(700, 612);

  auto* head = new QLabel("Terms of use", dlg);
  head->setObjectName("lblTermsHead");
  head->setTextFormat(Qt::PlainText);
  head->setFont(UiFont(17, true));
  head->setGeometry(16, 12, 668, 24);

  auto* text = new QPlainTextEdit(dlg);
  text->setObjectName("memTerms");
  text->setFont(UiFont(12));
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text->setPlainText(QString::fromStdString(TermsText()));
  text->moveCursor(QTextCursor::Start);
  text->setGeometry(16, 44, 668, 506);

  auto* agree = new QPushButton("I agree", dlg);
  agree->setObjectName("btnAgree");
  agree->setGeometry(400, 564, 130, 32);
  QObject::connect(agree, &QPushButton::clicked, dlg, &QDialog::accept);

  // The cautious answer is the one Enter gives: the decline button has the
  // focus and is the default; Escape rejects the dialog as QDialog does.
  auto* decline = new QPushButton("I do not agree", dlg);
  decline->setObjectName("btnDecline");
  decline->setGeometry(544, 564, 140, 32);
  decline->setDefault(true);
  QObject::connect(decline, &QPushButton::clicked, dlg, &QDialog::reject);

  // Tab order: the text, then the buttons; the focus starts on decline.
  QWidget::setTabOrder(text, agree);
  QWidget::setTabOrder(agree, decline);
  decline->setFocus(Qt::OtherFocusReason);

  if (QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), dlg->size());
    frame.moveCenter(screen->availableGeometry().center());
    dlg->move(frame.topLeft());
  }
  return dlg;
}
