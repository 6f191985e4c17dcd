// The window's "Save report ..." button: where it is, when it is enabled,
// the name it proposes, the report it saves, and a save that fails.
#include <QFileDialog>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "Controller.h"
#include "ReportTestSupport.h"
#include "WindowTestSupport.h"

using namespace windowtest;

namespace {

// Drives the main window's report button from click to saved file, with errors collected in a list
// instead of shown. A test opens a fresh window on closed ports, puts a line into the results
// through the controller, clicks the button and then compares the file, the results log and the
// error list. The save dialog is answered by the onSave hook, which runs while the click is still
// in progress; with no hook set, the dialog counts as cancelled.
class ReportWindow : public TestWindow {
 public:
  using TestWindow::TestWindow;
  std::vector<QString> errors;

 protected:
  void ShowReportError(const QString& text) override { errors.push_back(text); }
};

class ReportWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ports.names = {"COM3"};
  }
  // The settings and documents paths both lie in the fixture's folder. A test holds the window in
  // a local variable, so it is gone before the fixture's folder and ports are.
  std::unique_ptr<ReportWindow> Open() {
    auto w = std::make_unique<ReportWindow>(folder / "Settings.ini", ClosedPorts(), ports);
    w->documents = folder / "Documents";
    return w;
  }

  TestFolder folder;
  ListedPorts ports;
};

TEST_F(ReportWindowTest, ButtonBesideTheResultsLabelEnabledByTheFirstLine) {
  auto w = Open();
  ASSERT_NE(w->btnSaveReport, nullptr);
  EXPECT_EQ(w->btnSaveReport->objectName(), "btnSaveReport");
  EXPECT_EQ(w->btnSaveReport->text(), "Save report ...");
  // The right edge is at 652 + 120 = 772 and the bottom at 671 + 22 = 693, which must not reach
  // into the results box below.
  EXPECT_EQ(w->btnSaveReport->geometry(), QRect(652, 671, 120, 22));
  EXPECT_LE(w->btnSaveReport->y() + w->btnSaveReport->height(), w->mResults->y());
  EXPECT_FALSE(w->btnSaveReport->isEnabled());

  w->Controller().AddResult("Connection FAILED: no Zarn 3000 / 5000 answered.");
  EXPECT_TRUE(w->btnSaveReport->isEnabled());

  // It keeps to the right edge as the window widens.
  w->show();
  // A hidden widget gets its resize event only once it is shown, so the show comes first. The
  // right edge is then 852 + 120 = 972, 8 pixels inside the new width of 980.
  w->resize(980, 809);
  EXPECT_EQ(w->btnSaveReport->geometry(), QRect(852, 671, 120, 22));
}

TEST_F(ReportWindowTest, SavesTheReportWhereTheUserChooses) {
  auto w = Open();
  w->Controller().AddResult("Connection FAILED: no Zarn 3000 / 5000 answered.");
  // Both names go through the same window, so the second pass also needs the button to work again
  // after a save.
  for (const char* name : {"mine.pdf", "mine.txt"}) {
    const std::string file = folder / name;
    QString proposedFolder, proposedName;
    // The proposal is read before selectFile replaces it. Since click() returns only after the
    // hook has run, both variables are filled when the checks below use them.
    w->onSave = [&](QFileDialog& dialog) {
      proposedFolder = dialog.directory().absolutePath();
      const QStringList selected = dialog.selectedFiles();
      proposedName = selected.isEmpty() ? QString() : QFileInfo(selected.first()).fileName();
      EXPECT_EQ(dialog.windowTitle(), "Save the check report");
      EXPECT_EQ(dialog.nameFilters(), QStringList({"PDF report (*.pdf)", "Text report (*.txt)"}));
      dialog.selectFile(QString::fromStdString(file));
      return true;
    };
    w->btnSaveReport->click();
    EXPECT_EQ(proposedFolder.toStdString(), folder / "Documents/Zarn Logger Check");
    // With no logger read, the name says "unknown" where the serial number would stand; the part
    // between the two ends is not compared.
    EXPECT_TRUE(proposedName.startsWith("Zarn unknown ")) << proposedName.toStdString();
    EXPECT_TRUE(proposedName.endsWith(" report.pdf")) << proposedName.toStdString();
    // Confirmed in the results log, as a saved download is.
    const QStringList lines = w->mResults->toPlainText().split('\n');
    EXPECT_TRUE(lines.last().endsWith(QString::fromStdString("  Report saved to " + file)))
        << lines.last().toStdString();
    const std::string bytes = TestFolder::Read(file);
    if (std::string(name).find(".pdf") != std::string::npos) {
      // A search backwards from position 0 can match only at the very start, so this tests a
      // prefix.
      EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
    } else {
      // The verdicts come from what the controller found, not from the
      // results lines: no connection was tried in this window.
      EXPECT_NE(bytes.find("\nNot run: Connection, Clock, Live readings, Download.\n"),
                std::string::npos)
          << bytes;
      EXPECT_NE(bytes.find("  Connection FAILED: no Zarn 3000 / 5000 answered.\n"),
                std::string::npos)
          << bytes;
    }
  }
  EXPECT_TRUE(w->errors.empty());
}

TEST_F(ReportWindowTest, CancelledOrFailedSave) {
  auto w = Open();
  w->Controller().AddResult("Contact with the logger was lost.");
  const QString before = w->mResults->toPlainText();
  w->btnSaveReport->click();  // cancelled: nothing happens
  // The count shows that the dialog did open, so the unchanged log is due to the cancel and not to
  // a click without effect.
  EXPECT_EQ(w->saveDialogs, 1);
  EXPECT_TRUE(w->errors.empty());
  EXPECT_EQ(w->mResults->toPlainText(), before);

  // The folder "gone" is not created, so the chosen path cannot be written.
  const std::string file = folder / "gone/r.pdf";
  w->onSave = [&](QFileDialog& dialog) {
    dialog.selectFile(QString::fromStdString(file));
    return true;
  };
  w->btnSaveReport->click();
  // This must stop the test on failure, because the next line reads errors[0].
  ASSERT_EQ(w->errors.size(), 1u);
  EXPECT_TRUE(w->errors[0].startsWith("The report could not be saved: "))
      << w->errors[0].toStdString();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(w->mResults->toPlainText(), before) << "no saved line for a report not saved";
}

}  // namespace
