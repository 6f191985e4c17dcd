/*
 * Builds the logger check's window by hand at fixed positions and serves as the controller's view.
 * Clicks and timer ticks go to the controller, which answers through the Set methods, the question
 * box and the save dialog. Handlers run inside a THandlerScope: its depth count makes button
 * clicks do nothing while another handler runs and puts off a close until the outermost one ends.
 * The controls must be built before the controller starts, because its calls write straight into
 * them. FormDestroy marks the window as finished, after which ticks do nothing and a close is
 * accepted at once.
 */
#include "uMain.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStandardPaths>
#include <QStringList>
#include <QStyle>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "CheckReport.h"
#include "Controller.h"
#include "ReportDialog.h"
#include "ReportWriter.h"
#include "WindowWidgets.h"

#ifndef ZARN_LUMEXA_URL
// This value and the two below apply only when the build defines none of its own. A replacement
// must be a string literal too, because DefaultWindowLinks passes it to QStringLiteral.
#define ZARN_LUMEXA_URL "https://example.invalid/lumexa-professional-plus"
#endif
#ifndef ZARN_WEBSITE_URL
#define ZARN_WEBSITE_URL "https://example.invalid/"
#endif
#ifndef ZARN_WEBSITE_TEXT
#define ZARN_WEBSITE_TEXT "example.invalid"
#endif

namespace {

constexpr int kHeaderHeight = 119;
// The terms strip fills the bottom of the header: it starts at 119 - 57 = 62, just under the
// second link, which ends at 41 + 19 = 60.
constexpr int kTermsPanelHeight = 57;
// The design's smallest outer size is 796 x 816; less a frame of 16 x 39 that
// leaves this much client area.
constexpr int kMinClientWidth = 780;
// The designed client height is 809, so the window can lose 809 - 777 = 32 pixels before the body
// needs a scroll bar. The width has no such slack: its minimum equals the designed 780.
constexpr int kMinClientHeight = 777;
// Before the window is shown its frame is not known: a usual title bar and
// border.
const QMargins kAssumedFrame(8, 31, 8, 8);

// A caption and value row of a group box; the value label goes to `field`
// (none for a label the group makes itself).
struct TValueRow {
  const char* captionName;
  const char* caption;
  const char* valueName;
  // The key under which the value label is entered in FValueLabels, where SetLabel looks it up.
  TCheckLabel label;
  QLabel** field;
};

QFont Bold(const QFont& font) {
  QFont f = font;
  f.setBold(true);
  return f;
}

// A child widget does not paint its palette's Window colour by itself, so without the auto-fill
// flag the colour set here would not show.
void Fill(QWidget* w, const QColor& colour) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, colour);
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

// "Lumexa data (*.lfz)|*.lfz" (description|patterns pairs) as Qt's name
// filters, "Lumexa data (*.lfz)".
QStringList NameFilters(const std::string& filter) {
  // The pieces are read two at a time, and a last piece without a partner is dropped. For example
  // "Text|*.txt;*.log" has no patterns in its description, so they are added with spaces between
  // them: "Text (*.txt *.log)".
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString patterns = QString(parts[i + 1]).replace(';', ' ');
    QString description = parts[i];
    if (!description.contains('(' + patterns + ')')) description += " (" + patterns + ')';
    filters << description;
  }
  return filters;
}

bool IsWebAddress(const QUrl& url) {
  return url.isValid() && (url.scheme() == "https" || url.scheme() == "http") &&
         !url.host().isEmpty();
}

}  // namespace

// The logo lives in a static library: its resources must be pulled in by name.
static void InitWindowResources() {
  // Q_INIT_RESOURCE declares a function at the place where it is used, so it must stand in a
  // function outside any namespace. Moved into the unnamed namespace above, it would not link.
  Q_INIT_RESOURCE(window);
}

TWindowLinks DefaultWindowLinks() {
  return {QStringLiteral(ZARN_LUMEXA_URL), QStringLiteral(ZARN_WEBSITE_URL),
          QStringLiteral(ZARN_WEBSITE_TEXT)};
}

