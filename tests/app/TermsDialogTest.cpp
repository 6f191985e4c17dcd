// The terms dialog as a user meets it, and the start-up sequence around it:
// the terms come before the window, declining writes nothing and opens
// nothing, accepting records the current version and opens the window.
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>

#include "GuiMain.h"
#include "IniFile.h"
#include "TermsDialog.h"
#include "WindowTestSupport.h"
#include "uTerms.h"

using namespace windowtest;

namespace {

// Checks the terms dialog by itself, then the start-up that puts it before the main window. The
// dialog tests build the real form and close it in different ways; the start-up tests give
// StartWindow a hook that presses one of its buttons, so no user is needed. StartWindow returns
// null after a decline and the window after an acceptance. The settings file in the test folder
// carries the accepted version from one start to the next.
class TermsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApplication(); }
};

TEST_F(TermsDialogTest, IsBuiltAsDesigned) {
  // The dialog has no parent that would delete it, so the test owns it. The widgets found below
  // belong to the dialog and must not be deleted separately.
  std::unique_ptr<QDialog> dlg(CreateTermsForm(nullptr));
  EXPECT_EQ(dlg->objectName(), "frmTerms");
  EXPECT_EQ(dlg->windowTitle(), "Zarn Logger Check - terms of use");
  EXPECT_EQ(dlg->size(), QSize(700, 612));
  EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize()) << "fixed dialog border";
  EXPECT_EQ(dlg->font().pixelSize(), 13);

  auto* head = dlg->findChild<QLabel*>("lblTermsHead");
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->text(), "Terms of use");
  EXPECT_EQ(head->geometry(), QRect(16, 12, 668, 24));
  EXPECT_EQ(head->font().pixelSize(), 17);
  EXPECT_TRUE(head->font().bold());

  auto* text = dlg->findChild<QPlainTextEdit*>("memTerms");
  ASSERT_NE(text, nullptr);
  // The text ends at 44 + 506 = 550, 14 pixels above the buttons at 564.
  EXPECT_EQ(text->geometry(), QRect(16, 44, 668, 506));
  EXPECT_EQ(text->font().pixelSize(), 12);
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(text->toPlainText().toStdString(), TermsText());
  EXPECT_EQ(text->textCursor().position(), 0) << "the text shows from its top";

  auto* agree = dlg->findChild<QPushButton*>("btnAgree");
  auto* decline = dlg->findChild<QPushButton*>("btnDecline");
  // Both pointers are used below, so a missing button has to end the test here.
  ASSERT_NE(agree, nullptr);
  ASSERT_NE(decline, nullptr);
  EXPECT_EQ(agree->text(), "I agree");
  EXPECT_EQ(agree->geometry(), QRect(400, 564, 130, 32));
  EXPECT_EQ(decline->text(), "I do not agree");
  // The right edge, 544 + 140 = 684, lines up with the heading and the text (16 + 668) and leaves
  // the same 16 pixels as on the left. The gap to the other button is 544 - 530 = 14.
  EXPECT_EQ(decline->geometry(), QRect(544, 564, 140, 32));
}

// How each way of closing the dialog ends.
struct CloseCase {
  const char* name;
  // Acts on a dialog that is already open and active, and must close it before returning, as the
  // result is read straight afterwards.
  std::function<void(QDialog&)> act;
  int result;
};

TEST_F(TermsDialogTest, OnlyIAgreeAccepts) {
  const CloseCase cases[] = {
      {"I agree", [](QDialog& d) { d.findChild<QPushButton*>("btnAgree")->click(); },
       QDialog::Accepted},
      {"I do not agree", [](QDialog& d) { d.findChild<QPushButton*>("btnDecline")->click(); },
       QDialog::Rejected},
      {"Escape", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, QDialog::Rejected},
      // Enter as soon as the dialog opens presses the focused decline button.
      {"Enter", [](QDialog&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); },
       QDialog::Rejected},
      {"close box", [](QDialog& d) { d.close(); }, QDialog::Rejected},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QDialog> dlg(CreateTermsForm(nullptr));
    // Connected before the dialog opens, so that no finished signal is missed.
    QSignalSpy finished(dlg.get(), &QDialog::finished);
    // Unlike exec(), open() returns at once, which lets the test act on the dialog.
    dlg->open();
    // The application has a focus widget only while one of its windows is active; without this
    // wait the Enter case could send its key to a null pointer.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    // The Enter case depends on this focus: if it were on the other button, a stray key press
    // would accept the terms.
    EXPECT_EQ(QApplication::focusWidget(), dlg->findChild<QPushButton*>("btnDecline"));
    c.act(*dlg);
    // Each way of closing must report exactly once, not once for the button and again for the
    // close.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(dlg->result(), c.result);
    EXPECT_FALSE(dlg->isVisible());
  }
}

