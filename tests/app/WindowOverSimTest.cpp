// The real window, offscreen, against the simulated logger on a
// pseudo-terminal, as a user meets it: Connect, the connected line, the clock
// verdict, live readings, Download with the save dialog, and the saved file
// opened by the holder of the private key. Also: the time left during a
// download at the logger's pace, the statuses after a search that found no
// supported logger (read in full), closing while a download runs, and
// closing while a handler still runs.
#include <sys/wait.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <cstdlib>

#include "ComPorts.h"
#include "Controller.h"
#include "CryptoProvider.h"
#include "DurableFileStore.h"
#include "FileStore.h"
#include "IniFile.h"
#include "LogClasses.h"
#include "OpenSslCrypto.h"
#include "QtPortSources.h"
#include "QtSerialPort.h"
#include "Streams.h"
#include "WindowTestSupport.h"
#include "WindowWidgets.h"

using namespace windowtest;

namespace {

constexpr int kSimCom = 200;
constexpr int kLinkWaitMs = 60000;  // a bound for a stuck link, not a speed test

class WindowOverSimTest : public ::testing::Test {
 protected:
  // The data files' services, as the program installs them.
  void SetUp() override {
    EnsureApplication();
    SetCryptoProvider(&crypto);
    SetFileStore(&store);
  }
  void TearDown() override {
    window.reset();
    sim.reset();
    ClearComPortOverrides();
    SetFileStore(nullptr);
    SetCryptoProvider(nullptr);
  }

  // Starts the simulator and a window with its port selected.
  void Open(QStringList simArgs) {
    sim = std::make_unique<SimProcess>(simArgs);
    ASSERT_FALSE(sim->Path().empty()) << "the simulator did not start";
    SetComPortOverride(kSimCom, sim->Path());
    window = std::make_unique<TestWindow>(
        settingsFile, [] { return std::make_unique<TQtSerialPort>(); }, sources);
    window->documents = folder / "Documents";
    window->show();
    const int index = FindPortItem(Entries(), kSimCom);
    ASSERT_GE(index, 0) << "the simulator's port is listed";
    window->cbPort->setCurrentIndex(index);
  }
  TPortList Entries() const {
    TPortList items;
    for (int i = 0; i < window->cbPort->count(); ++i)
      items.push_back(window->cbPort->itemText(i).toStdString());
    return items;
  }
  // The results log without the time stamps.
  std::vector<std::string> Results() const {
    std::vector<std::string> lines;
    for (const QString& l : window->mResults->toPlainText().split('\n'))
      if (l.size() > 10) lines.push_back(l.mid(10).toStdString());
    return lines;
  }
  std::string ResultStartingWith(const std::string& prefix) const {
    for (const std::string& r : Results())
      if (r.rfind(prefix, 0) == 0) return r;
    return std::string();
  }
  bool WaitForResult(const std::string& prefix, int maxMs = kLinkWaitMs) {
    return WaitUntil([&] { return !ResultStartingWith(prefix).empty(); }, maxMs);
  }
  void ConnectAndWait() {
    QTest::mouseClick(window->btnConnect, Qt::LeftButton);
    ASSERT_EQ(window->Controller().State(), lsSearching) << window->lblStatus->text().toStdString();
    ASSERT_TRUE(WaitForResult("Connected to a Zarn ")) << window->lblStatus->text().toStdString();
  }