// Counts the handlers on the stack. Scopes nest: a poll tick inside a button's question box takes
// the depth from 1 to 2 and back to 1, and only the button's own end brings it to 0 and lets a
// deferred close go ahead. Being a scope object, it also counts down on an early return.
class TfrmMain::THandlerScope {
 public:
  explicit THandlerScope(TfrmMain& w) : FWindow(w) { ++FWindow.FHandlerDepth; }
  ~THandlerScope() {
    if (--FWindow.FHandlerDepth == 0 && FWindow.FCloseDeferred && !FWindow.FDestroyed) {
      // A close asked for while a handler ran: ask again now that it is over.
      FWindow.FCloseDeferred = false;
      // The close is asked for from the event loop, not from this destructor, so the handler's
      // caller has returned by then. With the window as context, Qt drops the call if the window
      // is deleted first; the flag is tested again because FormDestroy may have run in between.
      QTimer::singleShot(0, &FWindow, [w = &FWindow] {
        if (!w->FDestroyed) w->close();
      });
    }
  }
  THandlerScope(const THandlerScope&) = delete;
  THandlerScope& operator=(const THandlerScope&) = delete;

 private:
  TfrmMain& FWindow;
};

// The order matters. FAnchors exists before the Build methods register controls with it, the
// controls exist before the controller is made, and the file hasher is set before FormCreate
// starts the controller. The timer starts after that, because tmrPollTimer uses FController
// without a null test.
TfrmMain::TfrmMain(std::string settingsFile, SerialPortFactory makePort, IPortSources& portSources,
                   TWindowLinks links, QWidget* parent)
    : QWidget(parent),
      FSettingsFile(std::move(settingsFile)),
      FLinks(std::move(links)),
      FAnchors(std::make_unique<TAnchors>()) {
  InitWindowResources();
  setObjectName("frmMain");
  setFont(UiFont(12));
  Fill(this, palette().color(QPalette::Button));

  // The controls sit on a body of the designed size, in a scroll area that
  // shows scroll bars only when the window is smaller than the design's
  // smallest size (a small or scaled screen).
  FScroll = new QScrollArea(this);
  FScroll->setObjectName("sbBody");
  FScroll->setFrameShape(QFrame::NoFrame);
  FScroll->setWidgetResizable(true);
  FBody = new QWidget;
  FBody->setObjectName("pnlBody");
  Fill(FBody, palette().color(QPalette::Button));
  FBody->resize(kClientWidth, kClientHeight);
  FBody->setMinimumSize(kMinClientWidth, kMinClientHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FScroll);

  BuildHeader();
  BuildPortRow();
  BuildLoggerGroup();
  BuildClockGroup();
  BuildLiveGroup();
  BuildDownloadGroup();
  BuildResults();
  // From here the scroll area owns the body, and with it every control the Build methods placed
  // there.
  FScroll->setWidget(FBody);

  dlgSave = new TSaveFileDialog(this);
  dlgSave->setObjectName("dlgSave");
  dlgSave->setSizeGripEnabled(true);
  dlgSave->setWindowTitle("Save the downloaded data");
  // This title, filter and suffix are only starting values: ChooseSaveFile sets all three again
  // for each save.
  dlgSave->setNameFilters(NameFilters("Lumexa data (*.lfz)|*.lfz"));
  dlgSave->setDefaultSuffix("lfz");
  // Qt asks before overwriting unless told not to, and shows no read-only
  // choice in a save dialog.

  tmrPoll = new QTimer(this);
  tmrPoll->setObjectName("tmrPoll");
  tmrPoll->setInterval(kPollMs);
  connect(tmrPoll, &QTimer::timeout, this, &TfrmMain::tmrPollTimer);

  FController =
      std::make_unique<TCheckController>(*this, std::move(makePort), portSources, FSettingsFile);
  FController->SetFileHasher(Sha256OfFile);
  FormCreate();
  tmrPoll->start();
  FitToScreen(kAssumedFrame);
}

// Runs first from the constructor with an assumed frame, and perhaps once more from showEvent with
// the real one. Without a screen it sets the designed size and leaves the position alone.
void TfrmMain::FitToScreen(const QMargins& frame) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    resize(kClientWidth, kClientHeight);
    setMinimumSize(kMinClientWidth, kMinClientHeight);
    return;
  }
  const QRect available = screen->availableGeometry();
  // At least 1, so that a tiny screen or a wide frame cannot give a zero or negative size further
  // down.
  const int roomWidth = std::max(1, available.width() - frame.left() - frame.right());
  const int roomHeight = std::max(1, available.height() - frame.top() - frame.bottom());
  // The designed size where it fits; otherwise all the height there is, and
  // the width of the vertical scroll bar the body then needs.
  int width = kClientWidth;
  int height = kClientHeight;
  // With 728 pixels of available height and the assumed frame, the room is 728 - 31 - 8 = 689. The
  // height drops from 809 to 689, and the width grows by the scroll bar, say 780 + 16 = 796, so
  // that the bar does not cover the controls.
  if (height > roomHeight) {
    height = roomHeight;
    width += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, FScroll);
  }
  width = std::min(width, roomWidth);
  // The minimum is lowered before the resize, because Qt does not let a widget be resized below
  // its minimum. In the example above it becomes 780 x 689 instead of 780 x 777.
  setMinimumSize(std::min(kMinClientWidth, width), std::min(kMinClientHeight, height));
  resize(width, height);
  // Centred, frame and all, and never with the title bar off the top.
  QRect outer(0, 0, width + frame.left() + frame.right(), height + frame.top() + frame.bottom());
  outer.moveCenter(available.center());
  move(std::max(available.left(), outer.left()), std::max(available.top(), outer.top()));
}

void TfrmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events come again each time the window is hidden and shown, and a second fit would undo
  // the size and place the user has given it.
  if (FShownOnce) return;
  FShownOnce = true;
  // The real frame is known only now; fit again when it is not the one
  // assumed and the window does not fit with it.
  QTimer::singleShot(0, this, [this] {
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    // QRect's right() and bottom() lie one pixel inside the true edge, but that holds for both
    // rectangles, so the differences are still the exact frame widths.
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    QScreen* screen = QGuiApplication::primaryScreen();
    if (frame != kAssumedFrame && screen && !screen->availableGeometry().contains(outer))
      FitToScreen(frame);
  });
}

// The controller is stopped while everything still exists. After this body the members go, the
// controller among them, and only then does QWidget delete the child controls, so the controller
// never outlives the controls it writes to.
TfrmMain::~TfrmMain() {
  FormDestroy();
}

// --- Building the window -----------------------------------------------------

QLabel* TfrmMain::AddLabel(QWidget* parent, const char* name, const QString& text, int x, int y,
                           int width, int height) {
  // A width or height of zero or less, such as the default -1, means the label's own size hint.
  // The hint is taken once, with the font the label has now: a caller that sets another font
  // afterwards must size the label again if it needs to.
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  // Nothing shown in a label is ever read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  const QSize hint = label->sizeHint();
  label->setGeometry(x, y, width > 0 ? width : hint.width(), height > 0 ? height : hint.height());
  return label;
}

void TfrmMain::BuildHeader() {
  using A = TAnchors;
  pnlHeader = new QFrame(FBody);
  pnlHeader->setObjectName("pnlHeader");
  pnlHeader->setFrameShape(QFrame::NoFrame);
  Fill(pnlHeader, Qt::white);
  pnlHeader->setGeometry(0, 0, kClientWidth, kHeaderHeight);
  FAnchors->Add(pnlHeader, A::akLeft | A::akTop | A::akRight);

  imgLogo = new QLabel(pnlHeader);
  imgLogo->setObjectName("imgLogo");
  imgLogo->setTextFormat(Qt::PlainText);
  imgLogo->setGeometry(12, 4, 279, 55);
  imgLogo->setPixmap(QPixmap(":/zarn/logo.png"));
  imgLogo->setScaledContents(true);

  lblTagline =
      AddLabel(pnlHeader, "lblTagline", "Free test tool for Zarn 3000 / 5000 loggers", 420, 6);
  lblTagline->setFont(Bold(font()));
  // AddLabel measured the text in the normal font; bold is wider, so the label is sized again or
  // its end could be cut off.
  lblTagline->adjustSize();

  lnkLumexa = new TLinkLabel("For charts and reports, see ", "Lumexa Professional Plus",
                             FLinks.lumexaUrl, pnlHeader);
  lnkLumexa->setObjectName("lnkLumexa");
  lnkLumexa->setGeometry(420, 23, 320, 18);
  // Both links share one slot, which receives the address as its argument and checks it before
  // opening anything.
  connect(lnkLumexa, &TLinkLabel::linkClicked, this, &TfrmMain::lnkWebsiteLinkClick);

  lnkWebsite =
      new TLinkLabel("Vantrel Software Ltd: ", FLinks.websiteText, FLinks.websiteUrl, pnlHeader);
  lnkWebsite->setObjectName("lnkWebsite");
  lnkWebsite->setGeometry(420, 41, 320, 19);
  connect(lnkWebsite, &TLinkLabel::linkClicked, this, &TfrmMain::lnkWebsiteLinkClick);

  pnlTerms = new QFrame(pnlHeader);
  pnlTerms->setObjectName("pnlTerms");
  pnlTerms->setFrameShape(QFrame::NoFrame);
  Fill(pnlTerms, QColor(255, 244, 204));
  pnlTerms->setGeometry(0, kHeaderHeight - kTermsPanelHeight, kClientWidth, kTermsPanelHeight);
  FAnchors->Add(pnlTerms, A::akLeft | A::akTop | A::akRight);

  lblTerms1 = AddLabel(pnlTerms, "lblTerms1",
                       "This free tool is yours to use under the terms of use you accepted when "
                       "you first started it.",
                       12, 4, 756);
  lblTerms2 = AddLabel(pnlTerms, "lblTerms2",
                       "Please do not copy it or pass it on: anyone who wants it can get it from "
                       "Vantrel Software Ltd.",
                       12, 21, 756);
  lblTerms3 = AddLabel(pnlTerms, "lblTerms3",
                       QString::fromUtf8("Zarn Logger Check \u00a9 Vantrel Software Ltd. All "
                                         "rights reserved."),
                       12, 38, 756);
  lblTerms3->setFont(UiFont(11));
  for (QLabel* l : {lblTerms1, lblTerms2, lblTerms3})
    FAnchors->Add(l, A::akLeft | A::akTop | A::akRight);
}