// Start-up with the terms dialog answered by the test.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ports.names = {"COM1"};
    // The subfolder does not exist yet, so a test can tell whether start-up created it.
    startup.settingsFile = folder / "VantrelZarn Logger Check/Settings.ini";
    startup.makePort = ClosedPorts();
    startup.portSources = &ports;
    // Stands in for the modal run of the dialog. The windows are counted before the button is
    // pressed, and `agree` is read at each call, so a test can change the answer between starts.
    // The click closes the dialog at once, so its result is ready on return.
    startup.execTermsDialog = [this](QDialog& dlg) {
      ++dialogsShown;
      dialogName = dlg.objectName();
      windowsBefore = CountMainWindows();
      dlg.open();
      dlg.findChild<QPushButton*>(agree ? "btnAgree" : "btnDecline")->click();
      return dlg.result();
    };
  }
  // Hidden windows count as well, since Qt lists top-level widgets whether shown or not. Each
  // successful cast adds one.
  static int CountMainWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      n += qobject_cast<TfrmMain*>(w) != nullptr;
    return n;
  }
  // Reads the file anew at each call, so a test sees what the latest start left there.
  std::string Settings() const { return TestFolder::Read(startup.settingsFile); }

  TestFolder folder;
  ListedPorts ports;
  TWindowStartup startup;
  bool agree = false;
  int dialogsShown = 0;
  QString dialogName;
  // Stays -1 if the hook never ran, so an expected 0 cannot come from a dialog that was not shown.
  int windowsBefore = -1;
};

TEST_F(StartupTest, FirstStartAsksFirstAndDecliningWritesNothing) {
  agree = false;
  EXPECT_EQ(StartWindow(startup), nullptr);
  EXPECT_EQ(dialogsShown, 1);
  EXPECT_EQ(dialogName, "frmTerms");
  EXPECT_EQ(windowsBefore, 0) << "the terms come before the main window";
  EXPECT_EQ(CountMainWindows(), 0);
  // Looks for the parent folder, which covers the file inside it too.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(startup.settingsFile).parent_path()))
      << "declining creates neither the settings file nor its folder";
}

TEST_F(StartupTest, AcceptingRecordsTheTermsOnlyAndOpensTheWindow) {
  agree = true;
  std::unique_ptr<TfrmMain> window = StartWindow(startup);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(dialogsShown, 1);
  EXPECT_EQ(window->SettingsFile(), startup.settingsFile);
  EXPECT_EQ(window->windowTitle(), "Vantrel Software - Zarn Logger Check");

  TIniDocument ini(Settings());
  EXPECT_TRUE(ini.SectionExists("Terms"));
  EXPECT_FALSE(ini.SectionExists("Comms"));
  EXPECT_FALSE(ini.SectionExists("ClockSet"));
  const auto terms = ini.SectionValues("Terms");
  // Exactly two keys, and the lines below index both, in the order they have in the file.
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0], std::make_pair(std::string("AcceptedVersion"), std::string("2")));
  EXPECT_EQ(terms[1].first, "AcceptedOn");
  // Text that does not fit the pattern gives an invalid date; "2026-12-31 10:15:02" would fit.
  QDateTime when =
      QDateTime::fromString(QString::fromStdString(terms[1].second), "yyyy-MM-dd HH:mm:ss");
  EXPECT_TRUE(when.isValid()) << terms[1].second;
  // The whole file is the Terms section: nothing else is written at start-up.
  size_t sections = 0;
  // Each section header opens with one bracket, so a count of 1 leaves room for [Terms] alone.
  for (char c : Settings())
    sections += c == '[';
  EXPECT_EQ(sections, 1u);

  // Accepted once, the next start goes straight to the window.
  window.reset();
  dialogsShown = 0;
  window = StartWindow(startup);
  EXPECT_NE(window, nullptr);
  EXPECT_EQ(dialogsShown, 0);
}

TEST_F(StartupTest, AnotherAcceptedVersionAsksAgain) {
  // Only the exact text "2" counts as accepted. "02" is equal as a number and still asks, as do an
  // older version, a later one, an empty value and a word.
  for (const char* old : {"1", "02", "", "two", "3"}) {
    SCOPED_TRACE(old);
    // Written afresh for each value, so that no pass depends on what the one before left.
    TestFolder::Write(startup.settingsFile, std::string("[Terms]\r\nAcceptedVersion=") + old +
                                                "\r\nAcceptedOn=2020-01-01 00:00:00\r\n");
    dialogsShown = 0;
    agree = false;
    EXPECT_EQ(StartWindow(startup), nullptr);
    EXPECT_EQ(dialogsShown, 1);
  }
  agree = true;
  dialogsShown = 0;
  // The file still holds version "3" from the last pass. The returned window is a temporary,
  // destroyed at the end of this statement; the settings are read after that.
  EXPECT_NE(StartWindow(startup), nullptr);
  EXPECT_EQ(dialogsShown, 1);
  TIniDocument ini(Settings());
  std::string version, on;
  ASSERT_TRUE(ini.Find("Terms", "AcceptedVersion", version));
  ASSERT_TRUE(ini.Find("Terms", "AcceptedOn", on));
  EXPECT_EQ(version, "2");
  EXPECT_NE(on, "2020-01-01 00:00:00") << "accepting rewrites both keys";
}

}  // namespace
