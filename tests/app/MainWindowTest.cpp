// The main window without a logger: its controls, places and captions, what
// stretches, the port list with the remembered port, the links, and text
// from the logger shown as plain text.
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "Controller.h"
#include "WindowTestSupport.h"
#include "WindowWidgets.h"

using namespace windowtest;

namespace {

// Each test gets its own folder, settings path and port list, and Open() builds the window from
// them. What the window should find at its start, a remembered port or another list, must
// therefore be set up before Open(). A later change to ports.names shows after the next refresh.
// The window is a local of the test body, so it is gone before the members it was given.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt allows no widget before the application object exists, so this comes ahead of any Open().
    EnsureApplication();
    // Out of order on purpose, and with a two-digit number: sorted as text COM12 would come before
    // COM3, sorted by number it comes last.
    ports.names = {"COM5", "COM3", "COM12"};
  }
  // A port from ClosedPorts() fails to open, so a window made here can press Connect but stays
  // disconnected.
  std::unique_ptr<TestWindow> Open() {
    auto w = std::make_unique<TestWindow>(settingsFile, ClosedPorts(), ports);
    w->documents = folder / "Documents";
    return w;
  }
  // Writes the file a former run would have left. The window picks its port while it is being
  // created, so call this before Open().
  void Remember(int port) {
    TestFolder::Write(settingsFile, "[Terms]\r\nAcceptedVersion=2\r\n[Comms]\r\nPort=" +
                                        std::to_string(port) + "\r\n");
  }
  static QStringList Entries(const TfrmMain& w) {
    QStringList items;
    for (int i = 0; i < w.cbPort->count(); ++i)
      items << w.cbPort->itemText(i);
    return items;
  }

  TestFolder folder;
  // Built from folder, so it must stay declared after it: members are initialised in the order of
  // their declaration. Nothing creates the file until Remember() is called.
  std::string settingsFile = folder / "VantrelZarn Logger Check/Settings.ini";
  ListedPorts ports;
};

// Control, its kind, its caption ("" for none), and its place in its parent.
struct ControlCase {
  const char* name;
  const char* kind;
  // A nullptr leaves the caption unchecked, while "" demands that CaptionOf() finds none.
  const char* caption;
  // Width and height count separately, and a 0 leaves that one open: {44, 130, 380, 0} fixes the
  // corner and the width of cbPort but not its height.
  QRect place;  // an empty size: only the position is fixed
};

// Kinds without a caption, such as a frame, a combo box or the grid, fall through to the empty
// string, which equals the "" of their table entry.
QString CaptionOf(QObject* o) {
  if (auto* l = qobject_cast<QLabel*>(o)) return l->text();
  if (auto* b = qobject_cast<QPushButton*>(o)) return b->text();
  if (auto* g = qobject_cast<QGroupBox*>(o)) return g->title();
  return QString();
}