  TOpenSslCrypto crypto;
  TDurableFileStore store;
  TestFolder folder;
  std::string settingsFile = folder / "VantrelZarn Logger Check/Settings.ini";
  TQtPortSources sources;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<TestWindow> window;
};

TEST_F(WindowOverSimTest, AWholeCheckFromConnectToASavedFile) {
  Open({"--serial", "123456", "--records", "24", "--survey-name", "<b>A&B</b>"});
  ConnectAndWait();

  EXPECT_EQ(ResultStartingWith("Connected to a Zarn "),
            "Connected to a Zarn 5000, serial number 1234/56, sampling every 3 s.");
  EXPECT_EQ(window->lblModel->text(), "5000");
  EXPECT_EQ(window->lblSerial->text(), "1234/56");
  EXPECT_EQ(window->lblSoftware->text(), "2.05");
  EXPECT_EQ(window->lblReadings->text(), "24");
  EXPECT_EQ(window->lblLogging->text(), "Logging");
  EXPECT_EQ(window->lblInterval->text(), "15 minute(s)");
  EXPECT_EQ(window->lblSurvey->text(), "<b>A&B</b>") << "the logger's text is shown as it is";
  EXPECT_EQ(window->lblSurvey->ShownText(), "<b>A&B</b>");
  EXPECT_EQ(window->btnConnect->text(), "Disconnect");
  EXPECT_FALSE(window->cbPort->isEnabled());
  EXPECT_FALSE(window->btnRefresh->isEnabled());
  EXPECT_TRUE(window->btnDownload->isEnabled());
  EXPECT_TRUE(window->btnSetClock->isEnabled());

  // The port that opened is remembered.
  TIniDocument ini(TestFolder::Read(settingsFile));
  std::string port;
  EXPECT_TRUE(ini.Find("Comms", "Port", port));
  EXPECT_EQ(port, std::to_string(kSimCom));

  ASSERT_TRUE(WaitForResult("Clock on connection: "));
  EXPECT_EQ(ResultStartingWith("Clock on connection: ")
                .rfind("Clock on connection: The clock is "
                       "correct (",
                       0),
            0u)
      << ResultStartingWith("Clock on connection: ");
  EXPECT_EQ(window->lblVerdict->text(), "The clock is correct");
  EXPECT_EQ(window->lblVerdict->palette().color(QPalette::WindowText), QColor(0, 128, 0));
  EXPECT_NE(window->lblLoggerTime->text(), "-");

  ASSERT_TRUE(
      WaitUntil([&] { return window->lblLiveInfo->text().startsWith("Volts "); }, kLinkWaitMs));
  EXPECT_TRUE(window->lblLiveInfo->text().endsWith("(logger time)"));
  for (int row = 1; row <= 4; ++row) {
    SCOPED_TRACE(row);
    EXPECT_FALSE(window->sgLive->item(row, 1)->text().isEmpty()) << "amps";
    EXPECT_FALSE(window->sgLive->item(row, 4)->text().isEmpty()) << "kVA";
  }
  EXPECT_EQ(window->sgLive->item(4, 0)->text(), "Total");

  // Download, saving where the test says.
  const std::string target = folder / "chosen/Logger check.lfz";
  std::filesystem::create_directories(folder / "chosen");
  QString title, suffix, directory, proposed;
  QStringList filters;
  window->onSave = [&](QFileDialog& dialog) {
    title = dialog.windowTitle();
    filters = dialog.nameFilters();
    suffix = dialog.defaultSuffix();
    directory = dialog.directory().absolutePath();
    proposed = dialog.selectedFiles().value(0);
    EXPECT_TRUE(window->Controller().Busy()) << "the poll tick stands still in the dialog";
    dialog.selectFile(QString::fromStdString(target));
    return true;
  };
  QTest::mouseClick(window->btnDownload, Qt::LeftButton);
  EXPECT_EQ(window->Controller().State(), lsDownloading);
  EXPECT_TRUE(window->btnCancel->isEnabled());
  EXPECT_FALSE(window->btnDownload->isEnabled());
  ASSERT_TRUE(
      WaitUntil([&] { return window->Controller().State() != lsDownloading; }, 2 * kLinkWaitMs));
  ASSERT_FALSE(ResultStartingWith("Download worked: ").empty())
      << window->lblDownload->text().toStdString();

  EXPECT_EQ(window->saveDialogs, 1);
  EXPECT_EQ(title, "Save the downloaded data");
  EXPECT_EQ(filters, QStringList({"Lumexa data (*.lfz)"}));
  EXPECT_EQ(suffix, "lfz");
  EXPECT_EQ(directory.toStdString(), folder / "Documents/Zarn Logger Check");
  EXPECT_TRUE(QFileInfo(proposed).fileName().startsWith("Zarn 1234-56 ")) << proposed.toStdString();
  EXPECT_TRUE(proposed.endsWith(".lfz"));

  const std::string worked = ResultStartingWith("Download worked: ");
  EXPECT_EQ(worked.rfind("Download worked: 24 periods of 15 minute(s), from ", 0), 0u) << worked;
  EXPECT_EQ(ResultStartingWith("Saved to "), "Saved to " + target);
  EXPECT_EQ(window->pbDownload->value(), 100);
  EXPECT_EQ(window->Controller().State(), lsConnected);
  EXPECT_TRUE(window->btnDownload->isEnabled());

  // The holder of the private key opens the file.
  const std::string orvex = folder / "opened.orvex";
  const std::string command = std::string("'" LFZ_UNLOCK_EXE "' --key '" ZARN_SOURCE_DIR
                                          "/tests/fixtures/lfz/dev-private.blob' '") +
                              target + "' '" + orvex + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  TMemoryStream stream(TestFolder::Read(orvex));
  TLogData opened;
  opened.LoadFromStream(stream);
  EXPECT_EQ(opened.RowCount(), 24);
  EXPECT_EQ(opened.SurveyName(), "<b>A&B</b>");

  // Disconnect ends in order.
  QTest::mouseClick(window->btnConnect, Qt::LeftButton);
  EXPECT_EQ(window->Controller().State(), lsDisconnected);
  EXPECT_EQ(window->lblStatus->text(), "Disconnected.");
  EXPECT_EQ(window->btnConnect->text(), "Connect");
}

TEST_F(WindowOverSimTest, ADownloadAtTheLoggersPaceShowsTheTimeLeftInFull) {
  // At 9600 baud: about ten seconds for these records, so the estimate comes
  // while they are still arriving.
  Open({"--records", "150"});
  ConnectAndWait();
  QTest::mouseClick(window->btnDownload, Qt::LeftButton);
  ASSERT_EQ(window->Controller().State(), lsDownloading);
  const QRegularExpression shape(
      "^Received \\d+ of 150 records \\(\\d+ %\\), (about \\d+ min|less than a minute) left$");
  ASSERT_TRUE(
      WaitUntil([&] { return shape.match(window->lblDownload->text()).hasMatch(); }, kLinkWaitMs))
      << window->lblDownload->text().toStdString();
  // The whole line can be read.
  const QLabel* label = window->lblDownload;
  EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
      << label->text().toStdString();
  QTest::mouseClick(window->btnCancel, Qt::LeftButton);
  EXPECT_EQ(window->lblDownload->text(), "Download cancelled.");
}

TEST_F(WindowOverSimTest, NoLoggerOnThePortSuggestsTheOthersInAStatusThatFits) {
  Open({"--silent"});
  // Four more ports (besides any of this PC): the status names three and
  // says there are more.
  for (int com = kSimCom + 1; com <= kSimCom + 4; ++com) {
    // A device of its own for each (one device has one number).
    const std::string link = folder / ("tty" + std::to_string(com));
    std::filesystem::create_symlink(sim->Path(), link);
    SetComPortOverride(com, link);
  }
  QTest::mouseClick(window->btnRefresh, Qt::LeftButton);
  window->cbPort->setCurrentIndex(FindPortItem(Entries(), kSimCom));
  QTest::mouseClick(window->btnConnect, Qt::LeftButton);
  ASSERT_TRUE(
      WaitUntil([&] { return window->Controller().State() == lsDisconnected; }, kLinkWaitMs));
  EXPECT_EQ(Results(),
            std::vector<std::string>{"Connection FAILED: no Zarn 3000 / 5000 answered."});
  const QLabel* status = window->lblStatus;
  const QString text = status->text();
  EXPECT_TRUE(text.startsWith(
      "No logger found. Check the power and the serial lead, or try another port ("))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith(", ...).")) << text.toStdString();
  EXPECT_FALSE(text.contains(QString("COM%1").arg(kSimCom) + ",")) << "not the port just tried";
  EXPECT_GE(status->contentsRect().width(), status->fontMetrics().horizontalAdvance(text))
      << text.toStdString();
}