void TfrmMain::BuildPortRow() {
  lblPort = AddLabel(FBody, "lblPort", "Port", 12, 134);

  cbPort = new QComboBox(FBody);
  cbPort->setObjectName("cbPort");
  cbPort->setEditable(false);
  cbPort->setGeometry(44, 130, 380, cbPort->sizeHint().height());

  btnRefresh = new QPushButton("Refresh", FBody);
  btnRefresh->setObjectName("btnRefresh");
  btnRefresh->setGeometry(434, 129, 80, 26);
  connect(btnRefresh, &QPushButton::clicked, this, &TfrmMain::btnRefreshClick);

  btnConnect = new QPushButton("Connect", FBody);
  btnConnect->setObjectName("btnConnect");
  btnConnect->setGeometry(524, 129, 110, 26);
  connect(btnConnect, &QPushButton::clicked, this, &TfrmMain::btnConnectClick);

  lblStatus = AddLabel(FBody, "lblStatus", QString(), 12, 163, 756);
  lblStatus->setFont(Bold(font()));
  // Entered here so that SetLabel can find it; a label missing from the map would silently ignore
  // its text.
  FValueLabels[TCheckLabel::lblStatus] = lblStatus;
}

void TfrmMain::BuildLoggerGroup() {
  gbLogger = new QGroupBox("Logger", FBody);
  gbLogger->setObjectName("gbLogger");
  gbLogger->setGeometry(8, 187, 376, 208);

  const TValueRow rows[] = {
      {"lblModelCaption", "Model", "lblModel", TCheckLabel::lblModel, &lblModel},
      {"lblSerialCaption", "Serial number", "lblSerial", TCheckLabel::lblSerial, &lblSerial},
      {"lblSoftwareCaption", "Logger software", "lblSoftware", TCheckLabel::lblSoftware,
       &lblSoftware},
      {"lblReadingsCaption", "Records stored", "lblReadings", TCheckLabel::lblReadings,
       &lblReadings},
      {"lblMemoryCaption", "Memory used", "lblMemory", TCheckLabel::lblMemory, &lblMemory},
      {"lblLoggingCaption", "Status", "lblLogging", TCheckLabel::lblLogging, &lblLogging},
      {"lblSurveyCaption", "Survey name", "lblSurvey", TCheckLabel::lblSurvey, nullptr},
      {"lblIntervalCaption", "Logging interval", "lblInterval", TCheckLabel::lblInterval,
       &lblInterval},
  };
  // The eight rows stand 22 pixels apart, from y = 24 to 24 + 7 * 22 = 178, inside the group's
  // height of 208. A further row would start at 200 and be cut off.
  int y = 24;
  for (const TValueRow& row : rows) {
    AddLabel(gbLogger, row.captionName, row.caption, 14, y);
    QLabel* value;
    // A row without a field marks the survey name, the one value that needs a TElidedLabel. It
    // goes into the map as well, but SetLabel handles it separately.
    if (row.field) {
      value = AddLabel(gbLogger, row.valueName, "-", 130, y, 236);
      *row.field = value;
    } else {
      // The survey name comes from the logger: cut to fit, "&" as it is.
      lblSurvey = new TElidedLabel(gbLogger);
      lblSurvey->setObjectName(row.valueName);
      lblSurvey->SetWholeText("-");
      lblSurvey->setGeometry(130, y, 236, lblSurvey->sizeHint().height());
      value = lblSurvey;
    }
    FValueLabels[row.label] = value;
    y += 22;
  }
}

