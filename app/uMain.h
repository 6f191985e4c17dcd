// The main window: the header with the logo and the two links, the terms
// notice, the port row, the status line, the Logger, Clock, Live readings and
// Download groups, the results log and the notice at the bottom. It is the
// check controller's view: the controller decides what the window shows and
// the window only shows it. Everything that comes from the logger or from
// files is shown as plain text.
#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <string>

#include "CheckView.h"
#include "PortList.h"
#include "SerialPort.h"

class QCloseEvent;
class QMargins;
class QScrollArea;
class QShowEvent;
class QComboBox;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;
class QUrl;
class TAnchors;
class TCheckController;
class TElidedLabel;
class TLinkLabel;

// Where the two links in the header lead.
struct TWindowLinks {
  QString lumexaUrl;    // the viewer's product page
  QString websiteUrl;   // the maker's web site
  QString websiteText;  // the site as the link shows it
};
// The build's link targets.
TWindowLinks DefaultWindowLinks();

class TfrmMain : public QWidget, public ICheckView {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 780;
  static constexpr int kClientHeight = 809;
  static constexpr int kPollMs = 250;

  // makePort makes the serial port of each connection; portSources lists the
  // system's ports. Both must outlive the window.
  TfrmMain(std::string settingsFile, SerialPortFactory makePort, IPortSources& portSources,
           TWindowLinks links = DefaultWindowLinks(), QWidget* parent = nullptr);
  ~TfrmMain() override;  // FormDestroy
  TfrmMain(const TfrmMain&) = delete;
  TfrmMain& operator=(const TfrmMain&) = delete;

  TCheckController& Controller() { return *FController; }
  const std::string& SettingsFile() const { return FSettingsFile; }

  // --- Handlers ------------------------------------------------------------
  void FormCreate();
  // True when the window may close; the link is then already stopped.
  bool FormCloseQuery();
  void FormDestroy();
  void btnRefreshClick();
  void btnConnectClick();
  void btnSetClockClick();
  void btnDownloadClick();
  void btnCancelClick();
  void tmrPollTimer();
  void lnkWebsiteLinkClick(const QString& url);
  // Saves the check report, PDF or text, where the user chooses.
  void btnSaveReportClick();

  void LoadPortList();
  int SelectedComNumber();
  // Chooses the entry of COM n when the list has one.
  void SelectPort(int comNumber);

  // --- ICheckView ------------------------------------------------------------
  void SetLabel(TCheckLabel label, const std::string& text) override;
  void SetVerdictColour(TColour colour) override;
  void SetLiveCell(int col, int row, const std::string& text) override;
  void SetProgress(int percent) override;
  void AddResultLine(const std::string& line) override;
  void SetControlEnabled(TCheckControl control, bool enabled) override;
  void SetConnectCaption(const std::string& caption) override;
  void SetPortList(const TPortList& entries, int selected) override;
  std::string SelectedPortText() override;
  bool Confirm(const std::string& question) override;
  bool ChooseSaveFile(const TSaveDialogOptions& dialog, std::string& fileName) override;
  void ProcessPendingEvents() override;
  void Sleep(unsigned ms) override;
  std::string DocumentsFolder() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

  // The modal parts, which tests answer without a modal loop.
  // A Yes/No question box; true for Yes.
  virtual bool ExecConfirm(const QString& question);
  // Runs dlgSave, set up for this save; true when a file was chosen.
  virtual bool ExecSaveDialog(QFileDialog& dialog);
  // Opens a web address with the desktop's handler.
  virtual void OpenUrl(const QUrl& url);
  // Tells the user why the report could not be saved.
  virtual void ShowReportError(const QString& text);

 private:
  // Marks a handler as running for its scope.
  class THandlerScope;

  // Sizes and places the window inside the screen's available area, given
  // the window frame's size.
  void FitToScreen(const QMargins& frame);
  void BuildHeader();
  void BuildPortRow();
  void BuildLoggerGroup();
  void BuildClockGroup();
  void BuildLiveGroup();
  void BuildDownloadGroup();
  void BuildResults();
  QLabel* AddLabel(QWidget* parent, const char* name, const QString& text, int x, int y,
                   int width = -1, int height = -1);
  QLabel* ValueLabel(TCheckLabel label) const;
  QWidget* ControlWidget(TCheckControl control) const;
  // User input may start a handler only when none is running: a modal loop
  // inside one (a question, the save dialog, the disconnect wait) must not
  // let a click start another.
  bool HandlerRunning() const { return FHandlerDepth > 0; }
  // Runs a button's controller handler, unless a handler is running already.
  void RunButtonHandler(void (TCheckController::*handler)());

  std::string FSettingsFile;
  TWindowLinks FLinks;
  QScrollArea* FScroll = nullptr;
  QWidget* FBody = nullptr;  // holds every control
  bool FShownOnce = false;
  std::unique_ptr<TAnchors> FAnchors;
  std::unique_ptr<TCheckController> FController;
  int FHandlerDepth = 0;
  bool FCloseDeferred = false;
  bool FDestroyed = false;
  std::map<TCheckLabel, QLabel*> FValueLabels;

 public:
  // The controls, named as their object names.
  QFrame* pnlHeader = nullptr;
  QLabel* imgLogo = nullptr;
  QLabel* lblTagline = nullptr;
  TLinkLabel* lnkLumexa = nullptr;
  TLinkLabel* lnkWebsite = nullptr;
  QFrame* pnlTerms = nullptr;
  QLabel* lblTerms1 = nullptr;
  QLabel* lblTerms2 = nullptr;
  QLabel* lblTerms3 = nullptr;
  QLabel* lblPort = nullptr;
  QComboBox* cbPort = nullptr;
  QPushButton* btnRefresh = nullptr;
  QPushButton* btnConnect = nullptr;
  QLabel* lblStatus = nullptr;
  QGroupBox* gbLogger = nullptr;
  QLabel* lblModel = nullptr;
  QLabel* lblSerial = nullptr;
  QLabel* lblSoftware = nullptr;
  QLabel* lblReadings = nullptr;
  QLabel* lblMemory = nullptr;
  QLabel* lblLogging = nullptr;
  TElidedLabel* lblSurvey = nullptr;
  QLabel* lblInterval = nullptr;
  QGroupBox* gbClock = nullptr;
  QLabel* lblLoggerTime = nullptr;
  QLabel* lblPCTime = nullptr;
  QLabel* lblDiff = nullptr;
  QLabel* lblVerdict = nullptr;
  QPushButton* btnSetClock = nullptr;
  QLabel* lblClockHint = nullptr;
  QGroupBox* gbLive = nullptr;
  QTableWidget* sgLive = nullptr;
  QLabel* lblLiveInfo = nullptr;
  QGroupBox* gbDownload = nullptr;
  QPushButton* btnDownload = nullptr;
  QProgressBar* pbDownload = nullptr;
  QPushButton* btnCancel = nullptr;
  QLabel* lblDownload = nullptr;
  QLabel* lblResults = nullptr;
  QPushButton* btnSaveReport = nullptr;
  QPlainTextEdit* mResults = nullptr;
  QLabel* lblNotice = nullptr;
  QTimer* tmrPoll = nullptr;
  QFileDialog* dlgSave = nullptr;
};