TEST_F(WindowOverSimTest, AModelThatIsNotSupportedIsSaidInAStatusThatFits) {
  Open({"--model", "4000"});
  QTest::mouseClick(window->btnConnect, Qt::LeftButton);
  ASSERT_TRUE(
      WaitUntil([&] { return window->Controller().State() == lsDisconnected; }, kLinkWaitMs));
  const QLabel* status = window->lblStatus;
  EXPECT_EQ(status->text(),
            "A logger answered, but model 4000 is not supported. This tool checks the Zarn 3000 "
            "and 5000.");
  EXPECT_GE(status->contentsRect().width(),
            status->fontMetrics().horizontalAdvance(status->text()));
}

// A save that fails keeps the survey and asks whether to choose again; the
// second choice saves it, with no new download.
TEST_F(WindowOverSimTest, AFailedSaveOffersToSaveAgain) {
  Open({"--records", "12"});
  ConnectAndWait();
  const std::string bad = folder / "no such folder/check.lfz";
  const std::string good = folder / "check.lfz";
  int dialogs = 0;
  window->onSave = [&](QFileDialog& dialog) {
    dialog.selectFile(QString::fromStdString(++dialogs == 1 ? bad : good));
    return true;
  };
  window->answers = {true};
  QTest::mouseClick(window->btnDownload, Qt::LeftButton);
  ASSERT_TRUE(WaitForResult("Download worked: ")) << window->lblDownload->text().toStdString();
  EXPECT_EQ(window->saveDialogs, 2);
  ASSERT_EQ(window->questions.size(), 1u);
  // The dialog reads a folder that does not exist as a name in its own; either
  // way the save fails, and the message names the user's file.
  EXPECT_TRUE(window->questions[0].startsWith("The data could not be saved: Cannot create file \""))
      << window->questions[0].toStdString();
  EXPECT_TRUE(window->questions[0].contains("no such folder/check.lfz\""))
      << window->questions[0].toStdString();
  EXPECT_NE(ResultStartingWith("Saving FAILED: "), "");
  EXPECT_EQ(ResultStartingWith("Saved to "), "Saved to " + good);
  for (const std::string& r : Results())
    EXPECT_EQ(r.find(".saving"), std::string::npos) << r;
  EXPECT_TRUE(std::filesystem::exists(good));
  EXPECT_EQ(window->Controller().Findings().download.attempts, 1) << "saved without a new download";
}