void TfrmMain::BuildClockGroup() {
  gbClock = new QGroupBox("Clock", FBody);
  gbClock->setObjectName("gbClock");
  gbClock->setGeometry(394, 187, 378, 208);

  const TValueRow rows[] = {
      {"lblLoggerTimeCaption", "Logger time", "lblLoggerTime", TCheckLabel::lblLoggerTime,
       &lblLoggerTime},
      {"lblPCTimeCaption", "PC time", "lblPCTime", TCheckLabel::lblPCTime, &lblPCTime},
      {"lblDiffCaption", "Difference", "lblDiff", TCheckLabel::lblDiff, &lblDiff},
  };
  // The three rows stand at y = 24, 46 and 68, which leaves the verdict at 94 clear below them.
  int y = 24;
  for (const TValueRow& row : rows) {
    AddLabel(gbClock, row.captionName, row.caption, 14, y);
    *row.field = AddLabel(gbClock, row.valueName, "-", 110, y, 254);
    FValueLabels[row.label] = *row.field;
    y += 22;
  }

  lblVerdict = AddLabel(gbClock, "lblVerdict", QString(), 14, 94, 350);
  lblVerdict->setFont(UiFont(13, true));
  // AddLabel took the height from the former font, so it is set again from the larger bold one,
  // with two pixels to spare.
  lblVerdict->setFixedHeight(QFontMetrics(lblVerdict->font()).height() + 2);
  FValueLabels[TCheckLabel::lblVerdict] = lblVerdict;

  btnSetClock = new QPushButton("Set logger clock to PC time", gbClock);
  btnSetClock->setObjectName("btnSetClock");
  btnSetClock->setGeometry(14, 118, 200, 28);
  connect(btnSetClock, &QPushButton::clicked, this, &TfrmMain::btnSetClockClick);

  lblClockHint = AddLabel(gbClock, "lblClockHint",
                          "To test the clock battery: set the clock, switch the logger off for a "
                          "few hours (overnight is better), then connect again.",
                          14, 154, 350, 45);
  lblClockHint->setWordWrap(true);
  lblClockHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette grey = lblClockHint->palette();
  grey.setColor(QPalette::WindowText, Qt::gray);
  lblClockHint->setPalette(grey);
}

void TfrmMain::BuildLiveGroup() {
  using A = TAnchors;
  gbLive = new QGroupBox("Live readings", FBody);
  gbLive->setObjectName("gbLive");
  gbLive->setGeometry(8, 401, 764, 182);
  FAnchors->Add(gbLive, A::akLeft | A::akTop | A::akRight);

  sgLive = new QTableWidget(kLiveRows, kLiveCols, gbLive);
  sgLive->setObjectName("sgLive");
  sgLive->setGeometry(14, 22, 736, 130);
  sgLive->horizontalHeader()->hide();
  sgLive->verticalHeader()->hide();
  sgLive->horizontalHeader()->setDefaultSectionSize(120);
  sgLive->verticalHeader()->setDefaultSectionSize(24);
  // Six columns of 120 and five rows of 24 take 720 x 120, within the table's 736 x 130, so no
  // cell is out of reach without scroll bars.
  sgLive->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sgLive->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sgLive->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sgLive->setSelectionMode(QAbstractItemView::NoSelection);
  sgLive->setShowGrid(true);
  // Row 0 and column 0 are the fixed header cells, in the face colour.
  const QBrush fixed = palette().button();
  for (int row = 0; row < kLiveRows; ++row)
    for (int col = 0; col < kLiveCols; ++col) {
      // Every cell gets its item now, because SetLiveCell only changes the text of items that
      // exist. Enabled is the only flag, so cells can be neither selected nor edited.
      auto* item = new QTableWidgetItem();
      item->setFlags(Qt::ItemIsEnabled);
      if (row == 0 || col == 0) item->setBackground(fixed);
      sgLive->setItem(row, col, item);
    }

  lblLiveInfo = AddLabel(gbLive, "lblLiveInfo", QString(), 14, 158, 736);
  FValueLabels[TCheckLabel::lblLiveInfo] = lblLiveInfo;
}

void TfrmMain::BuildDownloadGroup() {
  using A = TAnchors;
  gbDownload = new QGroupBox("Download", FBody);
  gbDownload->setObjectName("gbDownload");
  gbDownload->setGeometry(8, 589, 764, 80);
  FAnchors->Add(gbDownload, A::akLeft | A::akTop | A::akRight);

  btnDownload = new QPushButton("Download data ...", gbDownload);
  btnDownload->setObjectName("btnDownload");
  btnDownload->setGeometry(14, 22, 150, 28);
  connect(btnDownload, &QPushButton::clicked, this, &TfrmMain::btnDownloadClick);

  pbDownload = new QProgressBar(gbDownload);
  pbDownload->setObjectName("pbDownload");
  pbDownload->setRange(0, 100);
  pbDownload->setValue(0);
  pbDownload->setTextVisible(false);
  pbDownload->setGeometry(176, 28, 484, 16);
  FAnchors->Add(pbDownload, A::akLeft | A::akTop | A::akRight);

  btnCancel = new QPushButton("Cancel", gbDownload);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setGeometry(672, 22, 78, 28);
  // Anchored right but not left: the button follows the right edge at its own width while the
  // progress bar stretches, which keeps the gap of 672 - 660 = 12 pixels between them.
  FAnchors->Add(btnCancel, A::akTop | A::akRight);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmMain::btnCancelClick);

  lblDownload = AddLabel(gbDownload, "lblDownload", QString(), 14, 56, 736);
  FValueLabels[TCheckLabel::lblDownload] = lblDownload;
}

