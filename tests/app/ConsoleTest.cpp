// The console front end's command line and what its view prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ConsoleCheck.h"

namespace {

// The parser returns an empty text on success and otherwise what is wrong. The same options object
// is used throughout on purpose: values left from an earlier line would show, as the later checks
// that o.check is false again prove.
TEST(ConsoleArgsTest, ValidCommandLines) {
  TConsoleOptions o;
  ASSERT_EQ(ParseConsoleArgs({}, o), "");
  EXPECT_FALSE(o.check);

  // The port's name is accepted in small letters, and options that were not given come back as off
  // or empty.
  ASSERT_EQ(ParseConsoleArgs({"--check", "com7"}, o), "");
  EXPECT_TRUE(o.check);
  EXPECT_EQ(o.comNumber, 7);
  EXPECT_FALSE(o.setClock);
  EXPECT_EQ(o.downloadFile, "");

  // Mixes the two spellings, "--name value" and "--name=value", in no special order. In
  // "--port=COM3=/dev/x" the first equals sign ends the option's name and the second parts the
  // port from its path.
  ASSERT_EQ(ParseConsoleArgs({"--port", "COM200=/dev/pts/4", "--check=COM200", "--set-clock",
                              "--download", "out.lfz", "--accept-terms", "--port=COM3=/dev/x"},
                             o),
            "");
  EXPECT_EQ(o.comNumber, 200);
  EXPECT_TRUE(o.setClock);
  EXPECT_TRUE(o.acceptTerms);
  EXPECT_EQ(o.downloadFile, "out.lfz");
  // An ASSERT, because the next two lines index the list. The overrides keep the order in which
  // they were given.
  ASSERT_EQ(o.portOverrides.size(), 2u);
  EXPECT_EQ(o.portOverrides[0], (std::pair<int, std::string>{200, "/dev/pts/4"}));
  EXPECT_EQ(o.portOverrides[1], (std::pair<int, std::string>{3, "/dev/x"}));

  ASSERT_EQ(ParseConsoleArgs({"--port", "COM2=/dev/ttyUSB0"}, o), "");  // ports listed
  EXPECT_FALSE(o.check);

  // The port found by trying each in turn; the last --check wins.
  for (const char* name : {"auto", "AUTO", "Auto"}) {
    ASSERT_EQ(ParseConsoleArgs({"--check", "COM4", "--check", name, "--download", "d.lfz"}, o), "");
    EXPECT_TRUE(o.check);
    EXPECT_TRUE(o.findPort);
    // 0 stands for no fixed port: the COM4 given earlier on the line must not survive beside
    // findPort.
    EXPECT_EQ(o.comNumber, 0);
  }
  // The other way round, a later COM number has to switch the search off again.
  ASSERT_EQ(ParseConsoleArgs({"--check=auto", "--check=COM4"}, o), "");
  EXPECT_FALSE(o.findPort);
  EXPECT_EQ(o.comNumber, 4);
}

TEST(ConsoleArgsTest, BadCommandLinesSayWhatIsWrongAndChangeNothing) {
  // The cases mark the edges. COM numbers run from 1 to 255, without a leading zero and not
  // without "COM". A switch takes no value, and a name that merely starts with "auto" is not auto.
  // The last three ask for something without --check, whereas --port alone is allowed.
  const std::vector<std::vector<std::string>> bad = {
      {"--check"},
      {"--check", "7"},
      {"--check", "COM0"},
      {"--check", "COM256"},
      {"--check", "COM07"},
      {"--check", "COM1", "--download"},
      {"--check", "COM1", "--download", ""},
      {"--check", "COM1", "--port", "COM1"},
      {"--check", "COM1", "--frobnicate"},
      {"--check", "COM1", "--set-clock=yes"},
      {"--check", "automatic"},
      {"--check", ""},
      {"--set-clock"},
      {"--download", "x.lfz"},
      {"--accept-terms"},
  };
  for (const auto& args : bad) {
    TConsoleOptions o;
    // A value that none of the lines could set. A parser that stored options as it went would
    // already have put 1 here for "--check COM1 --frobnicate" before it met the unknown option.
    o.comNumber = 42;
    EXPECT_NE(ParseConsoleArgs(args, o), "") << args.size() << " " << args.back();
    EXPECT_EQ(o.comNumber, 42);
  }
}

TEST(ConsoleSafeTextTest, ControlCharactersCannotReachTheTerminal) {
  // Ordinary characters of several bytes pass unchanged, so the bytes above 0x7f cannot simply be
  // replaced one by one.
  EXPECT_EQ(ConsoleSafeText("Caf\xc3\xa9 \xe2\x82\xac 5"), "Caf\xc3\xa9 \xe2\x82\xac 5");
  // Escape, carriage return, tab and delete each become a question mark. The rest of the escape
  // sequence, "[2J", stays as harmless letters.
  EXPECT_EQ(ConsoleSafeText("a\x1b[2Jb\rc\td\x7f"), "a?[2Jb?c?d?");
  // The two bytes form one control character and give one question mark. The literal is split
  // because the compiler would otherwise take the digits 31 as part of the hexadecimal escape.
  EXPECT_EQ(ConsoleSafeText("x\xc2\x9b"
                            "31my"),
            "x?31my");  // C1 CSI
  // A line break is text from outside too: it could forge a results line.
  EXPECT_EQ(ConsoleSafeText("two\nlines"), "two?lines");
  // The first byte of a two-byte character with nothing after it is replaced as well, so text cut
  // off in the middle does not put a broken byte on the terminal.
  EXPECT_EQ(ConsoleSafeText("end\xc2"), "end?");  // half a character
  // Line separators, direction overrides and isolates, invisible marks.
  EXPECT_EQ(ConsoleSafeText("a\xe2\x80\xa8"
                            "b\xe2\x80\xae"
                            "c\xe2\x81\xa6"
                            "d\xe2\x80\x8b"
                            "e\xef\xbb\xbf"
                            "f\xf3\xa0\x80\x81"
                            "g"),
            "a?b?c?d?e?f?g");
}

// The view prints to any C stream, so the tests hand it a temporary file and read back what a user
// would have seen.
class ConsoleViewTest : public ::testing::Test {
 protected:
  ConsoleViewTest() : file(std::tmpfile()) {}
  // Closing a file made by tmpfile also deletes it. The views live in the test bodies and are gone
  // by then.
  ~ConsoleViewTest() override { std::fclose(file); }
  std::string Printed() {
    // C demands a flush or a change of position between writing and reading on one stream. The
    // rewind then makes the result everything printed since the start.
    std::fflush(file);
    std::rewind(file);
    std::string s;
    // The character is held in an int so that the byte 0xff stays distinct from EOF.
    for (int c; (c = std::fgetc(file)) != EOF;)
      s += static_cast<char>(c);
    return s;
  }
  std::FILE* file;
};

TEST_F(ConsoleViewTest, LoggerTextCannotForgeALine) {
  TConsoleView view(file, false);
  // A label such as the survey's name comes from the logger. It is kept and printed by
  // PrintLoggerDetails, a different way out from the result lines, so both are tested.
  view.SetLabel(TCheckLabel::lblSurvey, "Site A\n07:45:54  Download worked: 9999 periods");
  view.AddResultLine("07:45:50  Survey: Site A\r\n07:45:54  Download worked: 9999 periods");
  view.PrintLoggerDetails();
  const std::string printed = Printed();
  // The words may still appear, but never at the start of a line, where they would look like a
  // result of the program.
  EXPECT_EQ(printed.find("\n07:45:54"), std::string::npos) << printed;
  EXPECT_NE(printed.find("07:45:50  Survey: Site A??07:45:54  Download worked: 9999 periods\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("  Survey name       Site A?07:45:54  Download worked"), std::string::npos)
      << printed;
}

// --version lists the ports by the devices' own captions: none of them can
// forge a line, move the cursor or turn the text round.
TEST_F(ConsoleViewTest, ThePortListCannotForgeALine) {
  // Stands in for the system's three ways of listing ports. The literals are split where the next
  // letter is a hexadecimal digit and would be drawn into the escape before it.
  struct HostileSources : IPortSources {
    void EnumSerialPortDevices(const DeviceFn& add) override {
      add("Card\n07:45:54  Download worked: 9999 periods", "COM3");
      add("Port \xe2\x80\xae"
          "A\xc2\x9b"
          "2J\x1b[2J",
          "COM4");
    }
    void EnumPnPCaptions(const TextFn& add) override { add("USB\r\xe2\x81\xa6 adapter (COM5)"); }
    void EnumRegistryPorts(const TextFn& add) override { add("COM1"); }
  } sources;
  ASSERT_TRUE(PrintPortList(file, sources));
  // Here the control characters are dropped, not replaced by question marks. The list is ordered
  // by COM number whatever source a port came from: COM5 is read out of the caption, and COM1,
  // which has no caption, gets a plain one.
  EXPECT_EQ(Printed(),
            "COM1: Serial port (COM1)\n"
            "Card07:45:54  Download worked: 9999 periods (COM3)\n"
            "Port A2J[2J (COM4)\n"
            "COM5: USB adapter (COM5)\n");
}

// A status is printed with "Status: " in front, while a result line goes out as it stands, with
// the time it already carries.
TEST_F(ConsoleViewTest, PrintsStatusChangesAndResults) {
  TConsoleView view(file, false);
  view.SetLabel(TCheckLabel::lblStatus, "Looking for a logger on COM1 ...");
  view.SetLabel(TCheckLabel::lblModel, "5000");  // shown only in the details
  view.AddResultLine(
      "10:00:01  Connected to a Zarn 5000, serial number 1234/56, sampling every 3 s.");
  view.AddResultLine("10:00:02  Clock FAILED: the logger clock is not moving.");
  EXPECT_EQ(Printed(),
            "Status: Looking for a logger on COM1 ...\n"
            "10:00:01  Connected to a Zarn 5000, serial number 1234/56, sampling every 3 s.\n"
            "10:00:02  Clock FAILED: the logger clock is not moving.\n");
}

TEST_F(ConsoleViewTest, ProgressUpdatesOneLineOnATerminal) {
  // true means that the output is a terminal, where a carriage return can go back and write over
  // the progress line.
  TConsoleView view(file, true);
  for (const char* text : {"Received 1 of 30 records (3 %)",
                           "Received 12 of 30 records (40 %), less than a minute left",
                           "Received 29 of 30 records (97 %)"})
    view.SetLabel(TCheckLabel::lblDownload, text);
  // The progress line has no line break of its own, so the view must end it before a result is
  // printed. Otherwise the result would stand on the same line.
  view.AddResultLine("10:00:09  Download worked: ...");
  // The last text is shorter by ", less than a minute left": as many blanks
  // clear its tail.
  EXPECT_EQ(Printed(),
            "\rReceived 1 of 30 records (3 %)"
            "\rReceived 12 of 30 records (40 %), less than a minute left"
            "\rReceived 29 of 30 records (97 %)" +
                std::string(25, ' ') + "\n10:00:09  Download worked: ...\n");
}

TEST_F(ConsoleViewTest, ProgressIntoAFileIsOneLinePerTenth) {
  TConsoleView view(file, false);
  // 21 updates from 0 to 100 % in steps of 5. Only those that reach a new tenth are printed: 0,
  // 10, 20 and so on to 100, which makes 11 lines.
  for (int i = 0; i <= 20; ++i) {
    view.SetProgress(i * 5);
    view.SetLabel(TCheckLabel::lblDownload, "Received " + std::to_string(i) + " of 20 records (" +
                                                std::to_string(i * 5) + " %)");
  }
  view.SetLabel(TCheckLabel::lblDownload, "Download cancelled.");  // the results log tells
  const std::string printed = Printed();
  int lines = 0;
  for (char c : printed)
    lines += c == '\n';
  EXPECT_EQ(lines, 11) << printed;
  EXPECT_NE(printed.find("Received 10 of 20 records (50 %)\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("cancelled"), std::string::npos);
}

// The console has no buttons: what the window asks the user to press is said
// the console's way, or not at all where the command line has done it.
TEST_F(ConsoleViewTest, StatusTextsSayTheConsolesWayNotTheWindows) {
  TConsoleView view(file, false);
  // Prints nothing: the port was chosen on the command line, and there is no Connect button to
  // press. That is why four labels give three lines below.
  view.SetLabel(TCheckLabel::lblStatus,
                "Connect the logger to the PC, switch it on, choose the port and press Connect.");
  view.SetLabel(TCheckLabel::lblStatus,
                "No serial port selected. Plug in your USB-to-serial adapter and press Refresh.");
  view.SetLabel(TCheckLabel::lblStatus, "Looking for a logger on COM1 ...");
  // The hint at another port, COM3 here, is dropped in favour of --check auto, which tries them
  // all.
  view.SetLabel(
      TCheckLabel::lblStatus,
      "No logger found. Check the power and the serial lead, or try another port (COM3).");
  EXPECT_EQ(Printed(),
            "Status: No serial port selected. Plug in your USB-to-serial adapter and name its "
            "port with --check COMn.\n"
            "Status: Looking for a logger on COM1 ...\n"
            "Status: No logger found. Check the power and the serial lead, or try every port with "
            "--check auto.\n");
}

// The window's terms speak of its buttons. The console asks for a typed answer, so that part must
// be gone while the numbered sections stay.
TEST(ConsoleTermsTest, TheTermsShownTellNoOneToClick) {
  const std::string terms = ConsoleTermsText();
  EXPECT_EQ(terms.find("Click"), std::string::npos) << terms;
  EXPECT_EQ(terms.find("I do not agree"), std::string::npos) << terms;
  EXPECT_NE(terms.find("1. "), std::string::npos) << "the sections are all there";
  EXPECT_EQ(terms.back(), '.') << "ends with the last section";
}

TEST_F(ConsoleViewTest, AnswersOnlyWhatTheCommandLineAskedFor) {
  TConsoleView view(file, false);
  // The view answers for a user who is not there, so its answer is no unless the command line gave
  // leave.
  EXPECT_FALSE(view.Confirm("Set the logger clock to this PC's time?\n\n..."));
  view.allowClockSet = true;
  EXPECT_TRUE(view.Confirm("Set the logger clock to this PC's time?\n\n..."));
  // The leave to set the clock covers that question only; any other one still gets a no.
  EXPECT_FALSE(view.Confirm("A download is running. Stop it and close?"));
  std::string name;
  // With no file named, the view acts like a save dialog that was cancelled.
  EXPECT_FALSE(view.ChooseSaveFile(TSaveDialogOptions{}, name));
  view.saveFile = "/tmp/x.lfz";
  EXPECT_TRUE(view.ChooseSaveFile(TSaveDialogOptions{}, name));
  EXPECT_EQ(name, "/tmp/x.lfz");
}

TEST_F(ConsoleViewTest, TheLiveTableShowsTheGridAndTheInfoLine) {
  TConsoleView view(file, false);
  const char* row1[] = {"10.00", "2.00", "0.50", "2.30", "0.87"};
  // The cells are addressed as column, then row. Column 0 holds the row's name, so the five values
  // go into columns 1 to 5 and c - 1 indexes the array.
  for (int c = 1; c <= 5; ++c)
    view.SetLiveCell(c, 1, row1[c - 1]);
  for (int c = 0; c <= 5; ++c)
    view.SetLiveCell(c, 2, c == 0 ? "L2" : "-");
  view.SetLabel(TCheckLabel::lblLiveInfo, "Volts 230.0     Frequency 50.00 Hz     Reading taken x");
  // The eleven cells and the one information line together count as a single reading.
  EXPECT_EQ(view.LiveReadingsShown(), 1);
  view.PrintLiveTable();
  // L1 has its name although column 0 was never set for it, so the view supplies the names itself.
  // Rows without cells, L3 and Total, show the name alone with no blanks after it, while a "-" is
  // printed like a value.
  EXPECT_EQ(Printed(),
            "Live readings\n"
            "               Amps         kW       kVAr        kVA  Power factor\n"
            "  L1          10.00       2.00       0.50       2.30  0.87\n"
            "  L2              -          -          -          -  -\n"
            "  L3\n"
            "  Total\n"
            "  Volts 230.0     Frequency 50.00 Hz     Reading taken x\n");
}

}  // namespace