// The logger's port hangs up part way through a download (a pulled USB
// adapter): the link ends at once, the save dialog offers the records that
// arrived, and the clock panel says it is no longer being read.
TEST_F(WindowOverSimTest, APortThatHangsUpDuringADownloadSavesWhatArrived) {
  Open({"--records", "40", "--hangup-after-records", "12"});
  ConnectAndWait();
  ASSERT_TRUE(WaitUntil([&] { return !window->lblVerdict->text().isEmpty(); }, kLinkWaitMs));
  const std::string target = folder / "partial.lfz";
  window->onSave = [&](QFileDialog& dialog) {
    dialog.selectFile(QString::fromStdString(target));
    return true;
  };
  QTest::mouseClick(window->btnDownload, Qt::LeftButton);
  ASSERT_TRUE(
      WaitUntil([&] { return window->Controller().State() == lsDisconnected; }, 2 * kLinkWaitMs));
  EXPECT_EQ(ResultStartingWith("Contact with the logger was lost"),
            "Contact with the logger was lost: the serial port went away (the device was "
            "unplugged or hung up).");
  EXPECT_EQ(ResultStartingWith("Download FAILED: "),
            "Download FAILED: contact was lost after 12 of 40 records.");
  EXPECT_EQ(
      ResultStartingWith("Partial data saved: ").rfind("Partial data saved: 12 periods of ", 0),
      0u);
  EXPECT_EQ(ResultStartingWith("Saved to "), "Saved to " + target);
  EXPECT_EQ(window->saveDialogs, 1);
  EXPECT_EQ(window->lblVerdict->text(), "The clock is no longer being read");
  if (const char* shot = std::getenv("ZARN_LOST_SCREENSHOT")) window->grab().save(shot);
}

TEST_F(WindowOverSimTest, ClosingDuringADownloadAsksAndOnlyYesCloses) {
  // The logger falls silent part way: the download keeps running.
  Open({"--records", "200", "--silent-after-records", "5"});
  ConnectAndWait();
  QTest::mouseClick(window->btnDownload, Qt::LeftButton);
  ASSERT_EQ(window->Controller().State(), lsDownloading);

  window->answers = {false};
  EXPECT_FALSE(window->close());
  ASSERT_EQ(window->questions.size(), 1u);
  EXPECT_EQ(window->questions[0], "A download is running. Stop it and close?");
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->Controller().State(), lsDownloading) << "No leaves the download running";

  window->answers = {true};
  EXPECT_TRUE(window->close());
  EXPECT_EQ(window->questions.size(), 2u);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->Controller().State(), lsDisconnected);
  EXPECT_EQ(window->saveDialogs, 0) << "a confirmed close saves nothing";
}

TEST_F(WindowOverSimTest, ClosingWhileConnectedAsksNothing) {
  Open({"--records", "10"});
  ConnectAndWait();
  EXPECT_TRUE(window->close());
  EXPECT_TRUE(window->questions.empty());
  EXPECT_EQ(window->Controller().State(), lsDisconnected);
}

TEST_F(WindowOverSimTest, ACloseWhileAHandlerRunsWaitsForIt) {
  Open({"--records", "10"});
  ConnectAndWait();
  // While the set-clock question is open, the window is asked to close.
  bool closedInside = true;
  window->onQuestion = [&](const QString&) {
    closedInside = window->close();
    EXPECT_EQ(window->Controller().State(), lsConnected) << "the link stays up under the handler";
    // A click meanwhile does not start a second handler.
    window->btnConnectClick();
    EXPECT_EQ(window->Controller().State(), lsConnected);
  };
  window->answers = {false};
  QTest::mouseClick(window->btnSetClock, Qt::LeftButton);
  EXPECT_FALSE(closedInside);
  // Once the handler is over, the close goes ahead.
  EXPECT_TRUE(WaitUntil([&] { return !window->isVisible(); }));
  EXPECT_EQ(window->Controller().State(), lsDisconnected);
}

}  // namespace