void TfrmMain::BuildResults() {
  using A = TAnchors;
  lblResults = AddLabel(FBody, "lblResults", "Results", 12, 675);
  // Beside the label, in the space above the log; enabled by the first line.
  btnSaveReport = new QPushButton("Save report ...", FBody);
  btnSaveReport->setObjectName("btnSaveReport");
  btnSaveReport->setGeometry(652, 671, 120, 22);
  // This button is not among the controls the controller can switch: AddResultLine enables it, and
  // nothing here disables it again.
  btnSaveReport->setEnabled(false);
  FAnchors->Add(btnSaveReport, A::akRight | A::akTop);
  connect(btnSaveReport, &QPushButton::clicked, this, &TfrmMain::btnSaveReportClick);

  mResults = new QPlainTextEdit(FBody);
  mResults->setObjectName("mResults");
  mResults->setReadOnly(true);
  mResults->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mResults->setGeometry(8, 695, 764, 72);
  FAnchors->Add(mResults, A::akLeft | A::akTop | A::akRight | A::akBottom);

  lblNotice = AddLabel(FBody, "lblNotice",
                       "This free tool only checks that the logger connects, keeps time, shows "
                       "live readings and downloads. It does not check accuracy or electrical "
                       "safety (old units may have battery leakage). Lumexa Professional Plus is "
                       "sold separately. This free tool does not come with support.",
                       12, 773, 756, 32);
  lblNotice->setWordWrap(true);
  lblNotice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Where the design's font is missing a wider one stands in; the notice must
  // still be read whole, so it gets smaller rather than cut.
  for (int pixels = 11; pixels >= 9 && lblNotice->heightForWidth(756) > 32; --pixels)
    lblNotice->setFont(UiFont(pixels));
  FAnchors->Add(lblNotice, A::akLeft | A::akRight | A::akBottom);
}

// --- Handlers ------------------------------------------------------------------

void TfrmMain::FormCreate() {
  setWindowTitle("Vantrel Software - Zarn Logger Check");
  static const char* const kHeader[kLiveCols] = {"", "Amps", "kW", "kVAr", "kVA", "Power factor"};
  for (int col = 0; col < kLiveCols; ++col)
    SetLiveCell(col, 0, kHeader[col]);
  static const char* const kRows[kLiveRows] = {"", "L1", "L2", "L3", "Total"};
  // Starts at row 1, since the loop above has already written the empty corner cell.
  for (int row = 1; row < kLiveRows; ++row)
    SetLiveCell(0, row, kRows[row]);
  sgLive->clearSelection();
  sgLive->setCurrentItem(nullptr);
  // Comes last because the controller may fill labels, the port list and cells from here on, and
  // the window must be complete by then.
  FController->FormCreate();
}

bool TfrmMain::FormCloseQuery() {
  return FController->FormCloseQuery();
}

void TfrmMain::FormDestroy() {
  if (FDestroyed) return;
  // Set before the controller is stopped, so that a tick or close event arriving during the stop
  // finds the window finished. It also makes a second call harmless, as when FormDestroy is called
  // before the destructor.
  FDestroyed = true;
  if (tmrPoll) tmrPoll->stop();
  if (FController) FController->FormDestroy();
}

// A click that comes while a handler runs is dropped, not kept for later. That includes clicks
// arriving while a poll tick is being handled, since ticks count as handlers too.
void TfrmMain::RunButtonHandler(void (TCheckController::*handler)()) {
  if (HandlerRunning()) return;
  THandlerScope scope(*this);
  (FController.get()->*handler)();
}

void TfrmMain::btnRefreshClick() {
  RunButtonHandler(&TCheckController::btnRefreshClick);
}

void TfrmMain::btnConnectClick() {
  RunButtonHandler(&TCheckController::btnConnectClick);
}

