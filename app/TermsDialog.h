// The terms of use dialog, built in code: the terms text, "I agree" and
// "I do not agree". Anything but "I agree" (the decline button, Escape, the
// close box) rejects the dialog.
#pragma once

#include <QDialog>

class QWidget;

// A new terms dialog (object name "frmTerms"); the caller owns it when
// `owner` is null.
QDialog* CreateTermsForm(QWidget* owner);