TEST_F(MainWindowTest, ControlsAreThereByNameWithTheirCaptionsAndPlaces) {
  auto w = Open();
  EXPECT_EQ(w->objectName(), "frmMain");
  EXPECT_EQ(w->windowTitle(), "Vantrel Software - Zarn Logger Check");
  EXPECT_EQ(w->size(), QSize(780, 809));
  EXPECT_EQ(w->font().pixelSize(), 12);

  // Places are relative to the control's own parent: lblModel at (130, 24) is measured inside
  // gbLogger, not from the corner of the window.
  const ControlCase cases[] = {
      {"pnlHeader", "QFrame", "", {0, 0, 780, 119}},
      {"imgLogo", "QLabel", "", {12, 4, 279, 55}},
      {"lblTagline", "QLabel", "Free test tool for Zarn 3000 / 5000 loggers", {420, 6, 0, 0}},
      {"lnkLumexa", "TLinkLabel", "", {420, 23, 320, 18}},
      {"lnkWebsite", "TLinkLabel", "", {420, 41, 320, 19}},
      {"pnlTerms", "QFrame", "", {0, 62, 780, 57}},
      {"lblTerms3", "QLabel", nullptr, {12, 38, 756, 0}},
      {"lblPort", "QLabel", "Port", {12, 134, 0, 0}},
      {"cbPort", "QComboBox", "", {44, 130, 380, 0}},
      {"btnRefresh", "QPushButton", "Refresh", {434, 129, 80, 26}},
      {"btnConnect", "QPushButton", "Connect", {524, 129, 110, 26}},
      {"lblStatus",
       "QLabel",
       "Connect the logger to the PC, switch it on, choose the port and press Connect.",
       {12, 163, 756, 0}},
      {"gbLogger", "QGroupBox", "Logger", {8, 187, 376, 208}},
      {"lblModel", "QLabel", "-", {130, 24, 0, 0}},
      {"lblSerial", "QLabel", "-", {130, 46, 0, 0}},
      {"lblSoftware", "QLabel", "-", {130, 68, 0, 0}},
      {"lblReadings", "QLabel", "-", {130, 90, 0, 0}},
      {"lblMemory", "QLabel", "-", {130, 112, 0, 0}},
      {"lblLogging", "QLabel", "-", {130, 134, 0, 0}},
      {"lblSurvey", "QLabel", "-", {130, 156, 236, 0}},
      {"lblInterval", "QLabel", "-", {130, 178, 0, 0}},
      {"lblModelCaption", "QLabel", "Model", {14, 24, 0, 0}},
      {"lblSerialCaption", "QLabel", "Serial number", {14, 46, 0, 0}},
      {"lblSoftwareCaption", "QLabel", "Logger software", {14, 68, 0, 0}},
      {"lblReadingsCaption", "QLabel", "Records stored", {14, 90, 0, 0}},
      {"lblMemoryCaption", "QLabel", "Memory used", {14, 112, 0, 0}},
      {"lblLoggingCaption", "QLabel", "Status", {14, 134, 0, 0}},
      {"lblSurveyCaption", "QLabel", "Survey name", {14, 156, 0, 0}},
      {"lblIntervalCaption", "QLabel", "Logging interval", {14, 178, 0, 0}},
      {"gbClock", "QGroupBox", "Clock", {394, 187, 378, 208}},
      {"lblLoggerTimeCaption", "QLabel", "Logger time", {14, 24, 0, 0}},
      {"lblPCTimeCaption", "QLabel", "PC time", {14, 46, 0, 0}},
      {"lblDiffCaption", "QLabel", "Difference", {14, 68, 0, 0}},
      {"lblLoggerTime", "QLabel", "-", {110, 24, 0, 0}},
      {"lblPCTime", "QLabel", "-", {110, 46, 0, 0}},
      {"lblDiff", "QLabel", "-", {110, 68, 0, 0}},
      {"lblVerdict", "QLabel", "", {14, 94, 350, 0}},
      {"btnSetClock", "QPushButton", "Set logger clock to PC time", {14, 118, 200, 28}},
      {"lblClockHint",
       "QLabel",
       "To test the clock battery: set the clock, switch the logger off for a few hours "
       "(overnight is better), then connect again.",
       {14, 154, 350, 45}},
      {"gbLive", "QGroupBox", "Live readings", {8, 401, 764, 182}},
      {"sgLive", "QTableWidget", "", {14, 22, 736, 130}},
      {"lblLiveInfo", "QLabel", "", {14, 158, 736, 0}},
      {"gbDownload", "QGroupBox", "Download", {8, 589, 764, 80}},
      {"btnDownload", "QPushButton", "Download data ...", {14, 22, 150, 28}},
      {"pbDownload", "QProgressBar", "", {176, 28, 484, 16}},
      {"btnCancel", "QPushButton", "Cancel", {672, 22, 78, 28}},
      {"lblDownload", "QLabel", "", {14, 56, 736, 0}},
      {"lblResults", "QLabel", "Results", {12, 675, 0, 0}},
      {"mResults", "QPlainTextEdit", "", {8, 695, 764, 72}},
      {"lblNotice",
       "QLabel",
       "This free tool only checks that the logger connects, keeps time, shows live readings "
       "and downloads. It does not check accuracy or electrical safety (old units may have "
       "battery leakage). Lumexa Professional Plus is sold separately. This free tool does not "
       "come with support.",
       {12, 773, 756, 32}},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The search goes down through all levels, so controls inside the group boxes are found by
    // name as well.
    auto* control = w->findChild<QWidget*>(c.name);
    // Has to end the test on a missing control, as the lines below dereference the pointer.
    ASSERT_NE(control, nullptr);
    // Accepts derived classes too: lblSurvey is listed as a QLabel although it has a ShownText()
    // that QLabel lacks.
    EXPECT_TRUE(control->inherits(c.kind)) << control->metaObject()->className();
    if (c.caption) {
      EXPECT_EQ(CaptionOf(control), c.caption);
    }
    const QRect g = control->geometry();
    EXPECT_EQ(g.topLeft(), c.place.topLeft());
    if (c.place.width() > 0) {
      EXPECT_EQ(g.width(), c.place.width());
    }
    if (c.place.height() > 0) {
      EXPECT_EQ(g.height(), c.place.height());
    }
  }

  EXPECT_EQ(w->lnkLumexa->Prefix(), "For charts and reports, see ");
  EXPECT_EQ(w->lnkLumexa->LinkText(), "Lumexa Professional Plus");
  EXPECT_TRUE(w->lnkWebsite->Prefix().startsWith("Vantrel Software Ltd:"));
  EXPECT_FALSE(w->imgLogo->pixmap().isNull()) << "the logo comes from the resources";
  EXPECT_TRUE(w->lblTagline->font().bold());
  EXPECT_TRUE(w->lblStatus->font().bold());
  EXPECT_EQ(w->lblVerdict->font().pixelSize(), 13);
  EXPECT_TRUE(w->lblVerdict->font().bold());
  EXPECT_EQ(w->lblTerms3->font().pixelSize(), 11);
  EXPECT_TRUE(w->lblClockHint->wordWrap());
  EXPECT_TRUE(w->lblNotice->wordWrap());
  // 756 by 32 is the room the table gives the notice. As the text wraps, a longer wording or a
  // larger font could need another line, which would be cut off.
  EXPECT_LE(w->lblNotice->heightForWidth(756), 32) << "the notice is read whole";
  EXPECT_TRUE(w->mResults->isReadOnly());
  EXPECT_EQ(w->mResults->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_FALSE(w->cbPort->isEditable());
  EXPECT_EQ(w->pnlHeader->palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_EQ(w->pnlTerms->palette().color(QPalette::Window), QColor(255, 244, 204));

  // The poll timer runs from creation.
  ASSERT_NE(w->tmrPoll, nullptr);
  EXPECT_EQ(w->tmrPoll->objectName(), "tmrPoll");
  EXPECT_TRUE(w->tmrPoll->isActive());
  EXPECT_EQ(w->tmrPoll->interval(), 250);
  ASSERT_NE(w->dlgSave, nullptr);
  EXPECT_EQ(w->dlgSave->objectName(), "dlgSave");
  EXPECT_EQ(w->dlgSave->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(w->dlgSave->windowTitle(), "Save the downloaded data");
  EXPECT_EQ(w->dlgSave->nameFilters(), QStringList({"Lumexa data (*.lfz)"}));
  EXPECT_EQ(w->dlgSave->defaultSuffix(), "lfz");
  // With this option off the dialog asks before an existing file is replaced.
  EXPECT_FALSE(w->dlgSave->testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_FALSE(w->dlgSave->testOption(QFileDialog::ReadOnly));
  // Must come after the table, which still expects "-" in lblPCTime: the text changes once the
  // wait lets the poll timer fire.
  EXPECT_TRUE(WaitUntil([&] { return w->lblPCTime->text() != "-"; }))
      << "the tick shows the PC clock";

  // Disconnected: the port row is usable, the checks are not.
  EXPECT_TRUE(w->btnConnect->isEnabled());
  EXPECT_TRUE(w->btnRefresh->isEnabled());
  EXPECT_TRUE(w->cbPort->isEnabled());
  EXPECT_FALSE(w->btnSetClock->isEnabled());
  EXPECT_FALSE(w->btnDownload->isEnabled());
  EXPECT_FALSE(w->btnCancel->isEnabled());
}

// The headings are ordinary cells in row 0 and column 0, so readings start at cell (1, 1), the
// amps of L1.
TEST_F(MainWindowTest, LiveGridHasItsHeadersAndNoSelection) {
  auto w = Open();
  const char* header[] = {"", "Amps", "kW", "kVAr", "kVA", "Power factor"};
  const char* rows[] = {"", "L1", "L2", "L3", "Total"};
  // The counts are asserted first because item() returns null outside the grid, and the loops
  // dereference it.
  ASSERT_EQ(w->sgLive->columnCount(), 6);
  ASSERT_EQ(w->sgLive->rowCount(), 5);
  for (int c = 0; c < 6; ++c)
    EXPECT_EQ(w->sgLive->item(0, c)->text(), header[c]);
  for (int r = 1; r < 5; ++r) {
    EXPECT_EQ(w->sgLive->item(r, 0)->text(), rows[r]);
    // Empty cells must hold an item with empty text: a cell that was never given one would return
    // null here.
    for (int c = 1; c < 6; ++c)
      EXPECT_EQ(w->sgLive->item(r, c)->text(), "");
  }
  EXPECT_TRUE(w->sgLive->selectedItems().isEmpty());
  EXPECT_EQ(w->sgLive->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(w->sgLive->columnWidth(1), 120);
  EXPECT_EQ(w->sgLive->rowHeight(1), 24);
}

TEST_F(MainWindowTest, WhatStretchesStretches) {
  auto w = Open();
  w->show();
  // Qt holds back the resize event of a hidden widget, so the window has to be on screen before
  // its children can follow a new size.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  // The start size is 780 x 809. Full-width controls take the 220, as in 756 + 220 = 976 for
  // lblTerms3. The results box takes all of the 91, 72 + 91 = 163, and pushes the notice down from
  // 773 to 864.
  w->resize(1000, 900);  // 220 wider, 91 higher
  EXPECT_EQ(w->pnlHeader->width(), 1000);
  EXPECT_EQ(w->pnlTerms->width(), 1000);
  EXPECT_EQ(w->lblTerms3->width(), 976);
  EXPECT_EQ(w->gbLive->geometry(), QRect(8, 401, 984, 182));
  EXPECT_EQ(w->gbDownload->geometry(), QRect(8, 589, 984, 80));
  // The bar grows by the full 220, 484 to 704, and the Cancel button moves by as much, 672 to 892,
  // so the gap between them stays 12.
  EXPECT_EQ(w->pbDownload->geometry(), QRect(176, 28, 704, 16));
  EXPECT_EQ(w->btnCancel->geometry(), QRect(892, 22, 78, 28)) << "stays at the right edge";
  EXPECT_EQ(w->mResults->geometry(), QRect(8, 695, 984, 163));
  EXPECT_EQ(w->lblNotice->geometry().top(), 864) << "stays at the bottom";
  // What does not stretch stays.
  EXPECT_EQ(w->gbLogger->geometry(), QRect(8, 187, 376, 208));
  EXPECT_EQ(w->gbClock->geometry(), QRect(394, 187, 378, 208));
  EXPECT_EQ(w->btnConnect->geometry(), QRect(524, 129, 110, 26));
  // The grid keeps its width although gbLive around it has grown.
  EXPECT_EQ(w->sgLive->geometry(), QRect(14, 22, 736, 130));

  w->resize(w->minimumSize());
  EXPECT_GE(w->mResults->height(), 30) << "the smallest window still shows the log";
  // QRect::bottom() is top + height - 1. At the start size that is 773 + 32 - 1 = 804, or 809 - 5,
  // so the margin of 4 pixels below the notice holds at the smallest size too.
  EXPECT_EQ(w->lblNotice->geometry().bottom(), w->height() - 5);
}

TEST_F(MainWindowTest, PortsAreSortedAndTheRememberedOneIsSelected) {
  // COM12 sorts last, so its selection cannot be mistaken for the fallback to the first entry.
  Remember(12);
  auto w = Open();
  EXPECT_EQ(Entries(*w), QStringList({"COM3: Serial port (COM3)", "COM5: Serial port (COM5)",
                                      "COM12: Serial port (COM12)"}));
  EXPECT_EQ(w->cbPort->currentText(), "COM12: Serial port (COM12)");
  EXPECT_EQ(w->SelectedComNumber(), 12);
}

TEST_F(MainWindowTest, APortChosenAtStartWinsOverTheRememberedOne) {
  Remember(12);
  auto w = Open();
  w->SelectPort(5);  // as --simulator COM5=... does
  EXPECT_EQ(w->cbPort->currentText(), "COM5: Serial port (COM5)");
  EXPECT_TRUE(w->btnConnect->isEnabled());
  // An unknown number must neither clear the selection nor fall back to the first entry, COM3.
  w->SelectPort(7);  // not listed: the choice stays
  EXPECT_EQ(w->SelectedComNumber(), 5);
}

TEST_F(MainWindowTest, ARememberedPortThatIsGoneSelectsTheFirstEntry) {
  Remember(7);
  auto w = Open();
  // First means first after sorting, which is COM3, and not COM5, which the list names first.
  EXPECT_EQ(w->cbPort->currentIndex(), 0);
  EXPECT_EQ(w->SelectedComNumber(), 3);
}

TEST_F(MainWindowTest, NoSettingsFileSelectsTheFirstEntry) {
  auto w = Open();
  EXPECT_EQ(w->SelectedComNumber(), 3);
  EXPECT_FALSE(std::filesystem::exists(settingsFile)) << "the window writes nothing at start";
}

TEST_F(MainWindowTest, RefreshKeepsTheSelectedPort) {
  // The file names COM3 and the user then picks COM5, so the refresh has two candidates to choose
  // between.
  Remember(3);
  auto w = Open();
  w->cbPort->setCurrentIndex(1);
  ASSERT_EQ(w->SelectedComNumber(), 5);
  // Sorted, the new list is COM3, COM4, COM5, COM12. COM5 moves from index 1 to 2, so a refresh
  // that kept the index would end on COM4.
  ports.names = {"COM4", "COM12", "COM5", "COM3"};
  QTest::mouseClick(w->btnRefresh, Qt::LeftButton);
  EXPECT_EQ(w->cbPort->count(), 4);
  EXPECT_EQ(w->SelectedComNumber(), 5) << "even though the settings file names COM3";

  // The selected port unplugged: the first entry.
  ports.names = {"COM9", "COM4"};
  w->btnRefreshClick();
  EXPECT_EQ(w->SelectedComNumber(), 4);
}

TEST_F(MainWindowTest, NoPortsLeavesTheBoxEmptyAndConnectDisabled) {
  ports.names.clear();
  auto w = Open();
  EXPECT_EQ(w->cbPort->count(), 0);
  // 0 stands for no selection.
  EXPECT_EQ(w->SelectedComNumber(), 0);
  EXPECT_FALSE(w->btnConnect->isEnabled());
  ports.names = {"COM3"};
  // Connect has to come back with the first port that appears, without a restart of the window.
  w->btnRefreshClick();
  EXPECT_TRUE(w->btnConnect->isEnabled());
}

TEST_F(MainWindowTest, APortThatDoesNotOpenSaysSoAndStaysDisconnected) {
  auto w = Open();
  // The attempt ends within the click, so the checks below need no wait.
  QTest::mouseClick(w->btnConnect, Qt::LeftButton);
  EXPECT_EQ(w->lblStatus->text(), "Could not open COM3.")
      << "not the question about another program: the port did not say it is held";
  EXPECT_EQ(w->Controller().State(), lsDisconnected);
  EXPECT_EQ(w->btnConnect->text(), "Connect");
  EXPECT_FALSE(std::filesystem::exists(settingsFile)) << "only a port that opened is remembered";
}

TEST_F(MainWindowTest, TextFromTheLoggerShowsLiterally) {
  auto w = Open();
  w->show();
  const std::string markup = "<b>A&B</b>";
  w->SetLabel(TCheckLabel::lblSurvey, markup);
  EXPECT_EQ(w->lblSurvey->text().toStdString(), markup);
  EXPECT_EQ(w->lblSurvey->ShownText().toStdString(), markup);
  // Under Qt's default, AutoText, a label decides by itself whether a text is markup, and a survey
  // name with tags would be rendered.
  EXPECT_EQ(w->lblSurvey->textFormat(), Qt::PlainText);

  // Every label of the window, whatever the controller puts there.
  const TCheckLabel labels[] = {TCheckLabel::lblStatus,   TCheckLabel::lblModel,
                                TCheckLabel::lblSerial,   TCheckLabel::lblSoftware,
                                TCheckLabel::lblReadings, TCheckLabel::lblMemory,
                                TCheckLabel::lblLogging,  TCheckLabel::lblInterval,
                                TCheckLabel::lblLiveInfo, TCheckLabel::lblDownload};
  for (TCheckLabel l : labels)
    w->SetLabel(l, markup);
  // Goes over all labels found rather than a list of names, so a label added later is held to the
  // same rule.
  for (QLabel* label : w->findChildren<QLabel*>()) {
    // The dialog is a child of the window, so the search returns its labels too.
    if (w->dlgSave->isAncestorOf(label)) continue;  // Qt's own dialog
    SCOPED_TRACE(label->objectName().toStdString());
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_FALSE(label->openExternalLinks());
  }
  EXPECT_EQ(w->lblStatus->text().toStdString(), markup);
  EXPECT_EQ(w->lblDownload->text().toStdString(), markup);

  w->AddResultLine("12:00:00  Saved to <i>x&y</i>.lfz");
  EXPECT_EQ(w->mResults->toPlainText(), "12:00:00  Saved to <i>x&y</i>.lfz");
  w->SetLiveCell(1, 1, "<b>1</b>");
  EXPECT_EQ(w->sgLive->item(1, 1)->text(), "<b>1</b>");
}

TEST_F(MainWindowTest, ALongSurveyNameIsCutWithAnEllipsis) {
  auto w = Open();
  // 14 characters times 8 gives 112, far more than fits in 236 pixels.
  const QString name = QString("Survey & more ").repeated(8);
  w->SetLabel(TCheckLabel::lblSurvey, name.toStdString());
  // text() keeps the full name and ShownText() gives the cut one, so code that reads the label
  // back does not get the ellipsis.
  EXPECT_EQ(w->lblSurvey->text(), name);
  const QString shown = w->lblSurvey->ShownText();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("Survey & more")) << "\"&\" stays as it is";
  EXPECT_LE(w->lblSurvey->fontMetrics().horizontalAdvance(shown), 236);
  EXPECT_EQ(w->lblSurvey->width(), 236);

  // The whole name is in the tool tip, which Qt reads as rich text: escaped.
  const QString markup = QString("<b>A&B</b> ").repeated(10);
  // The paragraph tags make Qt take the tip as rich text, so the name inside must be escaped:
  // "<b>" becomes "&lt;b&gt;" and is shown as typed.
  w->SetLabel(TCheckLabel::lblSurvey, markup.toStdString());
  EXPECT_EQ(w->lblSurvey->toolTip(), "<p>" + markup.toHtmlEscaped() + "</p>");
}

TEST_F(MainWindowTest, TheLinksOpenTheirWebAddresses) {
  auto w =
      std::make_unique<TestWindow>(settingsFile, ClosedPorts(), ports,
                                   TWindowLinks{"https://example.invalid/viewer",
                                                "https://example.invalid/", "example.invalid"});
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  QLabel* link = w->lnkLumexa->LinkPart();
  QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
  // The second link is opened from the keyboard, which needs the focus first.
  w->lnkWebsite->LinkPart()->setFocus();
  QTest::keyClick(w->lnkWebsite->LinkPart(), Qt::Key_Return);
  // TestWindow records the addresses in opened, so a test can read what would have been opened.
  ASSERT_EQ(w->opened.size(), 2u);
  EXPECT_EQ(w->opened[0], QUrl("https://example.invalid/viewer"));
  EXPECT_EQ(w->opened[1], QUrl("https://example.invalid/"));
  EXPECT_EQ(w->lnkWebsite->LinkText(), "example.invalid");

  // Anything but a web address is never handed to the desktop.
  for (const char* bad :
       {"file:///etc/passwd", "javascript:alert(1)", "https://", "not a url", "smb://host/share"})
    w->lnkWebsiteLinkClick(bad);
  EXPECT_EQ(w->opened.size(), 2u);
}

TEST_F(MainWindowTest, TheSaveDialogWantsAFolderThatExists) {
  auto w = Open();
  w->show();
  QFileDialog& dlg = *w->dlgSave;
  // Set before the dialog opens: a native dialog would have no Qt widgets to drive or to search
  // for the message.
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  // open() returns at once, whereas exec() would block the test here.
  dlg.open();
  dlg.selectFile(QString::fromStdString(folder / "no such folder/survey.lfz"));
  // accept() is protected in QFileDialog, but as a slot it can be called by name.
  QMetaObject::invokeMethod(&dlg, "accept");
  EXPECT_TRUE(dlg.isVisible()) << "stays open";
  auto* box = dlg.findChild<QWidget*>("folderMissing");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  // The message is closed first so that it does not stand in the way of the second attempt.
  box->close();

  // This folder exists and the file does not, so no question about overwriting comes up either.
  dlg.selectFile(QString::fromStdString(folder / "survey.lfz"));
  QMetaObject::invokeMethod(&dlg, "accept");
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(MainWindowTest, VerdictColourAndProgress) {
  auto w = Open();
  w->SetVerdictColour(kVerdictAmber);
  EXPECT_EQ(w->lblVerdict->palette().color(QPalette::WindowText), QColor(192, 112, 0));
  w->SetProgress(42);
  EXPECT_EQ(w->pbDownload->value(), 42);
  // QProgressBar ignores a value outside its range, so without a limit in SetProgress() the bar
  // would stay at 42.
  w->SetProgress(250);
  EXPECT_EQ(w->pbDownload->value(), 100);
}

}  // namespace