void TfrmMain::btnSetClockClick() {
  RunButtonHandler(&TCheckController::btnSetClockClick);
}

void TfrmMain::btnDownloadClick() {
  RunButtonHandler(&TCheckController::btnDownloadClick);
}

void TfrmMain::btnCancelClick() {
  RunButtonHandler(&TCheckController::btnCancelClick);
}

void TfrmMain::tmrPollTimer() {
  // The tick also runs inside a question box opened by a button; the
  // controller's own busy rule keeps it still during its waits.
  if (FDestroyed) return;
  // Unlike the buttons, a tick does not ask whether a handler is running. Its scope still counts,
  // so the end of a tick is also a moment when a deferred close can be asked for again.
  THandlerScope scope(*this);
  FController->tmrPollTimer();
}

void TfrmMain::lnkWebsiteLinkClick(const QString& url) {
  // Strict parsing makes a malformed address invalid instead of repairing it, and IsWebAddress
  // then refuses it.
  const QUrl target(url, QUrl::StrictMode);
  // Only a web address goes to the desktop's handler.
  if (IsWebAddress(target)) OpenUrl(target);
}

void TfrmMain::btnSaveReportClick() {
  if (HandlerRunning()) return;
  THandlerScope scope(*this);
  // Made for each save, so that it always proposes a name for this moment.
  TSaveFileDialog dialog(this);
  dialog.setObjectName("dlgSaveReport");
  dialog.setSizeGripEnabled(true);
  SetUpReportDialog(dialog);
  // One moment serves both the proposed file name and the report, however long the dialog stays
  // open.
  const TDateTime at = Now();
  ProposeReportFile(dialog, FController->Findings(), DocumentsFolder(), at);
  if (!ExecSaveDialog(dialog)) return;
  const std::string file = ChosenReportFile(dialog);
  if (file.empty()) return;
  // The findings are asked for again here. Poll ticks go on while the dialog is open, so the
  // report holds the state at saving, not the state when the button was clicked.
  const std::string error = SaveReportFile(FController->Findings(), at, file);
  if (!error.empty())
    ShowReportError("The report could not be saved: " + QString::fromStdString(error));
  else
    FController->AddResult("Report saved to " + file);  // as a saved download says
}

void TfrmMain::LoadPortList() {
  FController->LoadPortList();
}

int TfrmMain::SelectedComNumber() {
  return FController->SelectedComNumber();
}

void TfrmMain::SelectPort(int comNumber) {
  // The search runs over the texts now in the box, so the index found is valid for the box itself.
  // If no entry matches, the selection stays as it was.
  TPortList entries;
  for (int i = 0; i < cbPort->count(); ++i)
    entries.push_back(cbPort->itemText(i).toStdString());
  const int index = FindPortItem(entries, comNumber);
  if (index < 0) return;
  cbPort->setCurrentIndex(index);
  // No slot here listens to the box's selection, so the buttons have to be brought up to date by
  // hand.
  FController->UpdateButtons();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // A finished window accepts at once and leaves the controller alone, which FormDestroy has
  // already stopped.
  if (FDestroyed) {
    event->accept();
    return;
  }
  if (HandlerRunning() || FController->Busy()) {
    // Closing now would free the link under a handler that still uses it.
    FCloseDeferred = true;
    event->ignore();
    return;
  }
  // The query counts as a handler, so while it waits or asks a question no button can start work
  // on a connection that is being stopped.
  THandlerScope scope(*this);
  if (FormCloseQuery())
    event->accept();
  else
    event->ignore();
}

// --- The controller's view ---------------------------------------------------------

QLabel* TfrmMain::ValueLabel(TCheckLabel label) const {
  // Looks up with find, because operator[] would add a null entry for an unknown label and cannot
  // be used in a const method.
  auto it = FValueLabels.find(label);
  return it == FValueLabels.end() ? nullptr : it->second;
}

QWidget* TfrmMain::ControlWidget(TCheckControl control) const {
  switch (control) {
    case TCheckControl::cbPort:
      return cbPort;
    case TCheckControl::btnRefresh:
      return btnRefresh;
    case TCheckControl::btnConnect:
      return btnConnect;
    case TCheckControl::btnSetClock:
      return btnSetClock;
    case TCheckControl::btnDownload:
      return btnDownload;
    case TCheckControl::btnCancel:
      return btnCancel;
  }
  // Reached only for a value outside the cases above; SetControlEnabled then does nothing.
  return nullptr;
}

void TfrmMain::SetLabel(TCheckLabel label, const std::string& text) {
  const QString shown = QString::fromStdString(text);
  if (label == TCheckLabel::lblSurvey) {
    // QLabel's setText is not virtual, so calling it through the map's QLabel pointer would go
    // past SetWholeText, which this label needs for cutting the name to fit.
    lblSurvey->SetWholeText(shown);
    return;
  }
  if (QLabel* l = ValueLabel(label)) l->setText(shown);
}

void TfrmMain::SetVerdictColour(TColour colour) {
  QPalette pal = lblVerdict->palette();
  pal.setColor(QPalette::WindowText, QColor(colour.r, colour.g, colour.b));
  lblVerdict->setPalette(pal);
}

void TfrmMain::SetLiveCell(int col, int row, const std::string& text) {
  if (col < 0 || col >= kLiveCols || row < 0 || row >= kLiveRows) return;
  // The view's interface names the column first, while QTableWidget takes the row first. A
  // position outside the table has already been ignored.
  if (QTableWidgetItem* item = sgLive->item(row, col)) item->setText(QString::fromStdString(text));
}

void TfrmMain::SetProgress(int percent) {
  // QProgressBar ignores a value outside its range, so without the clamp 101 would leave the bar
  // where it was instead of showing it full.
  pbDownload->setValue(std::clamp(percent, 0, 100));
}

void TfrmMain::AddResultLine(const std::string& line) {
  mResults->appendPlainText(QString::fromStdString(line));
  btnSaveReport->setEnabled(true);
}

void TfrmMain::SetControlEnabled(TCheckControl control, bool enabled) {
  if (QWidget* w = ControlWidget(control)) w->setEnabled(enabled);
}

void TfrmMain::SetConnectCaption(const std::string& caption) {
  btnConnect->setText(QString::fromStdString(caption));
}

void TfrmMain::SetPortList(const TPortList& entries, int selected) {
  cbPort->clear();
  for (const std::string& entry : entries)
    cbPort->addItem(QString::fromStdString(entry));
  // Qt selects the first item added to an empty box, so "none selected" has to be set explicitly.
  // With three entries, 0 to 2 select one, and -1 or 3 clears the selection.
  cbPort->setCurrentIndex(selected >= 0 && selected < cbPort->count() ? selected : -1);
}

std::string TfrmMain::SelectedPortText() {
  return cbPort->currentIndex() < 0 ? std::string() : cbPort->currentText().toStdString();
}

bool TfrmMain::Confirm(const std::string& question) {
  return ExecConfirm(QString::fromStdString(question));
}

// The dialog is kept between saves, so each option is set anew and nothing remains from the last
// one. fileName is written only when the result is true.
bool TfrmMain::ChooseSaveFile(const TSaveDialogOptions& dialog, std::string& fileName) {
  dlgSave->setWindowTitle(QString::fromStdString(dialog.title));
  dlgSave->setNameFilters(NameFilters(dialog.filter));
  dlgSave->setDefaultSuffix(QString::fromStdString(dialog.defaultExt));
  dlgSave->setDirectory(QString::fromStdString(dialog.initialFolder));
  dlgSave->selectFile(QString::fromStdString(dialog.proposedName));
  if (!ExecSaveDialog(*dlgSave)) return false;
  const QStringList chosen = dlgSave->selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return false;
  fileName = QDir::toNativeSeparators(chosen.first()).toStdString();
  return true;
}

void TfrmMain::ProcessPendingEvents() {
  // Painting and timers go on, so a poll tick can run inside this call. Clicks and keys are held
  // back, and Qt delivers them once events are processed without this flag.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TfrmMain::Sleep(unsigned ms) {
  // Blocks the window's own thread: nothing is painted and no tick runs until the time is over.
  QThread::msleep(ms);
}

std::string TfrmMain::DocumentsFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Removes separators from the end, so "/data/docs/" becomes "/data/docs", but keeps a lone "/",
  // which is the root itself. If Qt knows no documents folder, the result is empty.
  while (folder.size() > 1 && (folder.endsWith('/') || folder.endsWith('\\')))
    folder.chop(1);
  return QDir::toNativeSeparators(folder).toStdString();
}

bool TfrmMain::ExecConfirm(const QString& question) {
  QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(), question,
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setTextFormat(Qt::PlainText);
  // Enter therefore answers No. Closing the box in any way other than Yes also returns false, so a
  // question is agreed to only on purpose.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

bool TfrmMain::ExecSaveDialog(QFileDialog& dialog) {
  return dialog.exec() == QDialog::Accepted;
}

void TfrmMain::ShowReportError(const QString& text) {
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                  this);
  // The error text can contain a file name, which a message box could otherwise take for markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void TfrmMain::OpenUrl(const QUrl& url) {
  QDesktopServices::openUrl(url);
}
